// The window's latest mends as a user meets them, through the real core (tavrel-test-bridge) and
// real peers on 127.0.0.1: a node HTTP server that counts what it is sent (and answers JSON on
// /json), a port nothing listens on, a TCP listener, a node HTTPS server with a self-signed
// certificate, a node DNS resolver, a node MCP server, mosquitto, a WebSocket echo (npm ws) and
// the mock servers the core runs. Colours are read as Chromium draws them and compared with the
// theme's own colours; tooltips as the title the pointer would show. Grouped by screen: the
// sidebar's panes, the console, rail and history, the servers and their editors, the scenario
// steps, the runner, the dialogs, the request tab (body, docs, hints, GraphQL, response), the load
// test editor, the live panes and composers, the tools, the MCP pane and the course.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { createServer as createTcpServer } from "node:net";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumPath } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { freePort, mosquittoProgram, openWorkspaceFolder, startEmptyResolver, startMosquitto, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peersDir = resolve(here, "../../engine/tests/peers");
const noMqtt =
  (!mosquittoProgram || spawnSync("sh", ["-c", "command -v mosquitto_pub"]).status !== 0) &&
  "mosquitto and mosquitto_pub are not installed (see scripts/bootstrap)";
const noWs =
  !existsSync(join(peersDir, "node_modules", "ws", "package.json")) && "the ws test peer is not installed (engine/tests/peers, see scripts/bootstrap)";

let bridge, browser, page, base, ws, counter, wsEcho, closedPort, mockPort, broker, mqttPort, tcpListener, mcpServer, tlsServer, keyPem, resolver;
const problems = [];
const hits = [];
const paths = {};
const ids = {};
const closes = [];

// A Streamable HTTP MCP server answering with JSON: its tool "fine" answers a text, "broken"
// a JSON-RPC error.
function mcpHandler(req, res) {
  if (req.method !== "POST") return void res.writeHead(405).end();
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const message = JSON.parse(body);
    if (message.id === undefined) return void res.writeHead(202).end();
    const answer = (fields) => {
      res.writeHead(200, { "content-type": "application/json", "mcp-session-id": "s1" });
      res.end(JSON.stringify({ jsonrpc: "2.0", id: message.id, ...fields }));
    };
    if (message.method === "initialize")
      return answer({
        result: { protocolVersion: message.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: "mends", version: "1.0.0" } },
      });
    if (message.method === "tools/list") return answer({ result: { tools: ["fine", "broken"].map((name) => ({ name, inputSchema: { type: "object" } })) } });
    if (message.method === "tools/call" && message.params.name === "fine") return answer({ result: { content: [{ type: "text", text: "all well" }] } });
    if (message.method === "tools/call") return answer({ error: { code: -32000, message: "the tool broke" } });
    answer({ error: { code: -32601, message: "Method not found" } });
  });
}

before(async () => {
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-mends-c-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  // Answers each request with its number, so a test sees which send it is looking at.
  counter = createHttpServer((req, res) => {
    req.resume();
    req.on("end", () => {
      hits.push(`${req.method} ${req.url}`);
      if (req.url === "/json") {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ a: 1, b: [2, 3] }));
        return;
      }
      res.writeHead(200, { "content-type": "text/plain" });
      res.end(`hit ${hits.length}`);
    });
  });
  await new Promise((ok) => counter.listen(0, "127.0.0.1", ok));
  // A self-signed certificate for 127.0.0.1, for the TLS inspector and the certificate decoder.
  const made = spawnSync("openssl", [
    "req",
    "-x509",
    "-newkey",
    "ec",
    "-pkeyopt",
    "ec_paramgen_curve:prime256v1",
    "-nodes",
    "-days",
    "2",
    "-subj",
    "/CN=127.0.0.1",
    "-addext",
    "subjectAltName=IP:127.0.0.1",
    "-keyout",
    join(base, "key.pem"),
    "-out",
    join(base, "cert.pem"),
  ]);
  assert.equal(made.status, 0, String(made.stderr));
  keyPem = readFileSync(join(base, "key.pem"), "utf8");
  tlsServer = createHttpsServer({ key: keyPem, cert: readFileSync(join(base, "cert.pem")) }, (req, res) => res.end("ok"));
  await new Promise((ok) => tlsServer.listen(0, "127.0.0.1", ok));
  resolver = await startEmptyResolver();
  mcpServer = createHttpServer(mcpHandler);
  await new Promise((ok) => mcpServer.listen(0, "127.0.0.1", ok));
  tcpListener = createTcpServer((socket) => socket.destroy());
  await new Promise((ok) => tcpListener.listen(0, "127.0.0.1", ok));
  closedPort = await freePort();
  mockPort = await freePort();
  if (!noWs) {
    const { WebSocketServer } = createRequire(join(peersDir, "package.json"))("ws");
    wsEcho = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise((ok) => wsEcho.once("listening", ok));
    wsEcho.on("connection", (socket) => {
      socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary }));
      socket.on("close", (code, reason) => closes.push({ code, reason: String(reason) }));
    });
  }
  mqttPort = await freePort();
  if (!noMqtt) broker = await startMosquitto(base, mqttPort);
  const counted = `http://127.0.0.1:${counter.address().port}`;

  bridge = await startRealBridge();
  await bridge.call("workspace.create", { path: ws, name: "Mends C" });
  const shop = await bridge.call("folder.create", { parent: "", name: "Shop" });
  const make = async (key, request, parent = "") =>
    (paths[key] = await bridge.call("request.create", { parent, request: { seq: 0, method: "GET", ...request } }));
  await make("list", { name: "List orders", url: `${counted}/orders` }, shop);
  await make("form", { name: "Form post", method: "POST", url: `${counted}/form`, body: { type: "formUrlencoded", form: [{ key: "a", value: "1" }] } });
  await make("multipart", {
    name: "Multipart post",
    method: "POST",
    url: `${counted}/multipart`,
    body: { type: "multipart", multipart: [{ key: "a", value: "1" }] },
  });
  await make("json", { name: "Json data", url: `${counted}/json` });
  for (const tool of ["fine", "broken"])
    await make(tool, {
      name: `Tool ${tool}`,
      kind: "mcp",
      method: "",
      url: `http://127.0.0.1:${mcpServer.address().port}/mcp`,
      mcp: { call: "tool", name: tool, arguments: "{}" },
    });
  await make("ticker", {
    name: "Ticker",
    method: "POST",
    url: `${counted}/graphql`,
    body: { type: "graphql", graphql: { query: "subscription { ticks }" } },
  });
  await make("random", { name: "Random pick", url: `${counted}/pick?n={{$randomInt(1, 5)}}` });
  // A list item whose marker stands alone on its line, its text on the next.
  await make("documented", { name: "Documented", url: `${counted}/doc`, docs: "-\n  first\n- second\n" });
  await make("hub", { name: "Socket hub", kind: "socketio", method: "", url: "http://127.0.0.1:9", socketio: { event: "echo" } });
  await make("grpc", { name: "Grpc stub", kind: "grpc", method: "", url: "grpc://127.0.0.1:9", body: { type: "json", text: "{}" } });
  await make("nowhere", { name: "Nowhere", url: `http://127.0.0.1:${closedPort}/down` });
  await make("echo", { name: "Echo socket", kind: "websocket", method: "", url: `ws://127.0.0.1:${wsEcho?.address().port ?? 9}/echo` });
  await make("broker", {
    name: "Broker",
    kind: "mqtt",
    method: "",
    url: `mqtt://127.0.0.1:${mqttPort}`,
    mqtt: {
      keepAliveSecs: 30,
      qos: 0,
      topic: "tavrel/mends-c/out",
      subscriptions: [
        { topic: "tavrel/mends-c/#", qos: 0 },
        { topic: "$tavrel/mends-c/#", qos: 0 },
      ],
    },
  });
  for (const name of ["Local", "Pre prod", "Production"])
    ids[name] = await bridge.call("env.create", { environment: { name, variables: name === "Pre prod" ? [{ key: "token", value: "abc" }] : [] } });
  await bridge.call("env.setActive", { id: ids["Pre prod"] });
  for (const name of ["Local", "Pre prod", "Production"]) {
    await bridge.call("scenario.create", { scenario: { name, seq: 0, steps: [{ type: "request", request: paths.list }] }, folder: "" });
    await bridge.call("load.create", { test: { name, model: "arrivalRate", targets: [{ request: paths.list }], stages: [{ durationSecs: 5, target: 2 }] } });
  }
  await bridge.call("server.create", {
    server: {
      name: "Stub",
      kind: "http",
      host: "127.0.0.1",
      port: mockPort,
      seq: 0,
      autoStart: false,
      http: { routes: [{ method: "GET", path: "/hello", status: 200, body: "hi" }] },
    },
  });
  await bridge.call("workspace.close");
  // One lesson passed: level 2, an eighth of the way to level 3.
  const quiz = await bridge.call("academy.quiz", { id: "how-it-works", answers: [null, null, null] });
  assert.equal((await bridge.call("academy.quiz", { id: "how-it-works", answers: quiz.results.map((r) => r.answer) })).passed, true);

  browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--no-sandbox", "--disable-gpu"] });
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  page = await context.newPage();
  page.setDefaultTimeout(Number(process.env.E2E_WAIT ?? 90_000));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  resolver?.close();
  if (broker?.exitCode === null) broker.kill("SIGTERM");
  await Promise.all(
    [counter, wsEcho, tcpListener, mcpServer, tlsServer].filter(Boolean).map((s) => new Promise((ok) => (s.closeAllConnections?.(), s.close(() => ok())))),
  );
  if (base) rmSync(base, { recursive: true, force: true });
});

