// Everyday use of the workbench against the real application core
// (tavrel-test-bridge): the start screen with no tab open, the Go to palette
// over requests, servers, load tests, scenarios and tools, the shortcuts
// dialog, history entries that show their whole URL and reopen as a copy,
// large JSON answers (pretty and foldable, a long raw line folded to its ends, the
// note for a cut one), and a gRPC status's details shown as JSON.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { openWorkspacePage } from "./workspace-page.mjs";
import { axeCheck, shoot, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peersGrpc = resolve(here, "../../engine/tests/peers-grpc");
const grpcMissing =
  (!existsSync(join(peersGrpc, "node_modules", "@grpc", "reflection", "package.json")) &&
    "the grpc-js test peer is not installed (engine/tests/peers-grpc, see scripts/bootstrap)") ||
  (!existsSync("/usr/share/grpc-proto/grpc/testing/test.proto") && "grpc-proto is not installed (see scripts/bootstrap)");

let suite, page, upstream, grpcServer;
const origin = () => `http://127.0.0.1:${upstream.address().port}`;

// An array of small records, `bytes` long or a little more, on one line.
function jsonOf(bytes) {
  const parts = [];
  let size = 2;
  for (let i = 0; size < bytes; i++) {
    const r = `{"id":${i},"name":"item ${i}","ok":true}`;
    parts.push(r);
    size += r.length + 1;
  }
  return `[${parts.join(",")}]`;
}
const bodies = {
  "/pretty.json": jsonOf(200 * 1024),
  "/long.json": jsonOf(5.5 * 1024 * 1024),
  "/cut.json": jsonOf(10.5 * 1024 * 1024),
};

// A gRPC peer whose UnaryCall fails with NOT_FOUND and rich details: a
// google.rpc.Status holding one google.rpc.ErrorInfo.
async function startGrpcPeer() {
  const require = createRequire(join(peersGrpc, "package.json"));
  const grpc = require("@grpc/grpc-js");
  const loader = require("@grpc/proto-loader");
  const { ReflectionService } = require("@grpc/reflection");
  const def = loader.loadSync("grpc/testing/test.proto", { includeDirs: ["/usr/share/grpc-proto"], keepCase: true, defaults: true });
  const proto = grpc.loadPackageDefinition(def);
  const field = (n, bytes) => Buffer.concat([Buffer.from([(n << 3) | 2, bytes.length]), bytes]);
  const errorInfo = Buffer.concat([field(1, Buffer.from("QUOTA_EXCEEDED")), field(2, Buffer.from("shop.test"))]);
  const any = Buffer.concat([field(1, Buffer.from("type.googleapis.com/google.rpc.ErrorInfo")), field(2, errorInfo)]);
  const status = Buffer.concat([Buffer.from([0x08, 0x05]), field(2, Buffer.from("no such item")), field(3, any)]);
  const server = new grpc.Server();
  server.addService(proto.grpc.testing.TestService.service, {
    UnaryCall(_call, cb) {
      const metadata = new grpc.Metadata();
      metadata.set("grpc-status-details-bin", status);
      cb({ code: 5, details: "no such item", metadata });
    },
  });
  new ReflectionService(def).addToServer(server);
  const port = await new Promise((ok, fail) => server.bindAsync("127.0.0.1:0", grpc.ServerCredentials.createInsecure(), (err, p) => (err ? fail(err) : ok(p))));
  return { server, port, errorInfo: errorInfo.toString("base64") };
}

before(async () => {
  upstream = createServer((req, res) => {
    const body = bodies[new URL(req.url, "http://x").pathname];
    if (body) res.writeHead(200, { "content-type": "application/json" }).end(body);
    else res.writeHead(200, { "content-type": "text/plain" }).end("pong");
  });
  await new Promise((ok) => upstream.listen(0, "127.0.0.1", ok));
  if (!grpcMissing) grpcServer = await startGrpcPeer();
  suite = await openWorkspacePage("Daily", async (b) => {
    const users = await b.call("folder.create", { parent: "", name: "Users" });
    const list = await b.call("request.create", { parent: users, request: { name: "List users", seq: 0, method: "GET", url: `${origin()}/users` } });
    await b.call("request.create", { parent: users, request: { name: "Create user", seq: 0, method: "POST", url: `${origin()}/users` } });
    await b.call("request.create", { parent: "", request: { name: "Pretty", seq: 0, method: "GET", url: `${origin()}/pretty.json` } });
    await b.call("request.create", { parent: "", request: { name: "Long line", seq: 0, method: "GET", url: `${origin()}/long.json` } });
    await b.call("request.create", { parent: "", request: { name: "Cut", seq: 0, method: "GET", url: `${origin()}/cut.json` } });
    await b.call("request.create", {
      parent: "",
      request: {
        name: "Rich error",
        seq: 0,
        kind: "grpc",
        method: "grpc.testing.TestService/UnaryCall",
        url: `grpc://127.0.0.1:${grpcServer?.port ?? 9}`,
        body: { type: "json", text: "{}" },
      },
    });
    await b.call("server.create", { server: { name: "Users mock", kind: "http", host: "127.0.0.1", port: 3999, seq: 0, http: { routes: [] } } });
    await b.call("load.create", {
      test: { name: "Smoke load", seq: 0, model: "virtualUsers", targets: [{ request: list }], stages: [{ durationSecs: 90, target: 5 }] },
    });
    const checkout = await b.call("scenario.createFolder", { parent: "", name: "Checkout" });
    const smoke = await b.call("scenario.createFolder", { parent: checkout, name: "Smoke" });
    await b.call("scenario.create", {
      scenario: { name: "Pay", seq: 0, steps: [0, 1, 2].map(() => ({ type: "request", request: list })) },
      folder: smoke,
    });
  });
  page = suite.page;
});

after(async () => {
  await suite?.close();
  upstream?.close();
  grpcServer?.server.forceShutdown();
});

const openTabs = () => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab");
const activeTab = () => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { selected: true });
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const palette = () => page.getByRole("dialog", { name: "Go to" });
const paletteNames = async () => palette().locator(".palette-row .palette-name").allTextContents();

