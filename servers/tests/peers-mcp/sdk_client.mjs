// Drives an MCP server with the official SDK client and prints one JSON line per step. After the
// calls it prints {"ready":true} and waits for the tools list to change, then lists the tools
// again and ends its session.
// Usage: node sdk_client.mjs URL http|sse
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { ToolListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

const [url, kind] = process.argv.slice(2);
const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const fail = (what) => {
  print({ failed: what });
  process.exit(1);
};
setTimeout(() => fail('timeout'), 20000).unref();

const transport = kind === 'sse' ? new SSEClientTransport(new URL(url)) : new StreamableHTTPClientTransport(new URL(url));
const client = new Client({ name: 'tavrel-test', version: '1.0.0' });
let changed;
const toolsChanged = new Promise((resolve) => (changed = resolve));
client.setNotificationHandler(ToolListChangedNotificationSchema, () => changed());

const error = async (p) => {
  try {
    return { result: await p };
  } catch (e) {
    return { code: e.code, message: e.message };
  }
};

await client.connect(transport);
print({ server: client.getServerVersion(), instructions: client.getInstructions() ?? null, session: !!transport.sessionId });
print({ tools: (await client.listTools()).tools });
print({ call: await client.callTool({ name: 'weather', arguments: { city: 'Oslo', days: 3 } }) });
print({ call: await client.callTool({ name: 'weather', arguments: {} }) });
print({ call: await error(client.callTool({ name: 'nope', arguments: {} })) });
print({ resources: (await client.listResources()).resources });
print({ templates: (await client.listResourceTemplates()).resourceTemplates });
print({ read: await client.readResource({ uri: 'users://42/profile' }) });
print({ read: await error(client.readResource({ uri: 'users:///profile' })) });
print({ prompts: (await client.listPrompts()).prompts });
print({ prompt: await client.getPrompt({ name: 'greet', arguments: { who: 'Ann' } }) });
print({ prompt: await error(client.getPrompt({ name: 'greet', arguments: {} })) });
print({ ready: true });
await toolsChanged;
print({ changed: (await client.listTools()).tools.map((t) => t.name) });
if (kind !== 'sse') await transport.terminateSession();
await client.close();
print({ done: true });
process.exit(0);
