// Test only: an HTTP/2 server (Node's own http2 module, no gRPC library) on 127.0.0.1:PORT that
// misbehaves the way a gRPC client must survive. Usage: node raw_h2.js PORT MODE
//   silent: answers a gRPC head (with "x-seen-grpc-timeout", the "grpc-timeout" it was sent)
//           and then nothing, so only the client's own deadline ends the call;
//   stall:  answers 404 with the start of an HTML page and never ends the body;
//   headless: takes every stream and never answers it, not even with a head.
//   files-N: a reflection service (v1) that lists the one service "S" and describes it with N
//            files in one answer: "f0.proto" declares S, the others declare nothing.
//   services-N: a reflection service (v1) that lists N services "S0" to "S<N-1>" and answers
//            every request for a description with no file, so each listed name costs a request.
//   status-CODE[-MESSAGE]: ends every stream at once with that gRPC status (and message).
'use strict';
const http2 = require('http2');

const [port, mode] = process.argv.slice(2);

// Protocol-buffers text by hand: a length-delimited field is its tag, the varint length, the bytes.
function varint(n) {
  const out = [];
  while (n > 0x7f) {
    out.push((n & 0x7f) | 0x80);
    n >>>= 7;
  }
  out.push(n);
  return Buffer.from(out);
}
function field(tag, bytes) {
  return Buffer.concat([Buffer.from([tag]), varint(bytes.length), bytes]);
}
function grpcFrame(message) {
  const head = Buffer.alloc(5);
  head.writeUInt32BE(message.length, 1);
  return Buffer.concat([head, message]);
}
const text = (s) => Buffer.from(s, 'utf8');

function reflect(stream, files, services) {
  stream.respond({ ':status': 200, 'content-type': 'application/grpc' }, { waitForTrailers: true });
  stream.on('wantTrailers', () => stream.sendTrailers({ 'grpc-status': '0' }));
  let pending = Buffer.alloc(0);
  stream.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 5 && pending.length >= 5 + pending.readUInt32BE(1)) {
      const request = pending.subarray(5, 5 + pending.readUInt32BE(1));
      pending = pending.subarray(5 + request.length);
      if (request[0] === 0x3a) {
        // list_services: a ServiceResponse for each name
        const listed = services.map((name) => field(0x0a, field(0x0a, text(name))));
        stream.write(grpcFrame(field(0x32, Buffer.concat(listed))));
      } else {
        const descriptors = [];
        for (let i = 0; i < files; ++i) {
          const declared = i === 0 ? field(0x32, field(0x0a, text('S'))) : Buffer.alloc(0);
          descriptors.push(field(0x0a, Buffer.concat([field(0x0a, text(`f${i}.proto`)), declared])));
        }
        stream.write(grpcFrame(field(0x22, Buffer.concat(descriptors))));
      }
    }
  });
  stream.on('end', () => stream.end());
}

const server = http2.createServer();
server.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  if (mode === 'headless') return;
  const [kind, count, ...words] = mode.split('-');
  if (kind === 'status') {
    const trailers = { ':status': 200, 'content-type': 'application/grpc', 'grpc-status': count };
    if (words.length) trailers['grpc-message'] = words.join(' ');
    stream.respond(trailers, { endStream: true });
    return;
  }
  if (kind === 'files' || kind === 'services') {
    if (headers[':path'] === '/grpc.reflection.v1.ServerReflection/ServerReflectionInfo') {
      if (kind === 'files') return reflect(stream, Number(count), ['S']);
      return reflect(stream, 0, Array.from({ length: Number(count) }, (_, i) => `S${i}`));
    }
    stream.respond({ ':status': 200, 'content-type': 'application/grpc', 'grpc-status': '12' }, { endStream: true });
    return;
  }
  if (mode === 'silent') {
    stream.respond({ ':status': 200, 'content-type': 'application/grpc', 'x-seen-grpc-timeout': headers['grpc-timeout'] || 'none' });
  } else {
    stream.respond({ ':status': 404, 'content-type': 'text/html' });
    stream.write('<html>\n  <body>Not   here</body>');
  }
});
server.listen(Number(port), '127.0.0.1', () => console.log(`listening on ${port}`));
