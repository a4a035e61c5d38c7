// The window's latest mends as a user meets them, through the real core (tavrel-test-bridge) and
// real peers on 127.0.0.1: a node HTTP server that counts what it is sent (serving an OpenAPI
// document without servers, whose answer the test can hold), a node MCP server, two node DNS
// resolvers (one answers, one never does), a WebSocket echo (npm ws) and grpc-js's test service.
// Colours are read as Chromium draws them and compared with the theme's own colours. Grouped by
// screen: the sidebar lists' keys (here, and on a page that reports an Apple platform), the
// collection tree, notifications, the page's context menu, settings, the import dialog, the
// request editors (auth, examples, DNS, GraphQL), the live pane with its saved messages and
// message scripts, the MCP pane, the scenario steps, the load test editor, the runner and
// variables tabs, the gRPC screens, the tools, and the course's test out.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createSocket } from "node:dgram";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumPath } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { accepts, freePort, openWorkspaceFolder, startEmptyResolver, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peersDir = resolve(here, "../../engine/tests/peers");
const grpcPeer = resolve(here, "../../engine/tests/peers-grpc");
const noGrpc =
  (!existsSync(join(grpcPeer, "node_modules", "@grpc", "reflection", "package.json")) &&
    "the grpc-js test peer is not installed (engine/tests/peers-grpc, see scripts/bootstrap)") ||
  (!existsSync("/usr/share/grpc-proto/grpc/testing/test.proto") && "grpc-proto is not installed (see scripts/bootstrap)");
const noWs =
  !existsSync(join(peersDir, "node_modules", "ws", "package.json")) && "the ws test peer is not installed (engine/tests/peers, see scripts/bootstrap)";

let bridge, browser, page, base, ws, counter, wsEcho, mcpServer, resolver, silent, closedPort, grpcServer, grpcPort;
const problems = [];
const hits = [];
const mcpCalls = [];
const paths = {};
const ids = {};
// The OpenAPI document's answers wait here while a test holds them.
let holdSpec = null;
let specFile;

// An OpenAPI document naming no server: its import asks for a base URL.
const serverless = JSON.stringify({
  openapi: "3.0.3",
  info: { title: "Serverless", version: "1" },
  paths: { "/things": { get: { responses: { 200: { description: "ok" } } } } },
});

// A Streamable HTTP MCP server answering with JSON: its tool "fine" answers a text, "blank" an
// answer without content.
function mcpHandler(req, res) {
  if (req.method !== "POST") return void res.writeHead(405).end();
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const message = JSON.parse(body);
    if (message.id === undefined) return void res.writeHead(202).end();
    const answer = (fields) => {
      res.writeHead(200, {
        "content-type": "application/json",
        "mcp-session-id": "s1",
      });
      res.end(JSON.stringify({ jsonrpc: "2.0", id: message.id, ...fields }));
    };
    if (message.method === "initialize")
      return answer({
        result: {
          protocolVersion: message.params.protocolVersion,
          capabilities: { tools: {} },
          serverInfo: { name: "mends", version: "1.0.0" },
        },
      });
    if (message.method === "tools/list")
      return answer({
        result: {
          tools: ["fine", "blank"].map((name) => ({
            name,
            description: `The ${name} tool`,
            inputSchema: { type: "object" },
          })),
        },
      });
    if (message.method === "tools/call") {
      mcpCalls.push(message.params.name);
      return answer({
        result: {
          content: message.params.name === "fine" ? [{ type: "text", text: "all well" }] : [],
        },
      });
    }
    answer({ error: { code: -32601, message: "Method not found" } });
  });
}

