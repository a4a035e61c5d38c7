// graphql-js (npm graphql) on node's HTTP server (its http2 module in cleartext, so that h2load
// meets both servers over h2c alike), over the practice GraphQL server's schema (built from
// its introspection) and the same two users and their posts: the reference of bench_practice_peers.
// Usage: node graphql_server.cjs GRAPHQL_MODULE PRACTICE_URL PORT
const http2 = require('http2');
const [modulePath, practiceUrl, port] = process.argv.slice(2);
const graphql = require(modulePath);

const users = [
  { id: '1', name: 'Nora Quillby', email: 'nora@quillby.dev', role: 'ADMIN',
    posts: [{ id: '1', title: 'Notes on the Analytical Engine' }, { id: '2', title: 'On Bernoulli numbers' }] },
  { id: '2', name: 'Ivo Marchek', email: null, role: 'MEMBER',
    posts: [{ id: '3', title: 'Computing Machinery and Intelligence' }] },
];
const root = {
  hello: ({ name }) => `Hello, ${name}!`,
  user: ({ id }) => users.find((u) => u.id === id) ?? null,
  users: ({ first }) => (first == null || first < 0 ? users : users.slice(0, first)),
  greeting: () => 'Hi!',
  echo: ({ text }) => text,
};

async function main() {
  const res = await fetch(practiceUrl, { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ query: graphql.getIntrospectionQuery() }) });
  const schema = graphql.buildClientSchema((await res.json()).data);
  http2.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', async () => {
      const { query, variables, operationName } = JSON.parse(body);
      const answer = await graphql.graphql({ schema, source: query, rootValue: root, variableValues: variables, operationName });
      res.writeHead(answer.errors ? 400 : 200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(answer));
    });
  }).listen(Number(port), '127.0.0.1');
}
main().catch((e) => { console.error(e); process.exit(1); });
