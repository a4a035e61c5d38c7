// The window's tabs and server screens against the real application core (tavrel-test-bridge),
// one workspace for the whole file: a scenario re-created under a new id takes the "Run scenario"
// steps of the other open scenarios with it, a server its running instance and traffic, a load
// test its last run (a node http server on 127.0.0.1 is the load test's peer); a request tab's
// draft kept in web storage holds no auth secret, and the tab restored from it has the saved
// secret back; .proto files picked for a gRPC request are shown relative to the workspace and
// load their services through the core; a server of a kind the window does not know shows its
// header, address row, docs and traffic with no editor; the MCP server's address and command line
// are copied with buttons named Copy.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { accepts, freePort, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let suite, page, bridge, ws, base, http;
const ids = {};
const secret = "pw-kept-on-disk-7";
let mcpPort = 0;
let mockPort = 0;

const nav = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const openTabs = () => page.getByRole("tablist", { name: "Open tabs" });
const selectedTab = () => openTabs().getByRole("tab", { selected: true });
const scenarioTab = () => page.locator(".scenario-tab");
const view = () => page.locator(".server-view");
const storedTabs = () =>
  page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith("tv:tabs:"))
      .map((k) => localStorage.getItem(k))
      .join(""),
  );

async function openRequest(name) {
  await nav("Collection").click();
  await page
    .getByRole("tree", { name: "Collection" })
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .click();
  await selectedTab().filter({ hasText: name }).waitFor();
}

async function openServer(name) {
  await nav("Servers").click();
  await page
    .getByRole("tree", { name: "Servers" })
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .click();
  await view().locator(".server-name", { hasText: name }).waitFor();
}

before(async () => {
  http = createServer((_req, res) => res.end("ok"));
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  mcpPort = await freePort();
  mockPort = await freePort();
  suite = await openWorkspacePage("Core", async (core, dir) => {
    ids.flows = await core.call("scenario.createFolder", { parent: "", name: "flows" });
    ids.login = await core.call("scenario.create", { scenario: { name: "Login", seq: 0, steps: [{ type: "wait", ms: 10 }] }, folder: ids.flows });
    ids.checkout = await core.call("scenario.create", {
      scenario: { name: "Checkout", seq: 0, steps: [{ type: "scenario", scenario: ids.login }] },
      folder: "",
    });
    const request = (r) => core.call("request.create", { parent: "", request: { seq: 0, method: "GET", ...r } });
    await request({ name: "Signed", url: "http://127.0.0.1:9/signed", auth: { type: "basic", username: "ada", password: secret } });
    await request({ name: "Echo", kind: "grpc", method: "", url: "grpc://127.0.0.1:9", body: { type: "json", text: "{}" } });
    mkdirSync(join(dir, "protos"));
    writeFileSync(
      join(dir, "protos", "echo.proto"),
      'syntax = "proto3";\npackage demo;\nmessage Ping { string text = 1; }\nservice Echo {\n  rpc Say (Ping) returns (Ping);\n  rpc Hear (stream Ping) returns (stream Ping);\n}\n',
    );
    await core.call("server.create", { server: { name: "Odd", kind: "http", seq: 0, host: "127.0.0.1", port: 0 } });
    await core.call("server.create", { server: { name: "Tools", kind: "mcp", seq: 0, host: "127.0.0.1", port: mcpPort } });
    // A file whose name is not its server's own, as one renamed by hand: a server written again
    // under its name gets another id.
    await core.call("server.create", { server: { name: "Shop mock", kind: "http", seq: 0, host: "127.0.0.1", port: mockPort } });
    const file = readdirSync(join(dir, "servers")).find((f) => /shop/i.test(f));
    renameSync(join(dir, "servers", file), join(dir, "servers", "legacy.yaml"));
    await request({ name: "Hit", url: `http://127.0.0.1:${http.address().port}/hit` });
    const hit = (await core.call("workspace.tree")).find((n) => n.name === "Hit").path;
    await core.call("load.create", {
      test: {
        name: "Burst",
        seq: 0,
        model: "virtualUsers",
        targets: [{ request: hit }],
        stages: [
          { durationSecs: 0, target: 1 },
          { durationSecs: 1, target: 1 },
        ],
      },
    });
    const test = readdirSync(join(dir, "loadtests")).find((f) => /burst/i.test(f));
    renameSync(join(dir, "loadtests", test), join(dir, "loadtests", "legacy-burst.yaml"));
  });
  ({ page, bridge, ws, base } = suite);
});

