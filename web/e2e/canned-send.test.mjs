// The first road against the canned bridge (bridge-server.mjs), for answers a
// local server does not give on demand (fixed TLS timings, a refused
// connection's texts, a read-only file): send a request and read status,
// headers, body and timing; a failed send shows the error panel, a failed save
// the error notification. The road against the real core is main-road.test.mjs.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startBridge } from "./bridge-server.mjs";
import { openPage } from "./browser.mjs";

const here = new URL(".", import.meta.url).pathname;
const artifacts = join(here, "..", "test-artifacts");
mkdirSync(artifacts, { recursive: true });

let bridge;
let browser;
let page;
let problems = [];

before(async () => {
  bridge = await startBridge({ root: process.env.TAVREL_WEB_DIST ?? join(here, "..", "dist"), fixture: join(here, "fixtures", "demo.json") });
  ({ browser, page, problems } = await openPage(bridge.url));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
});

test("the bridge refuses calls without the run's token or from another origin", async () => {
  const direct = await fetch(`${bridge.origin}/bridge/rpc`, { method: "POST", body: '{"method":"app.info"}', headers: { "x-tavrel-bridge": "1" } });
  assert.equal(direct.status, 403);
  const status = await new Promise((ok, fail) => {
    const req = request(`${bridge.origin}/`, { headers: { host: "evil.test" } }, (res) => ok(res.statusCode));
    req.on("error", fail);
    req.end();
  });
  assert.equal(status, 421);
});

test("open a workspace from the start page", async () => {
  await page.getByRole("button", { name: "Open workspace" }).click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill("/fixtures/demo");
  await input.press("Enter");
  await page.getByRole("tree", { name: "Collection" }).waitFor();
  await page.getByRole("treeitem", { name: /Users/ }).click();
  await page.getByRole("treeitem", { name: /Get user/ }).waitFor();
});

test("send a request and see status, headers, body and timing", async () => {
  await page.getByRole("treeitem", { name: /Get user/ }).click();
  const url = page.getByRole("textbox", { name: "URL" });
  await url.waitFor();
  assert.equal(await url.inputValue(), "{{base}}/users/1");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  assert.equal(await page.getByTestId("status").textContent(), "200 OK");
  assert.equal(await page.getByTestId("total-time").textContent(), "34 ms");
  const body = await page.getByTestId("response-body").textContent();
  assert.match(body, /"name": "Ada Lovelace"/);
  const send = bridge.state.calls.find((c) => c.method === "http.send");
  assert.equal(send.params.path, "users/get-user.yaml");
  assert.equal(send.params.standalone, false);
  assert.equal(send.params.request.url, "{{base}}/users/1");

  await page
    .getByRole("tab", { name: /Headers/ })
    .last()
    .click();
  const headers = await page.getByTestId("response-headers").textContent();
  assert.match(headers, /x-request-id/);
  assert.match(headers, /abc-123/);

  await page.getByRole("tab", { name: "Timing" }).click();
  const timing = await page.getByTestId("timing").textContent();
  for (const phase of ["DNS lookup", "TCP connect", "TLS handshake", "Waiting (TTFB)", "Download", "Total"]) assert.ok(timing.includes(phase), phase);
  await page.getByRole("tab", { name: "Body" }).last().click();
  await page.screenshot({ path: join(artifacts, "canned-send.png") });
});

test("a failed send shows the error panel; a failed save shows the error notification", async () => {
  await page.getByRole("treeitem", { name: /Broken host/ }).click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  const panel = page.getByRole("alert").filter({ hasText: "Could not connect" });
  await panel.waitFor();
  assert.match(await panel.textContent(), /connection refused/);
  assert.match(await panel.textContent(), /after \d+ ms/);

  await page.getByRole("treeitem", { name: /Create user/ }).click();
  const url = page.getByRole("textbox", { name: "URL" });
  await url.fill("{{base}}/users?dry=1");
  await page.keyboard.press("Control+s");
  const toast = page.locator(".toast[data-tone=error]");
  await toast.waitFor();
  assert.match(await toast.textContent(), /Could not save/);
  assert.match(await toast.textContent(), /The file is read-only/);
  await page.screenshot({ path: join(artifacts, "error-toast.png") });
});

test("events reach the page through the bridge socket", async () => {
  bridge.emit({ type: "batch", events: [{ type: "settingsChanged", settings: { appearance: { zoom: 100, codeFontSize: 40 } } }] });
  await page.waitForFunction(() => getComputedStyle(document.documentElement).getPropertyValue("--code-size").trim() === "32px");
});

test("the page ran without script errors or policy violations", () => {
  assert.deepEqual(problems, []);
});