before(async () => {
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-mends-d-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  specFile = join(base, "serverless.json");
  writeFileSync(specFile, serverless);
  counter = createHttpServer((req, res) => {
    req.resume();
    req.on("end", async () => {
      hits.push(`${req.method} ${req.url}`);
      if (req.url === "/openapi.json") {
        if (holdSpec) await holdSpec.promise;
        res.writeHead(200, { "content-type": "application/json" });
        return void res.end(serverless);
      }
      res.writeHead(200, { "content-type": "text/plain" });
      res.end(`hit ${hits.length}`);
    });
  });
  await new Promise((ok) => counter.listen(0, "127.0.0.1", ok));
  resolver = await startEmptyResolver();
  // A resolver that never answers, for a query to cancel.
  silent = createSocket("udp4");
  await new Promise((ok) => silent.bind(0, "127.0.0.1", ok));
  mcpServer = createHttpServer(mcpHandler);
  await new Promise((ok) => mcpServer.listen(0, "127.0.0.1", ok));
  closedPort = await freePort();
  if (!noWs) {
    const { WebSocketServer } = createRequire(join(peersDir, "package.json"))("ws");
    wsEcho = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise((ok) => wsEcho.once("listening", ok));
    wsEcho.on("connection", (socket) => socket.on("message", (data, isBinary) => socket.send(data, { binary: isBinary })));
  }
  if (!noGrpc) {
    grpcPort = await freePort();
    grpcServer = spawn(process.execPath, [join(grpcPeer, "test_service.js"), String(grpcPort)], { stdio: "ignore" });
    await until(() => grpcServer.exitCode !== null || accepts(grpcPort), "the gRPC server accepting connections");
    assert.equal(grpcServer.exitCode, null, "the gRPC server runs");
  }
  const counted = `http://127.0.0.1:${counter.address().port}`;
  // One row of data for the load test.
  writeFileSync(join(ws, "users.csv"), "user\nalice\n");

  bridge = await startRealBridge();
  await bridge.call("workspace.create", { path: ws, name: "Mends D" });
  const shop = await bridge.call("folder.create", { parent: "", name: "Shop" });
  const make = async (key, request, parent = "") =>
    (paths[key] = await bridge.call("request.create", {
      parent,
      request: { seq: 0, method: "GET", ...request },
    }));
  await make("list", { name: "List orders", url: `${counted}/orders` }, shop);
  await make("plain", {
    name: "Plain get",
    url: `${counted}/plain?x=1`,
    examples: [{ name: "Ok", status: 200, body: "{}" }],
  });
  for (const tool of ["fine", "blank"])
    await make(tool, {
      name: `Tool ${tool}`,
      kind: "mcp",
      method: "",
      url: `http://127.0.0.1:${mcpServer.address().port}/mcp`,
      mcp: { call: "tool", name: tool, arguments: "{}" },
    });
  await make("dns", {
    name: "Dns query",
    kind: "dns",
    method: "A",
    url: "www.example.test",
    dns: { server: `127.0.0.1:${resolver.address().port}` },
  });
  await make("graphql", {
    name: "Graph api",
    method: "POST",
    url: `http://127.0.0.1:${closedPort}/graphql`,
    body: { type: "graphql", graphql: { query: "{ a }" } },
  });
  const grpcCall = (key, name, method, text) =>
    make(key, {
      name,
      kind: "grpc",
      method: `grpc.testing.TestService/${method}`,
      url: `grpc://127.0.0.1:${grpcPort ?? 9}`,
      body: { type: "json", text },
    });
  await grpcCall("unary", "Grpc unary", "UnaryCall", '{"response_status": {"code": 5, "message": "no such item"}}');
  await grpcCall("stream", "Grpc stream", "StreamingOutputCall", '{"response_parameters": [{"size": 3}]}');
  await make("echo", {
    name: "Echo socket",
    kind: "websocket",
    method: "",
    url: `ws://127.0.0.1:${wsEcho?.address().port ?? 9}/echo`,
    websocket: {
      messages: [
        { name: "hello", text: "hello" },
        { name: "bye", text: "bye" },
      ],
      onConnect: [{ type: "wait", match: "json", pattern: "$.a[", timeoutMs: 1000 }],
    },
  });
  for (const name of ["Local", "Pre prod"])
    ids[name] = await bridge.call("env.create", {
      environment: {
        name,
        variables: name === "Pre prod" ? [{ key: "token", value: "abc" }] : [],
      },
    });
  await bridge.call("env.setActive", { id: ids["Pre prod"] });
  await bridge.call("scenario.create", {
    scenario: {
      name: "Checkout",
      seq: 0,
      steps: [{ type: "request", request: paths.list }],
    },
    folder: "",
  });
  await bridge.call("load.create", {
    test: {
      name: "Soak",
      model: "arrivalRate",
      targets: [
        {
          request: paths.list,
          captures: [{ variable: "id", from: "json", path: "$.id" }],
        },
        { request: paths.plain, enabled: false },
      ],
      stages: [{ durationSecs: 5, target: 2 }],
      dataFile: "users.csv",
    },
  });
  await bridge.call("server.create", {
    server: {
      name: "Stub",
      kind: "http",
      host: "127.0.0.1",
      port: await freePort(),
      seq: 0,
      autoStart: false,
      http: { routes: [] },
    },
  });
  await bridge.call("workspace.close");

  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const context = await browser.newContext({
    viewport: { width: 1400, height: 860 },
  });
  page = await context.newPage();
  page.setDefaultTimeout(Number(process.env.E2E_WAIT ?? 90_000));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  holdSpec?.release();
  await browser?.close();
  await bridge?.close();
  resolver?.close();
  silent?.close();
  if (grpcServer?.exitCode === null) grpcServer.kill("SIGTERM");
  await Promise.all([counter, wsEcho, mcpServer].filter(Boolean).map((s) => new Promise((ok) => (s.closeAllConnections?.(), s.close(() => ok())))));
  if (base) rmSync(base, { recursive: true, force: true });
});

// Closes what an earlier failure may have left open: menus, dialogs and notices.
async function clearOverlays() {
  for (let n = await page.getByRole("menu").count(); n > 0; n = await page.getByRole("menu").count()) {
    await page.keyboard.press("Escape");
    await until(async () => (await page.getByRole("menu").count()) < n, "a menu to close");
  }
  for (let n = await page.getByRole("dialog").count(); n > 0; n = await page.getByRole("dialog").count()) {
    await page.keyboard.press("Escape");
    // A dialog with unsaved changes asks first: its changes are dropped.
    const discard = page.getByRole("button", { name: "Discard", exact: true });
    await until(async () => (await page.getByRole("dialog").count()) < n || (await discard.count()) > 0, "a dialog to close or ask");
    if ((await discard.count()) > 0) await discard.click();
    await until(async () => (await page.getByRole("dialog").count()) < n, "a dialog to close");
  }
  for (let n = await page.locator(".toast").count(); n > 0; n = await page.locator(".toast").count()) {
    await page.locator(".toast").first().getByRole("button", { name: "Dismiss" }).click();
    await until(async () => (await page.locator(".toast").count()) < n, "a notice to go");
  }
}
beforeEach(() => page && clearOverlays());

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const activeTab = (name) =>
  page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
