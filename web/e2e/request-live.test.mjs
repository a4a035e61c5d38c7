// The request tab's live connections, gRPC calls, MCP sessions and GraphQL
// schema against real servers on 127.0.0.1, through the real application core
// (tavrel-test-bridge): a WebSocket echo (npm ws), socat's TCP echo, mosquitto,
// a socket.io 4 server, grpc-js with server reflection, the MCP SDK's
// server-everything over Streamable HTTP and a graphql-js server. A test whose
// peer is not installed is skipped with the reason (scripts/bootstrap installs
// them all).
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { accepts, axeCheck as checkAxe, freePort, openWorkspaceFolder, shoot as shootBoth, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peersRoot = resolve(here, "../../engine/tests");
const peerDir = (name) => join(peersRoot, name);
const installed = (dir, module) => existsSync(join(peerDir(dir), "node_modules", module, "package.json"));
const onPath = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;

// The reason a test is skipped, or false when its peer is there.
const missing = {
  ws: !installed("peers", "ws") && "the ws test peer is not installed (engine/tests/peers, installed by the npm ci of scripts/bootstrap)",
  socat: !onPath("socat") && "socat is not installed (see scripts/bootstrap)",
  mosquitto: !onPath("mosquitto") && !existsSync("/usr/sbin/mosquitto") && "mosquitto is not installed (see scripts/bootstrap)",
  sio: !installed("peers-sio", "socket.io") && "the socket.io test peer is not installed (engine/tests/peers-sio, see scripts/bootstrap)",
  grpc:
    (!installed("peers-grpc", "@grpc/reflection") && "the grpc-js test peer is not installed (engine/tests/peers-grpc, see scripts/bootstrap)") ||
    (!existsSync("/usr/share/grpc-proto/grpc/testing/test.proto") && "grpc-proto is not installed (see scripts/bootstrap)"),
  mcp:
    !installed("peers-mcp", "@modelcontextprotocol/server-everything") &&
    "the MCP test peers are not installed (engine/tests/peers-mcp, see scripts/bootstrap)",
  graphql: !installed("peers-mcp", "graphql-http") && "the GraphQL test peer is not installed (engine/tests/peers-mcp, see scripts/bootstrap)",
};

let bridge, browser, page, base;
let problems = [];
const peers = [];
const ports = {};

// Starts a peer program and waits until it accepts connections on `port`.
async function startPeer(what, port, program, args, env = {}) {
  const child = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, ...env } });
  const stderr = [];
  child.stderr.on("data", (c) => stderr.push(String(c)));
  peers.push(child);
  for (let i = 0; i < 400 && child.exitCode === null; i++) {
    if (await accepts(port)) return child;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`${what} did not start on port ${port}: ${stderr.join("")}`);
}

// A WebSocket echo (npm ws): every message comes back as it came; the close
// code each client ended with is kept.
async function startWsEcho() {
  const { WebSocketServer } = createRequire(join(peerDir("peers"), "package.json"))("ws");
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((ok) => server.once("listening", ok));
  const closes = [];
  server.on("connection", (socket) => {
    socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary }));
    socket.on("close", (code) => closes.push(code));
  });
  return { server, closes, url: `ws://127.0.0.1:${server.address().port}/echo` };
}
let wsEcho;

const open = async (name) => {
  await page
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first()
    .click();
  // The URL box of the tab open before is already there: wait for this request's tab to be the
  // selected one, so what follows acts on it.
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
  await page.getByRole("textbox", { name: "URL" }).waitFor();
};
const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const connectButton = () => page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first();
const disconnectButton = () => page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first();
const liveStatus = () => page.getByTestId("live-status");
const received = (text) => page.getByTestId("log-row").and(page.locator(".dir-received")).filter({ hasText: text });
const sentRow = (text) => page.getByTestId("log-row").and(page.locator(".dir-sent")).filter({ hasText: text });
const composer = () => page.locator(".composer");
const connectLive = async () => {
  await connectButton().click();
  await liveStatus().getByText("Connected", { exact: true }).waitFor();
};
const disconnectLive = async () => {
  await disconnectButton().click();
  await liveStatus().getByText("Disconnected", { exact: true }).waitFor();
};
const typeAndSend = async (text, verb = "Send") => {
  await composer().getByRole("textbox", { name: "Message" }).fill(text);
  await composer().getByRole("button", { name: verb, exact: true }).click();
};

