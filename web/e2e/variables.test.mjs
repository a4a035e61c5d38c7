// The variables tab against the real application core (tavrel-test-bridge):
// an environment edited and saved (its file holds no secret value), the
// workspace variables, and the globals; axe finds nothing serious or critical;
// screenshots light and dark.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until, openWorkspaceFolder } from "./support.mjs";

let bridge, browser, page, base, ws;
let problems = [];

const axeCheck = (what) => checkAxe(page, ".variables-tab", what);
const shoot = (name) => shootBoth(page, `variables-${name}`);
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
// The value field of the row whose key reads `key` (value fields are all named "Value").
async function valueOf(key) {
  const rows = page.locator(".variables-tab .kv-row");
  const count = await rows.count();
  for (let i = 0; i < count; i++) {
    const field = rows.nth(i).locator(".kv-key input");
    if ((await field.count()) && (await field.inputValue()) === key) return rows.nth(i).locator(".kv-value input");
  }
  throw new Error(`no row for ${key}`);
}
// The environment files as saved: a save writes a hidden temporary file first and renames it over
// the file, so a listing taken meanwhile can name a temporary file that is gone a moment later.
const envFiles = () =>
  readdirSync(join(ws, "environments"))
    .filter((f) => !f.startsWith("."))
    .map((f) => readFileSync(join(ws, "environments", f), "utf8"))
    .join("\n");

before(async () => {
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-variables-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name: "Vars" });
  await bridge.call("env.create", { environment: { name: "Staging", variables: [{ key: "base", value: "https://staging.test" }] } });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

test("an environment's variables are edited, a secret kept off its file, and saved", async () => {
  await rail("Environments").click();
  await page.getByRole("list", { name: "Environments and variables" }).getByRole("button", { name: "Staging", exact: true }).click();
  await page.locator(".variables-tab").waitFor();
  assert.match(await page.getByTestId("variables-status").textContent(), /Not active · 1 variable$/);
  // A new row: the table always offers an empty one at the end.
  const keys = page.locator(".variables-tab .kv-key input");
  await keys.last().fill("token");
  await (await valueOf("token")).fill("t0ps3cret");
  await page.getByRole("button", { name: "Plain value (click to make secret)" }).nth(1).click();
  assert.equal(await (await valueOf("token")).getAttribute("type"), "password");
  assert.equal(await (await valueOf("token")).getAttribute("aria-label"), "Value");
  await axeCheck("an environment's variables");
  await shoot("environment");
  await page.getByRole("button", { name: /^Save unsaved changes/ }).click();
  await until(() => /token/.test(envFiles()), "the saved environment");
  assert.doesNotMatch(envFiles(), /t0ps3cret/, "a secret value stays on this computer");
  assert.match(await page.getByTestId("variables-status").textContent(), /2 variables$/);
  const vars = await bridge.call("env.list");
  assert.equal(vars[0].environment.variables.find((v) => v.key === "token").secret, true);
});

test("the header sets the environment active, duplicates it and deletes the copy", async () => {
  const list = page.getByRole("list", { name: "Environments and variables" });
  await list.getByRole("button", { name: "Staging", exact: true }).click();
  const tab = page.locator(".variables-tab");
  await tab.getByRole("button", { name: "Set active" }).hover();
  await page.getByRole("tooltip").filter({ hasText: "Use this environment's values in requests" }).first().waitFor();
  await tab.getByRole("button", { name: "Set active" }).click();
  await tab.getByRole("button", { name: "Active", exact: true }).waitFor();
  assert.match(await page.getByTestId("variables-status").textContent(), /^● Active · /);
  assert.equal((await bridge.call("workspace.current")).activeEnvironment, (await bridge.call("env.list")).find((e) => e.environment.name === "Staging").id);
  await axeCheck("the header of the active environment");
  await tab.getByRole("button", { name: "Active", exact: true }).click();
  await tab.getByRole("button", { name: "Set active" }).waitFor();
  assert.equal((await bridge.call("workspace.current")).activeEnvironment ?? null, null);

  await tab.getByRole("button", { name: "Duplicate" }).click();
  await until(async () => (await bridge.call("env.list")).some((e) => e.environment.name === "Staging copy"), "the copy");
  await page.getByRole("textbox", { name: "Environment name" }).and(page.locator('[value="Staging copy"]')).waitFor();
  await page.locator(".variables-tab").getByRole("button", { name: "Delete" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete environment?" });
  await dialog.getByText("“Staging copy” will be moved to the trash.").waitFor();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await until(async () => !(await bridge.call("env.list")).some((e) => e.environment.name === "Staging copy"), "the copy deleted");
  await list.getByRole("button", { name: "Staging copy", exact: true }).waitFor({ state: "detached" });
});

test("workspace variables save to the workspace; globals have nothing to save", async () => {
  await page.getByRole("list", { name: "Environments and variables" }).getByRole("button", { name: "Workspace variables" }).click();
  await page.locator(".variables-tab .kv-key input").last().fill("page");
  await (await valueOf("page")).fill("1");
  await page.getByRole("button", { name: /^Save unsaved changes/ }).click();
  await until(() => /page/.test(readFileSync(join(ws, "tavrel.yaml"), "utf8")), "the saved workspace variables");
  await page.getByRole("list", { name: "Environments and variables" }).getByRole("button", { name: "Globals" }).click();
  await page.getByText(/No global values yet/).waitFor();
  assert.equal(await page.locator(".variables-tab").getByRole("button", { name: /^Save/ }).count(), 0);
  await axeCheck("the globals");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
