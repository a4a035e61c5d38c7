// The title bar against the real application core (tavrel-test-bridge): the environment picker
// switches the active environment and opens the environments; a new environment renamed and
// saved keeps its buttons and shows no deleted-file warning, also once the file watcher has
// reported the rename; the running-servers menu and the load-test indicator follow the core's
// runs and stop them; the theme button cycles and saves the theme; the mode switch moves between
// the workbench and the academy of the Training Bootcamp and asks before dropping unsaved
// variables; and at 1280, 1440 and 1920 pixels, light and dark, no control of the bar lies past
// the window's edge or is cut off.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifacts, launch } from "./browser.mjs";
import { assertNothingClipped, clippedControls } from "./layout.mjs";
import { freePort } from "./nginx.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { axeCheck, openWorkspaceFolder, until } from "./support.mjs";

let bridge, browser, page, base, ws, upstream, serverPort;
const problems = [];
// The page's rpc calls, by method, with when they were sent and when their answer was in.
const rpcCalls = [];

const bar = () => page.locator("header.titlebar");
const picker = () => bar().locator(".tb-env");
const menu = () => page.getByRole("menu");
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const coreActiveEnvironment = async () => (await bridge.call("workspace.current"))?.activeEnvironment ?? null;
const envId = async (name) => (await bridge.call("env.list")).find((e) => e.environment.name === name)?.id ?? null;

before(async () => {
  upstream = createServer((_req, res) => res.writeHead(200, { "content-type": "text/plain" }).end("ok"));
  await new Promise((ok) => upstream.listen(0, "127.0.0.1", ok));
  const origin = `http://127.0.0.1:${upstream.address().port}`;

  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-titlebar-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name: "Title" });
  await bridge.call("env.create", {
    environment: {
      name: "Local",
      variables: [
        { key: "host", value: "127.0.0.1" },
        { key: "port", value: "8080" },
      ],
    },
  });
  await bridge.call("env.create", { environment: { name: "Staging", variables: [{ key: "host", value: "staging.invalid" }] } });
  const ping = await bridge.call("request.create", { parent: "", request: { seq: 0, method: "GET", name: "Ping", url: `${origin}/ping` } });
  await bridge.call("load.create", {
    test: {
      name: "Steady",
      seq: 0,
      model: "virtualUsers",
      targets: [{ request: ping }],
      stages: [
        { durationSecs: 0, target: 1 },
        { durationSecs: 600, target: 1 },
      ],
      thinkTimeMs: 250,
    },
  });
  serverPort = await freePort();
  const server = {
    name: "Echo",
    kind: "http",
    host: "127.0.0.1",
    port: serverPort,
    seq: 0,
    http: { routes: [{ method: "GET", path: "/hi", status: 200, body: "hi" }] },
  };
  await bridge.call("server.create", { server });
  await bridge.call("workspace.close");

  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.setDefaultTimeout(90_000);
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  const pending = new Map();
  page.on("request", (r) => {
    if (!r.url().endsWith("/bridge/rpc")) return;
    const entry = { method: JSON.parse(r.postData() ?? "{}").method, sentAt: Date.now(), doneAt: null };
    pending.set(r, entry);
    rpcCalls.push(entry);
  });
  page.on("requestfinished", (r) => {
    const entry = pending.get(r);
    if (entry) entry.doneAt = Date.now();
  });
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  upstream?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

// The application events the page is sent, gathered by a second listener in the page.
async function listenToEvents() {
  await page.evaluate(
    () =>
      new Promise((ok) => {
        const socket = new WebSocket(`ws://${location.host}/bridge/events`);
        window.__tvSeen = [];
        socket.onmessage = (m) => window.__tvSeen.push({ at: Date.now(), data: String(m.data) });
        socket.onopen = () => ok();
      }),
  );
}

