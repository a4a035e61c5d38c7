// The MCP SDK's stdio client under the direction of a test: it starts `tavrel mcp` and reads one
// command a line (JSON) from its standard input, answering each with one JSON line:
//   {"op":"list"}                          → {"tools":[names…]}
//   {"op":"call","tag":T,"name":N}         → later {"tag":T,"result":…} or {"tag":T,"error":"…"}
//   {"op":"abort","tag":T}                 → aborts the call T (the SDK sends notifications/cancelled)
//   {"op":"batch","messages":[…]}          → {"answers":[…]} (on a second, raw transport: the client
//                                            itself sends no batches), once every request is answered
//   {"op":"ping"}                          → {"pong":true}
// A call is answered when it ends, so the test can act (answer a question) while it waits.
// Usage: node sdk_driver.mjs TAVREL_BINARY DATA_DIR
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [bin, dataDir] = process.argv.slice(2);
const env = { ...process.env, TAVREL_APP: "/nonexistent/tavrel-desktop" };
const spawnArgs = { command: bin, args: ["mcp", "--data-dir", dataDir], env, stderr: "inherit" };

const say = (obj) => process.stdout.write(JSON.stringify(obj) + "\n");

const client = new Client({ name: "sdk-driver", title: "SDK Driver", version: "1.0.0" });
await client.connect(new StdioClientTransport(spawnArgs));
const calls = new Map();

async function batch(messages) {
  const transport = new StdioClientTransport(spawnArgs);
  const want = messages.filter((m) => m && m.id !== undefined).length;
  const answers = [];
  const done = new Promise((resolve, reject) => {
    transport.onmessage = (m) => {
      answers.push(m);
      if (answers.length === want) resolve();
    };
    transport.onerror = reject;
  });
  await transport.start();
  await transport.send(messages);
  await done;
  await transport.close();
  return answers;
}

for await (const line of createInterface({ input: process.stdin })) {
  if (!line.trim()) continue;
  const cmd = JSON.parse(line);
  try {
    if (cmd.op === "list") {
      const listed = await client.listTools();
      say({ tools: listed.tools.map((t) => t.name) });
    } else if (cmd.op === "ping") {
      await client.ping();
      say({ pong: true });
    } else if (cmd.op === "call") {
      const abort = new AbortController();
      calls.set(cmd.tag, abort);
      client
        .callTool({ name: cmd.name, arguments: cmd.arguments ?? {} }, undefined, { signal: abort.signal, timeout: 600000 })
        .then((result) => say({ tag: cmd.tag, result }))
        .catch((e) => say({ tag: cmd.tag, error: String(e && e.message ? e.message : e) }));
    } else if (cmd.op === "abort") {
      calls.get(cmd.tag).abort("the test cancelled it");
    } else if (cmd.op === "batch") {
      say({ answers: await batch(cmd.messages) });
    } else {
      say({ error: "unknown op " + cmd.op });
    }
  } catch (e) {
    say({ error: String(e && e.message ? e.message : e) });
  }
}
await client.close();