async function closeAllTabs() {
  while ((await openTabs().count()) > 0) {
    const before = await openTabs().count();
    await page.keyboard.press("Control+w");
    const discard = page.getByRole("button", { name: "Discard", exact: true });
    if (await discard.isVisible().catch(() => false)) await discard.click();
    await until(async () => (await openTabs().count()) < before, "a tab to close");
  }
}

async function openRequest(name) {
  await rail("Collection").click();
  await page
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first()
    .click();
  await activeTab().filter({ hasText: name }).waitFor();
}

test("with no tab open the editor area shows the start screen; Event stream opens a new SSE request", async () => {
  await closeAllTabs();
  await page.getByRole("heading", { name: "Start a request" }).waitFor();
  await page.getByText("Open one from the sidebar, or create a new one.").waitFor();
  for (const name of ["HTTP request", "WebSocket", "Event stream", "Import…"]) await page.getByRole("button", { name, exact: true }).waitFor();
  assert.match(await page.locator(".editor-start-hint").textContent(), /CtrlN new request · CtrlK go to… · Ctrl, settings/);
  await axeCheck(page, ".editor-start", "the start screen");
  await shoot(page, "editor-start");
  await page.getByRole("button", { name: "Event stream", exact: true }).click();
  await until(async () => (await openTabs().count()) === 1, "one new tab");
  // An event stream request offers Connect, not Send.
  await page.getByRole("button", { name: "Connect", exact: true }).waitFor();
  await page.keyboard.press("Control+w");
  await page.getByRole("heading", { name: "Start a request" }).waitFor();
  await page.getByRole("button", { name: "Import…", exact: true }).click();
  await page.getByRole("dialog", { name: "Import" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Import" }).waitFor({ state: "detached" });
});

test("the Go to palette finds requests, servers, load tests, scenarios and tools, and opens them", async () => {
  await page.keyboard.press("Control+k");
  await palette().waitFor();
  assert.equal(await palette().getByRole("textbox", { name: "Go to" }).getAttribute("placeholder"), "Search requests, load tests, servers and tools…");
  const all = await paletteNames();
  await axeCheck(page, '[role="dialog"]', "the Go to palette");
  await shoot(page, "palette");
  assert.deepEqual(all.slice(0, 3), ["Run collection", "New scenario", "Open the Academy"]);
  for (const name of ["List users", "Users mock", "Smoke load", "Pay", "TLS inspector", "Regex tester"]) assert.ok(all.includes(name), `${name} is listed`);
  const input = palette().getByRole("textbox", { name: "Go to" });

  await input.fill("get users");
  await until(async () => JSON.stringify(await paletteNames()) === JSON.stringify(["List users"]), "only List users for “get users”");
  await input.fill("checkout");
  await until(async () => JSON.stringify(await paletteNames()) === JSON.stringify(["Pay"]), "the scenario in Checkout");
  assert.equal(await palette().locator(".palette-row .palette-trail").first().textContent(), "Scenario in Checkout / Smoke · 3 steps");
  await input.fill("server");
  assert.equal(await palette().locator(".palette-row .palette-trail").first().textContent(), "Server · :3999");
  await input.fill("load test");
  assert.equal(await palette().locator(".palette-row .palette-trail").first().textContent(), "Load test · 1m 30s · 1 request");

  // Down moves the selection (stopping at the end); Enter opens it.
  await input.fill("tool");
  const tools = await paletteNames();
  assert.ok(tools.length >= 10 && tools.includes("DNS lookup"), "every tool");
  for (let i = 0; i < tools.length + 3; i++) await input.press("ArrowDown");
  assert.equal(await palette().locator('[role="option"][aria-selected="true"] .palette-name').textContent(), tools.at(-1));
  await input.fill("dns lookup");
  await input.press("Enter");
  await palette().waitFor({ state: "detached" });
  await activeTab().filter({ hasText: "DNS lookup" }).waitFor();

  // Enter with no match does nothing.
  await page.keyboard.press("Control+p");
  await palette().getByRole("textbox", { name: "Go to" }).fill("nothing like this at all");
  await palette().getByText("Nothing found").waitFor();
  await palette().getByRole("textbox", { name: "Go to" }).press("Enter");
  assert.ok(await palette().isVisible());
  await palette().getByRole("textbox", { name: "Go to" }).fill("smoke load");
  await palette()
    .getByRole("option", { name: /Smoke load/ })
    .click();
  await activeTab().filter({ hasText: "Smoke load" }).waitFor();

  await page.keyboard.press("Control+k");
  await palette().getByRole("textbox", { name: "Go to" }).fill("users mock");
  await palette().getByRole("textbox", { name: "Go to" }).press("Enter");
  await activeTab().filter({ hasText: "Users mock" }).waitFor();
});

test("the shortcuts dialog lists the console and settings keys", async () => {
  await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
  const dialog = page.getByRole("dialog", { name: "Keyboard shortcuts" });
  await dialog.waitFor();
  const rows = (await dialog.locator("tr").allTextContents()).map((t) => t.replace(/\s+/g, " ").trim());
  assert.equal(rows.length, 13);
  assert.ok(rows.includes("Show or hide the consoleCtrlJ"), rows.join(" | "));
  assert.ok(rows.includes("SettingsCtrl,"), rows.join(" | "));
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("a small JSON answer shows Pretty, and its structure folds in the read-only editor", async () => {
  await openRequest("Pretty");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  const body = page.getByTestId("response-body");
  await page.locator(".body-bar").getByRole("button", { name: "Pretty", pressed: true }).waitFor();
  await until(async () => /"id": 0,/.test(await body.locator(".cm-content").textContent()), "the pretty text");
  const lines = () => body.locator(".cm-content .cm-line").count();
  const before = await lines();
  // Folding the outer array leaves one line. Its marker (after the gutter's
  // hidden spacer) comes once the whole text is parsed.
  const outer = body.locator(".cm-foldGutter > .cm-gutterElement").nth(1).locator('span[title="Fold line"]');
  await outer.click();
  await body.locator(".cm-foldPlaceholder").waitFor();
  assert.ok((await lines()) < before);
  assert.equal(await lines(), 1);
  assert.equal(await page.getByText("Only the first part is shown").count(), 0);
});

test("a 5.5 MB JSON line shows Raw, folded to its head and tail with Show more drawing 50,000 characters more", async () => {
  await openRequest("Long line");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor({ timeout: 120000 });
  // Over 5 MiB the core sends no pretty form, and under 10 MiB nothing is cut.
  await page.locator(".body-bar").getByRole("button", { name: "Raw", pressed: true }).waitFor();
  assert.equal(await page.locator(".body-bar").getByRole("button", { name: "Pretty" }).count(), 0);
  const body = page.getByTestId("response-body");
  const text = bodies["/long.json"];
  const fold = body.locator(".cm-long-fold");
  const mb = (n) => `${(n / 1_048_576).toFixed(1)} MB`;
  await fold.waitFor();
  assert.equal(await fold.textContent(), `… ${mb(text.length - 1_080)} more Show more`);
  const drawn = async () => (await body.locator(".cm-line").first().textContent()).replace(/… .* more Show more/, "|");
  assert.equal(await drawn(), `${text.slice(0, 1_000)}|${text.slice(-80)}`);
  await body.getByRole("button", { name: "Show more" }).click();
  // The head now runs past the viewport: the fold and the tail are drawn once scrolled to.
  const toEnd = () =>
    page.evaluate(async () => {
      const scroller = document.querySelector('[data-testid="response-body"] .cm-scroller');
      scroller.scrollTop = scroller.scrollHeight;
      for (let i = 0; i < 4; i++) await new Promise((r) => requestAnimationFrame(r));
      const shown = document.querySelector('[data-testid="response-body"] .cm-long-fold');
      return { fold: shown?.textContent ?? null, text: document.querySelector('[data-testid="response-body"] .cm-content').textContent };
    });
  await until(async () => (await toEnd()).fold === `… ${mb(text.length - 51_080)} more Show more`, "50,000 characters more drawn");
  assert.ok((await toEnd()).text.endsWith(text.slice(-80)));
  assert.equal(await page.getByText("Only the first part is shown").count(), 0);
});

test("an answer over the display limit says only its first part is shown", async () => {
  await openRequest("Cut");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor({ timeout: 120000 });
  await page.getByText("Only the first part is shown. Use Save to file to get the whole body.").waitFor();
  await page.locator(".body-bar").getByRole("button", { name: "Raw", pressed: true }).waitFor();
  assert.equal(await page.locator(".body-bar").getByRole("button", { name: "Pretty" }).count(), 0);
});

test("history entries show the method and the whole URL, and reopen as a copy of the request", async () => {
  await rail("History").click();
  const rows = page.locator(".history-row");
  await until(async () => (await rows.count()) >= 3, "the sends in the history");
  const pretty = rows.filter({ hasText: "/pretty.json" });
  const text = await pretty.textContent();
  assert.match(text, /^GET/);
  assert.ok(text.includes(`${origin().replace("http://", "")}/pretty.json`), text);
  assert.match(text, /200/);
  // The whole URL is visible, not cut off at the host.
  const url = pretty.locator(".history-url");
  const { scrollWidth, clientWidth, scrollHeight, clientHeight } = await url.evaluate((e) => ({
    scrollWidth: e.scrollWidth,
    clientWidth: e.clientWidth,
    scrollHeight: e.scrollHeight,
    clientHeight: e.clientHeight,
  }));
  assert.ok(scrollWidth <= clientWidth && scrollHeight <= clientHeight + 1, "the URL fits its row");
  assert.equal(await url.getAttribute("title"), `${origin()}/pretty.json`);
  await axeCheck(page, ".history-pane", "the history pane");
  await shoot(page, "history-entries");
  const before = await openTabs().count();
  await pretty.click();
  await until(async () => (await openTabs().count()) === before + 1, "a new tab");
  await activeTab().filter({ hasText: "Pretty" }).waitFor();
  assert.equal(await page.getByRole("textbox", { name: "URL" }).inputValue(), `${origin()}/pretty.json`);
});

test("a gRPC status's details show as JSON", { skip: grpcMissing }, async () => {
  await openRequest("Rich error");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("grpc-status").getByText("5 NOT_FOUND").waitFor();
  const banner = page.getByTestId("grpc-status-panel").filter({ hasText: "NOT_FOUND: no such item" });
  await banner.waitFor();
  const details = JSON.parse(await banner.locator("pre").textContent());
  assert.equal(details.length, 1);
  assert.equal(details[0]["@type"], "type.googleapis.com/google.rpc.ErrorInfo");
  if ("value" in details[0]) assert.equal(details[0].value, grpcServer.errorInfo);
  else assert.equal(details[0].reason, "QUOTA_EXCEEDED");
});

test("the page reported no script errors", () => {
  assert.deepEqual(suite.problems, []);
});
