// GraphQL subscription servers for the engine's tests, on 127.0.0.1:
//   node graphql_server.js <mode> <port> <log file>
// mode "ws": graphql-ws over ws (a connection whose params carry token "bad" is refused);
// mode "legacy": subscriptions-transport-ws, keep-alive every 50 ms;
// mode "scripted": a plain ws server that plays, per path, an exchange no real server shows on
//   demand (pings before the ack, binary frames, unknown types, refusals, early closes, a flood);
// mode "sse": graphql-sse at /graphql/stream, and a few fixed answers and a flood beside it.
// Every text a client sends, every upgrade and every HTTP request is appended to the log file.
'use strict';
const fs = require('fs');
const http = require('http');
const { WebSocketServer } = require('ws');
const graphql = require('graphql');

const [mode, portText, logFile] = process.argv.slice(2);
const port = Number(portText);
const log = (line) => fs.appendFileSync(logFile, line + '\n');

async function* countTo(to) {
  for (let i = 1; i <= to; i++) yield { count: i };
}
async function* tickOnce() {
  yield { forever: 'tick' };
  await new Promise(() => {});
}
const schema = new graphql.GraphQLSchema({
  query: new graphql.GraphQLObjectType({
    name: 'Query',
    fields: { hello: { type: graphql.GraphQLString, resolve: () => 'world' } },
  }),
  subscription: new graphql.GraphQLObjectType({
    name: 'Subscription',
    fields: {
      count: {
        type: graphql.GraphQLInt,
        args: { to: { type: new graphql.GraphQLNonNull(graphql.GraphQLInt) } },
        subscribe: (_, { to }) => countTo(to),
      },
      forever: { type: graphql.GraphQLString, subscribe: () => tickOnce() },
      long: {  // one result of `chars` two-byte characters
        type: graphql.GraphQLString,
        args: { chars: { type: new graphql.GraphQLNonNull(graphql.GraphQLInt) } },
        subscribe: async function* (_, { chars }) { yield { long: '\u00e9'.repeat(chars) }; },
      },
    },
  }),
});

function logSocket(socket, request) {
  log(`upgrade ${request.url} protocol=${request.headers['sec-websocket-protocol'] || '-'} ` +
      `content-type=${request.headers['content-type'] || '-'}`);
  socket.on('message', (data, binary) => log(binary ? 'binary' : data.toString()));
  socket.on('close', (code) => log(`close ${code}`));
}

const firstProtocol = (protocols) => protocols.values().next().value || false;

// A flood of results of 1000 characters each, as fast as the client takes them: `write` sends
// result n and says whether the connection takes more now, `onDrain` waits until it does. Once the
// client has taken nothing for 200 ms the flood logs "flood stalled", sends 100 more results and
// ends with `end`, logging "flood sent <count>" (also when it never stalls, after 2^17 results).
function flood(write, onDrain, end) {
  const p = 'x'.repeat(1000);
  let n = 0;
  let last = 1 << 17;
  const go = () => {
    while (n < last) {
      if (write(n++, p)) continue;
      const stall = setTimeout(() => {
        if (last !== 1 << 17) return;
        log('flood stalled');
        last = n + 100;
      }, 200);
      return onDrain(() => {
        clearTimeout(stall);
        go();
      });
    }
    end();
    log(`flood sent ${n}`);
  };
  go();
}

