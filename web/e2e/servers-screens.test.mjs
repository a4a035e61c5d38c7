// The servers screens in Chromium against the canned bridge, whose server.* and mock.* methods
// are an in-memory stand-in kept by this file: it puts the screens in states a real mock gives
// only by chance or not at all (a broken server file, proxied answers cut or compressed, an
// update the core refuses, binary messages), and records what each call asked. The list, a tab
// of each kind, the route editor, a running mock's traffic (events pushed the way the core sends
// them), live updates, the composer, and the Mock dialog; each screen passes axe and is
// photographed light and dark. servers-core.test.mjs drives the real core with real clients.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startBridge } from "./bridge-server.mjs";
import { openPage } from "./browser.mjs";
import { axeCheck, shoot, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const WS = "/fixtures/demo";
let bridge, browser, page;
let problems = [];

// The stand-in: saved definitions, runs and their backlogs, and what each call asked.
const core = {
  defs: new Map(),
  order: [],
  runs: new Map(),
  backlog: new Map(),
  updateAnswer: () => ({ applied: true }),
};
const entryOf = (id) => {
  const d = core.defs.get(id);
  return d ? { id, name: d.name, kind: d.kind, port: d.port } : null;
};
const runOf = (id) => [...core.runs.values()].find((r) => r.serverId === id);
const serverHandlers = {
  "server.list": () => [
    ...core.order.map(entryOf).filter(Boolean),
    { id: "broken", name: "Broken", kind: "http", port: 0, error: "servers/broken.yaml: not YAML at line 3" },
  ],
  "server.read": ({ id }) => {
    const d = core.defs.get(id);
    if (!d) throw { code: "notFound", message: `No server ${id}`, networkKind: null };
    return structuredClone(d);
  },
  "server.create": ({ server }) => {
    const id = server.name.toLowerCase().replace(/[^a-z0-9]+/g, "-");
    core.defs.set(id, structuredClone(server));
    core.order.push(id);
    return id;
  },
  "server.save": ({ id, server }) => (core.defs.set(id, structuredClone(server)), id),
  "server.reorder": ({ ids }) => ((core.order = ids.filter((id) => core.defs.has(id))), null),
  "server.start": ({ id, server }) => {
    const run = {
      runId: `run-${id}`,
      workspacePath: WS,
      workspaceName: "Demo",
      serverId: id,
      name: server.name,
      kind: server.kind,
      host: server.host,
      url: `http://127.0.0.1:${server.port}`,
      port: server.port,
      tls: false,
      startedAt: Date.now(),
      stats: { connectionsOpen: 0, connectionsTotal: 0, requests: 0, bytesIn: 0, bytesOut: 0, errors: 0 },
    };
    core.runs.set(run.runId, run);
    return run;
  },
  "server.stop": ({ runId }) => (core.runs.delete(runId), null),
  "server.stopAll": () => (core.runs.clear(), null),
  "server.running": () => [...core.runs.values()],
  "server.log": ({ runId }) => core.backlog.get(runId) ?? [],
  "server.update": () => core.updateAnswer(),
  "server.send": () => null,
  "server.disconnect": () => null,
  "server.clearLog": () => null,
  "server.autoStart": () => ({ started: [], errors: [] }),
  "mock.addRoute": ({ serverId, route }) => {
    const d = core.defs.get(serverId);
    d.http = { ...(d.http ?? {}), routes: [...(d.http?.routes ?? []), route] };
    return serverId;
  },
};

const calls = (method) => bridge.state.calls.filter((c) => c.method === method);
const serverEvent = (runId, event) => bridge.emit({ type: "server", runId, event });
const traffic = (runId, entry) => serverEvent(runId, { type: "traffic", entry: { timestamp: Date.now(), summary: "", ...entry } });
const toast = (text) => page.locator(".toast").filter({ hasText: text }).first();
const view = () => page.locator(".server-view");
const serverRow = (name) => page.getByRole("tree", { name: "Servers" }).getByRole("treeitem", { name: new RegExp(name) });

async function createThroughMenu(label, name) {
  await page.getByRole("button", { name: "New server" }).first().click();
  await page.getByRole("menuitem", { name: label, exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("textbox").fill(name);
  await dialog.getByRole("button", { name: "Create" }).click();
  await view().locator(".server-name", { hasText: name }).waitFor();
}

before(async () => {
  bridge = await startBridge({
    root: process.env.TAVREL_WEB_DIST ?? join(here, "..", "dist"),
    fixture: join(here, "fixtures", "demo.json"),
    extraHandlers: serverHandlers,
  });
  ({ browser, page, problems } = await openPage(bridge.url));
  await page.getByRole("button", { name: "Open workspace" }).click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill(WS);
  await input.press("Enter");
  await page.getByRole("tree", { name: "Collection" }).waitFor();
  await page.getByRole("button", { name: "Servers" }).click();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
});

test("a server of each kind is created from the menu, opens in its tab with its own editor, and passes axe", async () => {
  const kinds = [
    ["Mock API (HTTP)", "Orders", "Routes"],
    ["MCP server", "Weather tools", "Tools"],
    ["WebSocket server", "Chat", "Scheduled messages"],
    ["Socket.IO server", "Rooms", "Scheduled events"],
    ["Event stream (SSE) server", "Ticker", "Pace"],
    ["TCP server", "Line echo", "Message framing"],
    ["UDP server", "Datagrams", "Rules and replies as"],
    ["DNS server", "Names", "Names without a record"],
    ["TCP relay", "Postgres relay", "Target server"],
  ];
  for (const [label, name, mark] of kinds) {
    await createThroughMenu(label, name);
    await view().getByText(mark, { exact: false }).first().waitFor();
    const created = calls("server.create").at(-1).params.server;
    assert.equal(created.name, name);
    assert.equal(created.host, "127.0.0.1");
    await axeCheck(page, ".server-view", `the ${label} tab`);
    await shoot(page, `server-tab-${created.kind}`);
  }
  // Ports count up from each kind's default past the ones taken.
  const ports = calls("server.create").map((c) => [c.params.server.kind, c.params.server.port]);
  assert.deepEqual(Object.fromEntries(ports), {
    http: 3000,
    mcp: 3004,
    websocket: 3001,
    socketio: 3003,
    sse: 3002,
    tcp: 9000,
    udp: 9001,
    dns: 1053,
    tcpProxy: 9100,
  });
  // A UDP server has neither framing nor greeting.
  await serverRow("Datagrams").click();
  await view().getByText("Rules and replies as").waitFor();
  assert.equal(await view().getByText("Message framing").count(), 0);
});

test("the list filters by name or port, and a server whose file is broken cannot start", async () => {
  const filter = page.getByRole("textbox", { name: "Filter servers" });
  await filter.fill("300");
  await until(async () => (await page.getByRole("tree", { name: "Servers" }).getByRole("treeitem").count()) === 5, "servers on ports 300x");
  await filter.fill("zzz");
  await page.getByText("No servers match “zzz”.").waitFor();
  await filter.fill("");
  const broken = serverRow("Broken");
  assert.equal(await broken.getByRole("button", { name: "Start Broken" }).isDisabled(), true);
  await broken.getByLabel("servers/broken.yaml: not YAML at line 3").waitFor();
  await axeCheck(page, ".sidebar", "the servers list");
  await shoot(page, "servers-list");
});

test("the route editor edits the draft; saving writes the route as the core reads it", async () => {
  await serverRow("Orders").click();
  await view().getByRole("listitem").filter({ hasText: "/hello" }).waitFor();
  await view().getByRole("button", { name: "Add route" }).click();
  const path = view().getByRole("textbox", { name: "Path", exact: true });
  assert.equal(await path.inputValue(), "/new");
  await path.fill("/orders/:id");
  const status = view().getByRole("combobox", { name: "Status", exact: true });
  await status.fill("204");
  await status.press("Enter");
  await view().getByText("A 204 answer has no body.").waitFor();
  await status.fill("201");
  await status.press("Enter");
  await view().getByRole("textbox", { name: "Response body" }).waitFor();
  await view()
    .getByRole("button", { name: /Match only when/ })
    .click();
  const condition = view().getByRole("textbox", { name: "JSON body condition" });
  await condition.fill("$.items[");
  assert.equal(await condition.getAttribute("aria-invalid"), "true");
  await condition.fill('$.user.role == "admin"');
  assert.equal(await condition.getAttribute("aria-invalid"), null);
  await view()
    .getByRole("button", { name: /Answer sequence/ })
    .click();
  await view().getByRole("button", { name: "Add answer" }).click();
  await view().getByRole("textbox", { name: "Call 1 delay in milliseconds" }).waitFor();
  assert.equal(await view().getByRole("textbox", { name: "Call 1 delay in milliseconds" }).getAttribute("placeholder"), "0 ms");
  await axeCheck(page, ".server-view", "the route editor");
  await shoot(page, "route-editor");
  await view().getByRole("button", { name: "Remove call 1" }).click();
  await page.keyboard.press("Control+s");
  await until(() => calls("server.save").length > 0, "server.save");
  const saved = calls("server.save").at(-1).params.server;
  const route = saved.http.routes[1];
  assert.equal(route.path, "/orders/:id");
  assert.equal(route.status, 201);
  assert.equal(route.matchJson, '$.user.role == "admin"');
  assert.ok(!("sequence" in route) && !("sequenceRepeat" in route), "an emptied sequence leaves no keys");
});

test("a running mock shows its traffic; proxied answers become routes; a change it cannot take asks for a restart", async () => {
  await serverRow("Orders").click();
  await view().getByRole("button", { name: "Start", exact: true }).click();
  await view().getByText("Running at").waitFor();
  const runId = "run-orders";
  const proxied = (id, path, over = {}) => ({
    id,
    kind: "http",
    summary: `GET ${path}`,
    conn: 1,
    peer: "127.0.0.1:50000",
    http: {
      method: "GET",
      path,
      httpVersion: "HTTP/1.1",
      status: 200,
      note: "proxy",
      durationMs: 12.4,
      route: null,
      requestHeaders: [{ name: "accept", value: "*/*" }],
      responseHeaders: [
        { name: "content-type", value: "application/json" },
        { name: "set-cookie", value: "sid=1" },
      ],
      requestBody: "",
      responseBody: '{"id":7}',
      responseBodyComplete: true,
      ...over,
    },
  });
  traffic(runId, { id: 1, kind: "open", conn: 1, peer: "127.0.0.1:50000", summary: "connected" });
  traffic(runId, proxied(2, "/customers/7?token=abc&q=x"));
  traffic(runId, proxied(3, "/big.gz", { responseBodyComplete: false }));
  traffic(runId, {
    id: 4,
    kind: "http",
    summary: "GET /hello",
    http: { method: "GET", path: "/hello", httpVersion: "HTTP/1.1", status: 200, durationMs: 1, route: "GET /hello", requestHeaders: [], responseHeaders: [] },
  });
  serverEvent(runId, { type: "stats", stats: { connectionsOpen: 1, connectionsTotal: 1, requests: 3, bytesIn: 300, bytesOut: 900, errors: 0 } });
  const log = page.getByRole("log", { name: "Traffic log" });
  await log.getByText("GET /customers/7?token=abc&q=x").waitFor();
  await page.getByTestId("traffic-counters").getByText("3 requests").waitFor();
  await page.getByRole("textbox", { name: "Filter traffic" }).fill("big.gz");
  await until(async () => (await log.locator(".traffic-row").count()) === 1, "the filtered row");
  await page.getByRole("textbox", { name: "Filter traffic" }).fill("");
  await log.getByText("GET /hello").click();
  await page.getByText("Response headers").first().waitFor();
  await axeCheck(page, ".traffic-panel", "the traffic panel");
  await shoot(page, "traffic-panel");

  await page.getByRole("button", { name: "Save proxied answers as routes" }).click();
  await toast("1 route added").waitFor();
  assert.match(await toast("1 route added").textContent(), /1 answer was cut, binary or compressed/);
  await view().getByRole("listitem").filter({ hasText: "/customers/7" }).waitFor();
  assert.equal(await view().getByRole("textbox", { name: "Path", exact: true }).inputValue(), "/customers/7");
  await page.getByRole("button", { name: "Save proxied answers as routes" }).click();
  await toast("No new answers to save").waitFor();

  // A failed update says why and asks for no restart.
  core.updateAnswer = () => {
    throw { code: "invalidServer", message: "Orders: the route has no path", networkKind: null };
  };
  await view().getByRole("textbox", { name: "Path", exact: true }).fill("");
  await toast("Orders: the route has no path").waitFor();
  assert.equal(await view().getByText("Restart the server to use the new address, port or TLS setting.").count(), 0);
  core.updateAnswer = () => ({ applied: true });
  await view().getByRole("textbox", { name: "Path", exact: true }).fill("/customers/7");
  await until(() => calls("server.update").some((c) => c.params.server.http?.routes?.some((r) => r.path === "/customers/7")), "the update with the path back");

  // A new port cannot be taken live: the restart banner shows; a failed update keeps it and says why.
  core.updateAnswer = () => ({ applied: false });
  const port = view().getByRole("textbox", { name: "Port" });
  await port.fill("3100");
  await port.press("Enter");
  await until(() => calls("server.update").some((c) => c.params.server.port === 3100), "the update with the new port");
  await view().getByText("Restart the server to use the new address, port or TLS setting.").waitFor();
  core.updateAnswer = () => {
    throw { code: "invalidServer", message: "Orders: route 2 has no path", networkKind: null };
  };
  await view().getByRole("textbox", { name: "Path", exact: true }).fill("");
  await toast("Orders: route 2 has no path").waitFor();
  await view().getByText("Restart the server to use the new address, port or TLS setting.").waitFor();
  core.updateAnswer = () => ({ applied: true });
  await view().getByRole("textbox", { name: "Path", exact: true }).fill("/customers/:id");
  await view().getByRole("button", { name: "Restart" }).first().click();
  await until(() => calls("server.start").length >= 2, "the restart");
  await view().getByText("Running at").waitFor();
  serverEvent(runId, { type: "stopped", error: null });
  await view().getByRole("button", { name: "Start", exact: true }).waitFor();
  await page.getByTestId("traffic-counters").getByText("Stopped · showing the last run").waitFor();
  await page.getByRole("button", { name: "Clear traffic" }).click();
  await page.getByText("No traffic yet").waitFor();
});

test("the composer sends to one client or all, refuses bad hex, and falls back to all when the client leaves", async () => {
  await serverRow("Chat").click();
  await view().getByRole("button", { name: "Start", exact: true }).click();
  await view().getByText("Running at").waitFor();
  const runId = "run-chat";
  traffic(runId, { id: 1, kind: "open", conn: 1, peer: "127.0.0.1:40001", summary: "connected" });
  traffic(runId, { id: 2, kind: "open", conn: 2, peer: "127.0.0.1:40002", summary: "connected" });
  traffic(runId, { id: 3, kind: "data", direction: "in", conn: 2, base64: Buffer.from([0, 255, 65]).toString("base64"), size: 3, summary: "binary" });
  const target = page.getByRole("combobox", { name: "Send to" });
  await until(async () => (await target.locator("option").count()) === 3, "two clients");
  const log = page.getByRole("log", { name: "Traffic log" });
  await log.getByText("00 ff 41").click();
  await page.getByText("Payload (hex)").waitFor();

  const box = page.getByRole("textbox", { name: "Message to send" });
  await page.locator(".server-composer").getByRole("button", { name: "Hex" }).click();
  await box.fill("4g");
  await page.locator(".server-composer").getByRole("button", { name: "Send" }).click();
  await toast("Invalid hex").waitFor();
  assert.equal(calls("server.send").length, 0);
  await box.fill("48 69");
  await page.locator(".server-composer").getByRole("button", { name: "Send" }).click();
  await until(() => calls("server.send").length === 1, "the hex send");
  assert.deepEqual(calls("server.send")[0].params, { runId, conn: null, message: { type: "binary", base64: "SGk=" } });

  await log.locator(".traffic-row").nth(1).hover();
  await log.getByRole("button", { name: "Reply to #2" }).first().click();
  assert.equal(await target.inputValue(), "2");
  await page.locator(".server-composer").getByRole("button", { name: "Text" }).click();
  await box.fill("hello");
  await box.press("Control+Enter");
  await until(() => calls("server.send").length === 2, "the text send");
  assert.deepEqual(calls("server.send")[1].params, { runId, conn: 2, message: { type: "text", text: "hello" } });
  await axeCheck(page, ".traffic-panel", "the traffic panel with the composer");
  await shoot(page, "traffic-composer");

  traffic(runId, { id: 4, kind: "close", conn: 2, peer: "127.0.0.1:40002", summary: "closed" });
  await until(async () => (await target.inputValue()) === "", "the fall back to all clients");
  assert.match(await target.locator("option").first().textContent(), /All clients \(1\)/);
});

test("Mock this response adds the route to a chosen mock API", async () => {
  await page.getByRole("button", { name: "Collection" }).click();
  await page.getByRole("treeitem", { name: /Users/ }).click();
  await page.getByRole("treeitem", { name: /Get user/ }).click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  await page.getByRole("button", { name: "Mock", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Mock this response" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("textbox", { name: "Route path" }).inputValue(), "/users/1");
  await dialog.getByText("2 headers and a 30 byte body.", { exact: false }).waitFor();
  await axeCheck(page, '[role="dialog"]', "the Mock dialog");
  await shoot(page, "mock-dialog");
  await dialog.getByRole("combobox", { name: "Mock server" }).selectOption({ label: "Orders (:3000)" });
  await dialog.getByRole("textbox", { name: "Route path" }).fill("/users/:id");
  await dialog.getByRole("button", { name: "Add route" }).click();
  await toast('Route added to "Orders"').waitFor();
  const added = calls("mock.addRoute").at(-1).params;
  assert.equal(added.serverId, "orders");
  assert.deepEqual(added.route, {
    method: "GET",
    path: "/users/:id",
    status: 200,
    headers: [
      { key: "content-type", value: "application/json" },
      { key: "x-request-id", value: "abc-123" },
    ],
    body: '{"id":1,"name":"Ada Lovelace"}',
    name: "Get user",
  });
  // The server's open tab got the route and selects it.
  await view().getByRole("textbox", { name: "Path", exact: true }).waitFor();
  assert.equal(await view().getByRole("textbox", { name: "Path", exact: true }).inputValue(), "/users/:id");
});

test("no script errors", () => {
  assert.deepEqual(problems, []);
});