const axeCheck = (what) => checkAxe(page, ".request-tab", what);
const shoot = (name) => shootBoth(page, `request-${name}`);

before(async () => {
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-live-"));
  const ws = join(base, "ws");
  mkdirSync(ws);
  for (const name of ["tcp", "mqtt", "sio", "grpc", "mcp", "graphql"]) ports[name] = await freePort();
  if (!missing.ws) wsEcho = await startWsEcho();
  if (!missing.socat) await startPeer("socat", ports.tcp, "socat", [`TCP-LISTEN:${ports.tcp},bind=127.0.0.1,reuseaddr,fork`, "PIPE"]);
  if (!missing.mosquitto) {
    const conf = join(base, "mosquitto.conf");
    writeFileSync(conf, `listener ${ports.mqtt} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
    await startPeer("mosquitto", ports.mqtt, onPath("mosquitto") ? "mosquitto" : "/usr/sbin/mosquitto", ["-c", conf]);
  }
  if (!missing.sio) await startPeer("the socket.io server", ports.sio, process.execPath, [join(peerDir("peers-sio"), "sio4_server.js"), String(ports.sio)]);
  if (!missing.grpc) await startPeer("the gRPC server", ports.grpc, process.execPath, [join(peerDir("peers-grpc"), "test_service.js"), String(ports.grpc)]);
  if (!missing.mcp)
    await startPeer(
      "server-everything",
      ports.mcp,
      process.execPath,
      [join(peerDir("peers-mcp"), "node_modules/@modelcontextprotocol/server-everything/dist/index.js"), "streamableHttp"],
      { PORT: String(ports.mcp) },
    );
  if (!missing.graphql)
    await startPeer("the GraphQL server", ports.graphql, process.execPath, [join(peerDir("peers-mcp"), "graphql_servers.js"), String(ports.graphql)]);

  await bridge.call("workspace.create", { path: ws, name: "Live" });
  const make = (request) => bridge.call("request.create", { parent: "", request: { seq: 0, method: "", ...request } });
  await make({
    name: "Echo socket",
    kind: "websocket",
    url: wsEcho?.url ?? "ws://127.0.0.1:9/echo",
    websocket: { messages: [{ name: "Greeting", format: "json", text: '{"type": "hello", "from": "saved"}' }] },
  });
  await make({ name: "Echo line", kind: "tcp", url: `tcp://127.0.0.1:${ports.tcp}` });
  await make({
    name: "Broker",
    kind: "mqtt",
    url: `mqtt://127.0.0.1:${ports.mqtt}`,
    mqtt: { keepAliveSecs: 30, qos: 0, topic: "tavrel/e2e/state", subscriptions: [{ topic: "tavrel/e2e/#", qos: 0 }] },
  });
  const local = await bridge.call("env.create", { environment: { name: "Local", variables: [{ key: "room", value: "kitchen" }] } });
  await bridge.call("env.setActive", { id: local });
  writeFileSync(join(base, "reading.bin"), "21.5 degrees");
  await make({
    name: "Broker file",
    kind: "mqtt",
    url: `mqtt://127.0.0.1:${ports.mqtt}`,
    mqtt: { keepAliveSecs: 30, qos: 0, topic: " tavrel/e2e/{{room}} ", subscriptions: [{ topic: "tavrel/e2e/#", qos: 0 }] },
  });
  await make({ name: "Chat room", kind: "socketio", url: `http://127.0.0.1:${ports.sio}`, socketio: { event: "echo" } });
  await make({
    name: "Test service",
    kind: "grpc",
    url: `grpc://127.0.0.1:${ports.grpc}`,
    body: { type: "json", text: '{"fill_username": true, "payload": {"body": "aGVsbG8="}}' },
  });
  const grpcCall = (name, method, text) =>
    make({ name, kind: "grpc", method: `grpc.testing.TestService/${method}`, url: `grpc://127.0.0.1:${ports.grpc}`, body: { type: "json", text } });
  await grpcCall("Stream out", "StreamingOutputCall", '{"response_parameters": [{"size": 3}, {"size": 5}]}');
  await grpcCall("Not found", "UnaryCall", '{"response_status": {"code": 5, "message": "no such item"}}');
  await make({
    name: "Everything",
    kind: "mcp",
    url: `http://127.0.0.1:${ports.mcp}/mcp`,
    mcp: { call: "tool", name: "echo", arguments: '{"message": "hello from the tab"}' },
  });
  await make({
    name: "Old items",
    method: "POST",
    url: `http://127.0.0.1:${ports.graphql}/old`,
    body: { type: "graphql", graphql: { query: "{ items { id } }" } },
  });
  await make({
    name: "Items",
    method: "POST",
    url: `http://127.0.0.1:${ports.graphql}/graphql`,
    body: { type: "graphql", graphql: { query: "{ items { id } }" } },
  });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  for (const child of peers) if (child.exitCode === null) child.kill("SIGTERM");
  await new Promise((ok) => (wsEcho ? wsEcho.server.close(ok) : ok()));
  if (base) rmSync(base, { recursive: true, force: true });
});

test("a WebSocket connects from its tab; a typed message and a saved one come back in the log; Disconnect closes normally", { skip: missing.ws }, async () => {
  await open("Echo socket");
  await connectLive();
  await typeAndSend("hello from the composer");
  await sentRow("hello from the composer").waitFor();
  await received("hello from the composer").waitFor();

  // The saved message goes through the composer, JSON and all.
  await composer().getByRole("button", { name: "Saved messages" }).click();
  await page.getByRole("menuitem", { name: "Greeting · json" }).click();
  assert.equal(await composer().getByRole("textbox", { name: "Message" }).textContent(), '{"type": "hello", "from": "saved"}');
  await composer().getByRole("button", { name: "Send", exact: true }).click();
  await received('"from": "saved"').or(received('"from":"saved"')).first().waitFor();
  // Also sent straight from the Messages tab.
  await subTab("Messages").click();
  await page.getByRole("button", { name: "Send now" }).click();
  await until(async () => (await page.getByTestId("live-counts").textContent()).startsWith("3 sent · 3 received"), "three echoes");
  await shoot("live-websocket");
  await axeCheck("the WebSocket live pane while connected");
  await composer().getByRole("button", { name: "Binary" }).click();
  await composer().getByRole("button", { name: "Microphone" }).click();
  await page.getByLabel("Audio format").waitFor();
  await axeCheck("the microphone panel");
  await composer().getByRole("button", { name: "Text" }).click();

  await disconnectLive();
  await until(() => wsEcho.closes.length === 1, "the peer to see the close");
  assert.deepEqual(wsEcho.closes, [1000]);
});

test("a TCP request against socat's echo: the sent text comes back", { skip: missing.socat }, async () => {
  await open("Echo line");
  await connectLive();
  await typeAndSend("ping over tcp");
  await received("ping over tcp").waitFor();
  await disconnectLive();
});

test("an MQTT request subscribes on connect and receives what it publishes to mosquitto", { skip: missing.mosquitto }, async () => {
  await open("Broker");
  await connectLive();
  await typeAndSend("42 degrees");
  const row = received("42 degrees");
  await row.waitFor();
  assert.match(await row.textContent(), /tavrel\/e2e\/state/);
  await page
    .getByRole("group", { name: "Topics" })
    .getByRole("button", { name: /tavrel\/e2e\/state/ })
    .waitFor();
  // Subscription changes apply at once; only the connection sub-tab says it waits for the next connect.
  const later = page.getByText("Connection settings apply the next time you connect.");
  await page.getByRole("tab", { name: "Subscriptions" }).click();
  await page.getByText("Changes apply right away on this connection.").waitFor();
  assert.equal(await later.count(), 0);
  await page.getByRole("tab", { name: "Connection" }).click();
  await later.waitFor();
  await disconnectLive();
});

test("a file streamed over MQTT is published to the topic with its variables filled in", { skip: missing.mosquitto }, async () => {
  await open("Broker file");
  await connectLive();
  await composer().getByRole("button", { name: "Binary" }).click();
  await composer().getByRole("button", { name: "File" }).click();
  await composer().getByRole("button", { name: "Choose file…" }).click();
  const ask = page.getByRole("dialog", { name: "Choose a file to stream" });
  await ask.getByRole("textbox").fill(join(base, "reading.bin"));
  await ask.getByRole("button", { name: "OK" }).click();
  await composer().getByRole("button", { name: "Start streaming" }).click();
  await page.getByTestId("file-progress").getByText("Sent").waitFor();
  const row = received("tavrel/e2e/kitchen");
  await row.waitFor();
  assert.equal(await received("{{room}}").count(), 0);
  await composer().getByRole("button", { name: "Text" }).click();
  await disconnectLive();
});

test("a Socket.IO request gets the server's greeting and its emit echoed", { skip: missing.sio }, async () => {
  await open("Chat room");
  await connectLive();
  await received("hello").first().waitFor();
  assert.equal(await composer().getByRole("textbox", { name: "Event" }).inputValue(), "echo");
  await typeAndSend("ping over socket.io", "Emit");
  await received("ping over socket.io").waitFor();
  await page.getByRole("group", { name: "Events" }).getByRole("button", { name: /^echo/ }).waitFor();
  await disconnectLive();
});

test("a gRPC request lists the services through reflection and shows a unary call's answer", { skip: missing.grpc }, async () => {
  await open("Test service");
  await page.getByRole("button", { name: "gRPC method" }).click();
  const methods = page.getByRole("dialog", { name: "Methods" });
  await methods.getByRole("heading", { name: "grpc.testing.TestService" }).waitFor();
  await methods.getByRole("button", { name: /^UnaryCall/ }).click();
  await page.getByRole("button", { name: "gRPC method" }).filter({ hasText: "UnaryCall" }).waitFor();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("grpc-status").getByText("0 OK").waitFor();
  const answer = page.locator(".grpc-result").getByRole("textbox", { name: "Message" });
  await until(async () => /"username": "user"/.test(await answer.textContent()), "the answer's username");
  assert.match(await answer.textContent(), /aGVsbG8=/);
  await axeCheck("the gRPC call's answer");
  await shoot("grpc-answer");
});

test("a gRPC server stream shows each message; a status the server sets shows as the call's error", { skip: missing.grpc }, async () => {
  await open("Stream out");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("grpc-status").getByText("0 OK").waitFor();
  // The request's one message goes up, then the two answers come down.
  await page.locator(".grpc-result").getByText("Server stream · 1 sent · 2 received").waitFor();
  const summaries = await page.locator(".grpc-messages details summary").allTextContents();
  assert.equal(summaries.length, 3);
  assert.match(summaries[0], /^↑ .*"responseParameters":\[\{"size":3/);
  assert.match(summaries[1], /^↓ .*"body":"YWFh"/);
  assert.match(summaries[2], /^↓ .*"body":"YWFhYWE="/);

  await open("Not found");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("grpc-status").getByText("5 NOT_FOUND").waitFor();
  await page.getByTestId("grpc-status-panel").filter({ hasText: "NOT_FOUND: no such item" }).waitFor();
  await axeCheck("a gRPC call that failed with a status");
});

test("an MCP request connects to server-everything, lists its tools and calls one", { skip: missing.mcp }, async () => {
  await open("Everything");
  const pane = page.locator(".mcp-pane");
  await pane.getByRole("button", { name: "Connect", exact: true }).click();
  await page
    .getByTestId("mcp-status")
    .getByText(/Streamable HTTP · MCP /)
    .waitFor();
  const strip = pane.getByRole("tablist", { name: "MCP" });
  await strip.getByRole("tab", { name: "Server" }).click();
  const tools = page.getByTestId("mcp-server").getByRole("region", { name: "Tools" });
  await tools.getByRole("button", { name: /^echo\b/ }).waitFor();
  assert.ok((await tools.getByRole("button").count()) > 3, "server-everything offers several tools");
  await subTab("Call").click();
  await page.getByTestId("mcp-item").waitFor();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("mcp-answer").getByText("Echo: hello from the tab").waitFor();
  await strip.getByRole("tab", { name: /^Messages/ }).click();
  // The session's own exchange (the send's call is not made over it yet).
  await page
    .getByTestId("mcp-messages")
    .getByRole("button", { name: /answer to initialize/ })
    .waitFor();
  await page
    .getByTestId("mcp-messages")
    .getByRole("button", { name: /answer to tools\/list/ })
    .first()
    .waitFor();
  await strip.getByRole("tab", { name: "Server" }).click();
  await axeCheck("the MCP pane after a connect");
  await shoot("mcp-connected");
  await pane.getByRole("button", { name: "Disconnect", exact: true }).click();
  await page
    .getByTestId("mcp-status")
    .getByText(/^Not connected/)
    .waitFor();
});

test("the GraphQL editor's schema panel shows the server's schema and its types", { skip: missing.graphql }, async () => {
  await open("Items");
  await subTab("Body").click();
  await page.getByRole("button", { name: /^Schema: Schema loaded · \d+ types/ }).waitFor();
  await page.getByRole("button", { name: /^Schema:/ }).click();
  const panel = page.getByRole("complementary", { name: "GraphQL schema" });
  await panel
    .getByRole("status")
    .getByText(/^Schema loaded/)
    .waitFor();
  await panel.getByRole("heading", { name: "Root types" }).waitFor();
  await panel.getByRole("button", { name: "Item", exact: true }).first().click();
  await panel.getByText("colour", { exact: true }).waitFor();
  await panel.getByText("tags", { exact: true }).waitFor();
  // The editor completes the server's fields.
  const editor = page.locator('.cm-content[aria-label="Request body"]');
  await editor.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.press("ArrowLeft");
  await page.keyboard.type(" no");
  await page.locator(".cm-tooltip-autocomplete").getByText("node", { exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await axeCheck("the GraphQL editor with its schema");
  await shoot("graphql");
  await page.getByRole("button", { name: /^Schema:/ }).click();
});

test("a server that rejects the newer introspection query still gives its schema, marked as the older one", { skip: missing.graphql }, async () => {
  await open("Old items");
  await subTab("Body").click();
  await page.getByRole("button", { name: /^Schema:/ }).click();
  const panel = page.getByRole("complementary", { name: "GraphQL schema" });
  await panel
    .getByRole("status")
    .getByText(/^Schema loaded · \d+ types · .* \(older introspection\)$/)
    .waitFor();
  await panel.getByRole("button", { name: "Item", exact: true }).first().click();
  await panel.getByText("colour", { exact: true }).waitFor();
  await page.getByRole("button", { name: /^Schema:/ }).click();
});

test("the pages ran without script errors", () => {
  assert.deepEqual(
    problems.filter((p) => !/Failed to load resource/.test(p)),
    [],
  );
});
