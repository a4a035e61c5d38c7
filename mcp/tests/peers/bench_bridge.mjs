// The MCP SDK's stdio client against two servers on their standard streams, alternating in rounds
// of 100: `tavrel mcp` (pings, and `get_workspace` calls relayed to the desktop side over the agent
// link) and the reference server-everything (pings, and its echo tool). Prints one JSON line:
// the total ping time and the median tool-call time of each, in milliseconds.
// Usage: node bench_bridge.mjs TAVREL_BINARY DATA_DIR EVERYTHING_INDEX_JS COUNT
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bin, dataDir, everything, countText] = process.argv.slice(2);
const count = Number(countText || 1000);
const round = 100;

async function connect(command, args, env) {
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command, args, env: { ...process.env, ...env }, stderr: "ignore" }));
  return client;
}

const sides = [
  {
    name: "tavrel",
    client: await connect(bin, ["mcp", "--data-dir", dataDir], { TAVREL_APP: "/nonexistent/tavrel-desktop" }),
    call: { name: "get_workspace", arguments: {} },
  },
  {
    name: "everything",
    client: await connect(process.execPath, [everything, "stdio"], {}),
    call: { name: "echo", arguments: { message: "hello" } },
  },
];
for (const s of sides) {
  s.pingMs = 0;
  s.calls = [];
  await s.client.ping();
  await s.client.callTool(s.call);  // warm: the first call opens the link
}

const now = () => Number(process.hrtime.bigint()) / 1e6;
for (let done = 0; done < count; done += round) {
  for (const s of sides) {
    const start = now();
    for (let i = 0; i < round; ++i) await s.client.ping();
    s.pingMs += now() - start;
  }
  for (const s of sides) {
    for (let i = 0; i < round; ++i) {
      const start = now();
      await s.client.callTool(s.call);
      s.calls.push(now() - start);
    }
  }
}
const median = (xs) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const out = {};
for (const s of sides) {
  out[s.name] = { pingMs: s.pingMs, callP50Ms: median(s.calls), calls: s.calls.length };
  await s.client.close();
}
console.log(JSON.stringify(out));
