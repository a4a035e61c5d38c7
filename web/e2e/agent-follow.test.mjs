// What the window does when an AI agent sends a request or opens a connection, against the real
// core (tavrel-test-bridge): the core sends and connects to servers on 127.0.0.1 (node's http, a
// WebSocket echo from npm ws), and the agent events are put on the core's own event stream the
// way the agent tools put them there. With follow mode (the default) the request's tab shows the
// response as if sent there, and the connection open in its tab, with the messages that come on it.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const here = new URL(".", import.meta.url).pathname;
const peers = resolve(here, "../../engine/tests/peers");
const noWs =
  !existsSync(join(peers, "node_modules", "ws", "package.json")) &&
  "the ws test peer is not installed (engine/tests/peers, installed by the npm ci of scripts/bootstrap)";

let http, wsEcho, session;
const closes = [];
const paths = {};
const requests = {};

before(async () => {
  http = createServer((req, res) => {
    res.writeHead(201, { "content-type": "application/json" });
    res.end(JSON.stringify({ answered: req.url }));
  });
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  if (!noWs) {
    const { WebSocketServer } = createRequire(join(peers, "package.json"))("ws");
    wsEcho = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise((ok) => wsEcho.once("listening", ok));
    wsEcho.on("connection", (socket) => {
      socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary }));
      socket.on("close", (code) => closes.push(code));
    });
  }
  requests.users = { name: "List users", seq: 0, method: "GET", url: `http://127.0.0.1:${http.address().port}/users` };
  requests.echo = { name: "Echo socket", seq: 0, method: "GET", kind: "websocket", url: `ws://127.0.0.1:${wsEcho?.address().port ?? 9}/echo` };
  session = await openWorkspacePage("Follow", async (bridge) => {
    for (const [key, request] of Object.entries(requests)) paths[key] = await bridge.call("request.create", { parent: "", request });
  });
});

after(async () => {
  await session?.close();
  await new Promise((ok) => http.close(ok));
  await new Promise((ok) => (wsEcho ? wsEcho.close(ok) : ok()));
});

const agentEvent = (event) => session.bridge.call("bridge.emit", { event: { type: "agent", event } });
// The tab an agent's action opened. It is brought to the front unless keys were pressed moments
// before (opening the workspace was typed), so the test selects it itself.
async function showTab(name) {
  const tab = session.page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { name: new RegExp(`\\b${name}\\b`) });
  await tab.click();
  await session.page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
}

test("an agent's send shows in the saved request's tab as if sent there", async () => {
  const { bridge, page } = session;
  const request = { ...requests.users, url: `${requests.users.url}?page=2` };
  const result = await bridge.call("http.send", { requestId: "agent-send-1", request, path: paths.users, standalone: false });
  await agentEvent({ type: "response", path: paths.users, request, kind: "http", result });
  await showTab("List users");
  await until(async () => (await page.getByTestId("status").textContent()) === "201 Created", "the agent's status in the tab");
  assert.match(await page.getByTestId("response-body").textContent(), /"answered": "\/users\?page=2"/);
  // The tab still holds the saved request; only the response is the agent's.
  assert.equal(await page.getByRole("textbox", { name: "URL" }).inputValue(), requests.users.url);
});

test("a connection an agent opened shows open in its tab, with what comes on it, and closes from there", { skip: noWs }, async () => {
  const { bridge, page } = session;
  const connId = "agent-conn-1";
  const opened = await bridge.call("ws.connect", { connId, request: requests.echo, path: paths.echo });
  await agentEvent({ type: "stream", path: paths.echo, request: requests.echo, connId, opened });
  await showTab("Echo socket");
  await page.getByTestId("live-status").getByText("Connected", { exact: true }).waitFor();
  await page.getByTestId("log-row").filter({ hasText: "Connected by an AI agent · 101 Switching Protocols" }).waitFor();

  await bridge.call("ws.send", { connId, message: { type: "text", text: "sent by the agent" } });
  await page.getByTestId("log-row").and(page.locator(".dir-received")).filter({ hasText: "sent by the agent" }).waitFor();

  await page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first().click();
  await until(() => closes.length === 1, "the peer to see the close");
  assert.deepEqual(closes, [1000]);
});