// Closes what an earlier failure may have left open: menus, dialogs and notices.
async function clearOverlays() {
  for (let n = await page.getByRole("menu").count(); n > 0; n = await page.getByRole("menu").count()) {
    await page.keyboard.press("Escape");
    await until(async () => (await page.getByRole("menu").count()) < n, "a menu to close");
  }
  for (let left = 10; left > 0 && (await page.getByRole("dialog").count()) > 0; left--) {
    await page.keyboard.press("Escape");
    await until(async () => (await page.getByRole("dialog").count()) < left, "a dialog to close");
  }
  for (let n = await page.locator(".toast").count(); n > 0; n = await page.locator(".toast").count()) {
    await page.locator(".toast").first().getByRole("button", { name: "Dismiss" }).click();
    await until(async () => (await page.locator(".toast").count()) < n, "a notice to go");
  }
}
beforeEach(() => page && clearOverlays());

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const openTab = async (name) => {
  await rail("Collection").click();
  const row = page.getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) }).first();
  if ((await row.count()) === 0) await page.getByRole("treeitem", { name: /\bShop\b/ }).click();
  await row.click();
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
};

// The colour a theme token gives, as Chromium computes it (rgb(...)).
const token = (name) =>
  page.evaluate((n) => {
    const probe = document.createElement("span");
    probe.style.color = `var(--${n})`;
    document.body.append(probe);
    const value = getComputedStyle(probe).color;
    probe.remove();
    return value;
  }, name);
const colourOf = (locator, property = "color") => locator.evaluate((el, p) => getComputedStyle(el)[p], property);
// The plain badge look: the muted text on the second panel colour.
const plainBadge = async (locator, what) => {
  assert.equal(await colourOf(locator), await token("muted"), `${what}: the muted text colour`);
  assert.equal(await colourOf(locator, "backgroundColor"), await token("panel-2"), `${what}: the badge's own background`);
};

describe("the sidebar's panes: a filter is matched as typed", () => {
  // Three items each: "Local", "Pre prod" and "Production". A leading blank is part of the text.
  const panes = [
    {
      rail: "Environments",
      filter: "Filter environments",
      list: () => page.getByRole("list", { name: "Environments and variables" }),
      none: "No environments match",
    },
    { rail: "Scenarios", filter: "Filter scenarios", list: () => page.getByRole("tree", { name: "Scenarios" }), none: "No scenarios match" },
    { rail: "Load tests", filter: "Filter load tests", list: () => page.getByRole("tree", { name: "Load tests" }), none: "No load tests match" },
  ];
  const shown = async (list) => {
    const out = [];
    for (const name of ["Local", "Pre prod", "Production"]) if ((await list.getByText(name, { exact: true }).count()) > 0) out.push(name);
    return out;
  };
  for (const pane of panes)
    test(`${pane.rail}: " prod" keeps only the name holding the blank, and " local" quotes the blank in its no-match line`, async () => {
      await rail(pane.rail).click();
      const filter = page.getByRole("textbox", { name: pane.filter });
      const list = pane.list();
      await until(async () => (await shown(list)).length === 3, "all three listed");
      await filter.fill(" prod");
      await until(async () => JSON.stringify(await shown(list)) === '["Pre prod"]', "only Pre prod left");
      await filter.fill(" local");
      await page.getByText(`${pane.none} “ local”.`, { exact: true }).waitFor();
      assert.deepEqual(await shown(list), []);
      await filter.fill("");
      await until(async () => (await shown(list)).length === 3, "all three back");
    });

  test("Scenarios: a scenario's row draws no icon of its own", async () => {
    await rail("Scenarios").click();
    const row = page.getByRole("tree", { name: "Scenarios" }).getByRole("treeitem", { name: /\bLocal\b/ });
    await row.waitFor();
    // Pictures on the row itself, not on its buttons.
    assert.equal(await row.evaluate((el) => [...el.querySelectorAll("svg")].filter((svg) => !svg.closest("button")).length), 0);
  });

  test("History: a search of one blank over an empty history reads No matches", async () => {
    await rail("History").click();
    await page.getByText("No history yet", { exact: true }).waitFor();
    const search = page.getByRole("textbox", { name: "Search history" });
    await search.fill(" ");
    await page.getByText("No matches", { exact: true }).waitFor();
    assert.equal(await page.getByText("No history yet", { exact: true }).count(), 0);
    await search.fill("");
    await page.getByText("No history yet", { exact: true }).waitFor();
  });
});

