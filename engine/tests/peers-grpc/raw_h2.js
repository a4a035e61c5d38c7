// Test only: an HTTP/2 server (Node's own http2 module, no gRPC library) on 127.0.0.1:PORT that
// misbehaves the way a gRPC client must survive. Usage: node raw_h2.js PORT MODE
//   silent: answers a gRPC head (with "x-seen-grpc-timeout", the "grpc-timeout" it was sent)
//           and then nothing, so only the client's own deadline ends the call;
//   stall:  answers 404 with the start of an HTML page and never ends the body;
//   headless: takes every stream and never answers it, not even with a head.
'use strict';
const http2 = require('http2');

const [port, mode] = process.argv.slice(2);
const server = http2.createServer();
server.on('stream', (stream, headers) => {
  stream.on('error', () => {});
  if (mode === 'headless') return;
  if (mode === 'silent') {
    stream.respond({ ':status': 200, 'content-type': 'application/grpc', 'x-seen-grpc-timeout': headers['grpc-timeout'] || 'none' });
  } else {
    stream.respond({ ':status': 404, 'content-type': 'text/html' });
    stream.write('<html>\n  <body>Not   here</body>');
  }
});
server.listen(Number(port), '127.0.0.1', () => console.log(`listening on ${port}`));
