// Test only: one peer per protocol that opens with an HTTP head, each telling back the
// Authorization it was sent ("-" for none), for the OAuth 2.0 tests of every kind.
// Usage: node auth_peer.js PORT GRPC_PORT
//   PORT, HTTP/1.1: every answer carries "X-Seen-Authorization"; GET /sse is an event stream (one
//     event, then held open); /ws upgrades to a WebSocket (the 101 carries the header); Socket.IO
//     on /socket.io/ emits "seen" with the handshake's Authorization; anything else is a 200
//     with the value as its text.
//   GRPC_PORT, HTTP/2 without TLS: every call answers one empty message, status 0, with the
//     metadata "x-seen-authorization" in its headers.
'use strict';
const http = require('http');
const http2 = require('http2');
const path = require('path');

const modules = path.join(__dirname, '..', '..', '..', '..', 'engine', 'tests', 'peers-sio', 'node_modules');
const { WebSocketServer } = require(path.join(modules, 'ws'));
const { Server } = require(path.join(modules, 'socket.io'));

const [port, grpcPort] = process.argv.slice(2).map(Number);
const seen = (headers) => headers.authorization || '-';

const server = http.createServer((req, res) => {
  if (req.url.startsWith('/socket.io/')) return;  // socket.io answers these
  const headers = { 'X-Seen-Authorization': seen(req.headers) };
  if (req.url.startsWith('/sse')) {
    res.writeHead(200, { ...headers, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    res.write(`data: ${seen(req.headers)}\n\n`);
    return;
  }
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { ...headers, 'Content-Type': 'text/plain' });
    res.end(seen(req.headers));
  });
});

const wss = new WebSocketServer({ noServer: true });
wss.on('headers', (lines, req) => lines.push(`X-Seen-Authorization: ${seen(req.headers)}`));
wss.on('connection', (ws, req) => ws.send(seen(req.headers)));
const io = new Server(server);
io.on('connection', (socket) => socket.emit('seen', seen(socket.handshake.headers)));
server.on('upgrade', (req, socket, head) => {
  if (!req.url.startsWith('/ws')) return;  // socket.io takes its own upgrades
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});
server.listen(port, '127.0.0.1');

const grpc = http2.createServer();
grpc.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  stream.respond(
    { ':status': 200, 'content-type': 'application/grpc', 'x-seen-authorization': seen(headers) },
    { waitForTrailers: true });
  stream.on('wantTrailers', () => stream.sendTrailers({ 'grpc-status': '0' }));
  stream.resume();
  stream.on('end', () => stream.end(Buffer.from([0, 0, 0, 0, 0])));
});
grpc.listen(grpcPort, '127.0.0.1', () => console.log(`listening on ${port} and ${grpcPort}`));