describe("a failed send in the console, the rail and the history", () => {
  test("the rail counts it on the ordinary count badge; the console draws only its URL in the danger colour", async () => {
    await openTab("Nowhere");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const count = page.getByRole("img", { name: "1 failed since the console was open" });
    await count.waitFor();
    assert.equal(await colourOf(count, "backgroundColor"), await token("accent"), "the count badge's own background, not the danger one");
    assert.equal(await colourOf(count), await token("accent-fg"));

    await rail("Console").click();
    const line = page.getByRole("listitem").filter({ has: page.getByRole("button", { name: new RegExp(`127\\.0\\.0\\.1:${closedPort}/down`) }) });
    await line.waitFor();
    const url = line.getByText(`http://127.0.0.1:${closedPort}/down`, { exact: true });
    assert.equal(await colourOf(url), await token("danger"));
    const text = await token("text");
    assert.equal(await colourOf(line.getByText("ERROR", { exact: true })), text, "ERROR in the ordinary text colour");
    const error = line.locator("button + div");
    assert.ok((await error.textContent()).length > 0, "the core's error under the line");
    assert.equal(await colourOf(error), text, "the error text in the ordinary text colour");
    await rail("Console").click();
  });

  test("the history entry reads Failed in the muted colour of a missing status", async () => {
    await rail("History").click();
    const failed = page.getByText("Failed", { exact: true });
    await failed.waitFor();
    assert.equal(await colourOf(failed), await token("muted"));
    assert.notEqual(await token("muted"), await token("danger"));
  });
});

describe("the servers list and a route", () => {
  const row = () => page.getByRole("treeitem", { name: /\bStub\b/ });
  test("a stopped server's port is drawn plain, a running one's in the success colour", async () => {
    await rail("Servers").click();
    const port = row().getByText(`:${mockPort}`, { exact: true });
    await port.waitFor();
    assert.equal(await colourOf(port), await colourOf(row().getByText("Stub", { exact: true })), "the row's own text colour");
    assert.notEqual(await colourOf(port), await token("muted"));
    await row().getByRole("button", { name: "Start Stub" }).click();
    await row().getByRole("button", { name: "Stop Stub" }).waitFor();
    await until(async () => (await colourOf(port)) === (await token("success")), "the success colour while running");
  });

  test("a route's copy button shows its own tooltip, once", async () => {
    await row().click();
    const copy = page.getByRole("button", { name: "Copy route address" });
    await copy.waitFor();
    assert.equal(await copy.getAttribute("title"), null, "no browser tooltip besides the window's own");
    await copy.hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    assert.equal((await tip.textContent()).trim(), "Copy address");
    await page.mouse.move(0, 0);
    await row().getByRole("button", { name: "Stop Stub" }).click();
    await row().getByRole("button", { name: "Start Stub" }).waitFor();
  });

  test("a route's fault percent set back to 100, its default, leaves the key out of the saved route", async () => {
    await row().click();
    const fault = page.getByRole("combobox", { name: "Fault", exact: true });
    await fault.selectOption({ index: 1 });
    const percent = page.getByRole("textbox", { name: "Fault percent", exact: true }).or(page.getByRole("spinbutton", { name: "Fault percent", exact: true }));
    const saved = async () => (await bridge.call("server.read", { id: "Stub" })).http.routes[0];
    // What the window hands the core to save, besides what the core keeps.
    const sent = [];
    const onRequest = (r) => {
      const body = r.url().endsWith("/bridge/rpc") ? JSON.parse(r.postData() ?? "{}") : {};
      if (body.method === "server.save") sent.push(body.params.server.http.routes[0]);
    };
    page.on("request", onRequest);
    for (const [typed, want] of [
      ["50", 50],
      ["100", undefined],
    ]) {
      await percent.fill(typed);
      await percent.press("Enter");
      await page.keyboard.press("Control+s");
      await until(async () => {
        const route = await saved();
        return route.fault !== undefined && route.faultPercent === want && "faultPercent" in route === (want !== undefined);
      }, `the route saved with faultPercent ${want}`);
      await until(() => sent.length > 0, "the save call");
      assert.equal("faultPercent" in sent.at(-1), want !== undefined, `faultPercent ${want} in the record sent`);
      sent.length = 0;
    }
    page.off("request", onRequest);
  });

  test("an answer sequence step's status emptied and left shows its value again", async () => {
    await row().click();
    const sequence = page.getByRole("button", { name: /^Answer sequence/ });
    if ((await sequence.getAttribute("aria-expanded")) !== "true") await sequence.click();
    await page.getByRole("button", { name: "Add answer", exact: true }).click();
    const status = page.getByRole("textbox", { name: "Call 1 status", exact: true }).or(page.getByRole("combobox", { name: "Call 1 status", exact: true }));
    await status.waitFor();
    assert.equal(await status.inputValue(), "503");
    await status.fill("");
    await status.press("Tab");
    await until(async () => (await status.inputValue()) === "503", "the status shown again");
    await page.getByRole("button", { name: "Remove call 1", exact: true }).click();
    await status.waitFor({ state: "detached" });
  });
});

describe("the servers list's keys", () => {
  const row = () => page.getByRole("treeitem", { name: /\bStub\b/ });
  // Two frames: what a key press set going has been drawn.
  const drawn = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  // The command key is Ctrl here (Chromium on Linux).
  test("Backspace alone or with Meta on a server's row leaves it; Delete and Control+Backspace ask whether to delete it", async () => {
    await rail("Servers").click();
    for (const key of ["Backspace", "Meta+Backspace"]) {
      await row().focus();
      await page.keyboard.press(key);
      await drawn();
      assert.equal(await page.getByRole("dialog").count(), 0, `${key}: no question`);
      assert.equal(await page.getByRole("alertdialog").count(), 0, `${key}: no question`);
    }
    for (const key of ["Delete", "Control+Backspace"]) {
      await row().focus();
      await page.keyboard.press(key);
      const ask = page.getByRole("dialog").or(page.getByRole("alertdialog"));
      await ask.waitFor();
      await ask.getByRole("button", { name: "Cancel" }).click();
      await ask.waitFor({ state: "detached" });
    }
    assert.ok((await bridge.call("server.read", { id: "Stub" })).name === "Stub", "still saved");
  });
});

describe("a TCP server's reply rules", () => {
  // The column headers of a table as the accessibility tree names them.
  const headers = async (table) =>
    (await table.ariaSnapshot())
      .split("\n")
      .map((l) => l.match(/^\s*- columnheader(?: "(.*)")?/))
      .filter(Boolean)
      .map((m) => m[1] ?? "");

  test("the rules table keeps its column heads while it has no rule", async () => {
    await rail("Servers").click();
    await page.getByRole("button", { name: "New server" }).first().click();
    await page.getByRole("menuitem", { name: "TCP server", exact: true }).click();
    const d = page.getByRole("dialog");
    await d.getByRole("textbox").fill("Lines");
    await d.getByRole("button", { name: "Create" }).click();
    await d.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Rules", exact: true }).click();
    await page.getByRole("button", { name: "Add rule" }).waitFor();
    const table = page.getByRole("table").filter({ has: page.getByRole("columnheader", { name: "When" }) });
    await table.waitFor();
    assert.deepEqual(await headers(table), ["", "When", "Message", "Reply", "Delay ms", ""]);
    assert.equal(await table.getByRole("row").count(), 1, "the head row alone");
  });
});