// Waits until the watcher reported `path`, the page read the environments after that, and the
// variables read that follows every refresh was sent (the refreshed list is in the store then).
async function watcherReportHandled(path) {
  const seenAt = await until(
    () => page.evaluate((path) => window.__tvSeen.find((e) => e.data.includes("workspaceChanged") && e.data.includes(path))?.at ?? null, path),
    `the file watcher's report of ${path}`,
  );
  const list = await until(
    () => rpcCalls.find((c) => c.method === "env.list" && c.sentAt >= seenAt && c.doneAt !== null),
    "the environments read after the report",
  );
  await until(() => rpcCalls.some((c) => c.method === "vars.list" && c.sentAt >= list.doneAt), "the variables read after the refresh");
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

test("the layout check finds a control past the window's edge, one cut off by its box and cut text, and nothing in a sound row", async () => {
  const probe = await browser.newPage({ viewport: { width: 400, height: 200 } });
  await probe.setContent(`
    <div id="sound" style="display:flex;gap:4px;width:380px"><button>One</button><button title="A long name" style="max-width:60px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap">A long name</button></div>
    <div id="edge" style="position:relative"><button style="position:absolute;left:360px;width:80px">Past</button></div>
    <div id="box" style="width:50px;overflow:hidden;margin-top:40px"><button style="width:120px;flex:none">Cut by box</button></div>
    <div id="text"><button style="width:40px;overflow:hidden;white-space:nowrap">Cut text here</button></div>`);
  assert.deepEqual(await clippedControls(probe, { root: "#sound" }), []);
  const each = async (root) => (await clippedControls(probe, { root })).join("\n");
  assert.match(await each("#edge"), /“Past” lies past the window's edge/);
  assert.match(await each("#box"), /“Cut by box” is cut off by div/);
  assert.match(await each("#text"), /“Cut text here”: its text is cut at the side/);
  await assert.rejects(assertNothingClipped(probe), /controls cut off/);
  await probe.close();
});

test("the environment picker shows the active environment, switches it in the core and opens the environments", async () => {
  await picker().getByText("No environment").waitFor();
  await picker().click();
  const entries = menu().getByRole("menuitemradio");
  const shown = await entries.evaluateAll((items) =>
    items.map((i) => [i.getAttribute("aria-label") ?? i.textContent.trim(), i.innerText.replace(/\s+/g, " ").trim()]),
  );
  assert.deepEqual(shown, [
    ["No environment", "No environment"],
    ["Local, 2 variables", "Local 2"],
    ["Staging, 1 variable", "Staging 1"],
  ]);
  assert.equal(await menu().getByRole("menuitemradio", { name: "No environment" }).getAttribute("aria-checked"), "true");
  await menu().getByRole("menuitem", { name: "Manage environments…" }).waitFor();
  await menu()
    .getByRole("menuitemradio", { name: /Staging/ })
    .click();
  await picker().getByText("Staging").waitFor();
  const staging = await envId("Staging");
  await until(async () => (await coreActiveEnvironment()) === staging, "Staging active in the core");

  await picker().click();
  assert.equal(
    await menu()
      .getByRole("menuitemradio", { name: /Staging/ })
      .getAttribute("aria-checked"),
    "true",
  );
  assert.equal(await menu().getByRole("menuitemradio", { name: /Local/ }).getAttribute("aria-checked"), "false");
  await menu().getByRole("menuitemradio", { name: "No environment" }).click();
  await picker().getByText("No environment").waitFor();
  await until(async () => (await coreActiveEnvironment()) === null, "no environment active in the core");

  // With none active, the first environment's tab opens.
  await picker().click();
  await menu().getByRole("menuitem", { name: "Manage environments…" }).click();
  await page.getByRole("list", { name: "Environments and variables" }).waitFor();
  assert.equal(await page.getByRole("textbox", { name: "Environment name" }).inputValue(), "Local");
});

test("a new environment renamed and saved keeps its buttons and shows no deleted-file warning, also after the watcher's report", async () => {
  await listenToEvents();
  await page.getByRole("button", { name: "New environment" }).first().click();
  const name = page.getByRole("textbox", { name: "Environment name" });
  await until(async () => (await name.inputValue()) === "New environment", "the new environment's tab");
  await name.fill("Production");
  await page.keyboard.press("Control+s");
  await until(() => existsSync(join(ws, "environments", "Production.yaml")), "the renamed file");
  assert.equal(existsSync(join(ws, "environments", "New environment.yaml")), false);
  await watcherReportHandled("environments/Production.yaml");

  assert.equal(await page.getByText("This environment's file was deleted").count(), 0, "no deleted-file warning");
  const head = page.locator(".variables-tab header");
  for (const label of ["Set active", "Duplicate", "Delete"]) await head.getByRole("button", { name: label, exact: true }).waitFor();
  assert.equal(await head.getByRole("button", { name: /^Save \(/ }).count(), 1, "nothing left unsaved");
  await head.getByRole("button", { name: "Set active", exact: true }).click();
  await picker().getByText("Production").waitFor();
  assert.equal(await coreActiveEnvironment(), await envId("Production"));

  // Renamed once more: the tab follows again, and the picker with it.
  await name.fill("Production EU");
  await page.keyboard.press("Control+s");
  await watcherReportHandled("environments/Production EU.yaml");
  assert.equal(await page.getByText("This environment's file was deleted").count(), 0);
  await picker().getByText("Production EU").waitFor();
  assert.equal(await coreActiveEnvironment(), await envId("Production EU"));
  await head.getByRole("button", { name: "Active", exact: true }).waitFor();
});

test("the theme button cycles match system, dark and light and saves each", async () => {
  const theme = (word) => bar().getByRole("button", { name: `Theme: ${word}` });
  const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  await theme("match system").click();
  await theme("dark").waitFor();
  await until(async () => (await bridge.call("settings.get")).theme === "dark", "dark saved");
  assert.equal(await dark(), true);
  await theme("dark").click();
  await theme("light").waitFor();
  await until(async () => (await bridge.call("settings.get")).theme === "light", "light saved");
  assert.equal(await dark(), false);
  await theme("light").click();
  await theme("match system").waitFor();
  await until(async () => (await bridge.call("settings.get")).theme === "system", "system saved");
});

// The bar at three widths, light and dark (the system's scheme, the theme matching it): nothing
// past the edge or cut off, and a picture of each.
async function checkBarLayout(state) {
  for (const width of [1280, 1440, 1920]) {
    await page.setViewportSize({ width, height: 860 });
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await until(async () => (await page.evaluate(() => document.documentElement.classList.contains("dark"))) === (scheme === "dark"), `the ${scheme} theme`);
      await bar().screenshot({ path: join(artifacts, `titlebar-${state}-${width}-${scheme}.png`) });
      await assertNothingClipped(page, { root: "header.titlebar", what: `the title bar (${state}, ${width} px, ${scheme})` });
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.setViewportSize({ width: 1400, height: 860 });
}

test("with a server and a load test running and an environment active, the bar fits at 1280, 1440 and 1920 pixels", async () => {
  await rail("Servers").click();
  await page.getByRole("tree", { name: "Servers" }).getByRole("treeitem", { name: /Echo/ }).click();
  await page.getByRole("button", { name: "Start", exact: true }).click();
  await bar().getByRole("button", { name: "1 running" }).waitFor();
  await rail("Load tests").click();
  await page
    .getByRole("tree", { name: "Load tests" })
    .getByRole("treeitem", { name: /Steady/ })
    .click();
  await page.locator(".load-tab").getByRole("button", { name: "Start", exact: true }).click();
  await bar().locator(".tb-load").getByText("Load test").waitFor();
  await checkBarLayout("workspace");
  await axeCheck(page, "header.titlebar", "the title bar");
});

test("the mode switch shows only in the Bootcamp, asks before dropping unsaved variables and moves between workbench and academy", async () => {
  assert.equal(await bar().getByRole("group", { name: "Workbench or Academy" }).count(), 0, "no mode switch outside the Bootcamp");
  // An unsaved change in a variables tab: leaving for the Bootcamp asks, and No keeps everything.
  await picker().click();
  await menu().getByRole("menuitem", { name: "Manage environments…" }).click();
  const name = page.getByRole("textbox", { name: "Environment name" });
  await name.fill("Production EU (edited)");
  const openBootcamp = async () => {
    await bar().getByRole("button", { name: "Workspace Title" }).click();
    await menu()
      .getByRole("menuitemcheckbox", { name: /Training Bootcamp/ })
      .click();
  };
  await openBootcamp();
  const ask = page.getByRole("dialog").filter({ hasText: "Discard unsaved changes?" });
  await ask.getByText('"Production EU (edited)" has changes that are not saved. Unsaved variables are not kept when the workspace closes.').waitFor();
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached" });
  assert.equal((await bridge.call("workspace.current")).meta.name, "Title");
  assert.equal(await name.inputValue(), "Production EU (edited)");

  await openBootcamp();
  await ask.getByRole("button", { name: "Discard" }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  const group = bar().getByRole("group", { name: "Workbench or Academy" });
  const pressed = async (label) => group.getByRole("button", { name: label, exact: false }).getAttribute("aria-pressed");
  assert.equal(await pressed("Academy"), "true");
  assert.equal(await pressed("Workbench"), "false");
  await group.getByRole("button", { name: "Workbench" }).click();
  await page.locator(".workbench").waitFor();
  assert.equal(await pressed("Workbench"), "true");
  assert.equal(await page.getByRole("heading", { name: "Course map" }).count(), 0);

  // The runs of the other workspace are shown, but not opened from here.
  const chip = bar().locator(".tb-load .tb-chip");
  await chip.hover();
  await page.getByRole("tooltip").getByText("“Steady” runs in another workspace").first().waitFor();
  await bar().getByRole("button", { name: "1 running" }).click();
  const row = menu().getByRole("menuitem", { name: /Echo/ }).first();
  assert.match(await row.innerText(), / · Title/);
  assert.equal(await row.getAttribute("aria-disabled"), "true");
  assert.equal(await row.getAttribute("title"), "In workspace “Title”");
  await page.keyboard.press("Escape");

  // The Bootcamp's own bar, with the mode switch, fits too.
  await checkBarLayout("bootcamp");

  await group.getByRole("button", { name: "Academy" }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  // A recent workspace from the menu: back in the workbench, without the mode switch.
  await bar()
    .getByRole("button", { name: /^Workspace / })
    .click();
  await menu().getByRole("menuitem", { name: "Title" }).click();
  await bar().getByRole("button", { name: "Workspace Title" }).waitFor();
  await page.locator(".workbench").waitFor();
  assert.equal(await group.count(), 0);
});

test("the load-test indicator counts the run's time, opens its test and stops it", async () => {
  const chip = bar().locator(".tb-load .tb-chip");
  const elapsed = async () => (await chip.locator(".tb-elapsed").textContent()) ?? "";
  const first = await elapsed();
  await until(async () => (await elapsed()) !== first, "the elapsed time moving on");
  await chip.hover();
  await page.getByRole("tooltip").getByText("Open “Steady”").first().waitFor();
  // From another tab, a click shows the test again.
  await rail("Collection").click();
  await page.getByRole("treeitem", { name: /Ping/ }).click();
  await page.getByRole("textbox", { name: "URL" }).waitFor();
  await chip.click();
  await page.locator(".load-tab").waitFor();
  await page.getByRole("tree", { name: "Load tests" }).waitFor();

  await bar().getByRole("button", { name: "Stop the load test" }).click();
  await until(async () => (await bridge.call("load.active")) === null, "the run stopped in the core");
  await bar().locator(".tb-load").waitFor({ state: "detached" });
});

test("the running-servers menu lists the server, opens it and stops it", async () => {
  await bar().getByRole("button", { name: "1 running" }).click();
  await menu().getByText("Running servers").waitFor();
  const row = menu().getByRole("menuitem", { name: /Echo/ }).first();
  assert.match(await row.innerText(), new RegExp(`HTTP\\s+Echo\\s+http://127\\.0\\.0\\.1:${serverPort}`));
  await row.click();
  await page.getByRole("tab", { name: /Echo/ }).waitFor();
  await page.getByRole("tree", { name: "Servers" }).waitFor();

  await bar().getByRole("button", { name: "1 running" }).click();
  await menu().getByRole("menuitem", { name: "Stop Echo" }).click();
  await until(async () => (await bridge.call("server.running")).length === 0, "the server stopped in the core");
  await bar().getByRole("button", { name: "1 running" }).waitFor({ state: "detached" });
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
