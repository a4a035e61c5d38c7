// The workbench against the real application core (tavrel-test-bridge):
// switched-off query parameters survive a save, controls whose screens this
// version lacks never leave the shortcuts dead, requests move by dialog and by
// dragging with their open tabs following, a deleted request's tab closes, the
// title bar closes and reopens the workspace, and a relative workspace folder
// is refused.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifacts, openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { clickRowButton, findNode, until } from "./support.mjs";

let bridge, browser, page, base, demo, upstream;
let problems = [];
let hits = 0;

async function startUpstream() {
  const server = createServer((_req, res) => {
    hits += 1;
    res.writeHead(200, { "content-type": "text/plain" }).end("pong");
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

const nodePath = async (name) => findNode(await bridge.call("workspace.tree"), name)?.path ?? null;

const treeItem = (name) => page.getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) }).first();

async function sendAndSeeHit(after) {
  const before = hits;
  await page.keyboard.press("Control+Enter");
  await until(() => hits === before + 1, `Control+Enter to send after ${after}`);
  // The answer is in once Send is offered again (a send in flight ignores the key).
  await page.getByRole("button", { name: "Send", exact: true }).waitFor();
}

// Opens a row's "Item actions" menu.
async function itemMenu(name) {
  await clickRowButton(treeItem(name), "Item actions");
  return page.getByRole("menu");
}

