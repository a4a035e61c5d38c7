// Test only: an HTTP/2 server (Node's own http2 module, no gRPC library) on 127.0.0.1:PORT that
// answers every call with a gRPC head and then trailers. Usage:
//   node h2_status_peer.js PORT trailers
//     plaintext; the trailers are the JSON object of the request's "x-reply-trailers" metadata
//     (a value may be an array, sent as that many fields), "grpc-status" 0 without one;
//   node h2_status_peer.js PORT slow-tls CERT KEY DELAY_MS
//     TLS; each connection's handshake waits DELAY_MS before it starts, then "grpc-status" 0.
// The head carries "x-seen-grpc-timeout": the "grpc-timeout" the call was sent, or "none".
'use strict';
const fs = require('fs');
const http2 = require('http2');
const net = require('net');

const [portText, mode, certFile, keyFile, delayText] = process.argv.slice(2);
const port = Number(portText);

function answer(stream, headers) {
  stream.on('error', () => {});
  let trailers = { 'grpc-status': '0' };
  if (headers['x-reply-trailers']) trailers = JSON.parse(headers['x-reply-trailers']);
  stream.respond(
    { ':status': 200, 'content-type': 'application/grpc', 'x-seen-grpc-timeout': headers['grpc-timeout'] || 'none' },
    { waitForTrailers: true });
  stream.on('wantTrailers', () => stream.sendTrailers(trailers));
  stream.end();
}

if (mode === 'slow-tls') {
  const server = http2.createSecureServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
  server.on('stream', answer);
  const front = net.createServer((socket) => {
    socket.on('error', () => {});
    setTimeout(() => server.emit('connection', socket), Number(delayText));
  });
  front.listen(port, '127.0.0.1', () => console.log(`listening on ${port}`));
} else {
  const server = http2.createServer();
  server.on('stream', answer);
  server.listen(port, '127.0.0.1', () => console.log(`listening on ${port}`));
}
