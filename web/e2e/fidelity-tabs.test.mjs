// Item tabs against the real application core (tavrel-test-bridge) when their files change
// outside the program: a load test or scenario whose file was deleted keeps its tab, marked,
// and saving it writes the file again instead of failing on the deleted id; a scenario edited
// on disk is read again into its tab; the tabs bar gives each a mark of its own.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let suite, page, ws;

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const openTab = (name) => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { name: new RegExp(name) });
const yamlIn = (folder) => (existsSync(join(ws, folder)) ? readdirSync(join(ws, folder)).filter((f) => f.endsWith(".yaml")) : []);
const toasts = async () => (await page.locator(".toast").allTextContents()).join(" | ");

before(async () => {
  suite = await openWorkspacePage("Tabs", async (b) => {
    const path = await b.call("request.create", { parent: "", request: { name: "Ping", method: "GET", url: "http://127.0.0.1:9/ping" } });
    await b.call("load.create", {
      test: { name: "Spike", model: "arrivalRate", targets: [{ request: path }], stages: [{ durationSecs: 5, target: 2 }] },
    });
    await b.call("scenario.create", { scenario: { name: "Buy", seq: 0, steps: [] }, folder: "" });
  });
  ({ page, ws } = suite);
});

after(async () => {
  await suite?.close();
});

test("a load test deleted outside the program keeps its tab, and saving writes it again", async () => {
  await rail("Load tests").click();
  await page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /Spike/ }).click();
  await page.locator(".load-tab").waitFor();
  assert.equal(await openTab("Spike").locator(".method-badge").textContent(), "RPS");
  const [file] = yamlIn("loadtests");
  assert.ok(file, "the load test's file");
  rmSync(join(ws, "loadtests", file));
  await page.locator(".load-tab").getByText("This load test's file was deleted or could not be reloaded. Save to write it again.").waitFor();

  await openTab("Spike").click();
  await page.keyboard.press("Control+s");
  await until(() => yamlIn("loadtests").length === 1, "the load test written again");
  await page.locator(".load-tab").getByText("This load test's file was deleted").waitFor({ state: "detached" });
  assert.doesNotMatch(await toasts(), /Could not save/);
  assert.match(readFileSync(join(ws, "loadtests", yamlIn("loadtests")[0]), "utf8"), /Spike/);
});

test("a scenario edited outside is read again into its tab; deleted, it is saved back", async () => {
  await rail("Scenarios").click();
  await page.getByRole("tree", { name: "Scenarios" }).getByRole("treeitem", { name: /^Buy/ }).click();
  await page.locator(".scenario-tab").waitFor();
  assert.equal(await openTab("Buy").locator(".tab-icon").getAttribute("data-kind"), "scenario");
  const [file] = yamlIn("scenarios");
  const path = join(ws, "scenarios", file);
  const text = readFileSync(path, "utf8");
  assert.match(text, /Buy/);
  writeFileSync(path, text.replace(/^name: .*$/m, "name: Buy twice"));
  // The tab has no unsaved changes, so it takes what was written as its draft too.
  await until(async () => (await openTab("Buy").locator(".tab-label").textContent()) === "Buy twice", "the new name read again");

  rmSync(path);
  await page.locator(".scenario-tab").getByText("This scenario's file was deleted or could not be reloaded. Save to write it again.").waitFor();
  await openTab("Buy").click();
  await page.keyboard.press("Control+s");
  await until(() => yamlIn("scenarios").length === 1, "the scenario written again");
  await page.locator(".scenario-tab").getByText("This scenario's file was deleted").waitFor({ state: "detached" });
  assert.doesNotMatch(await toasts(), /Could not save/);
  assert.match(readFileSync(join(ws, "scenarios", yamlIn("scenarios")[0]), "utf8"), /Buy twice/);
});

test("a request deleted outside the program keeps its path, and saving writes it again there", async () => {
  await rail("Collection").click();
  await page.getByRole("tree").getByRole("treeitem", { name: /Ping/ }).click();
  await page.locator(".request-tab").waitFor();
  const [file] = yamlIn("requests");
  assert.ok(file, "the request's file");
  rmSync(join(ws, "requests", file));
  await page.locator(".request-tab").getByText("This request changed on disk and could not be reloaded. Save it to keep your changes.").waitFor();
  assert.equal(await openTab("Ping").getAttribute("title"), file);
  await openTab("Ping").click();
  await page.keyboard.press("Control+s");
  await until(() => yamlIn("requests").includes(file), "the request written again at its path");
  await page.locator(".request-tab").getByText("This request changed on disk").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("dialog").count(), 0, "no Save as dialog");
  assert.doesNotMatch(await toasts(), /Could not save/);
});

test("the page logged no errors", () => {
  assert.deepEqual(suite.problems, []);
});