after(async () => {
  await suite?.close();
  await new Promise((ok) => (http ? http.close(ok) : ok()));
});

describe("ids that follow a save", () => {
  test("a scenario re-created under a new id takes the other tabs' Run scenario steps with it", async () => {
    await nav("Scenarios").click();
    const tree = page.getByRole("tree", { name: "Scenarios" });
    await tree.getByRole("treeitem", { name: /^flows/ }).click();
    await tree.getByRole("treeitem", { name: /^Login/ }).click();
    await scenarioTab().locator(".runner-name", { hasText: "Login" }).waitFor();
    await tree.getByRole("treeitem", { name: /^Checkout/ }).click();
    await scenarioTab().locator(".runner-name", { hasText: "Checkout" }).waitFor();
    const step = scenarioTab().locator('li[data-path="steps/0"]');
    await step.locator(".step-toggle").click();
    const target = step.getByRole("combobox", { name: "Scenario to run" });
    assert.equal(await target.inputValue(), ids.login);

    // The folder goes outside the window: Login's tab keeps its draft as an orphan, and the step
    // names a scenario that is gone.
    rmSync(join(ws, "scenarios", ids.flows), { recursive: true });
    await until(async () => (await target.locator("option:checked").textContent()) === `${ids.login} (not found)`, "the step's scenario gone");
    await openTabs().getByRole("tab", { name: /Login/ }).click();
    await scenarioTab().getByText("This scenario's file was deleted or could not be reloaded. Save to write it again.").waitFor();

    // Saved, it comes back at the top (its folder is gone) under a new id.
    await page.keyboard.press("Control+s");
    const recreated = await until(async () => (await bridge.call("scenario.list")).find((s) => s.name === "Login")?.id, "Login written again");
    assert.notEqual(recreated, ids.login);
    assert.ok(readdirSync(join(ws, "scenarios")).some((f) => f.toLowerCase() === `${recreated.toLowerCase()}.yaml`));
    await until(async () => (await scenarioTab().getByText("This scenario's file was deleted").count()) === 0, "the banner gone");

    await openTabs()
      .getByRole("tab", { name: /Checkout/ })
      .click();
    await scenarioTab().locator(".runner-name", { hasText: "Checkout" }).waitFor();
    await until(async () => (await target.inputValue()) === recreated, "the step following the new id");
    assert.equal(await target.locator("option:checked").textContent(), "Login");
  });

  test("a running server re-created under a new id keeps its running state and its traffic in the tab", async () => {
    await openServer("Shop mock");
    const status = view().getByTestId("server-status");
    await view().locator(".server-header").getByRole("button", { name: "Start" }).click();
    await status.getByText(`Running at http://127.0.0.1:${mockPort}`).waitFor();
    await fetch(`http://127.0.0.1:${mockPort}/seen-before`).then((r) => r.text());
    const traffic = view().locator(".server-traffic");
    await traffic.getByText("/seen-before").first().waitFor();

    rmSync(join(ws, "servers", "legacy.yaml"));
    await view().getByText("This server's file was deleted or could not be reloaded. Save to write it again.").waitFor();
    await page.keyboard.press("Control+s");
    const recreated = await until(async () => (await bridge.call("server.list")).find((s) => s.name === "Shop mock")?.id, "Shop mock written again");
    assert.notEqual(recreated, "legacy");
    await until(async () => (await view().getByText("This server's file was deleted").count()) === 0, "the banner gone");
    // The running instance and its log are the tab's still: it shows them and stops them.
    await status.getByText(`Running at http://127.0.0.1:${mockPort}`).waitFor();
    await traffic.getByText("/seen-before").first().waitFor();
    await page.getByRole("tree", { name: "Servers" }).getByRole("button", { name: "Stop Shop mock" }).waitFor();
    await view().locator(".server-header").getByRole("button", { name: "Stop" }).click();
    await status.getByText("Stopped").waitFor();
    await until(async () => !(await accepts(mockPort)), "the mock no longer listening");
  });

  test("a load test re-created under a new id keeps its last run in the tab", async () => {
    await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Load tests", exact: true }).click();
    await page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /Burst/ }).click();
    const tab = page.locator(".load-tab");
    await tab.locator(".runner-name", { hasText: "Burst" }).waitFor();
    const title = tab.locator(".load-results-title");
    assert.equal(await title.textContent(), "Results");
    await tab.getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => /^Last run · /.test((await title.textContent()) ?? ""), "the finished run");
    const ran = await title.textContent();

    rmSync(join(ws, "loadtests", "legacy-burst.yaml"));
    await tab.getByText("This load test's file was deleted or could not be reloaded. Save to write it again.").waitFor();
    await page.keyboard.press("Control+s");
    const recreated = await until(async () => (await bridge.call("load.list")).find((t) => t.name === "Burst")?.id, "Burst written again");
    assert.notEqual(recreated, "legacy-burst");
    await until(async () => (await tab.getByText("This load test's file was deleted").count()) === 0, "the banner gone");
    assert.equal(await title.textContent(), ran);
    assert.equal(await tab.getByText("No runs yet").count(), 0);
  });
});

