// The window as the user meets it, through the real application core (tavrel-test-bridge): a new
// request is named under its kind's new-request title, an unsaved request's tab shows the
// unsaved-changes dot, Control+Shift+Enter in the body editor sends like Control+Enter does, and
// an MQTT subscription edited while connected moves to its new topic on Enter, against
// mosquitto on 127.0.0.1.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, mosquittoProgram, startMosquitto, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const noMosquitto = !mosquittoProgram && "mosquitto is not installed (see scripts/bootstrap)";

let suite, page, ws, http, broker;
const hits = [];
let mqttPort = 0;

const openTabs = () => page.getByRole("tablist", { name: "Open tabs" });
const openRequest = async (name) => {
  await page
    .getByRole("tree", { name: "Collection" })
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .click();
  await openTabs()
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
};
const logNote = (text) => page.getByTestId("log-row").filter({ hasText: text });

before(async () => {
  http = createHttpServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      hits.push({ method: req.method, url: req.url, body });
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("pong");
    });
  });
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  if (mosquittoProgram) mqttPort = await freePort();
  suite = await openWorkspacePage("Reading", async (b, _ws, base) => {
    const make = (request) => b.call("request.create", { parent: "", request: { seq: 0, method: "GET", ...request } });
    await make({ name: "Echo", method: "POST", url: `http://127.0.0.1:${http.address().port}/echo`, body: { type: "text", text: "ping" } });
    if (mosquittoProgram) {
      broker = await startMosquitto(base, mqttPort);
      await make({
        name: "Broker",
        kind: "mqtt",
        method: "",
        url: `mqtt://127.0.0.1:${mqttPort}`,
        body: { type: "text", text: "" },
        mqtt: { keepAliveSecs: 30, qos: 0, topic: "tavrel/reading/state", subscriptions: [{ topic: "tavrel/reading/a/#", qos: 0 }] },
      });
    }
  });
  ({ page, ws } = suite);
});

after(async () => {
  await suite?.close();
  broker?.kill();
  await new Promise((ok) => (http ? http.close(ok) : ok()));
});

test("a request made from the collection menu is named under its kind's new-request title", async () => {
  await page.locator(".sidebar").getByRole("button", { name: "New", exact: true }).click();
  await page.getByRole("menuitem", { name: "New HTTP request" }).click();
  const dialog = page.getByRole("dialog", { name: "New request" });
  const name = dialog.getByRole("textbox");
  assert.equal(await name.inputValue(), "New request");
  await name.fill("Made here");
  await dialog.getByRole("button", { name: "Create" }).click();
  await openTabs()
    .getByRole("tab", { selected: true, name: /Made here/ })
    .waitFor();
  await until(() => readdirSync(join(ws, "requests")).some((f) => /made/i.test(f)), "the request's file");
});

test("an unsaved request's tab shows the unsaved-changes dot in place of its close cross", async () => {
  await page.getByRole("button", { name: "New tab" }).click();
  await page.getByRole("menuitem", { name: "HTTP request" }).click();
  await openTabs()
    .getByRole("tab", { selected: true, name: /New request/ })
    .waitFor();
  const close = page.locator(".tab-closes .tab-close.active");
  assert.match(await close.getAttribute("class"), /\bdirty\b/);
  // A saved request without edits has the plain close cross.
  await openRequest("Echo");
  assert.doesNotMatch(await page.locator(".tab-closes .tab-close.active").getAttribute("class"), /\bdirty\b/);
});

test("Control+Shift+Enter in the body editor sends the request", async () => {
  await openRequest("Echo");
  await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Body/ }).click();
  const editor = page.locator('.cm-content[aria-label="Request body"]');
  await editor.click();
  const before = hits.length;
  await page.keyboard.press("Control+Shift+Enter");
  await until(() => hits.length > before, "the request at the server");
  assert.deepEqual(hits.at(-1), { method: "POST", url: "/echo", body: "ping" });
  assert.equal(await editor.textContent(), "ping", "no line break was typed");
});

test("an MQTT subscription edited while connected moves to its new topic on Enter", { skip: noMosquitto }, async () => {
  await openRequest("Broker");
  await page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first().click();
  await page.getByTestId("live-status").getByText("Connected", { exact: true }).waitFor();
  await logNote("Subscribed to tavrel/reading/a/# (QoS 0)").waitFor();
  await page.getByRole("tab", { name: "Subscriptions" }).click();
  const field = page.getByRole("table", { name: "Subscriptions" }).getByRole("textbox", { name: "Topic filter" }).first();
  await field.click();
  await field.fill("tavrel/reading/b/#");
  await field.press("Enter");
  await logNote("Unsubscribed from tavrel/reading/a/#").waitFor();
  await logNote("Subscribed to tavrel/reading/b/# (QoS 0)").waitFor();
  // Leaving the field afterwards changes nothing more: the move happened once. Anything it sent
  // would be noted before the connection's end.
  await page.getByRole("tab", { name: "Subscriptions" }).click();
  await page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first().click();
  await page.getByTestId("live-status").getByText("Disconnected", { exact: true }).waitFor();
  assert.equal(await logNote("Subscribed to tavrel/reading/b/#").count(), 1);
  assert.equal(await logNote("Unsubscribed from tavrel/reading/a/#").count(), 1);
});