const openTab = async (name) => {
  await rail("Collection").click();
  const row = page.getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) }).first();
  if ((await row.count()) === 0) await page.getByRole("treeitem", { name: /\bShop\b/ }).click();
  await row.click();
  await activeTab(name);
};
const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const openTool = async (label) => {
  await rail("Tools").click();
  await page
    .getByRole("list", { name: "Tools" })
    .getByRole("button", { name: new RegExp(`^${label}`) })
    .click();
  await page.getByRole("heading", { name: label, exact: true }).waitFor();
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
// Each text of the list drawn in the ordinary text colour: a string is matched whole, a RegExp
// finds the innermost element holding a match.
async function inTextColour(texts, within = page) {
  const text = await token("text");
  for (const t of texts) {
    const found = (typeof t === "string" ? within.getByText(t, { exact: true }) : within.getByText(t)).first();
    await found.waitFor();
    assert.equal(await colourOf(found), text, `${t}: the ordinary text colour`);
  }
}
// The plain note box: the muted colour on the panel colour, named as a note.
async function inNoteBox(locator, what) {
  const box = locator.locator("xpath=ancestor-or-self::*[@role='note'][1]");
  assert.equal(await box.count(), 1, `${what}: in a note`);
  assert.equal(await colourOf(box), await token("muted"), `${what}: muted`);
  assert.equal(await colourOf(box, "backgroundColor"), await token("panel"), `${what}: the panel colour behind it`);
}
// Two frames: what a key press set going has been drawn.
const drawn = () => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
// The method names the page asks the core for while `during` runs.
async function callsDuring(during) {
  const calls = [];
  const onRequest = (r) => r.url().endsWith("/bridge/rpc") && calls.push(JSON.parse(r.postData() ?? "{}").method);
  page.on("request", onRequest);
  try {
    await during();
  } finally {
    page.off("request", onRequest);
  }
  return calls;
}

describe("the sidebar lists' delete keys", () => {
  // Each list's row, focused; the question its delete asks.
  const lists = [
    { rail: "Collection", row: (p) => p.getByRole("tree", { name: "Collection" }).getByRole("treeitem", { name: /\bPlain get\b/ }), asks: "Delete request?" },
    {
      rail: "Environments",
      row: (p) => p.getByRole("list", { name: "Environments and variables" }).getByRole("button", { name: "Local", exact: true }),
      asks: "Delete environment?",
    },
    { rail: "Scenarios", row: (p) => p.getByRole("tree", { name: "Scenarios" }).getByRole("treeitem", { name: /\bCheckout\b/ }), asks: "Delete scenario?" },
    { rail: "Load tests", row: (p) => p.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /\bSoak\b/ }), asks: "Delete load test?" },
    { rail: "Servers", row: (p) => p.getByRole("treeitem", { name: /\bStub\b/ }), asks: "Delete server?" },
  ];
  // The command key is Ctrl here; a second page that reports an Apple platform has Cmd (Meta).
  let applePage;
  before(async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    await context.addInitScript(() => Object.defineProperty(Navigator.prototype, "platform", { get: () => "MacIntel" }));
    applePage = await context.newPage();
    applePage.setDefaultTimeout(Number(process.env.E2E_WAIT ?? 90_000));
    applePage.on("pageerror", (e) => problems.push(String(e)));
    await applePage.goto(bridge.url);
    // The core has the workspace open already: the page starts on it.
    await applePage.getByRole("tree", { name: "Collection" }).waitFor();
  });
  after(() => applePage?.context().close());
  const platforms = [
    { name: "Linux", page: () => page, ask: ["Delete", "Control+Backspace"], leave: ["Backspace", "Meta+Backspace"] },
    { name: "an Apple platform", page: () => applePage, ask: ["Delete", "Meta+Backspace"], leave: ["Backspace", "Control+Backspace"] },
  ];
  for (const platform of platforms)
    for (const list of lists)
      test(`${list.rail} on ${platform.name}: ${platform.ask.join(" and ")} ask to delete the row; ${platform.leave.join(" and ")} do nothing`, async () => {
        const p = platform.page();
        const question = p.getByRole("dialog").or(p.getByRole("alertdialog"));
        await p.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: list.rail, exact: true }).click();
        const row = list.row(p);
        await row.waitFor();
        try {
          for (const key of platform.leave) {
            await row.focus();
            await p.keyboard.press(key);
            // Two frames: what the key set going has been drawn.
            await p.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
            assert.equal(await question.count(), 0, `${key}: no question`);
          }
          for (const key of platform.ask) {
            await row.focus();
            await p.keyboard.press(key);
            await question.getByText(list.asks, { exact: true }).waitFor();
            await question.getByRole("button", { name: "Cancel" }).click();
            await question.waitFor({ state: "detached" });
          }
        } finally {
          // A question a wrong key asked is answered No, so the next list is reached.
          if ((await question.count()) > 0) await question.getByRole("button", { name: "Cancel" }).click();
        }
        await row.waitFor();
      });
});

describe("the collection tree", () => {
  test("a folder draws the same one folder icon open and closed; only the chevron turns", async () => {
    await rail("Collection").click();
    const folder = page.getByRole("treeitem", { name: /\bShop\b/ });
    const icons = () => folder.evaluate((el) => [...el.querySelectorAll("svg")].filter((s) => !s.closest("button")).map((s) => s.outerHTML));
    const chevron = () => folder.evaluate((el) => getComputedStyle(el.querySelector(".chevron")).transform);
    if ((await folder.getAttribute("aria-expanded")) === "true") await folder.click();
    await until(async () => (await folder.getAttribute("aria-expanded")) === "false", "the folder closed");
    const closed = { icons: await icons(), chevron: await chevron() };
    await folder.click();
    await until(async () => (await folder.getAttribute("aria-expanded")) === "true", "the folder open");
    await page.getByRole("treeitem", { name: /\bList orders\b/ }).waitFor();
    assert.equal(closed.icons.length, 1, "one folder icon");
    assert.deepEqual(await icons(), closed.icons, "the same icon when open");
    await until(async () => (await chevron()) !== closed.chevron, "the chevron turned");
  });
});

describe("notifications", () => {
  test("a notification is announced by its title and detail, without its tone's icon", async () => {
    // With no workspace open in the core, the cookies dialog's list is refused with a notice.
    await bridge.call("workspace.close");
    try {
      await page.getByRole("button", { name: "Cookies", exact: true }).click();
      const notice = page.locator(".toast").filter({ hasText: "Could not load cookies" });
      await notice.waitFor();
      // The texts a screen reader reads out of the notice: those outside anything hidden from it.
      const read = await notice.evaluate((el) => {
        const out = [];
        const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        for (let n = walk.nextNode(); n; n = walk.nextNode())
          if (n.textContent.trim() !== "" && !n.parentElement.closest('[aria-hidden="true"]')) out.push(n.textContent.trim());
        return out;
      });
      assert.equal(read[0], "Could not load cookies", `the title read first (${JSON.stringify(read)})`);
      assert.deepEqual(
        read.filter((t) => ["!", "i", "✓"].includes(t)),
        [],
        "the tone's icon is not read",
      );
    } finally {
      await bridge.call("workspace.open", { path: ws });
    }
  });
});

