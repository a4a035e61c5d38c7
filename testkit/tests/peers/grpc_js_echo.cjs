// Meets the practice gRPC server with npm @grpc/grpc-js and @grpc/proto-loader: the Echo service
// loaded from its .proto files, the schema learnt again by server reflection (grpc-js on
// grpc-proto's reflection.proto, following echo.proto's imports by file name), then every Echo
// method called, with gzip replies, the Metadata header and trailer and Fail's rich status.
// Usage: grpc_js_echo.cjs MODULES_DIR PROTOS_DIR HOST:PORT
const path = require('path');
const modules = process.argv[2];
const grpc = require(path.join(modules, '@grpc/grpc-js'));
const loader = require(path.join(modules, '@grpc/proto-loader'));
const protobuf = require(path.join(modules, 'protobufjs'));
const descriptor = require(path.join(modules, 'protobufjs/ext/descriptor'));
const protos = process.argv[3];
const target = process.argv[4];
const options = { longs: String, enums: String, defaults: true, oneofs: true };
const creds = grpc.credentials.createInsecure();
const deadline = () => new Date(Date.now() + 60000);
const q = (s) => `'${s}'`;
const failure = (e) => `${grpc.status[e.code]} ${q(e.details)}`;

function reflection(version) {
  const def = loader.loadSync(`grpc/reflection/${version}/reflection.proto`,
    { ...options, includeDirs: ['/usr/share/grpc-proto'] });
  const pkg = grpc.loadPackageDefinition(def).grpc.reflection[version];
  return new pkg.ServerReflection(target, creds);
}

// One reflection stream: every ask written, every answer read until the server ends the call.
function reflect(client, asks) {
  return new Promise((resolve, reject) => {
    const got = [];
    const call = client.ServerReflectionInfo({ deadline: deadline() });
    call.on('data', (r) => got.push(r));
    call.on('error', reject);
    call.on('end', () => resolve(got));
    for (const a of asks) call.write(a);
    call.end();
  });
}

function show(r) {
  if (r.listServicesResponse) return 'services ' + r.listServicesResponse.service.map((s) => s.name).join(' ');
  if (r.errorResponse) return `error ${r.errorResponse.errorCode} ${r.errorResponse.errorMessage}`;
  const names = r.fileDescriptorResponse.fileDescriptorProto.map((b) => descriptor.FileDescriptorProto.decode(b).name);
  return 'files ' + names.join(' ');
}

// The schema by reflection: the file holding the service, then its imports by file name.
async function learn(client) {
  const files = new Map();
  const add = (answers) => {
    for (const b of answers[0].fileDescriptorResponse.fileDescriptorProto) {
      const f = descriptor.FileDescriptorProto.decode(b);
      files.set(f.name, f);
    }
  };
  add(await reflect(client, [{ fileContainingSymbol: 'tavrel.test.v1.Echo' }]));
  for (let grown = true; grown;) {
    grown = false;
    for (const f of [...files.values()])
      for (const d of f.dependency)
        if (!files.has(d)) {
          add(await reflect(client, [{ fileByFilename: d }]));
          grown = true;
        }
  }
  const set = descriptor.FileDescriptorSet.encode({ file: [...files.values()] }).finish();
  return { names: [...files.keys()].sort(), def: loader.loadFileDescriptorSetFromBuffer(set, options) };
}

const shape = (service) => Object.values(service.service)
    .map((m) => `${m.path.split('/').pop()}:${m.requestStream ? 's' : 'u'}${m.responseStream ? 's' : 'u'}`).join(' ');

function unary(client, method, request, metadata = new grpc.Metadata()) {
  return new Promise((resolve) => {
    const events = {};
    // grpc-js calls back before it emits the status: the answer is taken once both are in.
    const call = client[method](request, metadata, { deadline: deadline() },
      (error, reply) => setImmediate(() => resolve({ error, reply, ...events })));
    call.on('metadata', (m) => { events.head = m; });
    call.on('status', (s) => { events.status = s; });
  });
}

function collect(call) {
  return new Promise((resolve) => {
    const got = [];
    call.on('data', (r) => got.push(`(${q(r.message)}, ${r.index})`));
    call.on('error', (e) => resolve([...got, failure(e)]));
    call.on('end', () => resolve(got));
  });
}

