// An MCP server in its HTTP+SSE mode for the engine's MCP sender tests, on 127.0.0.1.
// GET /sse opens the event stream (its first event names the endpoint to post to); POST
// /messages?sessionId=... takes each message (202). POST /broken answers 500 with a short body,
// POST /status/CODE answers CODE.
// Usage: node mcp_sse_server.js PORT
const express = require("express");
const { McpServer } = require("@modelcontextprotocol/sdk/server/mcp.js");
const { SSEServerTransport } = require("@modelcontextprotocol/sdk/server/sse.js");

const app = express();
const transports = {};
app.get("/sse", async (req, res) => {
  const transport = new SSEServerTransport("/messages", res);
  transports[transport.sessionId] = transport;
  res.on("close", () => delete transports[transport.sessionId]);
  const server = new McpServer({ name: "tavrel-test", version: "1.0.0" });
  server.tool("ping", async () => ({ content: [{ type: "text", text: "pong" }] }));
  await server.connect(transport);
});
app.post("/messages", async (req, res) => {
  const transport = transports[req.query.sessionId];
  if (!transport) return res.status(404).send("No such session");
  await transport.handlePostMessage(req, res);
});
app.post("/broken", (req, res) => res.status(500).send("  the store is down  "));
app.post("/status/:code", (req, res) => res.status(Number(req.params.code)).send("status"));
app.listen(Number(process.argv[2]), "127.0.0.1");
