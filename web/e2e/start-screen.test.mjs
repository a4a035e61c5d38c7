// The start screen against the real application core (tavrel-test-bridge): a new workspace made
// in the dialog, with a blank name falling back to the default, and a recent workspace taken off
// the list as the core now keeps it.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { axeCheck, until } from "./support.mjs";

let bridge, browser, page, base;
let problems = [];

before(async () => {
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-start-"));
  for (const name of ["kept", "dropped"]) {
    mkdirSync(join(base, name));
    await bridge.call("workspace.create", { path: join(base, name), name: `Ws ${name}` });
  }
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

const recentRow = (name) => page.locator(".recent-line").filter({ hasText: name });

test("the start screen offers the course, a new and an existing workspace, the catalog and the version", async () => {
  await page.getByText("Build, test, mock and load test APIs. Every protocol, one workbench.").waitFor();
  for (const name of ["Training Bootcamp", "New workspace", "Open workspace", "Browse API catalog"]) await page.getByRole("button", { name }).first().waitFor();
  const version = (await bridge.call("app.info")).version;
  await page.getByText(`Version ${version}`, { exact: true }).waitFor();
  await recentRow("Ws kept").waitFor();
  await axeCheck(page, ".start-page", "the start screen");
});

test("removing a recent workspace takes it off the core's list and the screen's", async () => {
  await recentRow("Ws dropped").getByRole("button", { name: "Remove from recent" }).click();
  await recentRow("Ws dropped").waitFor({ state: "detached" });
  const paths = (await bridge.call("workspace.recent")).map((r) => r.path);
  assert.equal(paths.includes(join(base, "dropped")), false);
  assert.equal(paths.includes(join(base, "kept")), true);
  await recentRow("Ws kept").waitFor();
});

test("the new-workspace dialog needs a folder and creates the default name when the name is blank", async () => {
  await page.getByRole("button", { name: "New workspace" }).click();
  const dialog = page.getByRole("dialog", { name: "New workspace" });
  const name = dialog.getByRole("textbox", { name: "Name" });
  const folder = dialog.getByRole("textbox", { name: "Folder" });
  const create = dialog.getByRole("button", { name: "Create workspace" });
  assert.equal(await name.inputValue(), "My Workspace");
  assert.equal(await name.evaluate((el) => el === document.activeElement), true, "the name is focused");
  assert.equal(await folder.getAttribute("placeholder"), "/path/to/folder");
  await folder.fill("   ");
  assert.equal(await create.isDisabled(), true, "a blank folder creates nothing");
  await axeCheck(page, '[role="dialog"]', "the new-workspace dialog");

  const made = join(base, "made");
  mkdirSync(made);
  await name.fill("   ");
  await folder.fill(`  ${made}  `);
  assert.equal(await create.isDisabled(), false);
  await folder.press("Enter");
  await dialog.waitFor({ state: "detached" });
  await page.getByRole("tree", { name: "Collection" }).waitFor();
  const current = await until(() => bridge.call("workspace.current"), "the new workspace open");
  assert.equal(current.path, made);
  assert.equal(current.meta.name, "My Workspace");
});

test("the page ran without script errors", () => {
  assert.deepEqual(problems, []);
});
