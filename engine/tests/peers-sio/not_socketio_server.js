// Not a Socket.IO server: plain HTTP answers "hello world"; a WebSocket gets 100 "w" first.
// Usage: node not_socketio_server.js PORT
const http = require("http");
const { WebSocketServer } = require("ws");
const server = http.createServer((req, res) => res.end("hello world"));
new WebSocketServer({ server }).on("connection", (ws) => ws.send("w".repeat(100)));
server.listen(Number(process.argv[2]), "127.0.0.1");