// google.rpc.Status from "grpc-status-details-bin": code, message and each Any's URL and value.
function status_details(bytes) {
  const r = protobuf.Reader.create(bytes);
  const out = [];
  while (r.pos < r.len) {
    const tag = r.uint32();
    if (tag >>> 3 === 1) out.push(r.int32());
    else if (tag >>> 3 === 2) out.push(q(r.string()));
    else if (tag >>> 3 === 3) {
      const any = protobuf.Reader.create(r.bytes());
      while (any.pos < any.len) {
        const t = any.uint32();
        out.push(t >>> 3 === 1 ? any.string() : Buffer.from(any.bytes()).toString('hex'));
      }
    } else r.skipType(tag & 7);
  }
  return out.join(' ');
}

async function main() {
  for (const version of ['v1', 'v1alpha']) {
    const answers = await reflect(reflection(version), [{ listServices: '' }, { fileContainingSymbol: 'tavrel.test.v1.Echo.Unary' },
      { fileByFilename: 'tavrel/test/v1/common.proto' }, { fileContainingSymbol: 'nope.Nope' }]);
    console.log(version, answers.map(show).join(' | '));
  }
  const fromFiles = grpc.loadPackageDefinition(loader.loadSync('tavrel/test/v1/echo.proto', { ...options, includeDirs: [protos] }));
  const learnt = await learn(reflection('v1'));
  const Reflected = grpc.loadPackageDefinition(learnt.def).tavrel.test.v1.Echo;
  const Echo = fromFiles.tavrel.test.v1.Echo;
  console.log('schema', learnt.names.join(' '));
  console.log('methods', shape(Echo), shape(Echo) === shape(Reflected) ? 'same' : 'differ: ' + shape(Reflected));

  const echo = new Echo(target, creds);
  const learnt_echo = new Reflected(target, creds);
  for (const [name, client] of [['files', echo], ['reflection', learnt_echo]]) {
    const r = await unary(client, 'Unary', { message: 'hi', mood: 'HAPPY', number: 7 });
    console.log('unary', name, q(r.reply.message), r.reply.index, r.reply.request.message, r.reply.request.mood, r.reply.request.choice);
  }
  const zipped = new grpc.Metadata();
  zipped.set('x-compress', 'gzip');
  const zip = await unary(echo, 'Unary', { message: 'zip' }, zipped);
  console.log('gzip', zip.reply.message);
  const big = await unary(echo, 'Unary', { data: Buffer.alloc(4 * 1024 * 1024 + 1) });
  console.log('unary big', failure(big.error));
  for (const count of [0, 2]) console.log('stream', count, (await collect(echo.ServerStream({ message: 'hi', count }, { deadline: deadline() }))).join(' '));

  for (const texts of [[], ['a', 'b']]) {
    const r = await new Promise((resolve) => {
      const call = echo.ClientStream({ deadline: deadline() }, (error, reply) => resolve(reply));
      for (const message of texts) call.write({ message });
      call.end();
    });
    console.log('client', q(r.message), r.index, JSON.stringify(r.messages || []));
  }
  // Bidi answers each message before the next one is written.
  const bidi = echo.Bidi({ deadline: deadline() });
  const answered = collect(bidi);
  const texts = ['one', 'two', 'three'];
  bidi.write({ message: texts.shift() });
  bidi.on('data', () => (texts.length ? bidi.write({ message: texts.shift() }) : bidi.end()));
  console.log('bidi', (await answered).join(' '));

  // A stream the client leaves after three replies: grpc-js cancels it.
  const endless = echo.ServerStream({ message: 'n', count: 1000000000 }, { deadline: deadline() });
  const seen = await new Promise((resolve) => {
    const got = [];
    endless.on('data', (r) => { got.push(r.message); if (got.length === 3) endless.cancel(); });
    endless.on('error', (e) => resolve([...got, grpc.status[e.code]]));
  });
  console.log('cancelled', seen.join(' '));

  for (const request of [{}, { code: 7, message: 'no' }]) {
    const r = await unary(echo, 'Fail', request);
    console.log('fail', failure(r.error), status_details(r.error.metadata.get('grpc-status-details-bin')[0]));
  }
  const lesson = new grpc.Metadata();
  lesson.set('x-lesson', 'one');
  const m = await unary(echo, 'Metadata', {}, lesson);
  console.log('metadata', m.reply.metadata['x-lesson'], m.reply.metadata['content-type'], m.head.get('x-echo-header').join(','),
    m.status.metadata.get('x-echo-trailer').join(','));
  const nope = await new Promise((resolve) => echo.makeUnaryRequest('/tavrel.test.v1.Echo/Nope', (x) => x, (x) => x,
    Buffer.alloc(0), { deadline: deadline() }, (e) => resolve(e)));
  console.log('unknown', failure(nope));
}

main().then(() => process.exit(0), (e) => { console.log('failed', e.stack || e); process.exit(1); });