describe("an event stream server", () => {
  test("an interval of 0 leaves intervalMs out of the record saved", async () => {
    await rail("Servers").click();
    await page.getByRole("button", { name: "New server" }).first().click();
    await page.getByRole("menuitem", { name: "Event stream (SSE) server", exact: true }).click();
    const d = page.getByRole("dialog");
    await d.getByRole("textbox").fill("Ticks");
    await d.getByRole("button", { name: "Create" }).click();
    await d.waitFor({ state: "detached" });
    const sent = [];
    const onRequest = (r) => {
      const body = r.url().endsWith("/bridge/rpc") ? JSON.parse(r.postData() ?? "{}") : {};
      if (body.method === "server.save") sent.push(body.params.server);
    };
    page.on("request", onRequest);
    try {
      const interval = page
        .getByRole("textbox", { name: "Interval in milliseconds", exact: true })
        .or(page.getByRole("spinbutton", { name: "Interval in milliseconds", exact: true }));
      for (const [typed, kept] of [
        ["250", true],
        ["0", false],
      ]) {
        await interval.fill(typed);
        await interval.press("Enter");
        await page.keyboard.press("Control+s");
        await until(() => sent.length > 0, "the save call");
        assert.equal(JSON.stringify(sent.at(-1)).includes('"intervalMs"'), kept, `intervalMs in the record for ${typed}`);
        await until(
          async () => JSON.stringify(await bridge.call("server.read", { id: "Ticks" })).includes('"intervalMs":250') === kept,
          `the stored record for ${typed}`,
        );
        sent.length = 0;
      }
    } finally {
      page.off("request", onRequest);
    }
  });
});

describe("the scenario steps", () => {
  test("an output's and a check's remove buttons are named by the row and the step's title", async () => {
    await rail("Scenarios").click();
    await page
      .getByRole("tree", { name: "Scenarios" })
      .getByRole("treeitem", { name: /\bLocal\b/ })
      .click();
    await page
      .getByRole("tablist", { name: "Open tabs" })
      .getByRole("tab", { selected: true, name: /\bLocal\b/ })
      .waitFor();
    const step = page
      .getByRole("button", { name: /List orders/ })
      .and(page.locator("[aria-expanded]"))
      .first();
    if ((await step.count()) > 0 && (await step.getAttribute("aria-expanded")) === "false") await step.click();
    await page.getByRole("button", { name: "Add output", exact: true }).first().click();
    await page.getByRole("button", { name: "Remove output 1 of List orders", exact: true }).waitFor();
    await page.getByRole("textbox", { name: "Output 1 of List orders: variable", exact: true }).fill("token");
    await page.getByRole("button", { name: "Remove output token of List orders", exact: true }).waitFor();
    await page.getByRole("button", { name: "Add check", exact: true }).first().click();
    const removeCheck = page.getByRole("button", { name: "Remove check 1 of List orders", exact: true });
    await removeCheck.click();
    await removeCheck.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Remove output token of List orders", exact: true }).click();
    await page.getByRole("button", { name: /^Remove output / }).waitFor({ state: "detached" });
  });

  test("a step's last outcome is marked by its icon alone, in the ordinary text colour", async () => {
    await rail("Scenarios").click();
    const row = page.getByRole("tree", { name: "Scenarios" }).getByRole("treeitem", { name: /\bProduction\b/ });
    await row.click({ button: "right" });
    await page.getByRole("menuitem", { name: "Run", exact: true }).click();
    await row.click();
    await page
      .getByRole("tablist", { name: "Open tabs" })
      .getByRole("tab", { selected: true, name: /\bProduction\b/ })
      .waitFor();
    const mark = page.getByRole("img", { name: "Passed in the last run", exact: true });
    await mark.waitFor();
    assert.equal(await colourOf(mark), await token("text"));
    assert.equal(await mark.locator("svg").count(), 1);
  });
});

describe("the collection runner", () => {
  test("Environments… opens the environments view on the active environment", async () => {
    await rail("Collection").click();
    await page.getByRole("treeitem", { name: /\bShop\b/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Run…" }).click();
    const button = page.getByRole("button", { name: "Environments…" });
    await button.click();
    await page
      .getByRole("tablist", { name: "Open tabs" })
      .getByRole("tab", { selected: true, name: /\bPre prod\b/ })
      .waitFor();
    await page.getByRole("list", { name: "Environments and variables" }).waitFor();
  });
});

describe("the dialogs", () => {
  test("a press on a notification counts as a press outside the open dialog", async () => {
    await page.getByRole("button", { name: "Cookies", exact: true }).click();
    const d = page.getByRole("dialog", { name: "Cookies" });
    await d.waitFor();
    await d.getByRole("button", { name: "Done" }).click();
    await d.waitFor({ state: "detached" });
    // With no workspace open in the core, the dialog's list is refused with a notice.
    await bridge.call("workspace.close");
    try {
      await page.getByRole("button", { name: "Cookies", exact: true }).click();
      const notice = page.locator(".toast").filter({ hasText: "Could not load cookies" });
      await notice.waitFor();
      await d.waitFor();
      await notice.getByRole("button", { name: "Dismiss" }).click();
      await notice.waitFor({ state: "detached" });
      await d.waitFor({ state: "detached" });
    } finally {
      await bridge.call("workspace.open", { path: ws });
    }
  });
});

describe("a request's docs", () => {
  test("a list item whose marker stands alone keeps the list tight", async () => {
    await openTab("Documented");
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Docs/ }).click();
    const items = page.getByRole("listitem").filter({ hasText: /^(first|second)$/ });
    await until(async () => (await items.count()) === 2, "the two items drawn");
    // A tight list draws its items' text straight in the item, without paragraphs and their spacing.
    assert.equal(await items.getByRole("paragraph").count(), 0);
    assert.deepEqual(await items.allTextContents(), ["first", "second"]);
  });
});

describe("the address bar's variable hint", () => {
  test("a dynamic value's signature line names it once, also when the reference carries its own arguments", async () => {
    await openTab("Random pick");
    const url = page.getByRole("textbox", { name: "URL", exact: true });
    // Over the reference as drawn in the field.
    const at = await url.evaluate((el) => {
      const span = [...el.parentElement.querySelectorAll("[data-name]")].find((s) => s.dataset.name.startsWith("$randomInt"));
      const r = span.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(at.x, at.y);
    const signature = page.getByText("{{$randomInt(min, max)}}", { exact: true });
    await signature.waitFor();
    const lines = await signature.locator("xpath=..").locator("div").allTextContents();
    assert.equal(lines[0], "{{$randomInt(1, 5)}}", "the hint opens with the reference as written");
    assert.equal(lines.at(-1), "{{$randomInt(min, max)}}");
    assert.equal(lines.filter((l) => l.includes("(1, 5)(")).length, 0);
    await page.mouse.move(0, 0);
  });
});

describe("the body editor's Enter key", () => {
  // Enter in a field, then Send: the server's count says whether Enter sent too.
  const cases = [
    { request: "Form post", field: "Value", sends: true },
    { request: "Multipart post", field: "Value", sends: false },
    { request: "Multipart post", field: "Key", sends: false },
  ];
  for (const c of cases)
    test(`${c.request}: Enter in a row's ${c.field} ${c.sends ? "sends" : "does not send"}`, async () => {
      await openTab(c.request);
      await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Body/ }).click();
      const before = hits.length;
      const field = page.getByRole("textbox", { name: c.field, exact: true }).first();
      await field.click();
      await field.press("End");
      await field.press("Enter");
      if (c.sends) {
        await until(() => hits.length === before + 1, "the send from Enter");
        await page.getByText(`hit ${before + 1}`, { exact: true }).waitFor();
        return;
      }
      await page.getByRole("button", { name: "Send", exact: true }).click();
      await until(() => hits.length > before, "the send from the button");
      await page.getByText(`hit ${hits.length}`, { exact: true }).waitFor();
      assert.equal(hits.length, before + 1, "only the button sent");
    });
});

