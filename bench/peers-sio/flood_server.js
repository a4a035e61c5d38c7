// bench_socketio's server: a socket.io 4 server on 127.0.0.1 that answers "flood" N with N small
// "tick" events and a "done", as engine/tests/peers-sio/sio4_server.js does, but writes what its
// transport has queued in one go. The TCP socket is corked while the transport sends a batch, so a
// batch leaves in a few writev calls instead of one per event, and the events are made in turns of
// 1,000 so that the server makes the next turn while a client reads the last. A client is then
// measured by how fast it takes the stream in, not by how much it slows a write per event.
// Usage: node flood_server.js PORT
const http = require("http");
const path = require("path");
const { createRequire } = require("module");

// socket.io is installed with the engine's test peers.
const peers = createRequire(path.join(__dirname, "..", "..", "engine", "tests", "peers-sio", "package.json"));
const { Server } = peers("socket.io");

const turn = 1000;
const httpServer = http.createServer();
const io = new Server(httpServer, { transports: ["websocket"] });

io.on("connection", (socket) => {
  const transport = socket.conn.transport;
  const tcp = transport.socket._socket;
  const send = transport.send.bind(transport);
  transport.send = (packets) => {
    tcp.cork();
    try {
      send(packets);
    } finally {
      tcp.uncork();
    }
  };
  socket.on("flood", (n) => {
    let i = 0;
    const next = () => {
      const end = Math.min(n, i + turn);
      for (; i < end; i++) socket.emit("tick", i, "payload");
      if (i < n) setImmediate(next);
      else socket.emit("done");
    };
    next();
  });
});

httpServer.listen(Number(process.argv[2]), "127.0.0.1");
