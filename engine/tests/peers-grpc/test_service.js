// Test only: grpc.testing.TestService (from Debian's grpc-proto) on 127.0.0.1:PORT, with server
// reflection (v1 and v1alpha). Usage:
//   node test_service.js PORT [--gzip] [--no-reflection | --v1alpha-only] [--tls CERT KEY]
// The calls follow the interop conventions: the request's payload comes back, responseStatus sets
// the final status, "x-grpc-test-echo-initial" metadata is echoed in the headers and
// "x-grpc-test-echo-trailing-bin" in the trailers.
'use strict';
const fs = require('fs');
const grpc = require('@grpc/grpc-js');
const loader = require('@grpc/proto-loader');
const { ReflectionService } = require('@grpc/reflection');

const port = process.argv[2];
const gzip = process.argv.includes('--gzip');
const reflection = !process.argv.includes('--no-reflection');
const v1alphaOnly = process.argv.includes('--v1alpha-only');
const tlsAt = process.argv.indexOf('--tls');
const includeDirs = ['/usr/share/grpc-proto'];
const def = loader.loadSync('grpc/testing/test.proto', { includeDirs, keepCase: true, longs: String, enums: String, defaults: true });
const proto = grpc.loadPackageDefinition(def);

function echoMetadata(call) {
  const initial = call.metadata.get('x-grpc-test-echo-initial');
  if (initial.length) {
    const md = new grpc.Metadata();
    md.set('x-grpc-test-echo-initial', initial[0]);
    call.sendMetadata(md);
  }
  const trailing = call.metadata.get('x-grpc-test-echo-trailing-bin');
  const trailers = new grpc.Metadata();
  if (trailing.length) trailers.set('x-grpc-test-echo-trailing-bin', trailing[0]);
  return trailers;
}

function statusOf(req) {
  const s = req && req.response_status;
  return s && s.code ? { code: s.code, details: s.message } : null;
}

function payload(size) {
  return { type: 'COMPRESSABLE', body: Buffer.alloc(size, 'a') };
}

const service = {
  EmptyCall(call, cb) { cb(null, {}, echoMetadata(call)); },
  UnaryCall(call, cb) {
    const trailers = echoMetadata(call);
    const st = statusOf(call.request);
    if (st) return cb(Object.assign(st, { metadata: trailers }));
    const size = call.request.response_size || 0;
    cb(null, { payload: size ? payload(size) : call.request.payload, username: call.request.fill_username ? 'user' : '' }, trailers);
  },
  StreamingOutputCall(call) {
    const trailers = echoMetadata(call);
    for (const p of call.request.response_parameters || []) call.write({ payload: payload(p.size) });
    const st = statusOf(call.request);
    if (st) return call.emit('error', Object.assign(st, { metadata: trailers }));
    call.end(trailers);
  },
  StreamingInputCall(call, cb) {
    const trailers = echoMetadata(call);
    let total = 0;
    call.on('data', (m) => { total += m.payload && m.payload.body ? m.payload.body.length : 0; });
    call.on('end', () => cb(null, { aggregated_payload_size: total }, trailers));
  },
  FullDuplexCall(call) {
    const trailers = echoMetadata(call);
    call.on('data', (m) => {
      const st = statusOf(m);
      if (st) return call.emit('error', Object.assign(st, { metadata: trailers }));
      for (const p of m.response_parameters || []) call.write({ payload: payload(p.size) });
    });
    call.on('end', () => call.end(trailers));
  },
  HalfDuplexCall(call) {
    const got = [];
    call.on('data', (m) => got.push(m));
    call.on('end', () => { for (const m of got) for (const p of m.response_parameters || []) call.write({ payload: payload(p.size) }); call.end(); });
  },
};

const options = gzip ? { 'grpc.default_compression_algorithm': 2, 'grpc.default_compression_level': 2 } : {};
const server = new grpc.Server(options);
server.addService(proto.grpc.testing.TestService.service, service);
if (v1alphaOnly) new ReflectionService(def).v1Alpha.addToServer(server);
else if (reflection) new ReflectionService(def).addToServer(server);
const credentials = tlsAt < 0 ? grpc.ServerCredentials.createInsecure()
  : grpc.ServerCredentials.createSsl(null, [{ cert_chain: fs.readFileSync(process.argv[tlsAt + 1]), private_key: fs.readFileSync(process.argv[tlsAt + 2]) }]);
server.bindAsync(`127.0.0.1:${port}`, credentials, (err) => {
  if (err) { console.error(err); process.exit(1); }
  console.log(`listening on ${port}`);
});