describe("the page's own context menu", () => {
  // Whether the page lets the browser's menu open on the element: a contextmenu event left
  // alone.
  const kept = (selector) =>
    page.evaluate((s) => {
      const el = document.querySelector(s);
      if (!el) throw new Error(`nothing matches ${s}`);
      return el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
    }, selector);
  // On a request's sub-tab: a query parameter's row carries a checkbox; the script editor is
  // editable content.
  const cases = [
    {
      tab: "Params",
      what: "a parameter's checkbox",
      selector: '.sub-tab-body input[type="checkbox"]',
      kept: false,
    },
    {
      tab: "Params",
      what: "a parameter's text field",
      selector: '.sub-tab-body input[type="text"], .sub-tab-body input:not([type])',
      kept: true,
    },
    {
      tab: "Params",
      what: "a plain button",
      selector: 'nav[aria-label="Sidebar sections"] button',
      kept: false,
    },
    {
      tab: "Scripts",
      what: "a code editor's editable content",
      selector: ".cm-content[contenteditable='true']",
      kept: true,
    },
  ];
  test("kept in text fields and editable content, suppressed on checkboxes and buttons", async () => {
    await openTab("Plain get");
    for (const c of cases) {
      await subTab(c.tab).click();
      await page.locator(c.selector).first().waitFor();
      assert.equal(await kept(c.selector), c.kept, c.what);
    }
  });
});

describe("settings", () => {
  test("12.9 typed into Max redirects shows as typed while focused and stores 12", async () => {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const d = page.getByRole("dialog", { name: "Settings" });
    await d.getByRole("navigation").getByRole("button", { name: "Requests", exact: true }).click();
    const field = d.locator("#settings-max-redirects");
    await field.click();
    await field.fill("");
    await page.keyboard.type("12.9");
    assert.equal(await field.inputValue(), "12.9", "as typed while focused");
    await field.press("Tab");
    await until(async () => (await field.inputValue()) === "12", "12 once left");
    await d.getByRole("button", { name: "Save", exact: true }).click();
    await d.waitFor({ state: "detached" });
    await until(async () => (await bridge.call("settings.get")).request.maxRedirects === 12, "12 stored");
  });
});

describe("the import dialog", () => {
  const openImport = async () => {
    await rail("Collection").click();
    await page.getByRole("treeitem", { name: /\bShop\b/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Import into folder…" }).click();
    return page.getByRole("dialog", { name: "Import" });
  };
  const importFrom = (d) => d.getByRole("tablist", { name: "Import from" });

  test("the base URL question and its Import button stay on the File tab whose import asked", async () => {
    const d = await openImport();
    await importFrom(d).getByRole("tab", { name: /^File/ }).click();
    await d.getByRole("button", { name: /Choose a file, or drop it here/ }).click();
    // In the browser the file is named in the usual prompt.
    const ask = page.getByRole("dialog").filter({ hasText: "Enter an absolute file path:" });
    await ask.getByRole("textbox").fill(specFile);
    await ask.getByRole("button", { name: "OK", exact: true }).click();
    const question = d.getByRole("alert").filter({ hasText: "doesn't say where the API runs" });
    await question.waitFor();
    const footerImport = d.getByRole("button", { name: "Import", exact: true });
    assert.equal(await footerImport.count(), 1, "the question's Import");
    for (const other of ["OpenAPI URL", "cURL"]) {
      await importFrom(d)
        .getByRole("tab", { name: new RegExp(`^${other}`) })
        .click();
      await importFrom(d)
        .getByRole("tab", { name: new RegExp(`^${other}`), selected: true })
        .waitFor();
      assert.equal(await question.count(), 0, `${other}: no base URL question`);
      // The URL tab has an Import button of its own, beside its field; the cURL tab none.
      assert.equal(await footerImport.count(), other === "cURL" ? 0 : 1, `${other}: no Import for the question`);
    }
    await importFrom(d).getByRole("tab", { name: /^File/ }).click();
    await question.waitFor();
    assert.equal(await footerImport.count(), 1);
    await page.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });
  });

  test("while an import runs, the file drop zone shows its two lines only, and the catalog says so in a plain line", async () => {
    let release;
    holdSpec = {
      promise: new Promise((ok) => (release = ok)),
      release: () => release(),
    };
    try {
      const d = await openImport();
      await importFrom(d).getByRole("tab", { name: "OpenAPI URL" }).click();
      await d.getByRole("textbox", { name: "OpenAPI / Swagger URL", exact: true }).fill(`http://127.0.0.1:${counter.address().port}/openapi.json`);
      const asked = hits.length;
      await d.getByRole("button", { name: "Import", exact: true }).click();
      await until(() => hits.length > asked, "the import asking the server");
      await importFrom(d).getByRole("tab", { name: /^File/ }).click();
      const zone = d.getByRole("button", {
        name: /Choose a file, or drop it here/,
      });
      await zone.waitFor();
      assert.equal(await zone.isDisabled(), true, "the zone waits for the import");
      assert.deepEqual(await zone.evaluate((el) => [...el.children].map((c) => c.textContent)), [
        "Choose a file, or drop it here",
        "Postman, OpenAPI / Swagger (JSON or YAML) — detected automatically",
      ]);
      await importFrom(d)
        .getByRole("tab", { name: /catalog/i })
        .click();
      const busy = d.getByText("Another import is running. This one can start when it finishes.", { exact: true });
      await busy.waitFor();
      assert.equal(await busy.evaluate((el) => el.tagName), "P");
      assert.equal(await busy.getAttribute("role"), "status");
      assert.equal(await colourOf(busy), await token("text"));
      holdSpec.release();
      await busy.waitFor({ state: "detached" });
      await page.keyboard.press("Escape");
      await d.waitFor({ state: "detached" });
    } finally {
      holdSpec.release();
      holdSpec = null;
    }
  });
});

