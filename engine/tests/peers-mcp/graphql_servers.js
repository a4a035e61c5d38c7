// GraphQL servers on 127.0.0.1 for the schema fetch:
//   POST /graphql  graphql-js 16 over graphql-http; GET /graphql/sdl prints its schema as SDL
//   POST /old      graphql-js 15 (the npm alias "graphql15"), which rejects "specifiedByURL"
//   POST /huge     a JSON answer a little over 20 MiB
//   POST /count    graphql-js 16; GET /count/hits says how many POSTs it answered
// Usage: node graphql_servers.js PORT
const http = require("http");
const { createHandler } = require("graphql-http/lib/use/http");
const graphql16 = require("graphql");
const graphql15 = require("graphql15");

const sdl = `
"""A scalar with a specification"""
scalar Moment @specifiedBy(url: "https://example.test/moment")

directive @tagged(name: String!) repeatable on OBJECT | FIELD_DEFINITION

enum Colour { RED GREEN @deprecated(reason: "use RED") }

interface Node { id: ID! }

type Item implements Node @tagged(name: "a") @tagged(name: "b") {
  id: ID!
  colour: Colour
  at: Moment
  tags(first: Int = 10): [String!]!
}

input ItemFilter { colour: Colour, ids: [ID!] }

type Query {
  items(filter: ItemFilter): [Item!]!
  node(id: ID!): Node
}

type Mutation { touch(id: ID!): Item }
`;
const schema16 = graphql16.buildSchema(sdl);
const schema15 = graphql15.buildSchema(sdl.replace("repeatable ", "").replace(' @tagged(name: "b")', ""));
const modern = createHandler({ schema: schema16 });
let hits = 0;

function body(req) {
  return new Promise((resolve) => {
    let data = "";
    req.on("data", (c) => (data += c));
    req.on("end", () => resolve(data));
  });
}

http
  .createServer(async (req, res) => {
    if (req.url === "/graphql/sdl") return res.end(graphql16.printSchema(schema16));
    if (req.url === "/count/hits") return res.end(String(hits));
    if (req.url === "/graphql") return modern(req, res);
    if (req.url === "/count") {
      hits++;
      return modern(req, res);
    }
    if (req.url === "/old") {
      const { query } = JSON.parse(await body(req));
      const result = await graphql15.graphql({ schema: schema15, source: query });
      res.writeHead(result.errors ? 400 : 200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify(result));
    }
    if (req.url === "/huge") {
      await body(req);
      res.writeHead(200, { "Content-Type": "application/json" });
      return res.end(JSON.stringify({ data: { __schema: {}, padding: "x".repeat(21 * 1024 * 1024) } }));
    }
    res.writeHead(404);
    res.end();
  })
  .listen(Number(process.argv[2]), "127.0.0.1");
