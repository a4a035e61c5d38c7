// The scenario tab against the real application core (tavrel-test-bridge) with
// nginx as the peer: requests dragged in from the collection become steps, an
// output picked from the last response feeds the next step, "Ask for a value"
// is answered in the dialog, "Run to here" stops at its step, and a secret
// value of the last run stays masked until shown. The scenarios pane: folders
// made, renamed, dragged into and deleted, a scenario made from the collection,
// the filter, "Move to…", and runs started and stopped from a row. axe finds
// nothing serious or critical; screenshots light and dark.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
const finished = () => page.locator(".run-summary .badge").waitFor();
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
  await page.getByRole("tree", { name: "Scenarios" }).getByRole("treeitem", { name: /^Buy/ }).click();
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
  await page.getByRole("button", { name: "Step", exact: true }).first().click();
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

  await page.locator(".runner-head").getByRole("button", { name: "Run", exact: true }).click();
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
  await until(async () => /Content-Length22/.test(await opened.textContent()), "the response's headers");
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
  // The core never hands a secret's value to the page: its mask shows faint, titled Secret.
  assert.equal(await otp.getByTitle("Secret").textContent(), "••••••");
  assert.equal(await otp.getByRole("button", { name: "Show value" }).count(), 0);
  assert.doesNotMatch(await page.locator("body").textContent(), /424242/);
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

// ------------------------------------------------------------ the scenarios pane

const pane = () => page.getByRole("tree", { name: "Scenarios" });
const paneRow = (name) => pane().getByRole("treeitem", { name: new RegExp(`^${name}`) });
const prompt = async (title, value) => {
  const input = page.getByRole("dialog", { name: title }).getByRole("textbox");
  await input.fill(value);
  await input.press("Enter");
};
const listed = async () => {
  const ids = [];
  const walk = (nodes) => nodes.forEach((n) => (ids.push(`${n.folder ? "folder" : "scenario"} ${n.id}`), walk(n.children ?? [])));
  walk(await bridge.call("scenario.list"));
  return ids;
};
const paneCheck = (what) => checkAxe(page, ".sidebar", what);

test("pane: a folder is made, a scenario dragged into it, and the folder renamed with its open tab following", async () => {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Scenarios", exact: true }).click();
  assert.match(await paneRow("Buy").getAttribute("title"), /^Buy\n\d+ steps$/);
  await page.getByRole("button", { name: "New scenario", exact: true }).click();
  await page.getByRole("menuitem", { name: "New folder" }).click();
  await prompt("New folder", "Checks");
  await paneRow("Checks").waitFor();
  assert.ok((await listed()).includes("folder Checks"));

  // Dropped on the lower part of the folder's row: inside it.
  const { height } = await paneRow("Checks").boundingBox();
  await paneRow("Buy").dragTo(paneRow("Checks"), { targetPosition: { x: 30, y: height - 4 } });
  await until(async () => (await listed()).includes(`scenario Checks/${scenarioId}`), "Buy inside Checks");
  scenarioId = `Checks/${scenarioId}`;
  assert.ok(existsSync(join(ws, "scenarios", `${scenarioId}.yaml`)));
  // The folder it landed in is open, and the tab follows the scenario to its new file.
  await until(async () => (await paneRow("Buy").getAttribute("aria-level")) === "2", "Buy shown inside Checks");
  assert.equal(await paneRow("Checks").getAttribute("aria-expanded"), "true");
  assert.equal(await paneRow("Buy").getAttribute("aria-selected"), "true");
  assert.equal(
    await page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { selected: true }).getAttribute("title"),
    `Scenario · scenarios/${scenarioId}.yaml`,
  );

  await paneRow("Checks").focus();
  await page.keyboard.press("F2");
  await prompt("Rename folder", "Suite");
  await until(async () => (await listed()).includes(`scenario ${scenarioId.replace("Checks/", "Suite/")}`), "the folder renamed");
  scenarioId = scenarioId.replace("Checks/", "Suite/");
  await paneRow("Suite").waitFor();
  assert.equal(await paneRow("Suite").getAttribute("aria-expanded"), "true", "a renamed open folder stays open");
  assert.equal(await paneRow("Buy").getAttribute("aria-level"), "2");
  // The open tab names the scenario's new file.
  const tab = page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { selected: true });
  assert.equal(await tab.getAttribute("title"), `Scenario · scenarios/${scenarioId}.yaml`);
  await paneCheck("the scenarios pane with a folder");
  await shoot("pane");
});

