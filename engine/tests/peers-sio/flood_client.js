// The benchmark's reference: socket.io-client in node joins over WebSocket, asks the server for
// n events, and prints the milliseconds from the ask to the last one.
// Usage: node flood_client.js URL N
const { io } = require("socket.io-client");
const [url, n] = [process.argv[2], Number(process.argv[3])];
const socket = io(url, { transports: ["websocket"] });
socket.on("connect", () => {
  let count = 0;
  const start = process.hrtime.bigint();
  socket.on("tick", () => count++);
  socket.on("done", () => {
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    console.log(count === n ? ms.toFixed(3) : "-1");
    socket.close();
  });
  socket.emit("flood", n);
});
