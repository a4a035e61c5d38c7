// Not a Socket.IO server: plain HTTP answers the query's "body" (or "hello world") with its
// "status" (or 200). A WebSocket gets, by the query's "mode": 100 "w" first (default), binary
// data first ("binary"), nothing ("silent"), or an open packet and then a close with code 1000
// and reason "bye" ("close").
// Usage: node not_socketio_server.js PORT
// With PORT 0 it listens on a free port and prints "listening <port>" once it does.
const http = require("http");
const { WebSocketServer } = require("ws");
const server = http.createServer((req, res) => {
  const query = new URL(req.url, "http://x").searchParams;
  res.statusCode = Number(query.get("status") ?? 200);
  res.end(query.get("body") ?? "hello world");
});
new WebSocketServer({ server }).on("connection", (ws, req) => {
  const mode = new URL(req.url, "http://x").searchParams.get("mode");
  if (mode === "binary") return ws.send(Buffer.from([0, 1]));
  if (mode === "silent") return;
  if (mode === "close") {
    ws.send('0{"sid":"s","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000}');
    return ws.close(1000, "bye");
  }
  ws.send("w".repeat(100));
});
server.listen(Number(process.argv[2]), "127.0.0.1", () => {
  if (Number(process.argv[2]) === 0) console.log(`listening ${server.address().port}`);
});