describe("the request's dialogs", () => {
  test("the import dialog's URL field carries its name on screen", async () => {
    await rail("Collection").click();
    await page.getByRole("treeitem", { name: /\bShop\b/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Import into folder…" }).click();
    const d = page.getByRole("dialog", { name: "Import" });
    await d.getByRole("tablist", { name: "Import from" }).getByRole("tab", { name: "OpenAPI URL" }).click();
    const label = d.getByText("OpenAPI / Swagger URL", { exact: true });
    await label.waitFor();
    assert.ok(await label.isVisible());
    const field = d.getByRole("textbox", { name: "OpenAPI / Swagger URL", exact: true });
    assert.equal(await field.getAttribute("aria-label"), null, "named by the text on screen");
    assert.equal(await field.getAttribute("placeholder"), "https://api.example.test/openapi.json");
    await page.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
  });

  // Each text of a language (its name, its keywords, a variant's name) is searched on its own,
  // blanks included.
  const searches = [
    { search: "shell http", shown: ["HTTPie"] },
    { search: "golang net", shown: [] },
    { search: "rails net::http", shown: [] },
    { search: " go", shown: [] },
    { search: "net::", shown: ["Ruby"] },
  ];
  test("the export dialog's language search looks for the text as typed", async () => {
    await openTab("List orders");
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Copy as cURL or code…" }).click();
    const d = page.getByRole("dialog").filter({ has: page.getByRole("textbox", { name: "Search languages" }) });
    const search = d.getByRole("textbox", { name: "Search languages" });
    for (const c of searches) {
      await search.fill(c.search);
      if (c.shown.length === 0) {
        await d.getByText(`No language matches “${c.search}”.`, { exact: true }).waitFor();
        continue;
      }
      const options = d.getByRole("listbox", { name: "Language" }).getByRole("option");
      await until(async () => (await options.count()) === c.shown.length, `${c.shown.length} languages for "${c.search}"`);
      for (const [i, name] of c.shown.entries()) assert.match(await options.nth(i).textContent(), new RegExp(`^${name}`));
    }
    await page.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
  });
});

describe("the GraphQL editor", () => {
  test("a subscription's address field is labelled URL on screen", async () => {
    await openTab("Ticker");
    const body = page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^(Body|Query)/ });
    if ((await body.getAttribute("aria-selected")) !== "true") await body.click();
    await page.getByRole("button", { name: "Subscription", exact: true }).click();
    const field = page.getByRole("textbox", { name: "Subscription URL", exact: true });
    await field.waitFor();
    const label = page.getByText("URL", { exact: true });
    assert.ok(await label.isVisible());
    assert.equal(await field.evaluate((el) => el.previousElementSibling?.textContent), "URL", "the label stands right before the field");
  });
});

