// MCP servers over HTTP on 127.0.0.1 for the MCP client's tests, on the MCP SDK.
//   /modern/mcp   Streamable HTTP with session ids; every request's method and session id is
//                 appended to LOG as "<METHOD> <session id or ->".
//   /legacy/mcp   refuses POST with 405 and opens the older HTTP+SSE transport on GET, posting
//                 to /legacy/messages.
//   /foreign/sse  an event stream whose endpoint event names another port (with status 299:
//                 /foreign299/sse); /refused300/sse an event stream with status 300.
//   /plain        answers GET with a JSON body, not an event stream.
//   /token        an OAuth 2.0 token endpoint (client credentials) giving "tok-1".
//   /secured/mcp  Streamable HTTP that answers 401 unless the request carries "Bearer tok-1".
// Usage: node http_servers.js PORT LOG
const fs = require("fs");
const { randomUUID } = require("crypto");
const express = require("express");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { SSEServerTransport } = require("@modelcontextprotocol/sdk/server/sse.js");
const { StreamableHTTPServerTransport } = require("@modelcontextprotocol/sdk/server/streamableHttp.js");
const { z } = require("zod");

const port = Number(process.argv[2]);
const log = process.argv[3];

function makeServer() {
  const server = new McpServer({ name: "tavrel-http-peer", version: "2.0.0" });
  server.registerTool("echo", { inputSchema: { message: z.string() } }, async ({ message }) => ({
    content: [{ type: "text", text: `Echo: ${message}` }],
  }));
  return server;
}

const app = express();
app.use(express.json());

const modern = {};
app.all("/modern/mcp", async (req, res) => {
  const sid = req.headers["mcp-session-id"];
  fs.appendFileSync(log, `${req.method} ${sid ?? "-"}\n`);
  let transport = sid ? modern[sid] : undefined;
  if (!transport) {
    if (sid) return res.status(404).send("No such session");
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => { modern[id] = transport; },
    });
    await makeServer().connect(transport);
  }
  await transport.handleRequest(req, res, req.body);
});

const legacy = {};
app.post("/legacy/mcp", (req, res) => res.status(405).send("Method Not Allowed"));
app.get("/legacy/mcp", async (req, res) => {
  const transport = new SSEServerTransport("/legacy/messages", res);
  legacy[transport.sessionId] = transport;
  res.on("close", () => delete legacy[transport.sessionId]);
  await makeServer().connect(transport);
});
app.post("/legacy/messages", async (req, res) => {
  const transport = legacy[req.query.sessionId];
  if (!transport) return res.status(404).send("No such session");
  await transport.handlePostMessage(req, res, req.body);
});

app.get(["/foreign/sse", "/foreign299/sse"], (req, res) => {
  const status = req.path === "/foreign/sse" ? 200 : 299;
  res.writeHead(status, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache" });
  res.write(`event: endpoint\ndata: http://127.0.0.1:${port + 1}/messages\n\n`);
});
app.get("/refused300/sse", (req, res) => {
  res.writeHead(300, { "Content-Type": "text/event-stream" });
  res.end("not now");
});
app.get("/plain", (req, res) => res.json({ hello: "world" }));

app.post("/token", express.urlencoded({ extended: false }), (req, res) => {
  if (req.body.grant_type !== "client_credentials") return res.status(400).json({ error: "unsupported_grant_type" });
  res.json({ access_token: "tok-1", token_type: "Bearer", expires_in: 3600 });
});
const secured = {};
app.all("/secured/mcp", async (req, res) => {
  if (req.headers.authorization !== "Bearer tok-1") return res.status(401).send("No token");
  const sid = req.headers["mcp-session-id"];
  let transport = sid ? secured[sid] : undefined;
  if (!transport) {
    if (sid) return res.status(404).send("No such session");
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => { secured[id] = transport; },
    });
    await makeServer().connect(transport);
  }
  await transport.handleRequest(req, res, req.body);
});

app.listen(port, "127.0.0.1");