describe("the request editors' texts", () => {
  test("the auth editor's note is in the ordinary text colour", async () => {
    await openTab("List orders");
    await subTab("Auth").click();
    await inTextColour(["Uses the auth configured on the parent folder, or on the workspace."]);
  });

  test("an example's headers: the note on what mocks answer in the ordinary text colour", async () => {
    await openTab("Plain get");
    await subTab("Examples").click();
    await page.getByRole("button", { name: "Headers", exact: true }).click();
    await inTextColour([/^Mocks built from this request answer with the headers that are switched on\./]);
  });

  test("a DNS request's Resolver tab: its intro and the recursion note in the ordinary text colour", async () => {
    await openTab("Dns query");
    await subTab("Resolver").click();
    await inTextColour([
      "Type the name in the address field (an IP address for PTR) and pick the record type left of it. NXDOMAIN and other response codes are shown as answers.",
      "Turn off to see only what the server itself knows, e.g. when asking an authoritative server.",
    ]);
  });

  test("the GraphQL schema panel's intro in the ordinary text colour", async () => {
    await openTab("Graph api");
    const schema = page.getByRole("button", { name: /^Schema: / });
    if ((await schema.getAttribute("aria-pressed")) !== "true") await schema.click();
    await inTextColour([/^The schema is read from the server \(introspection\)/]);
  });
});

describe("a WebSocket request's saved messages, on-connect steps and message scripts", { skip: noWs }, () => {
  test("a saved message's taken name: the problem line in the ordinary colour, the field announced invalid but not drawn red", async () => {
    await openTab("Echo socket");
    await page
      .getByRole("button", { name: /Saved messages/ })
      .first()
      .click();
    await page.getByRole("menuitem", { name: "Edit saved messages" }).click();
    const names = page.getByRole("textbox", {
      name: "Message name",
      exact: true,
    });
    await until(async () => (await names.count()) === 2, "two saved messages");
    const second = names.nth(1);
    const border = await colourOf(second, "borderTopColor");
    await second.fill("hello");
    const problem = page.getByText("Another message has this name", {
      exact: true,
    });
    await problem.waitFor();
    assert.equal(await second.getAttribute("aria-invalid"), "true");
    assert.equal(await colourOf(problem), await token("text"));
    assert.equal(await colourOf(second, "borderTopColor"), border, "the border as before");
    assert.notEqual(border, await token("danger"));
    await second.fill("bye");
    await problem.waitFor({ state: "detached" });
    await page.keyboard.press("Escape");
  });

  test("an on-connect wait's pattern problem in the ordinary text colour", async () => {
    await openTab("Echo socket");
    await subTab("On connect").click();
    const problem = page.locator(".step-problem").first();
    await problem.waitFor();
    assert.ok((await problem.textContent()).length > 0);
    assert.equal(await colourOf(problem), await token("text"));
  });

  test("message scripts: Enabled written beside each box, which it names, with no tooltip; the pattern's problem in the ordinary colour", async () => {
    await openTab("Echo socket");
    await subTab("Scripts").click();
    await page.getByRole("button", { name: "On message", exact: true }).click();
    await page.getByRole("button", { name: "Add a message script", exact: true }).click();
    try {
      const list = page.getByRole("list", { name: "Message scripts" });
      const box = list.getByRole("checkbox", { name: "Enabled", exact: true });
      await box.waitFor();
      const word = list.getByText("Enabled", { exact: true });
      assert.ok(await word.isVisible(), "the word on screen");
      assert.equal(await list.locator("[title]").count(), 0, "no tooltip in the list");
      await word.click();
      await until(async () => !(await box.isChecked()), "a press on the word unticks the box");
      await word.click();
      await until(() => box.isChecked(), "ticked again");
      await page.getByRole("combobox", { name: "Match", exact: true }).selectOption("json");
      await page.getByRole("textbox", { name: "Pattern", exact: true }).fill("$.a[");
      const problem = page.locator(".pattern-problem");
      await problem.waitFor();
      assert.equal(await colourOf(problem), await token("text"));
    } finally {
      // The script goes again, whatever was found.
      await page.getByRole("button", { name: "Remove script", exact: true }).click();
    }
    await page.getByRole("button", { name: "Add a message script", exact: true }).waitFor();
  });

  test("the live pane: the counts, the send hint, a row's size and the microphone's summary in the ordinary text colour; its error announced", async () => {
    await openTab("Echo socket");
    await page.getByRole("button", { name: "Connect", exact: true }).first().click();
    await page.getByText("Connected", { exact: true }).waitFor();
    const text = await token("text");
    assert.equal(await colourOf(page.getByTestId("live-counts")), text, "the counts");
    assert.equal(await colourOf(page.getByText("Ctrl+Enter", { exact: true })), text, "the send hint");
    const composer = page.getByRole("textbox", { name: /^Message/ }).first();
    await composer.click();
    await page.keyboard.type("ping");
    await page.keyboard.press("Control+Enter");
    const size = page.getByRole("log").locator(".log-size").first();
    await size.waitFor();
    assert.equal(await colourOf(size), text, "a row's size");
    // A binary stream from the microphone: its summary line.
    await page.getByRole("button", { name: "Binary", exact: true }).click();
    await page.getByRole("button", { name: "Microphone", exact: true }).click();
    const summary = page.getByText(/ every \d+ ms /).first();
    await summary.waitFor();
    assert.equal(await colourOf(summary), text, "the microphone's summary line");
    // No microphone is granted here: the stored error is announced, in the plain look.
    await page.getByRole("button", { name: "Start recording", exact: true }).click();
    const failed = page.locator(".mic-error");
    await failed.waitFor();
    assert.equal(await failed.getAttribute("role"), "alert");
    assert.equal(await colourOf(failed), text, "the microphone's error");
    await page.getByRole("button", { name: "Text", exact: true }).click();
    await page.getByRole("button", { name: "Disconnect", exact: true }).first().click();
    await page.getByText("Disconnected", { exact: true }).waitFor();
  });
});

