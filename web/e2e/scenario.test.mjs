// The scenario tab against the real application core (tavrel-test-bridge) with
// nginx as the peer: requests dragged in from the collection become steps, an
// output picked from the last response feeds the next step, "Ask for a value"
// is answered in the dialog, "Run to here" stops at its step, and a secret
// value of the last run stays masked until shown; axe finds nothing serious or
// critical; screenshots light and dark.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startNginx } from "./nginx.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until, openWorkspaceFolder } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
let bridge, browser, page, nginx, base, ws, scenarioId;
let problems = [];

const axeCheck = (what) => checkAxe(page, ".scenario-tab", what);
const shoot = (name) => shootBoth(page, `scenario-${name}`);
const status = () => page.getByTestId("scenario-status");
const finished = () => page.locator(".run-summary .badge").waitFor({ timeout: 30000 });
const scenarioFile = () => readFileSync(join(ws, "scenarios", `${scenarioId}.yaml`), "utf8");

before(async () => {
  bridge = await startRealBridge();
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-scenario-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name: "Flows" });
  await bridge.call("folder.create", { parent: "", name: "Shop" });
  const shop = (await bridge.call("workspace.tree")).find((n) => n.name === "Shop").path;
  const make = (request) => bridge.call("request.create", { parent: shop, request: { seq: 0, method: "GET", ...request } });
  await make({ name: "Catalogue", url: `${nginx.http}/data.json` });
  await make({ name: "Order", url: `${nginx.http}/echo-query?item={{itemName}}&code={{otp}}` });
  await make({ name: "Line", kind: "tcp", method: "", url: "tcp://127.0.0.1:9" });
  scenarioId = await bridge.call("scenario.create", { scenario: { name: "Buy", seq: 0, steps: [] }, folder: "" });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  await openWorkspaceFolder(page, ws);
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Scenarios", exact: true }).click();
  await page.getByRole("button", { name: "Buy" }).click();
  await page.locator(".scenario-tab").waitFor();
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await nginx?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

test("a folder dragged from the collection adds its HTTP requests as steps", async () => {
  await assert.match(await status().textContent(), /Add a step/);
  await page.getByRole("treeitem", { name: /Shop/ }).dragTo(page.getByTestId("drop-steps"));
  const steps = page.getByRole("list", { name: "Steps" }).locator(":scope > li");
  await until(async () => (await steps.count()) === 2, "two request steps");
  assert.match(await status().textContent(), /^\s*2 steps/);
  // The order step moves above the catalogue by dragging it onto the upper half of its row.
  const order = page.locator('li[data-path="steps/1"]');
  await order.locator(".drag-handle").dragTo(page.locator('li[data-path="steps/0"]'), { targetPosition: { x: 40, y: 4 } });
  await until(async () => (await page.locator('li[data-path="steps/0"] .step-title').textContent()) === "Order", "Order first");
  // And back: Order dropped on the lower half of the catalogue's row lands after it.
  const catalogue = page.locator('li[data-path="steps/1"]');
  const { height } = await catalogue.boundingBox();
  await page.locator('li[data-path="steps/0"] .drag-handle').dragTo(catalogue, { targetPosition: { x: 40, y: height - 3 } });
  await until(async () => (await page.locator('li[data-path="steps/0"] .step-title').textContent()) === "Catalogue", "Catalogue first again");
});

