// Drives the Socket.IO mock with the socket.io v4 client and prints what it sees, one JSON line
// per observation. Usage: node sio_client.mjs <scenario> <url> [transports, comma separated]
import { io } from "socket.io-client";

const [scenario, url, transportList] = process.argv.slice(2);
const transports = transportList ? transportList.split(",") : ["polling", "websocket"];
// The mocks' TLS tests use a self-signed certificate.
const base = { transports, reconnection: false, forceNew: true, rejectUnauthorized: false };
const print = (value) => process.stdout.write(JSON.stringify(value) + "\n");
const show = (value) => (Buffer.isBuffer(value) ? { buffer: [...value] } : value);
const fail = (why) => {
  print({ failed: why });
  process.exit(1);
};
setTimeout(() => fail("timed out"), 15000).unref();

const connect = (nsp, options = {}) =>
  new Promise((resolve) => {
    const socket = io(url + nsp, { ...base, ...options });
    socket.on("connect_error", (e) => fail("connect_error " + e.message));
    socket.on("connect", () => resolve(socket));
  });
const next = (socket, event) => new Promise((resolve) => socket.once(event, (...args) => resolve(args.map(show))));
// Emits and resolves with every argument of the acknowledgement.
const ask = (socket, event, ...args) =>
  new Promise((resolve) => socket.emit(event, ...args, (...answer) => resolve(answer.map(show))));
const upgraded = (socket) =>
  socket.io.engine.transport.name === "websocket"
    ? Promise.resolve()
    : new Promise((resolve) => socket.io.engine.once("upgrade", resolve));

if (scenario === "echo") {
  // Acks, events and binary attachments come back as sent; a namespace with auth gets its greeting.
  const main = await connect("/");
  const echoed = next(main, "chat");
  print({ ack: await ask(main, "chat", "hi", 2) });
  print({ event: "chat", args: await echoed });
  const binary = next(main, "blob");
  main.emit("blob", Buffer.from([1, 2, 3]), { nested: Buffer.from("hi") });
  print({ event: "blob", args: await binary });
  if (transports.includes("websocket") && transports.includes("polling")) {
    await upgraded(main);
    print({ transport: main.io.engine.transport.name });
    const after = next(main, "chat");
    main.emit("chat", "over websocket");
    print({ event: "chat", args: await after });
  }
  const admin = io(url + "/admin", { ...base, auth: { token: "t1" } });
  const greeting = next(admin, "welcome");
  print({ greeting: await greeting });
  admin.close();
  main.close();
} else if (scenario === "rules") {
  // Each emit with the answer the rules give (acks and reply events).
  const main = await connect("/");
  const replies = [];
  let waiting = null;
  main.onAny((event, ...args) => {
    replies.push({ event, args: args.map(show) });
    if (waiting) waiting();
  });
  const nextReply = async () => {
    while (replies.length === 0) await new Promise((resolve) => (waiting = resolve));
    return replies.shift();
  };
  print({ ack: await ask(main, "greet", "ann") });
  print(await nextReply());
  print({ ack: await ask(main, "order", { item: "tea", qty: 2 }) });
  main.emit("shout", "all");
  print(await nextReply());
  main.close();
} else if (scenario === "listen") {
  // Joins the namespace (and finishes the upgrade when WebSocket is allowed), emits "ready",
  // then prints every event until the server disconnects it.
  const nsp = process.argv[5] || "/";
  const socket = io(url + nsp, base);
  const events = [];
  socket.onAny((event, ...args) => events.push({ event, args: args.map(show) }));
  socket.on("connect_error", (e) => fail("connect_error " + e.message));
  socket.on("disconnect", (reason) => {
    events.forEach(print);
    print({ disconnect: reason });
    process.exit(0);
  });
  await new Promise((resolve) => socket.on("connect", resolve));
  if (transports.includes("websocket") && transports.includes("polling")) await upgraded(socket);
  socket.emit("ready", socket.io.engine.transport.name);
} else {
  fail("unknown scenario " + scenario);
}
