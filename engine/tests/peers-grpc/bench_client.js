// Bench only: grpc-js's own client as bench_grpc's reference. Usage: node bench_client.js PORT CALLS
// Makes CALLS sequential UnaryCall requests on one channel to the TestService on 127.0.0.1:PORT and
// prints "<calls per second>".
'use strict';
const grpc = require('@grpc/grpc-js');
const loader = require('@grpc/proto-loader');

const [port, calls] = process.argv.slice(2).map(Number);
const def = loader.loadSync('grpc/testing/test.proto', { includeDirs: ['/usr/share/grpc-proto'], keepCase: true, defaults: true });
const proto = grpc.loadPackageDefinition(def);
const client = new proto.grpc.testing.TestService(`127.0.0.1:${port}`, grpc.credentials.createInsecure());

function call() {
  return new Promise((resolve, reject) => client.UnaryCall({ response_size: 8 }, (err, r) => (err ? reject(err) : resolve(r))));
}

(async () => {
  await call();  // the channel connected before the clock starts
  const start = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) await call();
  const secs = Number(process.hrtime.bigint() - start) / 1e9;
  console.log((calls / secs).toFixed(1));
  client.close();
})().catch((e) => { console.error(e.message); process.exit(1); });