test("an output picked from the last response and an asked value reach the next request", async () => {
  // Run only the catalogue once, so its response can be picked from.
  await page.getByRole("button", { name: "Run only this step, with the values of the last run" }).first().click();
  await finished();
  await page.locator('li[data-path="steps/0"] .step-toggle').click();
  await page.getByRole("button", { name: "Pick from the response" }).click();
  await page.getByRole("textbox", { name: "Search the response" }).fill("items 0 name");
  await page.getByRole("button", { name: /\$\.items\[0\]\.name/ }).click();
  assert.equal(await page.getByRole("textbox", { name: "Output 1 of Catalogue: variable" }).inputValue(), "itemName");

  // An "Ask for a value" step between the two, secret.
  await page.getByRole("button", { name: "+ Step" }).first().click();
  await page.getByRole("menuitem", { name: "Ask for a value" }).click();
  await page.getByRole("textbox", { name: "Variable for the answer" }).fill("otp");
  await page.getByRole("textbox", { name: "Question" }).fill("The code sent to your phone");
  const askStep = page.locator('li[data-path="steps/2"]');
  await askStep.locator(".step-editor").getByText("Secret", { exact: true }).click();
  await until(async () => (await askStep.locator(".step-editor .switch").first().getAttribute("data-state")) === "checked", "the answer marked secret");
  await page.locator('li[data-path="steps/2"] .drag-handle').dragTo(page.locator('li[data-path="steps/1"]'), { targetPosition: { x: 40, y: 4 } });
  await until(async () => (await page.locator('li[data-path="steps/1"] .step-title').textContent()) === "Ask for otp", "the ask step in the middle");
  await axeCheck("the scenario tab with opened steps");
  await shoot("editing");

  await page.getByRole("button", { name: /^Save/ }).click();
  await until(() => /otp/.test(scenarioFile()), "the saved scenario");
  assert.match(scenarioFile(), /itemName/);

  await page.locator(".runner-head").getByRole("button").last().click();
  const answer = page.getByRole("textbox", { name: "Value for otp" });
  await answer.fill("424242");
  await answer.press("Enter");
  await finished();
  assert.match(await page.getByTestId("run-summary").textContent(), /PASS/);
  const order = await until(async () => {
    const rows = await page.locator(".run-row").allTextContents();
    return rows.find((r) => r.includes("Order"));
  }, "the order result");
  assert.ok(order);
  // The server echoes what the order step sent: the picked output and the answer.
  const row = page.locator(".run-row", { hasText: "Order" });
  await row.locator(".run-row-line").click();
  const opened = row.getByTestId("run-opened");
  await opened.getByRole("button", { name: "Response" }).click();
  // The answer is secret: the result shows its name, while the 22 bytes the server echoed
  // ("item=cheap&code=424242") show the value itself was sent.
  await opened.getByText("item=cheap&code={{otp}}").first().waitFor();
  assert.match(await opened.textContent(), /Content-Length22/);
  assert.doesNotMatch(await page.locator(".scenario-tab").textContent(), /424242/);
  await shoot("ran");
});

test("the values of the last run: a plain one shown, a secret one never on the page", async () => {
  await page.getByRole("button", { name: /^Variables/ }).click();
  const section = page.locator(".scenario-tab .runner-settings");
  await section.getByText("itemName").waitFor();
  await section.locator(".last-value", { hasText: "itemName" }).getByText("cheap").waitFor();
  // The asked value was secret.
  const otp = section.locator(".last-value", { hasText: "otp" });
  // The core never hands a secret's value to the page: even shown, it stays a mask.
  assert.equal(await otp.locator(".secret-value .faint").textContent(), "••••••");
  await otp.getByRole("button", { name: "Show value" }).click();
  await otp.getByRole("button", { name: "Hide value" }).waitFor();
  assert.doesNotMatch(await page.locator("body").textContent(), /424242/);
  await otp.getByRole("button", { name: "Hide value" }).click();
  await axeCheck("the values of the last run");
  await page.locator(".scenario-sections button", { hasText: "Steps" }).click();
});

test("run to here stops at its step", async () => {
  await page.getByRole("button", { name: "Run to here: from the start up to this step" }).first().click();
  await finished();
  // The previous run's rows stay until this run's replace them: wait for this run's list.
  const rowNames = async () => (await page.locator(".run-row .run-name").allTextContents()).map((t) => t.trim());
  await until(async () => {
    const names = await rowNames();
    return names.includes("Catalogue") && !names.includes("Order");
  }, "a run that stops before Order");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
