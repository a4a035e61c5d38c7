// Choosing files and folders, saving a new request and moving items, against
// the real core (tavrel-test-bridge).
//
// In the browser the page asks for a typed path (the core reads the file, so a
// path is what it needs). The second half runs the page in desktop mode: a
// window shell put in place before the page loads forwards `rpc` to the same
// core and answers the dialog plug-in's commands itself, recording what the
// page asked for, as the desktop program's native chooser would be asked.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { launch } from "./browser.mjs";
import { axeCheck, clickRowButton, findNode, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, base, ws, upstream;
let problems = [];
let desktop, desktopProblems;

const INTO_ITSELF = "A folder cannot be moved into itself.";

const postman = {
  info: { name: "Shop API", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  item: [{ name: "List items", request: { method: "GET", url: "http://127.0.0.1:9/items" } }],
};

const nodePath = async (name) => findNode(await bridge.call("workspace.tree"), name)?.path ?? null;
const treeItem = (p, name) =>
  p
    .getByRole("tree", { name: "Collection" })
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first();

async function itemMenu(name) {
  await clickRowButton(treeItem(page, name), "Item actions");
  return page.getByRole("menu");
}

const optionLabels = (select) => select.locator("option").evaluateAll((options) => options.map((o) => o.textContent));

before(async () => {
  upstream = createServer((_req, res) => res.writeHead(200, { "content-type": "text/plain" }).end("the body"));
  await new Promise((ok) => upstream.listen(0, "127.0.0.1", ok));
  ({ bridge, page, problems, close, base, ws } = await openWorkspacePage("Files", async (b) => {
    const users = await b.call("folder.create", { parent: "", name: "Users" });
    await b.call("folder.create", { parent: users, name: "Admin" });
    await b.call("folder.create", { parent: "", name: "Other" });
    await b.call("request.create", { parent: "", request: { name: "Ping", method: "GET", url: `http://127.0.0.1:${upstream.address().port}/ping` } });
    await b.call("request.create", { parent: "", request: { name: "Echo", method: "GET", url: `http://127.0.0.1:${upstream.address().port}/echo` } });
    const suite = await b.call("scenario.createFolder", { parent: "", name: "Suite" });
    await b.call("scenario.createFolder", { parent: suite, name: "Inner" });
    await b.call("scenario.create", { scenario: { name: "Flow", seq: 0, steps: [] }, folder: "" });
  }));
  writeFileSync(join(base, "shop.postman_collection.json"), JSON.stringify(postman));
});

after(async () => {
  await desktop?.browser.close();
  await close?.();
  await new Promise((ok) => upstream?.close(ok));
});

test("a new request saves under the typed name into the chosen folder, by Enter; a blank name does not save", async () => {
  await page.keyboard.press("Control+n");
  await page.getByRole("tab", { name: /New request/ }).waitFor();
  await page.keyboard.press("Control+s");
  const dialog = page.getByRole("dialog", { name: "Save request" });
  const name = dialog.getByRole("textbox", { name: "Name" });
  const folder = dialog.getByRole("combobox", { name: "Folder" });
  assert.equal(await dialog.getByText("Name", { exact: true }).isVisible(), true);
  assert.equal(await folder.inputValue(), "");
  assert.deepEqual(await optionLabels(folder), ["Workspace root", "Users", "\u00a0\u00a0Admin", "Other"]);
  await axeCheck(page, '[role="dialog"]', "the save dialog");

  await name.fill("  ");
  assert.equal(await dialog.getByRole("button", { name: "Save" }).isDisabled(), true);
  await name.press("Enter");
  assert.equal(await dialog.isVisible(), true);

  await name.fill("Deep one");
  await folder.selectOption("Users/Admin");
  await name.press("Enter");
  await dialog.waitFor({ state: "detached" });
  const path = await until(() => nodePath("Deep one"), "the request saved");
  assert.match(path, /^Users\/Admin\//);
  // The chosen folder is opened in the tree and its parent is left as it was: opening the parent
  // shows the new request at once.
  const users = treeItem(page, "Users");
  assert.equal(await users.getAttribute("aria-expanded"), "false");
  await users.click();
  await treeItem(page, "Deep one").waitFor();
  assert.equal(await page.getByRole("tab", { name: /Deep one/ }).getAttribute("title"), path);
});

test("the move dialog explains why a folder cannot go into itself, and closes after a move that failed", async () => {
  const menu = await itemMenu("Users");
  await menu.getByRole("menuitem", { name: "Move to…" }).click();
  const dialog = page.getByRole("dialog", { name: "Move “Users”" });
  const target = dialog.getByRole("combobox", { name: "Destination folder" });
  const move = dialog.getByRole("button", { name: "Move" });
  assert.deepEqual(await optionLabels(target), ["Workspace root", "Users", "\u00a0\u00a0Admin", "Other"]);
  // Where it already is: nothing to do, and nothing to explain.
  assert.equal(await target.inputValue(), "");
  assert.equal(await move.isDisabled(), true);
  assert.equal(await dialog.getByText(INTO_ITSELF).count(), 0);
  for (const inside of ["Users", "Users/Admin"]) {
    await target.selectOption(inside);
    await dialog.getByText(INTO_ITSELF).waitFor();
    assert.equal(await move.isDisabled(), true, inside);
  }
  await target.selectOption("Other");
  assert.equal(await dialog.getByText(INTO_ITSELF).count(), 0);
  assert.equal(await move.isDisabled(), false);
  await axeCheck(page, '[role="dialog"]', "the move dialog");

  // The destination goes away behind the dialog's back: the move fails, says so, and the dialog closes.
  await bridge.call("item.delete", { path: "Other" });
  await move.click();
  await page.getByText("Could not move").waitFor();
  await dialog.waitFor({ state: "detached" });
  assert.equal(await nodePath("Users"), "Users");
  // The rows below the deleted folder move up once the tree takes the deletion in; a click before
  // then could land on the row that moved under the pointer.
  await treeItem(page, "Other").waitFor({ state: "detached" });

  const again = await itemMenu("Ping");
  await again.getByRole("menuitem", { name: "Move to…" }).click();
  const second = page.getByRole("dialog", { name: "Move “Ping”" });
  await second.getByRole("combobox", { name: "Destination folder" }).selectOption("Users/Admin");
  await second.getByRole("button", { name: "Move" }).click();
  await second.waitFor({ state: "detached" });
  await until(async () => ((await nodePath("Ping")) ?? "").startsWith("Users/Admin/"), "Ping in Users/Admin");
});

test("the scenario move dialog starts at the top level, named as such, and refuses a folder into itself", async () => {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Scenarios", exact: true }).click();
  const pane = page.getByRole("tree", { name: "Scenarios" });
  const row = (name) => pane.getByRole("treeitem", { name: new RegExp(`^${name}`) }).first();
  await row("Suite").getByRole("button", { name: "Folder actions" }).click();
  await page.getByRole("menuitem", { name: "Move to…" }).click();
  const dialog = page.getByRole("dialog", { name: "Move “Suite”" });
  const target = dialog.getByRole("combobox", { name: "Destination folder" });
  assert.deepEqual(await optionLabels(target), ["Scenarios (top level)", "\u00a0\u00a0Suite", "\u00a0\u00a0\u00a0\u00a0Inner"]);
  assert.equal(await dialog.getByRole("button", { name: "Move" }).isDisabled(), true);
  await target.selectOption("Suite/Inner");
  await dialog.getByText(INTO_ITSELF).waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Move" }).isDisabled(), true);
  await dialog.getByRole("button", { name: "Close" }).click();
  await dialog.waitFor({ state: "detached" });

  await row("Flow").getByRole("button", { name: "Scenario actions" }).click();
  await page.getByRole("menuitem", { name: "Move to…" }).click();
  const flow = page.getByRole("dialog", { name: "Move “Flow”" });
  await flow.getByRole("combobox", { name: "Destination folder" }).selectOption("Suite");
  assert.equal(await flow.getByText(INTO_ITSELF).count(), 0);
  await flow.getByRole("button", { name: "Move" }).click();
  await flow.waitFor({ state: "detached" });
  await until(async () => JSON.stringify(await bridge.call("scenario.list")).includes('"Suite/'), "Flow moved into Suite");
});

test("in the browser a file to import is asked for as an absolute path", async () => {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
  await page.getByRole("tree", { name: "Collection" }).click({ button: "right", position: { x: 20, y: 200 } });
  await page.getByRole("menuitem", { name: "Import…" }).click();
  const dialog = page.getByRole("dialog", { name: "Import" });
  await dialog.getByRole("button", { name: /Choose a file, or drop it here/ }).click();
  const ask = page.getByRole("dialog", { name: "Choose a file to import" });
  await ask.getByText("Enter an absolute file path:").waitFor();
  await ask.getByRole("textbox").fill(join(base, "shop.postman_collection.json"));
  await ask.getByRole("textbox").press("Enter");
  await dialog.getByText("Imported “Shop API”").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
});

// ---- desktop mode

// The window shell of the desktop program as the page sees it. `rpc` goes to
// the core; the dialog plug-in's answers come from `window.__answers` (null,
// a cancel, when none is queued) and every call is kept in `window.__dialogs`.
function installShell() {
  window.__dialogs = [];
  window.__answers = [];
  window.__commands = [];
  window.__TAVREL_SHELL__ = {
    async invoke(name, args) {
      if (name === "rpc") {
        const response = await fetch("/bridge/rpc", {
          method: "POST",
          headers: { "content-type": "application/json", "x-tavrel-bridge": "1" },
          body: JSON.stringify(args),
        });
        const answer = await response.json();
        if (answer.error) throw answer.error;
        return answer.result;
      }
      if (name === "plugin:dialog|open" || name === "plugin:dialog|save") {
        window.__dialogs.push({ name, args });
        return window.__answers.length > 0 ? window.__answers.shift() : null;
      }
      window.__commands.push(name);
      return name === "plugin:window|is_maximized" ? false : null;
    },
    async listen(event, handler) {
      if (event !== "tv:event") return () => {};
      const socket = new WebSocket(`ws://${location.host}/bridge/events`);
      socket.onmessage = (m) => handler(m.data);
      return () => socket.close();
    },
  };
}

// Queues the chooser's next answer and runs `act`; answers the call the page made.
async function chooserCall(answer, act) {
  const before = await desktop.page.evaluate(() => window.__dialogs.length);
  await desktop.page.evaluate((a) => window.__answers.push(a), answer);
  await act();
  await until(async () => (await desktop.page.evaluate(() => window.__dialogs.length)) > before, "the chooser to be asked");
  return desktop.page.evaluate((i) => window.__dialogs[i], before);
}

test("desktop: the workspace folder comes from the folder chooser; cancelling it opens nothing", async () => {
  await bridge.call("workspace.close");
  const browser = await launch();
  const p = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  p.setDefaultTimeout(90_000);
  desktopProblems = [];
  p.on("console", (m) => m.type() === "error" && desktopProblems.push(m.text()));
  p.on("pageerror", (e) => desktopProblems.push(String(e)));
  await p.addInitScript(installShell);
  await p.goto(bridge.url);
  desktop = { browser, page: p };

  const openFolder = () => p.getByRole("button", { name: "Open workspace" }).click();
  const cancelled = await chooserCall(null, openFolder);
  assert.deepEqual(cancelled, { name: "plugin:dialog|open", args: { options: { title: "Open workspace folder", directory: true, multiple: false } } });
  assert.equal(await bridge.call("workspace.current"), null);
  assert.equal(await p.getByRole("dialog").count(), 0, "no typed-path prompt in the desktop program");

  await chooserCall(ws, openFolder);
  await p.getByRole("tree", { name: "Collection" }).waitFor();
});

test("desktop: the import's file chooser offers the description types and All files; a cancel leaves the dialog as it was", async () => {
  const p = desktop.page;
  await p.getByRole("tree", { name: "Collection" }).click({ button: "right", position: { x: 20, y: 200 } });
  await p.getByRole("menuitem", { name: "Import…" }).click();
  const dialog = p.getByRole("dialog", { name: "Import" });
  const choose = () => dialog.getByRole("button", { name: /Choose a file, or drop it here/ }).click();
  const call = await chooserCall(null, choose);
  assert.deepEqual(call, {
    name: "plugin:dialog|open",
    args: {
      options: {
        title: "Choose a file to import",
        directory: false,
        multiple: false,
        filters: [
          { name: "Supported files", extensions: ["json", "yaml", "yml", "txt", "sh"] },
          { name: "All files", extensions: ["*"] },
        ],
      },
    },
  });
  assert.equal(await p.getByRole("dialog", { name: "Choose a file to import" }).count(), 0);
  await dialog.getByRole("button", { name: /Choose a file, or drop it here/ }).waitFor();

  await chooserCall(join(base, "shop.postman_collection.json"), choose);
  await dialog.getByText("Imported “Shop API”").waitFor();
  await dialog.getByRole("button", { name: "Done" }).click();
  await dialog.waitFor({ state: "detached" });
});

test("desktop: a response body is saved where the save chooser says, starting from its default name", async () => {
  const p = desktop.page;
  await treeItem(p, "Echo").click();
  await p.getByRole("button", { name: "Send", exact: true }).click();
  await p.getByText("the body").first().waitFor();
  const target = join(base, "saved-body.txt");
  const call = await chooserCall(target, () => p.getByRole("button", { name: "Save to file…" }).click());
  assert.deepEqual(call, { name: "plugin:dialog|save", args: { options: { title: "Save response body", defaultPath: "response" } } });
  await p.getByText("Response saved").waitFor();
  assert.equal(existsSync(target) && readFileSync(target, "utf8"), "the body");

  // Cancelled: nothing is written and nothing is said.
  await chooserCall(null, () => p.getByRole("button", { name: "Save to file…" }).click());
  assert.equal(await p.getByText("Could not save response").count(), 0);
});

test("desktop: the title bar's window buttons call the window commands by their full names", async () => {
  const p = desktop.page;
  const commands = () => p.evaluate(() => window.__commands.filter((c) => c !== "plugin:window|is_maximized"));
  // The bar asked for the window's maximized state when it was drawn.
  assert.ok((await p.evaluate(() => window.__commands)).includes("plugin:window|is_maximized"), "the maximized state is asked by its full name");
  await p.evaluate(() => (window.__commands.length = 0));
  const bar = p.getByRole("banner");
  await bar.getByRole("button", { name: "Minimize" }).click();
  await bar.getByRole("button", { name: "Maximize" }).click();
  await until(async () => (await commands()).length === 2, "both window commands");
  assert.deepEqual(await commands(), ["plugin:window|minimize", "plugin:window|toggle_maximize"]);
});

test("the pages ran without script errors", () => {
  assert.deepEqual(problems, []);
  assert.deepEqual(desktopProblems, []);
});
