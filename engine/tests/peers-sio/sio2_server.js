// A socket.io 2 server (Engine.IO 3) for the engine's Socket.IO tests, on 127.0.0.1.
// Usage: node sio2_server.js PORT
// With PORT 0 it listens on a free port and prints "listening <port>" once it does.
const http = require("http");
const httpServer = http.createServer();
require("socket.io-v2")(httpServer).on("connection", (socket) => socket.emit("hello"));
httpServer.listen(Number(process.argv[2]), "127.0.0.1", () => {
  if (Number(process.argv[2]) === 0) console.log(`listening ${httpServer.address().port}`);
});
