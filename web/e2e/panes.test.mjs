// The environments and history panes against the real application core
// (tavrel-test-bridge) with nginx as the peer: environments created,
// duplicated, made active and deleted from the pane; sends listed in the
// history, searched, reopened and cleared; axe finds nothing serious or
// critical; screenshots light and dark.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const here = new URL(".", import.meta.url).pathname;
let bridge, page, close, nginx;
let problems = [];

const axeCheck = (what) => checkAxe(page, ".sidebar", what);
const shoot = (name) => shootBoth(page, `panes-${name}`);
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const envList = () => page.getByRole("list", { name: "Environments and variables" });
const envNames = async () => (await bridge.call("env.list")).map((e) => e.environment.name).sort();

before(async () => {
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  ({ bridge, page, problems, close } = await openWorkspacePage("Panes", async (core) => {
    await core.call("env.create", { environment: { name: "Staging", variables: [{ key: "base", value: "https://staging.test" }] } });
    for (const [name, file] of [
      ["Data", "data.json"],
      ["Missing", "missing.json"],
    ])
      await core.call("request.create", { parent: "", request: { seq: 0, method: "GET", name, url: `${nginx.http}/${file}` } });
  }));
});

after(async () => {
  await close?.();
  await nginx?.close();
});

test("environments: created, duplicated, made active and back, filtered and deleted from the pane", async () => {
  await rail("Environments").click();
  await page.getByRole("button", { name: "New environment" }).first().click();
  await page.locator(".variables-tab").waitFor();
  await until(async () => (await envNames()).includes("New environment"), "the new environment");

  const staging = envList().locator("li", { has: page.getByRole("button", { name: "Staging", exact: true }) });
  await staging.getByRole("button", { name: "Environment actions" }).click();
  await page.getByRole("menuitem", { name: "Duplicate" }).click();
  await until(async () => (await envNames()).includes("Staging copy"), "the copy");
  assert.equal((await bridge.call("env.list")).find((e) => e.environment.name === "Staging copy").environment.variables[0].key, "base");

  await envList().getByRole("checkbox", { name: "Set Staging active" }).click();
  await envList().getByRole("checkbox", { name: "Staging is active. Use no environment" }).waitFor();
  const activeId = async () => (await bridge.call("workspace.current")).activeEnvironment;
  const stagingId = (await bridge.call("env.list")).find((e) => e.environment.name === "Staging").id;
  await until(async () => (await activeId()) === stagingId, "Staging active");
  await axeCheck("the environments pane");
  await shoot("environments");
  await envList().getByRole("checkbox", { name: "Staging is active. Use no environment" }).click();
  await until(async () => (await activeId()) === null, "no environment active");

  await page.getByRole("textbox", { name: "Filter environments" }).fill("zzz");
  await page.getByText("No environments match “zzz”.").waitFor();
  await page.getByRole("textbox", { name: "Filter environments" }).fill("copy");
  assert.equal(await envList().getByRole("button", { name: "Workspace variables" }).count(), 0);
  await envList().getByRole("button", { name: "Staging copy", exact: true }).focus();
  await page.keyboard.press("Delete");
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  await until(async () => !(await envNames()).includes("Staging copy"), "the copy deleted");
  await page.getByRole("textbox", { name: "Filter environments" }).fill("");
});

test("history: sends are listed, searched, reopened and cleared", async () => {
  for (const name of ["Data", "Missing"]) {
    await rail("Collection").click();
    await page
      .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
      .first()
      .click();
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await page.getByTestId("status").waitFor();
  }
  await rail("History").click();
  const rows = page.locator(".history-row");
  await until(async () => (await rows.count()) === 2, "two history entries");
  await page.getByRole("region", { name: "Today" }).waitFor();
  assert.match(await rows.nth(0).textContent(), /missing\.json.*404/);
  assert.match(await rows.nth(1).textContent(), /127\.0\.0\.1:\d+\/data\.json.*200/);
  assert.doesNotMatch(await rows.nth(1).textContent(), /http:\/\//);
  await axeCheck("the history pane");
  await shoot("history");

  await page.getByRole("textbox", { name: "Search history" }).fill("data.json");
  await until(async () => (await rows.count()) === 1, "one match");
  await page.getByRole("textbox", { name: "Search history" }).fill("nothing-like-this");
  await page.getByText("No matches").waitFor();
  await page.getByRole("textbox", { name: "Search history" }).fill("");
  await until(async () => (await rows.count()) === 2, "both again");

  const tabsBefore = await page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab").count();
  await rows.nth(1).click();
  await until(async () => (await page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab").count()) === tabsBefore + 1, "a new tab");
  assert.match(await page.getByRole("textbox", { name: "URL" }).inputValue(), /\/data\.json$/);

  await page.getByRole("button", { name: "Clear history" }).click();
  await page.getByRole("button", { name: "Clear", exact: true }).click();
  await page.getByText("No history yet").waitFor();
  assert.deepEqual(await bridge.call("history.list", { search: "", limit: 10, offset: 0 }), []);
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
