// Test only: an HTTP/2 server (Node's own http2 module, no gRPC library) on 127.0.0.1:PORT that
// answers every call with a gRPC head and then trailers. Usage:
//   node h2_status_peer.js PORT trailers
//     plaintext; the trailers are the JSON object of the request's "x-reply-trailers" metadata
//     (a value may be an array, sent as that many fields), "grpc-status" 0 without one;
//   node h2_status_peer.js PORT slow-tls CERT KEY DELAY_MS
//     TLS; each connection's handshake waits DELAY_MS before it starts, then "grpc-status" 0.
//     With "x-reply-any-levels" N, one message comes before the trailers: N google.protobuf.Any
//     one inside the other around a google.protobuf.BytesValue of "x-reply-any-bytes" bytes; with
//     "x-reply-any-long-length", the innermost Any writes its value's length with one byte more
//     than it needs (a varint may, and the count of bytes is then odd or even as the test needs).
//     With "x-reply-page" (base64), the answer is instead an HTTP 503 page of those bytes.
// The head carries "x-seen-grpc-timeout": the "grpc-timeout" the call was sent, or "none".
'use strict';
const fs = require('fs');
const http2 = require('http2');
const net = require('net');

const [portText, mode, certFile, keyFile, delayText] = process.argv.slice(2);
const port = Number(portText);

function varint(n, extra = 0) {
  const out = [];
  while (n >= 0x80 || extra > 0) {
    out.push((n & 0x7f) | 0x80);
    n = Math.floor(n / 128);
    if (n === 0 && extra > 0) extra -= 1;
  }
  out.push(n);
  return Buffer.from(out);
}

function field(number, bytes, extra = 0) {
  return Buffer.concat([varint((number << 3) | 2), varint(bytes.length, extra), bytes]);
}

function nestedAny(levels, size, longLength) {
  const prefix = 'type.googleapis.com/google.protobuf.';
  let message = field(1, Buffer.alloc(size, 'a'));
  let name = 'BytesValue';
  for (let i = 0; i < levels; i += 1) {
    message = Buffer.concat([field(1, Buffer.from(prefix + name)), field(2, message, i === 0 && longLength ? 1 : 0)]);
    name = 'Any';
  }
  const frame = Buffer.alloc(5);
  frame.writeUInt32BE(message.length, 1);
  return Buffer.concat([frame, message]);
}

function answer(stream, headers) {
  stream.on('error', () => {});
  if (headers['x-reply-page']) {
    stream.respond({ ':status': 503, 'content-type': 'text/html; charset=utf-8' });
    stream.end(Buffer.from(headers['x-reply-page'], 'base64'));
    return;
  }
  let trailers = { 'grpc-status': '0' };
  if (headers['x-reply-trailers']) trailers = JSON.parse(headers['x-reply-trailers']);
  stream.respond(
    { ':status': 200, 'content-type': 'application/grpc', 'x-seen-grpc-timeout': headers['grpc-timeout'] || 'none' },
    { waitForTrailers: true });
  stream.on('wantTrailers', () => stream.sendTrailers(trailers));
  if (headers['x-reply-any-levels']) {
    const levels = Number(headers['x-reply-any-levels']);
    stream.end(nestedAny(levels, Number(headers['x-reply-any-bytes'] || 0), Boolean(headers['x-reply-any-long-length'])));
    return;
  }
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