describe("the response view", () => {
  test("the body's view, wrapping and filter stay across the result's tabs, and the filter is not asked again", async () => {
    const filterCalls = [];
    page.on("request", (r) => r.url().endsWith("/bridge/rpc") && (r.postData() ?? "").includes('"response.filter"') && filterCalls.push(r.postData()));
    await openTab("Json data");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const result = page.getByRole("tablist", { name: "Response" });
    const tab = (name) => result.getByRole("tab", { name: new RegExp(`^${name}`) });
    await tab("Body").waitFor();
    await page.getByRole("button", { name: "Raw", exact: true }).click();
    await page.getByRole("button", { name: "Don't wrap lines" }).click();
    await page.getByRole("button", { name: "Filter (JSONPath, jq, XPath)" }).click();
    await page.getByRole("button", { name: "jq", exact: true }).click();
    await page.getByRole("textbox", { name: "jq expression" }).fill(".b[]");
    const status = page.getByRole("status").filter({ hasText: /match/ });
    await status.getByText("2 matches", { exact: true }).waitFor();
    const asked = filterCalls.length;
    assert.ok(asked > 0);

    await tab("Headers").click();
    await tab("Headers").and(page.locator('[aria-selected="true"]')).waitFor();
    await tab("Body").click();
    await page.getByRole("textbox", { name: "jq expression" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Raw", exact: true }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("button", { name: "Wrap lines", exact: true }).count(), 1, "lines still unwrapped");
    assert.equal(await page.getByRole("button", { name: "jq", exact: true }).getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByRole("textbox", { name: "jq expression" }).inputValue(), ".b[]");
    assert.equal(await status.textContent(), "2 matches");
    assert.equal(filterCalls.length, asked, "the filter not run again");
  });
});

describe("the load test editor", () => {
  const openLoadTest = async (name) => {
    await rail("Load tests").click();
    await page
      .getByRole("tree", { name: "Load tests" })
      .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
      .click();
    await page
      .getByRole("tablist", { name: "Open tabs" })
      .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
      .waitFor();
  };

  test("a peak past the model's limit is kept and marks the Peak field; at the limit it does not", async () => {
    await openLoadTest("Local");
    const peak = page.getByRole("textbox", { name: "Peak load" });
    const over = page.getByText(/^Up to .+ per test: lower the stage targets\.$/);
    await peak.fill("50000");
    assert.equal(await peak.inputValue(), "50000");
    assert.equal(await peak.getAttribute("aria-invalid"), null);
    assert.equal(await over.count(), 0);
    await peak.fill("50001");
    await over.waitFor();
    assert.equal(await peak.inputValue(), "50001", "kept as typed");
    assert.equal(await peak.getAttribute("aria-invalid"), "true");
    assert.equal(await colourOf(peak, "borderTopColor"), await token("danger"));
  });

  test("a shape without any duration asks for one in the ordinary text colour", async () => {
    const duration = page.getByRole("textbox", { name: "Total duration in seconds" });
    await duration.fill("0");
    const ask = page.getByText("Give at least one stage a duration.", { exact: true });
    await ask.waitFor();
    assert.equal(await colourOf(ask), await token("text"));
  });

  test("while a run goes on, the Results option is named running, and the note on its settings is plain text", async () => {
    const size = page.viewportSize();
    // A narrow tab shows settings and results one at a time, with a switch between them.
    await page.setViewportSize({ width: 900, height: size.height });
    try {
      await openLoadTest("Pre prod");
      await page.getByRole("button", { name: "Start", exact: true }).click();
      const running = page.getByRole("button", { name: "Results (running)", exact: true });
      await running.waitFor();
      const panes = page.getByRole("group").filter({ has: running });
      await panes.getByRole("button", { name: "Settings", exact: true }).click();
      const note = page.getByText("This test is running with the settings it started with. Changes apply to the next run.", { exact: true });
      await note.waitFor();
      assert.equal(await colourOf(note), await token("text"));
      assert.equal(await note.evaluate((el) => el.closest('[role="note"], [role="alert"]') === null), true, "no banner around it");
      await page.getByRole("group").getByRole("button", { name: "Results", exact: true }).waitFor({ timeout: 60_000 });
      assert.equal(await running.count(), 0);
    } finally {
      await page.setViewportSize(size);
    }
  });

  test("the finished run's verdict is drawn plain, and the charts' Target line in the muted colour", async () => {
    const verdict = page.getByRole("region", { name: "Verdict" });
    await verdict.waitFor();
    const badge = verdict.locator(".badge");
    await plainBadge(badge, "the verdict");
    assert.equal(await colourOf(verdict), await token("text"), "the verdict's section in the ordinary text colour");
    const target = page
      .getByRole("listitem")
      .filter({ hasText: /^Target$/ })
      .first();
    await target.waitFor();
    assert.equal(await colourOf(target.locator("span").first(), "borderTopColor"), await token("muted"));
  });
});

describe("the live log", { skip: noWs }, () => {
  test("pretty or raw is one choice for every row, those already on screen included", async () => {
    await openTab("Echo socket");
    await page.getByRole("button", { name: "Connect", exact: true }).first().click();
    const messages = page.getByRole("log", { name: "Messages" });
    const box = page.getByRole("textbox", { name: "Message", exact: true });
    for (const n of [1, 2]) {
      await box.fill(`{"n":${n}}`);
      await page.getByRole("button", { name: "Send", exact: true }).click();
    }
    await until(async () => (await messages.getByText(/"n"/).count()) >= 4, "two sent and two echoed");
    const rows = messages.getByRole("button", { name: /"n"/, expanded: false });
    await rows.first().click();
    await rows.first().click();
    const views = messages.getByRole("group", { name: "View" });
    await until(async () => (await views.count()) === 2, "two rows open");
    // What each open row shows: its message as sent, or laid out.
    const texts = () => messages.locator("pre").allTextContents();
    const laidOut = (t) => t.includes("\n");
    assert.ok((await texts()).every(laidOut), "pretty at first");
    await views.first().getByRole("button", { name: "Raw", exact: true }).click();
    await until(async () => (await texts()).every((t) => /^\{"n":\d\}$/.test(t)), "both rows raw");
    assert.equal(await views.nth(1).getByRole("button", { name: "Raw", exact: true }).getAttribute("aria-pressed"), "true");
    await views.nth(1).getByRole("button", { name: "Pretty", exact: true }).click();
    await until(async () => (await texts()).every(laidOut), "both rows pretty again");
    assert.equal(await views.first().getByRole("button", { name: "Pretty", exact: true }).getAttribute("aria-pressed"), "true");
    await page.getByRole("button", { name: "Disconnect", exact: true }).first().click();
    await page.getByText("Disconnected", { exact: true }).waitFor();
  });

  // The answer box trims what it answers, as every question's does; the reason is the rest of
  // the answer after the code, its inner blanks kept.
  test("Close with a code sends the reason as the trimmed answer gives it, inner blanks kept", async () => {
    await openTab("Echo socket");
    await page.getByRole("button", { name: "Connect", exact: true }).first().click();
    await page.getByText("Connected", { exact: true }).waitFor();
    await page.getByRole("button", { name: "More actions" }).click();
    await page.getByRole("menuitem", { name: "Close with a code…" }).click();
    const d = page.getByRole("dialog", { name: "Close with a code" });
    await d.getByRole("textbox").fill("4001 Session  expired  ");
    const seen = closes.length;
    await d.getByRole("button", { name: "Close connection" }).click();
    // The test before this one closed its connection too, and the peer may take that close in
    // only now: the close asked for here is a later one with a code other than the plain 1000.
    const close = await until(() => closes.slice(seen).find((c) => c.code !== 1000), "the close at the peer");
    assert.deepEqual(close, { code: 4001, reason: "Session  expired" });
    await page.getByText("Disconnected", { exact: true }).waitFor();
  });

  test("a saved message's editor offers the workspace's variables, except as Hex", async () => {
    await openTab("Echo socket");
    await page
      .getByRole("tablist", { name: "Request" })
      .getByRole("tab", { name: /^Messages/ })
      .click();
    await page.getByRole("button", { name: "Add message", exact: true }).click();
    const editor = page.getByRole("textbox", { name: /^Text of / }).last();
    await editor.click();
    await page.keyboard.type("{{to");
    const offer = page.getByRole("listbox").getByRole("option", { name: /token/ });
    await offer.waitFor();
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+a");
    await page.keyboard.press("Backspace");
    await page.getByRole("button", { name: "Hex", exact: true }).last().click();
    await editor.click();
    await page.keyboard.type("{{to");
    await until(async () => (await editor.textContent()).includes("{{to"), "the text typed as Hex");
    // Two frames: a completion the typing set going has been drawn.
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    assert.equal(await page.getByRole("listbox").getByRole("option", { name: /token/ }).count(), 0, "no variables offered for Hex");
    await page.getByRole("button", { name: "Remove message", exact: true }).last().click();
  });
});

describe("the live composers' boxes: the tooltip over a box is its label's", () => {
  const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
  const press = (name) => page.getByRole("button", { name, exact: true }).click();
  const boxes = [
    { request: "Broker", open: async () => {}, box: "Retain", tip: "The broker keeps the last retained message and sends it to new subscribers", skip: noMqtt },
    {
      request: "Echo socket",
      open: async () => (await press("Binary"), await press("Microphone")),
      close: () => press("Text"),
      box: "WAV header first",
      tip: "Send a 44-byte WAV header before the samples, so the stream plays as a .wav file",
      skip: noWs,
    },
    {
      request: "Socket hub",
      open: async () => (await subTab("Emits").click(), await press("Add emit")),
      box: "Ask for acknowledgement",
      tip: "Ask the server to acknowledge",
    },
    // No tooltip at all: the label's text says it.
    { request: "Grpc stub", open: () => subTab("On connect").click(), box: "End the stream after the steps", tip: null },
  ];
  for (const c of boxes)
    test(`${c.request}: the ${c.box} box`, { skip: c.skip }, async () => {
      await openTab(c.request);
      await c.open();
      const box = page.getByRole("checkbox", { name: c.box, exact: true }).first();
      await box.waitFor();
      // What the pointer over the box shows: the nearest title around it.
      assert.equal(await box.evaluate((el) => el.closest("[title]")?.getAttribute("title") ?? null), c.tip);
      await c.close?.();
    });

  test("the file streaming panel's line with no file chosen is in the ordinary text colour", { skip: noWs }, async () => {
    await openTab("Echo socket");
    await page.getByRole("button", { name: "Binary", exact: true }).click();
    await page.getByRole("button", { name: "File", exact: true }).click();
    const none = page.getByText("No file chosen. Any file works: audio, video, images, captures.", { exact: true });
    await none.waitFor();
    assert.equal(await colourOf(none), await token("text"));
    await page.getByRole("button", { name: "Text", exact: true }).click();
  });
});

describe("the reachability tools", () => {
  const openTool = async (label) => {
    await rail("Tools").click();
    await page
      .getByRole("list", { name: "Tools" })
      .getByRole("button", { name: new RegExp(`^${label}`) })
      .click();
    await page.getByRole("heading", { name: label, exact: true }).waitFor();
  };
  const scan = async (port) => {
    await page.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
    await page.getByRole("button", { name: "Custom", exact: true }).click();
    const ports = page.getByRole("textbox", { name: "Custom ports" });
    await ports.fill(String(port));
    await ports.press("Enter");
  };

  test("the port check's Open badge is in the plain badge look; a scan that finds none says so in the ordinary text colour", async () => {
    await openTool("Port check");
    const open = tcpListener.address().port;
    await scan(open);
    const badge = page
      .getByRole("row")
      .filter({ hasText: String(open) })
      .getByText("Open", { exact: true });
    await badge.waitFor();
    await plainBadge(badge, "the Open badge");
    await scan(closedPort);
    const none = page.getByText("No open ports found.", { exact: true });
    await none.waitFor();
    assert.equal(await colourOf(none), await token("text"));
  });

  test("the ping chart's caption is in the ordinary text colour", async () => {
    await openTool("Ping");
    await page.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
    await page.getByRole("button", { name: "TCP", exact: true }).click();
    await page.getByRole("textbox", { name: "TCP port" }).fill(String(tcpListener.address().port));
    await page.getByRole("combobox", { name: "Count" }).selectOption("4");
    await page.getByRole("combobox", { name: "Interval" }).selectOption("500");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    // "last {n}" and "max {time}" stand at the chart's two ends.
    const caption = page.locator("figcaption").filter({ has: page.getByText("last 4", { exact: true }) });
    await caption.waitFor();
    assert.match(await caption.textContent(), /^last 4max \d/);
    assert.equal(await colourOf(caption), await token("text"));
  });

  test("the DNS lookup's recent lookups lead with a history icon named Recent, not the word", async () => {
    await openTool("DNS lookup");
    await page.getByRole("radiogroup", { name: "Resolver" }).getByText("Custom…", { exact: true }).click();
    await page.getByRole("textbox", { name: "DNS server", exact: true }).fill(`127.0.0.1:${resolver.address().port}`);
    await page.getByRole("textbox", { name: "Name to look up", exact: true }).fill("www.example.test");
    await page.getByRole("button", { name: "Look up", exact: true }).click();
    const recent = page.getByRole("group", { name: "Recent", exact: true });
    await recent.waitFor();
    await recent.getByRole("img", { name: "Recent", exact: true }).waitFor();
    assert.doesNotMatch(await recent.innerText(), /Recent/, "the word is not written");
    await recent.getByText("www.example.test").first().waitFor();
  });
});

describe("the TLS tools", () => {
  const openTool = async (label) => {
    await rail("Tools").click();
    await page
      .getByRole("list", { name: "Tools" })
      .getByRole("button", { name: new RegExp(`^${label}`) })
      .click();
    await page.getByRole("heading", { name: label, exact: true }).waitFor();
  };

  test("the TLS inspector's yes shows its check mark, in the ordinary text colour", async () => {
    await openTool("TLS inspector");
    await page.getByRole("textbox", { name: "Server", exact: true }).fill(`127.0.0.1:${tlsServer.address().port}`);
    await page.getByRole("button", { name: "Inspect", exact: true }).click();
    const label = page.getByText("Name matches", { exact: true });
    await label.waitFor();
    const value = label.locator("xpath=following-sibling::span[1]");
    assert.equal((await value.textContent()).trim(), "✓ Yes");
    assert.equal(await value.getByText("✓").getAttribute("aria-hidden"), "true");
    assert.equal(await colourOf(value.getByText("✓")), await token("text"));
  });

  test("the certificate decoder says in plain text that a lone key has nothing to check against", async () => {
    await openTool("Certificate decoder");
    await page.getByRole("textbox", { name: "PEM text" }).fill(keyPem);
    const line = page.getByText("Paste its certificate too to check", { exact: true });
    await line.waitFor();
    assert.equal(await colourOf(line), await token("text"));
  });
});

describe("the MCP pane", () => {
  test("a JSON-RPC error answer is plain text, not a danger banner", async () => {
    await openTab("Tool broken");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const error = page.getByText("Error -32000: the tool broke", { exact: true });
    await error.waitFor();
    assert.equal(await colourOf(error), await token("text"));
    assert.equal(await error.evaluate((el) => el.closest('[role="alert"], [role="note"]') === null), true, "no banner around it");
  });

  test("the called method stands beside the time and size in their look", async () => {
    await openTab("Tool fine");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByText("all well").first().waitFor();
    const method = page.getByText("tools/call", { exact: true }).first();
    const time = method.locator("xpath=preceding-sibling::span[2]");
    assert.match(await time.textContent(), /\d\s*(ms|s)$/);
    assert.equal(await colourOf(method), await colourOf(time));
    assert.equal(await colourOf(method, "fontSize"), await colourOf(time, "fontSize"));
  });

  test("with a session open, a changed address says so in the ordinary text colour", async () => {
    await openTab("Tool fine");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await page.getByRole("button", { name: "Disconnect", exact: true }).waitFor();
    const url = page.getByRole("textbox", { name: "URL", exact: true });
    await url.click();
    await url.press("End");
    await page.keyboard.type("/other");
    const note = page.getByText("The address changed: Send connects anew until you reconnect", { exact: true });
    await note.waitFor();
    assert.equal(await colourOf(note), await token("text"));
    await page.keyboard.press("Control+z");
    await page.getByRole("button", { name: "Disconnect", exact: true }).click();
    await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
  });
});

describe("the MQTT log", { skip: noMqtt }, () => {
  test("a row's topic is drawn in the plain badge look, as its other tags are", async () => {
    await openTab("Broker");
    await page.getByRole("button", { name: "Connect", exact: true }).first().click();
    await page.getByText("Connected", { exact: true }).waitFor();
    const run = spawnSync("mosquitto_pub", ["-h", "127.0.0.1", "-p", String(mqttPort), "-t", "tavrel/mends-c/in", "-m", "hello"]);
    assert.equal(run.status, 0, String(run.stderr));
    const messages = page.getByRole("log", { name: "Messages" });
    const topic = messages.getByText("tavrel/mends-c/in", { exact: true });
    await topic.waitFor();
    await plainBadge(topic, "the topic");
  });

  test("a filter is read as JSON only when its first character is $; a leading blank makes it a text matched against the topic too", async () => {
    const run = spawnSync("mosquitto_pub", ["-h", "127.0.0.1", "-p", String(mqttPort), "-t", "$tavrel/mends-c/in", "-m", "dollar"]);
    assert.equal(run.status, 0, String(run.stderr));
    const messages = page.getByRole("log", { name: "Messages" });
    const row = messages.getByRole("button", { name: /dollar/ });
    await row.waitFor();
    const filter = page.getByRole("textbox", { name: "Filter messages" });
    await filter.fill("$tavrel");
    await row.waitFor({ state: "detached" });
    await filter.fill(" $tavrel");
    await row.waitFor();
    assert.equal(await messages.getByRole("button", { name: /hello/ }).count(), 0, "the other topic's message is left out");
    await filter.fill("");
    await page.getByRole("button", { name: "Disconnect", exact: true }).first().click();
    await page.getByText("Disconnected", { exact: true }).waitFor();
  });
});

describe("the console after a live connection", { skip: noMqtt }, () => {
  test("an exchange without a method shows its protocol in the muted colour", async () => {
    await rail("Console").click();
    const line = page
      .getByRole("region", { name: "Console" })
      .getByRole("button", { name: new RegExp(`mqtt://127\\.0\\.0\\.1:${mqttPort}`) })
      .first();
    await line.waitFor();
    // The line reads: time, then the method or, without one, the protocol.
    const second = await line.evaluate((el) => {
      const span = el.children[1];
      return { text: span.textContent, colour: getComputedStyle(span).color };
    });
    assert.match(second.text, /^MQTT/, "the protocol where a method would stand");
    assert.equal(second.colour, await token("muted"));
    await rail("Console").click();
  });
});

describe("the course", () => {
  const course = () => bridge.call("academy.course");
  const workspaceMenu = () => page.getByRole("button", { name: /^Workspace / });

  test("the workspace menu's Lvl pill is in the plain badge look", async () => {
    await workspaceMenu().click();
    const entry = page.getByRole("menuitemcheckbox", { name: /Training Bootcamp/ });
    const pill = entry.getByText("Lvl 2", { exact: true });
    await pill.waitFor();
    await plainBadge(pill, "the Lvl pill");
    await page.keyboard.press("Escape");
    await entry.waitFor({ state: "detached" });
  });

  test("the level ring's fill starts empty and grows to the level's fraction over 0.8 s", async () => {
    // Notes the fill as the ring is first put on the page, and the transitions it runs.
    await page.evaluate(() => {
      window.__ring = { first: null, transitions: [] };
      const look = () => {
        const fill = document.querySelector('svg[role="img"][aria-label^="Level"] circle:nth-of-type(2)');
        if (!fill || window.__ring.first !== null) return;
        window.__ring.first = { offset: Number(fill.getAttribute("stroke-dashoffset")), dash: Number(fill.getAttribute("stroke-dasharray")) };
        fill.addEventListener("transitionrun", (e) => {
          const [a] = fill.getAnimations();
          window.__ring.transitions.push({ property: e.propertyName, duration: a?.effect.getTiming().duration ?? null });
        });
      };
      new MutationObserver(look).observe(document.body, { childList: true, subtree: true });
    });
    await workspaceMenu().click();
    await page.getByRole("menuitemcheckbox", { name: /Training Bootcamp/ }).click();
    await page.getByRole("heading", { name: "Course map" }).waitFor();
    const ring = page.getByRole("img", { name: "Level 2", exact: true });
    await ring.first().waitFor();
    const first = await page.evaluate(() => window.__ring.first);
    assert.ok(first && first.dash > 0, "the ring's fill seen as it came");
    assert.equal(first.offset, first.dash, "empty at first");
    await until(() => page.evaluate(() => window.__ring.transitions.length > 0), "the fill's transition");
    assert.deepEqual(await page.evaluate(() => window.__ring.transitions[0]), { property: "stroke-dashoffset", duration: 800 });
    // xp 50 between level 2's 40 and level 3's 120.
    const fill = ring.first().locator("circle").nth(1);
    await until(async () => Math.abs((await colourOf(fill, "strokeDashoffset")).replace("px", "") - first.dash * (1 - 10 / 80)) < 0.5, "the fill at an eighth");
  });

  test("the course map's units open and close each on its own", async () => {
    const [welcome, networks, dns] = (await course()).units;
    const head = (unit) =>
      page.getByRole("button", { name: new RegExp(unit.title.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).and(page.locator("[aria-expanded]"));
    const expanded = async () => Promise.all([welcome, networks, dns].map(async (u) => (await head(u).getAttribute("aria-expanded")) === "true"));
    assert.deepEqual(await expanded(), [true, false, false], "the next lesson's unit open at first");
    await head(networks).click();
    await until(async () => JSON.stringify(await expanded()) === "[true,true,false]", "a second unit open beside the first");
    await page.getByRole("button", { name: /IP addresses and ports/ }).waitFor();
    await page.getByRole("button", { name: /Your first request/ }).waitFor();
    await head(welcome).click();
    await until(async () => JSON.stringify(await expanded()) === "[false,true,false]", "the first closed, the second still open");
    await head(dns).click();
    await until(async () => JSON.stringify(await expanded()) === "[false,true,true]", "a third opened beside it");
  });

  test("the academy menu's Reset Bootcamp workspace… is a plain entry", async () => {
    await page.getByRole("button", { name: "Academy menu" }).click();
    const reset = page.getByRole("menuitem", { name: "Reset Bootcamp workspace…" });
    await reset.waitFor();
    const text = await token("text");
    assert.equal(await colourOf(reset), text);
    assert.equal(await colourOf(page.getByRole("menuitem", { name: "Badges and certificate" })), text);
    await page.keyboard.press("Escape");
    await reset.waitFor({ state: "detached" });
  });

  test("the start screen's level pill is in the plain badge look", async () => {
    await workspaceMenu().click();
    await page.getByRole("menuitem", { name: "Close workspace" }).click();
    const pill = page.getByText("Level 2 · Newbie Node", { exact: true });
    await pill.waitFor();
    await plainBadge(pill, "the level pill");
  });
});

describe("an empty workspace's panes", () => {
  // Where a tip stands in the empty list's text: at the text's left edge, below its first line.
  const ownLine = (tip) =>
    tip.evaluate((el) => {
      const box = el.parentElement.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      const line = parseFloat(getComputedStyle(el.parentElement).lineHeight) || 16;
      return Math.abs(r.left - box.left) < 1 && r.top >= box.top + line;
    });

  test("the load tests' and the scenarios' empty lists put their tips on lines of their own, faint", async () => {
    const empty = join(base, "empty");
    mkdirSync(empty);
    await bridge.call("workspace.create", { path: empty, name: "Empty" });
    await bridge.call("workspace.close");
    await openWorkspaceFolder(page, empty);
    const faint = await token("faint");
    for (const [pane, text] of [
      ["Load tests", "Tip: right-click a request or folder and choose “Load test…”."],
      ["Scenarios", "Tip: right-click a folder of the collection and choose “New scenario…”."],
    ]) {
      await rail(pane).click();
      const tip = page.getByText(text, { exact: true });
      await tip.waitFor();
      assert.equal(await ownLine(tip), true, `${pane}: the tip on a line of its own`);
      assert.equal(await colourOf(tip), faint, `${pane}: the tip faint`);
    }
  });
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