if (mode === 'ws') {
  const { useServer } = require('graphql-ws/use/ws');
  const wss = new WebSocketServer({ host: '127.0.0.1', port, handleProtocols: firstProtocol });
  wss.on('connection', logSocket);
  useServer({ schema, onConnect: (ctx) => !(ctx.connectionParams && ctx.connectionParams.token === 'bad') }, wss);
} else if (mode === 'legacy') {
  const { SubscriptionServer } = require('subscriptions-transport-ws');
  const wss = new WebSocketServer({ host: '127.0.0.1', port, handleProtocols: firstProtocol });
  wss.on('connection', logSocket);
  SubscriptionServer.create(
    { schema, execute: graphql.execute, subscribe: graphql.subscribe, keepAlive: 50 }, wss);
} else if (mode === 'scripted') {
  const wss = new WebSocketServer({ host: '127.0.0.1', port, handleProtocols: firstProtocol });
  const send = (socket, value) =>
    socket.send(typeof value === 'string' || Buffer.isBuffer(value) ? value : JSON.stringify(value));
  wss.on('connection', (socket, request) => {
    logSocket(socket, request);
    const path = request.url;
    let acked = false;
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      if (path === '/flood') {
        if (message.type === 'connection_init') return send(socket, { type: 'connection_ack' });
        if (message.type !== 'subscribe') return;
        const raw = socket._socket;
        return flood((n, p) => {
          send(socket, { id: '1', type: 'next', payload: { data: { n, p } } });
          return !raw.writableNeedDrain;
        }, (then) => raw.once('drain', then), () => send(socket, { id: '1', type: 'complete' }));
      }
      if (message.type === 'connection_init') {
        if (path === '/refuse') return send(socket, { type: 'connection_error', payload: { reason: 'no' } });
        if (path === '/close-early') return socket.close();
        if (path === '/forbidden') return socket.close(4403, 'Forbidden');
        if (path === '/not-graphql') return send(socket, 'x'.repeat(300));
        if (path === '/silent') return;
        send(socket, { type: 'ping', payload: { a: 1 } });
        send(socket, { type: 'next', id: '1', payload: { early: true } });
        send(socket, Buffer.from([1, 2, 3]));
        return;
      }
      if (message.type === 'pong' && !acked) {
        acked = true;
        return send(socket, { type: 'connection_ack' });
      }
      if (message.type === 'subscribe') {
        send(socket, Buffer.from([1, 2, 3]));
        send(socket, 'not json');
        send(socket, { type: 'hello', n: 1 });
        send(socket, { payload: 2 });
        send(socket, { type: 'ka' });
        send(socket, { type: 'ping' });
        return;
      }
      if (message.type === 'pong') {  // the answer to the ping after the subscribe
        send(socket, { id: '1', type: 'next', payload: { n: 1 } });
        if (path === '/error') return send(socket, { id: '1', type: 'error', payload: [{ message: 'bad' }] });
        socket.close(4401, '');
      }
    });
  });
} else if (mode === 'sse') {
  const { createHandler } = require('graphql-sse/lib/use/http');
  const handler = createHandler({ schema });
  http.createServer((req, res) => {
    log(`${req.method} ${req.url} accept=${req.headers['accept'] || '-'}`);
    if (req.url === '/graphql/stream') return handler(req, res);
    if (req.url === '/json') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      return res.end('{"errors":[{"message":"subscriptions need an event stream"}]}\n');
    }
    if (req.url === '/denied' || req.url === '/denied300') {
      res.writeHead(req.url === '/denied' ? 401 : 300, { 'Content-Type': 'text/event-stream; charset=utf-8' });
      return res.end('  no token  ');
    }
    if (req.url === '/big') {
      res.writeHead(500, { 'Content-Type': 'text/plain' });
      return res.end('é'.repeat(5000));
    }
    if (req.url === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('event: ping\ndata: p\n\n');
      res.write('data: {"x":1}\n\n');
      res.write('event: next\ndata: {"y":2}\n\nevent: complete\ndata:\n\nevent: next\ndata: late\n\n');
      return;  // left open: the complete event ends the subscription
    }
    if (req.url === '/flood') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      return flood((n, p) => res.write(`event: next\ndata: ${JSON.stringify({ data: { n, p } })}\n\n`),
        (then) => res.once('drain', then), () => res.end('event: complete\ndata:\n\n'));
    }
    if (req.url === '/ends' || req.url === '/ends299') {
      res.writeHead(req.url === '/ends' ? 200 : 299, { 'Content-Type': 'text/event-stream' });
      return res.end('data: 1\n\n');
    }
    res.writeHead(404);
    res.end();
  }).listen(port, '127.0.0.1');
}
