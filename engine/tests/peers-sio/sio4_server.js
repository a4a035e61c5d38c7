// A socket.io 4 server for the engine's Socket.IO tests, on 127.0.0.1.
// Usage: node sio4_server.js PORT [polling] [PING_INTERVAL_MS PING_TIMEOUT_MS]
// With PORT 0 it listens on a free port and prints "listening <port>" once it does.
const http = require("http");
const { Server } = require("socket.io");

const [port, mode, pingInterval, pingTimeout] = process.argv.slice(2);
const httpServer = http.createServer();
const options = { maxHttpBufferSize: 1e8 };
if (mode === "polling") options.transports = ["polling"];
if (pingInterval) options.pingInterval = Number(pingInterval);
if (pingTimeout) options.pingTimeout = Number(pingTimeout);
const io = new Server(httpServer, options);

// Sockets told of every other socket's end ("left" with its namespace and the reason).
const watchers = new Set();

function serve(socket) {
  socket.emit("hello", socket.nsp.name, { transport: socket.conn.transport.name });
  // Echoes the arguments back as an event, and as the acknowledgement when one is asked for.
  socket.on("echo", (...args) => {
    const cb = typeof args[args.length - 1] === "function" ? args.pop() : null;
    socket.emit("echo", ...args);
    if (cb) cb("got", ...args);
  });
  // Asks this client a question that wants an acknowledgement, and reports the answer.
  socket.on("ask", () => socket.emit("question", "q1", (...answer) => socket.emit("answered", ...answer)));
  // Binary both ways: sends five bytes; reports what an upload held.
  socket.on("bin", () => socket.emit("file", Buffer.from([1, 2, 3, 4, 5]), "name.bin"));
  socket.on("upload", (buf, cb) => {
    const bytes = Buffer.isBuffer(buf) ? [...buf] : null;
    socket.emit("uploaded", { bytes });
    if (typeof cb === "function") cb(Buffer.from(bytes ? bytes.reverse() : []));
  });
  socket.on("headers", (cb) => cb(socket.handshake.headers));
  socket.on("bye", () => socket.disconnect(true));
  socket.on("watch", (cb) => {
    watchers.add(socket);
    cb();
  });
  socket.on("disconnect", (reason) => {
    watchers.delete(socket);
    for (const w of watchers) w.emit("left", socket.nsp.name, reason);
  });
  // The benchmark's stream: n small events, then "done".
  socket.on("flood", (n) => {
    for (let i = 0; i < n; i++) socket.emit("tick", i, "payload");
    socket.emit("done");
  });
  // Events in bursts of 20 a millisecond for `ms` milliseconds, then the whole server stops
  // answering, as a hung process would.
  socket.on("stream_then_freeze", (ms) => {
    const end = Date.now() + Number(ms);
    let i = 0;
    const burst = () => {
      for (let k = 0; k < 2; k++) socket.emit("tick", i++);
      if (Date.now() < end) setTimeout(burst, 1);
      else process.kill(process.pid, "SIGSTOP");
    };
    burst();
  });
  // The whole server stops answering, as a hung process would.
  socket.on("freeze", () => setTimeout(() => process.kill(process.pid, "SIGSTOP"), 50));
}

io.on("connection", serve);
io.of("/chat").on("connection", serve);
io.of("/admin").use((socket, next) => {
  if (socket.handshake.auth && socket.handshake.auth.token === "s3cret") return next();
  const err = new Error("not authorized");
  err.data = { hint: "send a token" };
  next(err);
});
io.of("/admin").on("connection", serve);

httpServer.listen(Number(port), "127.0.0.1", () => {
  if (Number(port) === 0) console.log(`listening ${httpServer.address().port}`);
});