describe("the MCP pane", () => {
  test("Enter in the call tab's name field sends nothing; Send does", async () => {
    await openTab("Tool fine");
    const name = page.getByRole("textbox", { name: "Tool", exact: true });
    await name.click();
    await name.press("End");
    const before = mcpCalls.length;
    const asked = await callsDuring(async () => {
      await name.press("Enter");
      await drawn();
    });
    assert.deepEqual(
      asked.filter((m) => /send|mcp/i.test(m)),
      [],
      "Enter asked the core for nothing",
    );
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByText("all well").first().waitFor();
    assert.deepEqual(mcpCalls.slice(before), ["fine"], "one call, from Send");
  });

  test("an answer without content, the message log's count, times and sizes, and the server tab's counts and item texts in the ordinary text colour", async () => {
    await openTab("Tool blank");
    const pane = page.locator(".mcp-pane");
    await pane.getByRole("button", { name: "Connect", exact: true }).first().click();
    await pane.getByRole("button", { name: "Disconnect", exact: true }).first().waitFor();
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const text = await token("text");
    const none = page.getByText("The answer has no content.", { exact: true });
    await none.waitFor();
    assert.equal(await colourOf(none), text);
    const tabs = page.getByRole("tablist", { name: "MCP" });
    await tabs.getByRole("tab", { name: /^Messages/ }).click();
    const count = page.locator(".mcp-log-count");
    await count.waitFor();
    assert.match(await count.textContent(), /^\d+ entries$/);
    assert.equal(await colourOf(count), text, "the count");
    assert.equal(await colourOf(page.locator(".mcp-time").first()), text, "a time");
    assert.equal(await colourOf(page.locator(".mcp-size").first()), text, "a size");
    await tabs.getByRole("tab", { name: /^Server/ }).click();
    const tools = page.getByRole("heading", { name: /^Tools 2$/ });
    await tools.waitFor();
    assert.equal(await colourOf(tools.getByText("2", { exact: true })), text, "the tools' count");
    assert.equal(await colourOf(page.getByText(/The fine tool/).last()), text, "an item's text");
    await pane.getByRole("button", { name: "Disconnect", exact: true }).first().click();
    await pane.getByRole("button", { name: "Connect", exact: true }).first().waitFor();
  });
});

describe("the scenario steps", () => {
  test("a request step's line, its section hints and the list texts in the ordinary text colour", async () => {
    await rail("Scenarios").click();
    await page
      .getByRole("tree", { name: "Scenarios" })
      .getByRole("treeitem", { name: /\bCheckout\b/ })
      .click();
    await activeTab("Checkout");
    const step = page
      .getByRole("button", { name: /List orders/ })
      .and(page.locator("[aria-expanded]"))
      .first();
    if ((await step.count()) > 0 && (await step.getAttribute("aria-expanded")) === "false") await step.click();
    await inTextColour(["Shop"], page.locator(".request-step-head"));
    await inTextColour([
      "Values for this step only. They win over every other variable of the same name.",
      "Values of the response, saved for the steps after this one.",
      "What the response must be for the step to pass.",
      "Without checks or tests, the step passes when the status is below 400.",
      "Run the step once, then pick values from its response.",
      "Clean up: these run whatever happened before, also after a failed step.",
    ]);
  });
});

describe("the load test editor", () => {
  const openLoadTest = async () => {
    await rail("Load tests").click();
    await page
      .getByRole("tree", { name: "Load tests" })
      .getByRole("treeitem", { name: /\bSoak\b/ })
      .click();
    await activeTab("Soak");
  };

  test("its explanations, notes and the included count in the ordinary text colour", async () => {
    await openLoadTest();
    await inTextColour([
      "1 of 2 included",
      "Each stage moves linearly from the previous target to its own; 0 s jumps.",
      "Like real clients with connection pools: HTTP/1.1 keep-alive, HTTP/2 multiplexing.",
      /^No thresholds: every run passes\./,
    ]);
  });

  test("its data file reads CSV · 1 row(s), in the ordinary text colour", async () => {
    await openLoadTest();
    await inTextColour(["CSV · 1 row(s)"]);
  });

  test("a request's captures read 1 capture(s)", async () => {
    await openLoadTest();
    const chip = page.locator(".chip").filter({ hasText: /^1$/ }).first();
    await chip.hover();
    const tip = page.getByRole("tooltip");
    await tip.waitFor();
    assert.equal((await tip.textContent()).trim(), "1 capture(s)");
    await page.mouse.move(0, 0);
  });
});

