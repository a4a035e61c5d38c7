// The MCP SDK's stdio client starting `tavrel mcp` as an agent application does: initialize with
// each protocol version, then the SDK's own session: tools, prompts, ping, tool calls with
// a progress token, and a closed standard input at the end. Prints "ok" or fails with the reason.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bin, dataDir] = process.argv.slice(2);
const env = { ...process.env, TAVREL_APP: "/nonexistent/tavrel-desktop" };
const spawnArgs = { command: bin, args: ["mcp", "--data-dir", dataDir], env, stderr: "inherit" };

function check(cond, what) {
  if (!cond) {
    console.error("FAILED: " + what);
    process.exit(1);
  }
}

for (const version of ["2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"]) {
  const transport = new StdioClientTransport(spawnArgs);
  const answer = new Promise((resolve, reject) => {
    transport.onmessage = resolve;
    transport.onerror = reject;
  });
  await transport.start();
  await transport.send({
    jsonrpc: "2.0", id: 1, method: "initialize",
    params: { protocolVersion: version, capabilities: {}, clientInfo: { name: "sdk-test", version: "1.0.0" } },
  });
  const m = await answer;
  check(m.result && m.result.protocolVersion === version, `initialize ${version}: ${JSON.stringify(m)}`);
  check(m.result.serverInfo.name === "tavrel", "serverInfo");
  await transport.close();
}

const client = new Client({ name: "sdk-test", title: "SDK Test", version: "1.0.0" });
await client.connect(new StdioClientTransport(spawnArgs));
const tools = await client.listTools();
check(Array.isArray(tools.tools), "tools/list");
const prompts = await client.listPrompts();
check(Array.isArray(prompts.prompts), "prompts/list");
await client.ping();
const echoed = await client.callTool({ name: "echo", arguments: { a: 1 } });
check(echoed.isError === false && echoed.structuredContent.a === 1, "echo: " + JSON.stringify(echoed));
// The SDK handles notifications a turn later than answers, so the progress of a call that ends at
// once may find its handler gone; the relay of progress itself is checked by the C++ tests.
const progressed = await client.callTool({ name: "progress", arguments: {} }, undefined, { onprogress: () => {} });
check(progressed.content[0].text === "done", `progress: ${JSON.stringify(progressed)}`);
const unknown = await client.callTool({ name: "nope", arguments: {} });
check(unknown.isError === true, "unknown tool");
await client.close();
console.log("ok");