describe("a request tab's stored draft", () => {
  test("leaves the auth secret out, and the restored tab takes it back from the saved request", async () => {
    await openRequest("Signed");
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Auth/ }).click();
    assert.equal(await page.getByRole("textbox", { name: "Password" }).inputValue(), secret);
    await page.getByRole("textbox", { name: "Username" }).fill("grace");
    await until(async () => (await storedTabs()).includes("grace"), "the draft in web storage");
    const kept = JSON.parse(await page.evaluate(() => localStorage.getItem(Object.keys(localStorage).find((k) => k.startsWith("tv:tabs:"))))).tabs.find(
      (t) => t.draft?.name === "Signed",
    );
    assert.deepEqual(kept.draft.auth, { type: "basic", username: "grace" });
    assert.ok(!(await storedTabs()).includes(secret), "the password stays out of web storage");

    await page.reload();
    await page.getByRole("tree", { name: "Collection" }).waitFor();
    await openTabs()
      .getByRole("tab", { name: /Signed/ })
      .click();
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Auth/ }).click();
    assert.equal(await page.getByRole("textbox", { name: "Username" }).inputValue(), "grace");
    assert.equal(await page.getByRole("textbox", { name: "Password" }).inputValue(), secret);
    // The typed user name is still an unsaved change.
    assert.match(await page.locator(".tab-closes .tab-close.active").getAttribute("class"), /\bdirty\b/);
    assert.ok(!(await storedTabs()).includes(secret), "still out after the restore");
  });
});

describe("a gRPC request's .proto files", () => {
  test("a file inside the workspace is shown relative to it and loads its services; one outside stays as picked", async () => {
    await openRequest("Echo");
    await page
      .getByRole("tablist", { name: "Request" })
      .getByRole("tab", { name: /^Proto files/ })
      .click();
    // In a plain browser the path is typed into the picker's dialog.
    const pick = async (button, title, confirm, path) => {
      await page.getByRole("button", { name: button }).click();
      const dialog = page.getByRole("dialog", { name: title });
      await dialog.getByRole("textbox").fill(path);
      await dialog.getByRole("button", { name: confirm }).click();
    };
    await pick("Add .proto file…", "Add .proto file", "OK", join(ws, "protos", "echo.proto"));
    await page.locator(".sub-tab-body code", { hasText: "protos/echo.proto" }).waitFor();
    assert.deepEqual(await page.locator(".sub-tab-body section").first().locator("code").allTextContents(), ["protos/echo.proto"]);
    // A folder outside the workspace keeps the path as it was typed.
    const outside = `${join(base, "shared")}/`;
    await pick("Add folder…", "Add import folder", "OK", outside);
    await page.locator(".sub-tab-body code", { hasText: outside }).waitFor();
    assert.deepEqual(await page.locator(".sub-tab-body section").nth(1).locator("code").allTextContents(), [outside]);
    await page.getByRole("button", { name: "Remove " + outside }).click();
    await page.getByRole("button", { name: "Load services from the files" }).click();
    await page.getByText(/^1 service, 2 methods from /).waitFor();
    const saved = await bridge.call("request.read", { path: (await bridge.call("workspace.tree")).find((n) => n.name === "Echo").path });
    assert.equal(saved.grpc?.protoFiles, undefined, "nothing saved until the user saves");
  });
});

// ------------------------------------------------------------ servers

