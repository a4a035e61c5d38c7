// A small MCP server on standard streams, without the SDK, so a test decides exactly what it says.
// Tools: "echo" (answers at once), "hang" (never answers), "sample" (asks the client for a
// sampling/createMessage and answers with the client's reply as text). Every notification it
// receives is written to standard error as "got <method> <params as JSON>".
// With the argument "catalog" its lists are paged: seven tools three at a time with changing
// cursors, resources whose cursor repeats, resource templates that never end, prompts that fail.
// Usage: node stdio_server.js [catalog]; MCP_START_LOG=<file> appends the process id there at start.
const readline = require("readline");

// A test that counts starts names a file in MCP_START_LOG: each start adds its process id there.
if (process.env.MCP_START_LOG) require("fs").appendFileSync(process.env.MCP_START_LOG, `${process.pid}\n`);

let nextId = 1;
const waiting = new Map();  // id of a request to the client -> the request to answer afterwards

function send(message) {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function answer(id, result) {
  send({ jsonrpc: "2.0", id, result });
}

const tools = [
  { name: "echo", inputSchema: { type: "object", properties: { message: { type: "string" } } } },
  { name: "hang", inputSchema: { type: "object" } },
  { name: "sample", inputSchema: { type: "object" } },
];

const paged = process.argv[2] === "catalog";

function page(message) {
  const cursor = message.params?.cursor;
  switch (message.method) {
    case "tools/list": {
      const all = Array.from({ length: 7 }, (_, i) => ({ name: `tool${i}`, inputSchema: { type: "object" } }));
      const start = cursor === undefined ? 0 : Number(cursor.slice(1));
      const next = start + 3 < all.length ? { nextCursor: `c${start + 3}` } : {};
      return answer(message.id, { tools: all.slice(start, start + 3), ...next });
    }
    case "resources/list":
      return answer(message.id, { resources: [{ uri: `mem://${cursor ?? "first"}`, name: "r" }], nextCursor: "same" });
    case "resources/templates/list": {
      const n = cursor === undefined ? 1 : Number(cursor) + 1;
      return answer(message.id, { resourceTemplates: [{ uriTemplate: `mem://${n}/{x}`, name: "t" }], nextCursor: String(n) });
    }
    case "prompts/list":
      return send({ jsonrpc: "2.0", id: message.id, error: { code: -32000, message: "prompts are broken" } });
  }
  return false;
}

function handle(message) {
  if (paged && message.method !== undefined && message.id !== undefined && page(message) !== false) return;
  if (message.method === undefined) {  // a reply to one of our requests
    const pending = waiting.get(message.id);
    if (pending === undefined) return;
    waiting.delete(message.id);
    answer(pending, { content: [{ type: "text", text: JSON.stringify(message) }] });
    return;
  }
  if (message.id === undefined) {
    process.stderr.write(`got ${message.method} ${JSON.stringify(message.params ?? null)}\n`);
    return;
  }
  switch (message.method) {
    case "initialize":
      return answer(message.id, {
        protocolVersion: "2025-06-18",
        capabilities: { tools: {} },
        serverInfo: { name: "tavrel-stdio-peer", version: "1.2.3" },
      });
    case "tools/list":
      return answer(message.id, { tools });
    case "tools/call": {
      const name = message.params?.name;
      if (name === "echo") return answer(message.id, { content: [{ type: "text", text: `Echo: ${message.params?.arguments?.message}` }] });
      if (name === "hang") return;
      if (name === "sample") {
        const id = `s-${nextId++}`;
        waiting.set(id, message.id);
        return send({ jsonrpc: "2.0", id, method: "sampling/createMessage", params: { messages: [], maxTokens: 5 } });
      }
      return send({ jsonrpc: "2.0", id: message.id, error: { code: -32602, message: `Unknown tool: ${name}`, data: { name } } });
    }
    default:
      return send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } });
  }
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (line.trim() !== "") handle(JSON.parse(line));
});
