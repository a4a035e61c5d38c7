// The load-test editor on the canned bridge (bridge-server.mjs), which keeps
// load tests in memory: the core does not answer the "load.*" methods yet
// (runner.test.mjs checks that the screens show their error plainly). A test
// made from a collection folder opens in its tab; its shape, requests,
// thresholds and captures are edited, a problem blocks Start, and the saved
// record holds what was edited; axe finds nothing serious or critical;
// screenshots light and dark.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startBridge } from "./bridge-server.mjs";
import { openPage } from "./browser.mjs";
import { axeCheck as checkAxe, openWorkspaceFolder, shoot as shootBoth, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
let bridge, browser, page;
let problems = [];

const axeCheck = (what) => checkAxe(page, ".load-tab", what);
const shoot = (name) => shootBoth(page, `load-editor-${name}`);
const status = () => page.getByTestId("load-status");

before(async () => {
  bridge = await startBridge({ root: process.env.TAVREL_WEB_DIST ?? join(here, "..", "dist"), fixture: join(here, "fixtures", "demo.json") });
  ({ browser, page, problems } = await openPage(bridge.url));
  await openWorkspaceFolder(page, "/fixtures/demo");
});

after(async () => {
  await browser?.close();
  await bridge?.close();
});

test("a folder's load test opens in its tab with the folder's HTTP requests", async () => {
  await page.getByRole("treeitem", { name: /Users/ }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Load test this folder…" }).click();
  await page.locator(".load-tab").waitFor();
  assert.equal(await page.locator(".load-tab .runner-name").textContent(), "Users load test");
  assert.match(await status().textContent(), /^2 requests · 1m · up to 10 users$/);
  await page.getByRole("checkbox", { name: "Send Create user" }).uncheck();
  await page.getByText("1 of 2 included").waitFor();
  await axeCheck("the load-test editor");
  await shoot("ready");
});

test("a problem blocks Start and says why; fixing it unblocks", async () => {
  await page.getByRole("textbox", { name: "Peak load" }).fill("6000");
  assert.equal(await status().textContent(), "Up to 5,000 users");
  assert.equal(await page.getByRole("button", { name: "Start" }).isDisabled(), true);
  await page.getByText("Up to 5,000 users per test: lower the stage targets.").waitFor();
  await page.getByRole("textbox", { name: "Peak load" }).fill("50");
  await until(async () => !(await page.getByRole("button", { name: "Start" }).isDisabled()), "Start enabled");
  // A threshold on the request switched off blocks again.
  await page.getByRole("button", { name: "Add threshold" }).click();
  await page.getByRole("combobox", { name: "Threshold applies to" }).last().selectOption({ label: "Create user (not sent)" });
  assert.equal(await status().textContent(), "A threshold checks a request this test doesn't send");
  await page.getByRole("checkbox", { name: "Send Create user" }).check();
  await until(async () => /2 requests/.test(await status().textContent()), "both requests sent");
});

test("captures and stages are edited and saved as written", async () => {
  await page.getByRole("button", { name: "Captures of Get user" }).click();
  await page.getByRole("button", { name: "Add capture" }).click();
  await page.getByRole("textbox", { name: "Variable 1 of Get user" }).fill("userId");
  await page.getByRole("textbox", { name: "JSON path of capture 1 of Get user" }).fill("$.id");
  await page.getByRole("button", { name: "Ramp up, hold, ramp down" }).click();
  await axeCheck("the editor with captures and thresholds");
  await shoot("edited");
  await page.getByRole("button", { name: /^Save unsaved changes/ }).click();
  const saved = await until(() => bridge.state.calls.find((c) => c.method === "load.save"), "load.save");
  assert.deepEqual(saved.params.test.targets, [
    { request: "users/get-user.yaml", captures: [{ variable: "userId", path: "$.id" }] },
    { request: "users/create-user.yaml" },
  ]);
  assert.deepEqual(saved.params.test.stages, [
    { durationSecs: 10, target: 50 },
    { durationSecs: 40, target: 50 },
    { durationSecs: 10, target: 0 },
  ]);
  assert.deepEqual(saved.params.test.thresholds, [
    { metric: "p95", op: "<", value: 500 },
    { metric: "errorRate", op: "<", value: 1 },
    { metric: "p99", op: "<", value: 500, target: "users/create-user.yaml" },
  ]);
});

test("Start shows a failed start plainly", async () => {
  await page.getByRole("button", { name: "Start" }).click();
  await page.locator(".toasts").getByText("Unknown method load.start").waitFor();
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
