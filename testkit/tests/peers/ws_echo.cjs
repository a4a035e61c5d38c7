// Talks to the practice WebSocket route with npm ws and prints what it sees, one line per step.
// Usage: node ws_echo.cjs WS_MODULE_DIR WS_URL
const WebSocket = require(process.argv[2]);
const ws = new WebSocket(process.argv[3], ["chat", "superchat"]);
const seen = [];
ws.on("open", () => console.log("protocol", ws.protocol));
ws.on("message", (data, binary) => {
  seen.push(data.toString());
  console.log(binary ? "bytes" : "text", data.toString());
  if (seen.length === 1) ws.send("hello");
  else if (seen.length === 2) ws.send("close");
});
ws.on("close", (code, reason) => console.log("closed", code, reason.toString()));
ws.on("error", (e) => console.log("error", e.message));