test("pane: a scenario from the collection, the filter, and Move to…", async () => {
  await page.getByRole("button", { name: "New scenario", exact: true }).click();
  await page.getByRole("menuitem", { name: "Scenario from the collection…" }).click();
  const name = page.getByRole("dialog", { name: "New scenario" }).getByRole("textbox");
  assert.equal(await name.inputValue(), "Flows");
  await name.press("Enter");
  await paneRow("Flows").waitFor();
  assert.equal(await paneRow("Flows").getAttribute("title"), "Flows\n2 steps");
  assert.equal(await paneRow("Flows").getAttribute("aria-selected"), "true", "the new scenario's tab is open");

  const filter = page.getByRole("textbox", { name: "Filter scenarios" });
  await filter.fill("bu");
  await until(async () => (await pane().getByRole("treeitem").count()) === 2, "only Suite and Buy");
  await paneRow("Buy").waitFor();
  await filter.fill("nothing like it");
  await page.locator(".sidebar").getByText("No scenarios match “nothing like it”.").waitFor();
  await filter.fill("");

  // The row's actions button opens the same menu as a right-click.
  await paneRow("Flows").getByRole("button", { name: "Scenario actions" }).click();
  assert.deepEqual(await page.getByRole("menu").getByRole("menuitem").allTextContents(), ["Run", "Rename…", "Duplicate", "Move to…", "Delete"]);
  await page.getByRole("menuitem", { name: "Move to…" }).click();
  const dialog = page.getByRole("dialog", { name: "Move “Flows”" });
  await dialog.getByRole("combobox", { name: "Destination folder" }).selectOption({ label: "\u00a0\u00a0Suite" });
  await checkAxe(page, "[role=dialog]", "the move dialog");
  await dialog.getByRole("button", { name: "Move" }).click();
  await until(async () => (await listed()).includes("scenario Suite/Flows"), "Flows moved into Suite");
  await dialog.waitFor({ state: "detached" });
  await until(async () => (await paneRow("Flows").getAttribute("aria-level")) === "2", "Flows shown inside Suite");
});

test("pane: a run started from a row blocks the others and is answered; another runs to its end", async () => {
  await pane().getByRole("button", { name: "Run Buy" }).click();
  // Buy asks for a value: while it waits, its row offers Stop and no other scenario can start.
  const answer = page.getByRole("textbox", { name: "Value for otp" });
  await answer.waitFor();
  // (The question's dialog hides the rest of the page from the accessibility tree meanwhile.)
  const hidden = (name) => page.getByRole("tree", { name: "Scenarios", includeHidden: true }).getByRole("button", { name, includeHidden: true });
  await hidden("Stop Buy").waitFor();
  assert.equal(await hidden("Run Flows").isDisabled(), true);
  await answer.fill("777");
  await answer.press("Enter");
  await finished();
  await pane().getByRole("button", { name: "Run Buy" }).waitFor();
  assert.equal(await pane().getByRole("button", { name: "Run Flows" }).isDisabled(), false);

  await pane().getByRole("button", { name: "Run Flows" }).click();
  await until(async () => (await page.locator(".scenario-tab .scenario-name, .scenario-tab input").first().count()) > 0, "the Flows tab");
  await until(
    async () => !(await pane().getByRole("button", { name: "Stop Flows" }).count()) && (await page.locator(".run-summary .badge").count()) > 0,
    "the run of Flows finished",
  );
  await until(async () => /Catalogue/.test(await page.locator(".scenario-tab").textContent()), "the results of Flows");
});

test("pane: deleting the folder says how many scenarios go with it and leaves their tabs orphaned", async () => {
  await paneRow("Suite").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete folder?" });
  await confirm.getByText("“Suite” and the 2 scenarios in it will be moved to the trash.").waitFor();
  await paneCheck("the delete confirmation");
  await confirm.getByRole("button", { name: "Delete" }).click();
  await until(async () => (await listed()).length === 0, "the folder gone");
  await page.locator(".sidebar").getByText("No scenarios yet").waitFor();
  await page.locator(".scenario-tab").getByText("This scenario's file was deleted or could not be reloaded. Save to write it again.").waitFor();
  assert.equal(existsSync(join(ws, "scenarios", "Suite")), false);
  await paneCheck("the empty scenarios pane");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