before(async () => {
  bridge = await startRealBridge();
  upstream = await startUpstream();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-bench-"));
  demo = join(base, "demo");
  mkdirSync(demo);
  await bridge.call("workspace.create", { path: demo, name: "Demo" });
  const users = await bridge.call("folder.create", { parent: "", name: "Users" });
  await bridge.call("folder.create", { parent: "", name: "Admin" });
  await bridge.call("request.create", { parent: users, request: { name: "Search", method: "GET", url: `${upstream.origin}/search?a=1&b=2` } });
  await bridge.call("request.create", { parent: "", request: { name: "Ping", method: "GET", url: `${upstream.origin}/ping` } });
  await bridge.call("request.create", { parent: "", request: { name: "Old", method: "GET", url: `${upstream.origin}/old` } });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  upstream?.server.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

async function typeFolder(path) {
  await page.getByRole("button", { name: "Open workspace" }).click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill(path);
  await input.press("Enter");
}

test("a relative workspace folder is refused with a clear message; a full path opens", async () => {
  await typeFolder("demo");
  const toast = page.locator(".toast[data-tone=error]").filter({ hasText: "Could not open workspace" });
  const message = await toast.textContent({ timeout: 30000 }).catch(() => "");
  const refused = (await bridge.call("workspace.current")) === null;
  if (message) await toast.getByRole("button", { name: "Dismiss" }).click();
  // A front end that passed the relative folder on would now offer to make a workspace there.
  const offer = page.getByRole("dialog").filter({ hasText: "Create a workspace here?" });
  if (await offer.isVisible()) await offer.getByRole("button", { name: "Cancel" }).click();

  // The workspace opens either way, so that the tests after this one stand alone.
  if (!refused) await bridge.call("workspace.close");
  await typeFolder(demo);
  await page.getByRole("tree", { name: "Collection" }).waitFor();
  assert.match(message, /“demo” is not a full folder path/);
  assert.ok(refused, "the core was never asked to open a relative folder");
  await page.getByRole("button", { name: "Workspace Demo" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Minimize" }).count(), 0, "no window buttons in a browser");
});

test("a switched-off query parameter is saved and still switched off when the request is opened again", async () => {
  await treeItem("Users").click();
  await treeItem("Search").click();
  const url = page.getByRole("textbox", { name: "URL" });
  await url.waitFor();
  const rowOf = async (key) => {
    for (const row of await page.getByRole("row").all())
      // A row may go as the table takes in the request; one without a text field is not a parameter's.
      if (
        (await row
          .locator("input[type=text], input:not([type])")
          .first()
          .inputValue({ timeout: 1000 })
          .catch(() => null)) === key
      )
        return row;
    return null;
  };
  await (await until(() => rowOf("b"), "the row of b")).getByRole("checkbox", { name: "Use b" }).click();
  assert.equal(await url.inputValue(), `${upstream.origin}/search?a=1`);
  await page.keyboard.press("Control+s");
  const path = await nodePath("Search");
  const saved = await until(async () => {
    const r = await bridge.call("request.read", { path });
    return r.disabledParams ? r : null;
  }, "the switched-off parameter in the saved request");
  assert.equal(saved.url, `${upstream.origin}/search?a=1`);
  assert.deepEqual(saved.disabledParams, [{ key: "b", value: "2", enabled: false }]);
  assert.match(readFileSync(join(demo, "requests", ...path.split("/")), "utf8"), /disabledParams/);

  await page.keyboard.press("Control+w");
  await url.waitFor({ state: "detached" });
  await treeItem("Search").click();
  await url.waitFor();
  const b = await until(() => rowOf("b"), "the row of b");
  assert.equal(await b.getByRole("checkbox", { name: "Use b" }).isChecked(), false);
  assert.equal(await b.getByRole("checkbox", { name: "Use b" }).getAttribute("title"), "Enable");
  assert.equal(await (await rowOf("a")).getByRole("checkbox", { name: "Use a" }).isChecked(), true);
});

test("shortcuts and the dialogs of menu entries never leave the shortcuts dead", async () => {
  await treeItem("Ping").click();
  await page.getByRole("textbox", { name: "URL" }).waitFor();
  await sendAndSeeHit("opening the request");

  for (const key of ["Control+k", "Control+p"]) {
    await page.keyboard.press(key);
    const palette = page.getByRole("dialog", { name: "Go to" });
    await palette.waitFor();
    await page.keyboard.press("Escape");
    await palette.waitFor({ state: "detached" });
    await sendAndSeeHit(key);
  }
  // Ctrl+, opens the settings, which hold the shortcuts until closed.
  await page.keyboard.press("Control+,");
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });
  await sendAndSeeHit("Control+,");

  // Menu entries open their dialogs; closing one leaves the shortcuts working.
  const dialogEntry = async (open, label, dialogName) => {
    const menu = await open();
    await menu.getByRole("menuitem", { name: label }).click();
    const dialog = page.getByRole("dialog", { name: dialogName });
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await sendAndSeeHit(label);
  };
  await dialogEntry(
    async () => {
      await page.getByRole("button", { name: "More actions" }).click();
      return page.getByRole("menu");
    },
    "Copy as cURL or code…",
    "Copy as cURL or code",
  );
  await dialogEntry(() => itemMenu("Users"), "Folder settings…", "Folder: Users");
  await dialogEntry(
    async () => {
      await page.getByRole("button", { name: "New", exact: true }).click();
      return page.getByRole("menu");
    },
    "Import…",
    "Import",
  );

  // Go to opens a request.
  await page.keyboard.press("Control+k");
  await page.getByRole("textbox", { name: "Go to" }).fill("old");
  await page.keyboard.press("Enter");
  await page.getByRole("tab", { name: /Old/ }).waitFor();
  await page.screenshot({ path: join(artifacts, "workbench-goto.png") });
});

test("Move to… and dragging onto a folder move the request; its open tab follows and saves at the new path", async () => {
  await page.getByRole("tab", { name: /Ping/ }).click();
  const oldPath = await nodePath("Ping");
  const menu = await itemMenu("Ping");
  await menu.getByRole("menuitem", { name: "Move to…" }).click();
  const dialog = page.getByRole("dialog", { name: "Move “Ping”" });
  await dialog.getByRole("combobox", { name: "Destination folder" }).selectOption({ label: "Users" });
  await dialog.getByRole("button", { name: "Move" }).click();
  await dialog.waitFor({ state: "detached" });
  const inUsers = await until(async () => ((await nodePath("Ping")) ?? "").startsWith("Users/") && (await nodePath("Ping")), "Ping in Users");
  assert.equal(await page.getByRole("tab", { name: /Ping/ }).getAttribute("title"), inUsers);

  await treeItem("Ping").dragTo(treeItem("Admin"));
  const inAdmin = await until(async () => ((await nodePath("Ping")) ?? "").startsWith("Admin/") && (await nodePath("Ping")), "Ping in Admin");
  await until(async () => (await page.getByRole("tab", { name: /Ping/ }).getAttribute("title")) === inAdmin, "the tab to follow");

  const url = page.getByRole("textbox", { name: "URL" });
  await url.fill(`${upstream.origin}/moved`);
  await page.keyboard.press("Control+s");
  await until(async () => (await bridge.call("request.read", { path: inAdmin })).url.endsWith("/moved"), "the save at the new path");
  for (const stale of [oldPath, inUsers]) assert.equal(existsSync(join(demo, "requests", ...stale.split("/"))), false, stale);
  assert.equal(await page.getByText("Could not save").count(), 0);
});

test("a deleted request's tab stays as an unsaved request that saves under a new name", async () => {
  await page.getByRole("tab", { name: /Old/ }).click();
  const menu = await itemMenu("Old");
  await menu.getByRole("menuitem", { name: "Delete" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
  await until(async () => (await nodePath("Old")) === null, "the request to be deleted");
  await page.getByText("This request was deleted or moved outside Tavrel").waitFor();
  assert.equal(await page.getByRole("tab", { name: /Old/ }).getAttribute("title"), "Unsaved request");

  await page.keyboard.press("Control+s");
  const dialog = page.getByRole("dialog", { name: "Save request" });
  await dialog.getByRole("textbox", { name: "Name" }).fill("Old again");
  await dialog.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "detached" });
  const path = await until(() => nodePath("Old again"), "the request saved anew");
  assert.equal((await bridge.call("request.read", { path })).url, `${upstream.origin}/old`);
});

test("the title bar closes the workspace; the recent list opens it again with its tabs", async () => {
  await page.getByRole("button", { name: "Workspace Demo" }).click();
  await page.getByRole("menuitem", { name: "Close workspace" }).click();
  await page.getByRole("button", { name: "Open workspace" }).waitFor();
  assert.equal(await bridge.call("workspace.current"), null);
  await page.locator(".recent-row").filter({ hasText: demo }).click();
  await page.getByRole("tab", { name: /Ping/ }).waitFor();
  await page.screenshot({ path: join(artifacts, "workbench-reopened.png") });
});

test("the page ran without script errors", () => {
  assert.deepEqual(problems, []);
});
