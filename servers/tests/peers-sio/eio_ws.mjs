// Raw Engine.IO over WebSocket with the ws client, printing one line per observation.
// Usage: node eio_ws.mjs <scenario> <endpoint URL (http://host:port/path/)> [sid]
import WebSocket from "ws";

const [scenario, endpoint, sid] = process.argv.slice(2);
const url = endpoint.replace(/^http/, "ws") + "?EIO=4&transport=websocket" + (sid ? "&sid=" + sid : "");
const print = (value) => process.stdout.write(JSON.stringify(value) + "\n");
setTimeout(() => {
  print({ failed: "timed out" });
  process.exit(1);
}, 15000).unref();

const ws = new WebSocket(url);
const inbox = [];
let waiting = null;
ws.on("message", (data, binary) => {
  inbox.push(binary ? { binary: [...data] } : data.toString());
  if (waiting) waiting();
});
ws.on("close", (code) => {
  print({ closed: code });
  process.exit(0);
});
ws.on("error", (e) => print({ error: e.message }));
const next = async () => {
  while (inbox.length === 0) await new Promise((resolve) => (waiting = resolve));
  return inbox.shift();
};
await new Promise((resolve) => ws.on("open", resolve));

if (scenario === "direct") {
  // The open packet, then a message over the size limit.
  const open = JSON.parse((await next()).slice(1));
  print({ upgrades: open.upgrades, sid: open.sid.length });
  ws.send("x".repeat(1000001));
} else if (scenario === "probe-wrong") {
  // A first message other than the probe.
  ws.send("2ping");
} else if (scenario === "upgrade") {
  // The probe, the upgrade, then what was waiting for the long-polls.
  ws.send("2probe");
  print(await next());
  ws.send("5");
  print(await next());
  print(await next());
  ws.close();
}