describe("the runner and the variables tabs", () => {
  test("the runner's explanations in the ordinary text colour", async () => {
    await rail("Collection").click();
    await page.getByRole("treeitem", { name: /\bShop\b/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Run…" }).click();
    await inTextColour([
      "A request fails when it can't be sent, a script fails or a test fails. Without tests, an HTTP status of 400 or more fails it.",
      "The active environment (title bar) is used. Values scripts set are kept like in single sends.",
    ]);
  });

  test("an environment's tab: the secret note in the ordinary text colour", async () => {
    await rail("Environments").click();
    await page.getByRole("list", { name: "Environments and variables" }).getByText("Pre prod", { exact: true }).click();
    await activeTab("Pre prod");
    await inTextColour(["Secret values stay on this computer and are never written to workspace files."]);
  });
});

describe("the gRPC screens", { skip: noGrpc }, () => {
  test("the method picker's type names drawn as their method's name, not faint; its source line in the ordinary text colour", async () => {
    await openTab("Grpc unary");
    const picker = page.getByRole("button", { name: "gRPC method" });
    await picker.click();
    const methods = page.getByRole("dialog", { name: "Methods" });
    try {
      await methods.getByRole("heading", { name: "grpc.testing.TestService" }).waitFor();
      const types = methods.getByText("SimpleRequest → SimpleResponse", { exact: true }).first();
      await types.waitFor();
      const method = types.locator("xpath=ancestor::button[1]");
      assert.equal(await colourOf(types), await colourOf(method), "the method name's colour");
      assert.notEqual(await colourOf(types), await token("faint"));
      const source = methods.getByText(/^From /);
      await source.waitFor();
      assert.equal(await colourOf(source), await token("text"), `the source line (${await source.textContent()})`);
    } finally {
      if ((await methods.count()) > 0) await picker.click();
      await methods.waitFor({ state: "detached" });
    }
  });

  test("a failed status's panel is announced, in the ordinary look", async () => {
    await openTab("Grpc unary");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    const panel = page.getByTestId("grpc-status-panel");
    await panel.filter({ hasText: "NOT_FOUND: no such item" }).waitFor();
    assert.equal(await panel.getAttribute("role"), "alert");
    assert.equal(await colourOf(panel), await token("text"), "not the danger colour");
  });

  test("a message's size in the ordinary text colour", async () => {
    await openTab("Grpc stream");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByTestId("grpc-status").getByText("0 OK").waitFor();
    const size = page.locator(".grpc-messages details summary").last().locator("span").last();
    await size.waitFor();
    assert.match(await size.textContent(), /^\d+ B$/);
    assert.equal(await colourOf(size), await token("text"));
  });
});

describe("the DNS lookup tool", () => {
  test("the resolver's hint, an IP address's line and the source line in the ordinary text colour", async () => {
    await openTool("DNS lookup");
    await page.getByRole("radiogroup", { name: "Resolver" }).getByText("Custom…", { exact: true }).click();
    await page.getByRole("textbox", { name: "DNS server", exact: true }).fill(`127.0.0.1:${resolver.address().port}`);
    await inTextColour([/^An IP or host \(UDP, port 53\), or tcp:\/\/host/]);
    const name = page.getByRole("textbox", {
      name: "Name to look up",
      exact: true,
    });
    await name.fill("127.0.0.1");
    await inTextColour([/^127\.0\.0\.1 is an IP address\./]);
    await name.fill("www.example.test");
    await page.getByRole("button", { name: "Look up", exact: true }).click();
    const source = page.getByTestId("dns-source");
    await source.waitFor();
    assert.equal(await colourOf(source), await token("text"), "the source line");
  });

  test("a cancelled query's title in the muted colour, the time it took in the ordinary one", async () => {
    await openTool("DNS lookup");
    await page.getByRole("radiogroup", { name: "Resolver" }).getByText("Custom…", { exact: true }).click();
    await page.getByRole("textbox", { name: "DNS server", exact: true }).fill(`127.0.0.1:${silent.address().port}`);
    await page.getByRole("textbox", { name: "Name to look up", exact: true }).fill("www.example.test");
    await page.getByRole("button", { name: "Look up", exact: true }).click();
    await page.getByRole("button", { name: "Cancel", exact: true }).first().click();
    const panel = page.locator(".dns-error");
    await panel.waitFor();
    assert.equal(await colourOf(panel.locator("strong")), await token("muted"), "the title");
    await inTextColour([/^after \d/], panel);
  });

  test("an undefined variable: Open environments opens the active environment's tab", async () => {
    await openTool("DNS lookup");
    await page.getByRole("textbox", { name: "Name to look up", exact: true }).fill("{{nowhere}}.example.test");
    await page.getByRole("button", { name: "Look up", exact: true }).click();
    await page.getByRole("button", { name: "Open environments", exact: true }).click();
    await activeTab("Pre prod");
    await page.getByRole("list", { name: "Environments and variables" }).waitFor();
  });
});

describe("the other tools", () => {
  test("the ping chart's caption: last {n} at its left end, max {time} at its right", async () => {
    await openTool("Ping");
    await page.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
    await page.getByRole("button", { name: "TCP", exact: true }).click();
    await page.getByRole("textbox", { name: "TCP port" }).fill(String(counter.address().port));
    await page.getByRole("combobox", { name: "Count" }).selectOption("4");
    await page.getByRole("combobox", { name: "Interval" }).selectOption("500");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    const caption = page.locator("figcaption").filter({ has: page.getByText("last 4", { exact: true }) });
    await caption.waitFor();
    const ends = await caption.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const [a, b] = [...el.children].map((c) => c.getBoundingClientRect());
      return {
        left: Math.abs(a.left - box.left),
        right: Math.abs(box.right - b.right),
        texts: [...el.children].map((c) => c.textContent),
      };
    });
    assert.equal(ends.texts.length, 2);
    assert.equal(ends.texts[0], "last 4");
    assert.match(ends.texts[1], /^max \d/);
    assert.ok(ends.left < 1 && ends.right < 1, `at the two ends (${JSON.stringify(ends)})`);
  });

  // Types the text into the code editor of that name, at once.
  const insertInto = async (name, text) => {
    await page.getByRole("textbox", { name, exact: true }).click();
    await page.keyboard.insertText(text);
  };
  // The JSON compare tool keeps its documents: both are cleared.
  const clearCompare = async () => {
    for (const side of ["left", "right"]) await page.getByRole("button", { name: `Clear the ${side} document`, exact: true }).click();
  };
  // A JSON array of the numbers from..to.
  const numbers = (from, to) => JSON.stringify(Array.from({ length: to - from + 1 }, (_, i) => from + i));

  // Each tool's note, in the shared note box.
  const notes = [
    { tool: "Network interfaces", text: /^Use one of these instead of/ },
    { tool: "Regex tester", text: /^RE2 regex syntax, as server reply rules/ },
    {
      // More than 100 ports of a host that is not this computer's: nothing is scanned until Enter.
      tool: "Port check",
      text: "Only scan hosts you're allowed to test. Scanning other people's servers can be seen as an attack.",
      setUp: async () => {
        await page.getByRole("textbox", { name: "Host" }).fill("192.0.2.1");
        await page.getByRole("button", { name: "Custom", exact: true }).click();
        await page.getByRole("textbox", { name: "Custom ports" }).fill("1-200");
      },
    },
    {
      // 1001 items changed: past the 1000 differences the core lists.
      tool: "JSON compare",
      text: "Showing the first 1000 differences.",
      setUp: async () => {
        await clearCompare();
        await insertInto("Left", numbers(0, 1000));
        await insertInto("Right", numbers(10000, 11000));
      },
    },
  ];
  for (const n of notes)
    test(`${n.tool}: its note in the muted note box`, async () => {
      await openTool(n.tool);
      await n.setUp?.();
      const note = typeof n.text === "string" ? page.getByText(n.text, { exact: true }) : page.getByText(n.text);
      await note.waitFor();
      await inNoteBox(note, n.tool);
    });

  // Each tool's line that was faint.
  const lines = [
    {
      tool: "JSON compare",
      text: "Add the right document to compare.",
      setUp: async () => {
        await clearCompare();
        await insertInto("Left", "1");
      },
    },
    { tool: "Filter playground", text: "Try:" },
    { tool: "Certificate decoder", text: "Private keys are only read to find the certificate they belong to: they're never shown or kept." },
    { tool: "HTTP/3 check", text: /^Sends a GET twice on fresh connections/ },
    {
      // 250 matches: past the 200 rows listed.
      tool: "Regex tester",
      text: "The first 200 are listed here; 250 are highlighted in the text.",
      setUp: async () => {
        await page.getByRole("textbox", { name: "Pattern", exact: true }).fill("a");
        await insertInto("Test text", "a".repeat(250));
      },
    },
  ];
  for (const l of lines)
    test(`${l.tool}: "${l.text}" in the ordinary text colour`, async () => {
      await openTool(l.tool);
      await l.setUp?.();
      await inTextColour([l.text]);
    });

  test("the encoders' hash: the SHA-1 line in the ordinary text colour", async () => {
    await openTool("Encoders");
    await page.getByRole("button", { name: "Hash", exact: true }).click();
    await inTextColour(["SHA-1 is for checksums and legacy systems only; don't rely on it for security."]);
  });
});