describe("a server of a kind the window does not know", () => {
  test("shows its header, address row, docs and traffic, with no editor and no text of its own", async () => {
    // The core of a newer version answers a kind this window has never heard of.
    const odd = (await bridge.call("server.list")).find((s) => s.name === "Odd").id;
    await page.route("**/bridge/rpc", async (route) => {
      const { method, params } = JSON.parse(route.request().postData() ?? "{}");
      const response = await route.fetch();
      const answer = await response.json();
      if (method === "server.read" && params?.id === odd && answer.result) answer.result.kind = "carrierPigeon";
      if (method === "server.list" && Array.isArray(answer.result)) for (const s of answer.result) if (s.id === odd) s.kind = "carrierPigeon";
      await route.fulfill({ response, json: answer });
    });
    try {
      await openServer("Odd");
      const header = view().locator(".server-header");
      assert.equal(await header.locator(".kind-badge svg").count(), 1, "the header keeps its icon");
      assert.equal((await header.getByTestId("server-status").textContent()).trim(), "Stopped");
      await header.getByRole("button", { name: "Start" }).waitFor();
      await view().locator(".server-address").getByText("Listen on").waitFor();
      assert.equal(await view().locator(".server-address").getByRole("textbox", { name: "Port" }).count(), 1);
      // The editor's side holds the docs alone.
      const side = view().locator(".server-editor");
      assert.deepEqual(await side.evaluate((el) => [...el.children].map((c) => c.getAttribute("aria-label"))), ["Docs"]);
      await side.getByText("No docs for this server yet.").waitFor();
      assert.equal(
        await view()
          .getByText(/cannot edit/)
          .count(),
        0,
      );
      assert.equal(await view().locator(".server-traffic").count(), 1);
      assert.ok((await view().locator(".server-traffic").innerText()).trim().length > 0, "the traffic panel is shown");
    } finally {
      await page.unroute("**/bridge/rpc");
    }
  });
});

describe("the MCP server's editor", () => {
  test("copies the running address and the stdio command line with buttons named Copy, whose one tooltip says Copy", async () => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await openServer("Tools");
    await view().locator(".server-header").getByRole("button", { name: "Start" }).click();
    await view()
      .getByTestId("server-status")
      .getByText(new RegExp(`^Running at http://127\\.0\\.0\\.1:${mcpPort}`))
      .waitFor();
    const clients = view().getByRole("region", { name: "Clients" });
    const copyables = clients.locator(".copyable");
    await until(async () => (await copyables.count()) === 2, "the address and the command line");
    const address = `http://127.0.0.1:${mcpPort}/mcp`;
    const command = `tavrel serve ${ws} Tools --stdio`;
    assert.deepEqual(await copyables.locator("code").allTextContents(), [address, command]);
    assert.equal(await copyables.getByRole("button", { name: "Copy", exact: true }).count(), 2);
    for (const [i, text] of [address, command].entries()) {
      const button = copyables.nth(i).getByRole("button", { name: "Copy", exact: true });
      // The shared tooltip is the one it shows: no browser tooltip of its own beside it.
      assert.equal(await button.getAttribute("title"), null);
      await button.focus();
      await until(
        async () =>
          (await page
            .locator(".tooltip")
            .textContent()
            .catch(() => null)) === "Copy",
        "the Copy tooltip",
      );
      await button.blur();
      await button.click();
      await until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === text, `${text} on the clipboard`);
    }
    assert.equal(await clients.getByRole("button", { name: /^Copy (address|command)$/ }).count(), 0);
    // What was copied is where an MCP client reaches the server.
    const answer = await fetch(address, {
      method: "POST",
      headers: { "content-type": "application/json", accept: "application/json, text/event-stream" },
      body: JSON.stringify({
        jsonrpc: "2.0",
        id: 1,
        method: "initialize",
        params: { protocolVersion: "2025-03-26", capabilities: {}, clientInfo: { name: "e2e", version: "1" } },
      }),
    });
    assert.equal(answer.status, 200);
    assert.match(await answer.text(), /"serverInfo"/);
    await view().locator(".server-header").getByRole("button", { name: "Stop" }).click();
    await view().getByTestId("server-status").getByText("Stopped").waitFor();
  });
});

describe("the page", () => {
  test("logged no errors", () => {
    assert.deepEqual(suite.problems, []);
  });
});
