// @grpc/grpc-js serving the practice echo.proto's Unary (the reply repeats the request, as the
// practice server's does): the reference of bench_practice_peers.
// Usage: node grpc_echo_server.cjs MODULES_DIR PROTOS_DIR PORT
const path = require('path');
const [modules, protos, port] = process.argv.slice(2);
const grpc = require(path.join(modules, '@grpc/grpc-js'));
const loader = require(path.join(modules, '@grpc/proto-loader'));

const def = loader.loadSync('tavrel/test/v1/echo.proto', { includeDirs: [protos] });
const Echo = grpc.loadPackageDefinition(def).tavrel.test.v1.Echo;
const server = new grpc.Server();
server.addService(Echo.service, {
  Unary: (call, done) => done(null, { message: call.request.message, index: 0, request: call.request }),
});
server.bindAsync(`127.0.0.1:${port}`, grpc.ServerCredentials.createInsecure(), (error) => {
  if (error) { console.error(error); process.exit(1); }
});