describe("the course's test out", () => {
  test("Try again clears the answers and the result and keeps the questions, without asking the core for them again", async () => {
    await page.getByRole("button", { name: /^Workspace / }).click();
    await page.getByRole("menuitemcheckbox", { name: /Training Bootcamp/ }).click();
    await page.getByRole("heading", { name: "Course map" }).waitFor();
    const testOut = page.getByRole("button", { name: "Test out", exact: true }).first();
    if ((await testOut.count()) === 0) {
      const unit = page.getByRole("button", { expanded: false }).and(page.locator("[aria-expanded]")).nth(0);
      await unit.click();
    }
    await testOut.click();
    await page.getByRole("heading", { name: /^Test out of/ }).waitFor();
    const groups = page.getByRole("group", { name: /^Question \d+: / });
    await until(async () => (await groups.count()) > 0, "the questions");
    const asked = await groups.allInnerTexts();
    for (let i = 0; i < (await groups.count()); i++) await groups.nth(i).getByRole("radio").first().check();
    await page.getByRole("button", { name: "Check my answers", exact: true }).click();
    const result = page.getByTestId("test-out-result");
    await result.waitFor();
    const again = page.getByRole("button", { name: "Try again", exact: true });
    assert.equal(await again.count(), 1, `a failed test out (${await result.textContent()})`);
    const calls = await callsDuring(async () => {
      await again.click();
      await result.waitFor({ state: "detached" });
      await drawn();
    });
    assert.deepEqual(
      calls.filter((m) => m.startsWith("academy.")),
      [],
      "the questions not asked again",
    );
    assert.deepEqual(await groups.allInnerTexts(), asked, "the same questions");
    assert.equal(await page.getByRole("radio", { checked: true }).count(), 0, "no answer kept");
    assert.equal(await page.getByRole("button", { name: "Check my answers", exact: true }).isDisabled(), true);
  });
});

describe("the course's lab guide", () => {
  test("a wrong answer: the line is plain text, announced, and only the field is marked invalid", async () => {
    const course = await bridge.call("academy.course");
    const unit = course.units.find((u) => u.lessons.some((l) => l.id === "first-request"));
    const lesson = unit.lessons.find((l) => l.id === "first-request");
    // From the test out's page back to the map, or into the course from the workbench.
    const back = page.getByRole("button", { name: "← Course map", exact: true });
    if ((await back.count()) > 0) await back.click();
    else if ((await page.getByRole("heading", { name: "Course map" }).count()) === 0) {
      await page.getByRole("button", { name: /^Workspace / }).click();
      await page.getByRole("menuitemcheckbox", { name: /Training Bootcamp/ }).click();
    }
    await page.getByRole("heading", { name: "Course map" }).waitFor();
    const head = page.locator(".unit-head").filter({ hasText: unit.title });
    if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
    await page.locator(".lesson-row").filter({ hasText: lesson.title }).click();
    await page.getByRole("button", { name: /^(Start lab|Practice again)$/ }).click();
    const guide = page.locator(".lab-guide");
    await guide.waitFor();
    // The first step sends a request; the second asks for a value of its answer.
    await guide.getByRole("button", { name: "Do it for me", exact: true }).click();
    const answer = guide.getByRole("textbox", { name: "Your answer", exact: true });
    await answer.fill("not the price");
    await guide.getByRole("button", { name: "Check", exact: true }).click();
    const wrong = guide.getByText("Not that one. Look again, or open a hint.", { exact: true });
    await wrong.waitFor();
    assert.equal(await wrong.getAttribute("role"), "alert");
    assert.equal(await colourOf(wrong), await token("text"));
    assert.equal(await answer.getAttribute("aria-invalid"), "true");
    assert.equal(await colourOf(answer, "borderTopColor"), await token("danger"), "the field marked invalid");
  });
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
