// The first road end to end in Chromium against the real application core
// (tavrel-test-bridge): open a workspace made by this test in a temporary
// folder, see its tree, select a request and read it, save a change to its
// file, send a request to a tiny local server and read the answer; errors of
// the core show as the front end's notifications; events of the core reach
// the page over the bridge socket.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";

const here = new URL(".", import.meta.url).pathname;
const artifacts = join(here, "..", "test-artifacts");
mkdirSync(artifacts, { recursive: true });

let bridge;
let browser;
let page;
let folders;
let upstream;
const seen = [];
const bodies = [];
let problems = [];

// The server the send step talks to: a tiny one on 127.0.0.1.
async function startUpstream() {
  const server = createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, accept: req.headers.accept });
    let received = "";
    req.on("data", (chunk) => (received += chunk));
    req.on("end", () => {
      bodies.push(received);
      const body = JSON.stringify({ id: 1, name: "Ada Lovelace" });
      res.writeHead(200, { "content-type": "application/json", "x-request-id": "abc-123" }).end(body);
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

// The fixture: a workspace made through the core itself, a folder that holds
// no workspace, and one whose root settings file is not YAML.
async function makeFixtures() {
  const base = mkdtempSync(join(tmpdir(), "tavrel-e2e-ws-"));
  const demo = join(base, "demo");
  const plain = join(base, "plain");
  const broken = join(base, "broken");
  for (const d of [demo, plain, broken]) mkdirSync(d);
  writeFileSync(join(broken, "tavrel.yaml"), "name: [unclosed\n");
  await bridge.call("workspace.create", { path: demo, name: "Demo" });
  const users = await bridge.call("folder.create", { parent: "", name: "Users" });
  await bridge.call("request.create", {
    parent: users,
    request: { name: "Get user", method: "GET", url: "{{base}}/users/1", headers: [{ key: "Accept", value: "application/json" }] },
  });
  await bridge.call("request.create", { parent: users, request: { name: "Create user", method: "POST", url: "{{base}}/users" } });
  await bridge.call("request.create", {
    parent: users,
    request: { name: "Local user", method: "GET", url: `${upstream.origin}/users/1`, headers: [{ key: "Accept", value: "application/json" }] },
  });
  await bridge.call("request.create", { parent: "", request: { name: "Health", method: "GET", url: "http://127.0.0.1:9/health" } });
  await bridge.call("request.create", {
    parent: "",
    request: { name: "Who am I", method: "POST", url: `${upstream.origin}/graphql`, body: { type: "graphql" } },
  });
  await bridge.call("workspace.close");
  return { base, demo, plain, broken };
}

// Waits for the answer of a send: its status, or the error the page shows instead (named in the
// failure, so a refused send says why).
async function answered() {
  const status = page.getByTestId("status");
  await status.or(page.locator(".response-error")).first().waitFor({ timeout: 120000 });
  if (!(await status.count())) assert.fail(`the send failed: ${await page.locator(".response-error").first().textContent()}`);
}

async function openThroughStartPage(path) {
  await page.getByRole("button", { name: "Open workspace" }).click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill(path);
  await input.press("Enter");
}

before(async () => {
  bridge = await startRealBridge();
  upstream = await startUpstream();
  folders = await makeFixtures();
  ({ browser, page, problems } = await openPage(bridge.url));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  upstream?.server.close();
  if (folders) rmSync(folders.base, { recursive: true, force: true });
});

test("the bridge refuses calls without the run's token, under another host or from another origin", async () => {
  const direct = await fetch(`${bridge.origin}/bridge/rpc`, { method: "POST", body: '{"method":"workspace.current"}', headers: { "x-tavrel-bridge": "1" } });
  assert.equal(direct.status, 403);
  const status = (headers) =>
    new Promise((ok, fail) => {
      const req = request(`${bridge.origin}/bridge/rpc`, { method: "POST", headers }, (res) => ok(res.statusCode));
      req.on("error", fail);
      req.end('{"method":"workspace.current","params":{}}');
    });
  const cookie = `tv-bridge=${new URL(bridge.url).searchParams.get("token")}`;
  assert.equal(await status({ host: "evil.test", cookie, origin: bridge.origin, "x-tavrel-bridge": "1" }), 403);
  assert.equal(await status({ cookie, origin: "http://evil.test", "x-tavrel-bridge": "1" }), 403);
  assert.equal(await status({ cookie, origin: bridge.origin }), 403);
  assert.equal(await status({ cookie, origin: bridge.origin, "x-tavrel-bridge": "1" }), 200);
});

test("a folder without a workspace asks before making one; a broken workspace shows the error notification", async () => {
  await page.getByRole("button", { name: "Open workspace" }).waitFor();
  await openThroughStartPage(folders.plain);
  const question = page.getByRole("dialog").filter({ hasText: "Create a workspace here?" });
  await question.waitFor();
  await question.getByRole("button", { name: "Cancel" }).click();
  await question.waitFor({ state: "detached" });
  assert.deepEqual(readdirSync(folders.plain), [], "nothing was written to the folder");

  await openThroughStartPage(folders.broken);
  const toast = page.locator(".toast[data-tone=error]").filter({ hasText: "Could not open workspace" });
  await toast.waitFor();
  assert.match(await toast.textContent(), /tavrel\.yaml/);
  await page.screenshot({ path: join(artifacts, "real-open-error.png") });
  assert.equal(await bridge.call("workspace.current"), null, "the core kept no workspace open");
});

test("open the workspace from the start page and see its tree", async () => {
  await openThroughStartPage(folders.demo);
  const tree = page.getByRole("tree", { name: "Collection" });
  await tree.waitFor();
  await page.getByRole("treeitem", { name: /Health/ }).waitFor();
  await page.getByRole("treeitem", { name: /Users/ }).click();
  await page.getByRole("treeitem", { name: /Get user/ }).waitFor();
  await page.getByRole("treeitem", { name: /Create user/ }).waitFor();
  const current = await bridge.call("workspace.current");
  assert.equal(current.meta.name, "Demo");
});

test("select a request, read it from its file, save a change back to it", async () => {
  await page.getByRole("treeitem", { name: /Get user/ }).click();
  const url = page.getByRole("textbox", { name: "URL" });
  await url.waitFor();
  assert.equal(await url.inputValue(), "{{base}}/users/1");
  await page.screenshot({ path: join(artifacts, "real-main-road.png") });

  await url.fill("{{base}}/users/2");
  await page.keyboard.press("Control+s");
  const tree = await bridge.call("workspace.tree");
  const users = tree.find((n) => n.name === "Users");
  const item = users.children.find((n) => n.name === "Get user");
  let saved;
  for (let i = 0; i < 100; i++) {
    saved = await bridge.call("request.read", { path: item.path });
    if (saved.url === "{{base}}/users/2") break;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.equal(saved.url, "{{base}}/users/2");
  assert.deepEqual(saved.headers, [{ key: "Accept", value: "application/json" }]);
  const file = readFileSync(join(folders.demo, "requests", ...item.path.split("/")), "utf8");
  assert.match(file, /users\/2/);
});

test("send a request to a local server and see status, headers and body", async () => {
  await page.getByRole("treeitem", { name: /Local user/ }).click();
  const url = page.getByRole("textbox", { name: "URL" });
  await url.waitFor();
  // The URL box of the tab open before may still be showing while the new tab takes its place.
  const expected = `${upstream.origin}/users/1`;
  for (let i = 0; i < 200 && (await url.inputValue()) !== expected; i++) await new Promise((ok) => setTimeout(ok, 50));
  assert.equal(await url.inputValue(), expected);
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await answered();
  assert.equal(await page.getByTestId("status").textContent(), "200 OK");
  assert.match(await page.getByTestId("response-body").textContent(), /"name": "Ada Lovelace"/);
  assert.deepEqual(seen.at(-1), { method: "GET", url: "/users/1", accept: "application/json" });

  await page
    .getByRole("tab", { name: /Headers/ })
    .last()
    .click();
  const headers = await page.getByTestId("response-headers").textContent();
  assert.match(headers, /x-request-id\s*abc-123/i);
  await page.getByRole("tab", { name: "Body" }).last().click();
  await page.screenshot({ path: join(artifacts, "real-send.png") });
});

test("a GraphQL query typed in the body editor is saved to the request and sent", async () => {
  const query = "query Me { me { id name } }";
  await page.getByRole("treeitem", { name: /Who am I/ }).click();
  const editor = page.locator('.cm-content[aria-label="Request body"]');
  await editor.click();
  await page.keyboard.insertText(query);
  await page.keyboard.press("Control+s");
  const path = (await bridge.call("workspace.tree")).find((n) => n.name === "Who am I").path;
  let saved;
  for (let i = 0; i < 100; i++) {
    saved = await bridge.call("request.read", { path });
    if (saved.body?.graphql?.query) break;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.deepEqual(saved.body, { type: "graphql", graphql: { query } });

  const before = bodies.length;
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await answered();
  assert.equal(seen.at(-1).url, "/graphql");
  // The editor may ask the same server for its schema meanwhile: the send is one of the bodies.
  const sent = bodies.slice(before).map((b) => JSON.parse(b).query);
  assert.ok(sent.includes(query), `the query was not sent: ${JSON.stringify(sent)}`);
});

test("events of the core reach the page through the bridge socket", async () => {
  // bridge.emit hands the event to the core's own sink: batcher, socket, page.
  await page.evaluate(() =>
    fetch("/bridge/rpc", {
      method: "POST",
      headers: { "content-type": "application/json", "x-tavrel-bridge": "1" },
      body: JSON.stringify({
        method: "bridge.emit",
        params: { event: { type: "settingsChanged", settings: { appearance: { zoom: 100, codeFontSize: 40 } } } },
      }),
    }),
  );
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue("--code-size").trim() === "32px");
});

test("the theme of the saved settings applies to the page", async () => {
  const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  assert.equal(await dark(), false);
  const settings = await bridge.call("settings.get");
  await bridge.call("settings.save", { settings: { ...settings, theme: "dark" } });
  await page.reload();
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  assert.equal((await bridge.call("settings.get")).theme, "dark");
});

test("the page ran without script errors or policy violations", () => {
  assert.deepEqual(problems, []);
});
