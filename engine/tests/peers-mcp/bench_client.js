// The MCP SDK's own client for bench/mcp_bench.cpp: connects to a server, makes N `tools/call`
// (echo) round trips one after another and prints the milliseconds they took (the connection
// and the handshake not counted), or nothing when a call failed.
// Usage: node bench_client.js stdio N NODE SERVER_SCRIPT   |   node bench_client.js http N URL
const { Client } = require("@modelcontextprotocol/sdk/client/index.js");
const { StdioClientTransport } = require("@modelcontextprotocol/sdk/client/stdio.js");
const { StreamableHTTPClientTransport } = require("@modelcontextprotocol/sdk/client/streamableHttp.js");

async function main() {
  const [mode, count, ...rest] = process.argv.slice(2);
  const transport =
    mode === "stdio"
      ? new StdioClientTransport({ command: rest[0], args: [rest[1], "stdio"], stderr: "ignore" })
      : new StreamableHTTPClientTransport(new URL(rest[0]));
  const client = new Client({ name: "tavrel-bench", version: "1.0.0" });
  await client.connect(transport);
  const n = Number(count);
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; ++i) {
    const r = await client.callTool({ name: "echo", arguments: { message: "hello " + i } });
    if (r.content[0].text !== "Echo: hello " + i) throw new Error("unexpected answer " + JSON.stringify(r));
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  console.log(ms.toFixed(3));
  if (mode === "http" && transport.terminateSession) await transport.terminateSession().catch(() => {});
  await client.close();
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
