// Reply times in the live log, through the real application core (tavrel-test-bridge) against
// a WebSocket echo server (npm ws) on 127.0.0.1: a request that names no reply key pairs the
// echoed message with the sent one by its "id".
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumPath } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { openWorkspaceFolder } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peers = resolve(here, "../../engine/tests/peers");
const missing =
  !existsSync(join(peers, "node_modules", "ws", "package.json")) &&
  "the ws test peer is not installed (engine/tests/peers, installed by the npm ci of scripts/bootstrap)";

let bridge, browser, page, base, server;
const problems = [];

before(async () => {
  if (missing) return;
  const { WebSocketServer } = createRequire(join(peers, "package.json"))("ws");
  server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((ok) => server.once("listening", ok));
  server.on("connection", (socket) => socket.on("message", (data) => socket.send(String(data))));
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-live-replies-"));
  const folder = join(base, "ws");
  mkdirSync(folder);
  await bridge.call("workspace.create", { path: folder, name: "Replies" });
  await bridge.call("request.create", {
    parent: "",
    request: { seq: 0, method: "", name: "Echo", kind: "websocket", url: `ws://127.0.0.1:${server.address().port}/echo` },
  });
  await bridge.call("workspace.close");
  browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--no-sandbox", "--disable-gpu"] });
  page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.setDefaultTimeout(90_000);
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, folder);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  if (base) rmSync(base, { recursive: true, force: true });
});

test("without a reply key, the echo of a message with an id shows its reply time", { skip: missing }, async () => {
  await page
    .getByRole("treeitem", { name: /\bEcho\b/ })
    .first()
    .click();
  await page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first().click();
  await page.getByTestId("live-status").getByText("Connected", { exact: true }).waitFor();
  const composer = page.locator(".composer");
  await composer.getByRole("button", { name: "JSON" }).click();
  await composer.getByRole("textbox", { name: "Message" }).fill('{"id": 41, "op": "ping"}');
  await composer.getByRole("button", { name: "Send", exact: true }).click();
  const reply = page.getByTestId("log-row").locator(".reply-time");
  await reply.waitFor();
  assert.equal(await reply.count(), 1, "only the echo is a reply");
  assert.match(await reply.textContent(), /^(<1 ms|\d[\d.,]* (ms|s))$/);
  assert.deepEqual(problems, []);
});
