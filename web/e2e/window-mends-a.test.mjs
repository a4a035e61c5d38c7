// Window details against the real application core (tavrel-test-bridge), one workspace for the
// whole file: the scenario tab's run key (stop, a draft that does not check, an unsaved change
// run as it is) and new scenarios listed before their tab opens; the AI agents pane's copy
// buttons; the mock route editor's status suggestions and its sentence on content detection;
// each server kind's icon in the new-server menu and the server tab; the icons and buttons of a
// scenario's step lists; the fields the auth editor's switches stand in.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let suite, page, bridge, ws;
const ids = {};
// What the page asked the core, in the order it asked.
const asked = [];

const nav = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const toast = (title) => page.locator(".toast").filter({ has: page.locator(".toast-title", { hasText: title }) });
const scenarioRow = (name) => page.getByRole("tree", { name: "Scenarios" }).getByRole("treeitem", { name: new RegExp(`^${name}`) });
const selectedTab = () => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { selected: true });
const scenarioTab = () => page.locator(".scenario-tab");
const scenarioStatus = () => page.getByTestId("scenario-status");
const runKey = () => page.keyboard.press("Control+Enter");

async function openScenario(name) {
  await nav("Scenarios").click();
  await scenarioRow(name).click();
  await scenarioTab().locator(".runner-name", { hasText: name }).waitFor();
}

before(async () => {
  suite = await openWorkspacePage("Mends", async (core) => {
    await core.call("folder.create", { parent: "", name: "Shop" });
    const shop = (await core.call("workspace.tree")).find((n) => n.name === "Shop").path;
    // Never sent: the scenarios below that run hold no request steps.
    for (const name of ["List", "Show"])
      await core.call("request.create", { parent: shop, request: { seq: 0, method: "GET", name, url: "http://127.0.0.1:9/" } });
    await core.call("request.create", { parent: "", request: { seq: 0, method: "GET", name: "Signed", url: "http://127.0.0.1:9/signed" } });
    const scenario = (name, steps) => core.call("scenario.create", { scenario: { name, seq: 0, steps }, folder: "" });
    ids.hold = await scenario("Hold", [{ type: "wait", ms: 600000 }]);
    ids.values = await scenario("Values", [{ type: "set", values: [{ key: "greeting", value: "saved", enabled: true }] }]);
    // Its step names a request the collection lacks: the draft does not check.
    ids.gone = await scenario("Gone", [{ type: "request", request: `${shop}/Gone.yaml` }]);
    ids.kinds = await scenario("Kinds", [
      { type: "request", request: `${shop}/List.yaml` },
      { type: "scenario", scenario: "" },
      { type: "if", when: { rules: [{ value: "{{a}}", op: "equals", to: "1" }] }, steps: [] },
      { type: "forEach", list: "a, b", steps: [] },
      { type: "repeat", times: 2, steps: [] },
      { type: "parallel", steps: [] },
      { type: "set", values: [] },
      { type: "wait", ms: 10 },
      { type: "stop", what: "scenario" },
      { type: "script", code: "" },
      { type: "ask", variable: "otp" },
    ]);
  });
  ({ page, bridge, ws } = suite);
  page.on("request", (r) => {
    if (r.url().endsWith("/bridge/rpc")) asked.push(JSON.parse(r.postData() ?? "{}"));
  });
});

after(async () => {
  await suite?.close();
});

describe("the scenario tab's run key", () => {
  test("starts the tab's scenario, and stops that run while it runs", async () => {
    await openScenario("Hold");
    const before = asked.length;
    await runKey();
    await until(async () => /^\s*Running/.test(await scenarioStatus().textContent()), "the run under way");
    await scenarioTab().getByRole("button", { name: "Stop", exact: true }).waitFor();
    // On another scenario's tab the key stops nothing: one run at a time.
    await openScenario("Values");
    await runKey();
    await toast("A run is in progress").getByText("Stop “Hold” first: one run at a time.").waitFor();
    await openScenario("Hold");
    assert.match(await scenarioStatus().textContent(), /^\s*Running/);
    await runKey();
    await scenarioTab().locator(".run-summary .badge", { hasText: "STOPPED" }).waitFor();
    await scenarioTab().getByRole("button", { name: "Run", exact: true }).waitFor();
    const methods = asked.slice(before).map((a) => a.method);
    assert.equal(methods.filter((m) => m === "scenario.run").length, 1, "one run started");
    assert.ok(methods.includes("runner.stop"), "the run was stopped");
  });

  test("with a draft that does not check, says why it can't run and starts nothing", async () => {
    await openScenario("Values");
    const step = scenarioTab().locator('li[data-path="steps/0"]');
    await step.getByRole("checkbox", { name: "Run Set greeting" }).uncheck();
    const before = asked.length;
    await runKey();
    const shown = toast("Can't run “Values”");
    await shown.waitFor();
    assert.equal(await shown.locator(".toast-detail").textContent(), "Switch a step on");
    assert.equal(await scenarioTab().getByRole("button", { name: "Run", exact: true }).isDisabled(), true);
    assert.deepEqual(
      asked.slice(before).filter((a) => a.method === "scenario.run"),
      [],
    );
    await step.getByRole("checkbox", { name: "Run Set greeting" }).check();
  });

  test("checks only on the run key: the pane's Run sends the draft to the core as it is", async () => {
    await nav("Scenarios").click();
    let before = asked.length;
    await page.getByRole("tree", { name: "Scenarios" }).getByRole("button", { name: "Run Gone" }).click();
    await scenarioTab().locator(".runner-name", { hasText: "Gone" }).waitFor();
    await scenarioTab().locator(".run-summary .badge").waitFor();
    assert.equal(asked.slice(before).filter((a) => a.method === "scenario.run").length, 1, "the run went to the core");
    assert.equal(await toast("Can't run “Gone”").count(), 0);
    before = asked.length;
    await runKey();
    await toast("Can't run “Gone”").waitFor();
    assert.deepEqual(
      asked.slice(before).filter((a) => a.method === "scenario.run"),
      [],
    );
  });

  test("runs the draft as it is, the unsaved change included", async () => {
    await openScenario("Values");
    const step = scenarioTab().locator('li[data-path="steps/0"]');
    await step.locator(".step-toggle").click();
    await step.getByRole("textbox", { name: "Value 1 value" }).fill("unsaved");
    await runKey();
    await scenarioTab().locator(".run-summary .badge", { hasText: "PASS" }).waitFor();
    await page.locator(".scenario-sections button", { hasText: "Variables" }).click();
    await scenarioTab().locator(".last-value", { hasText: "greeting" }).getByText("unsaved").waitFor();
    // Nothing was saved: the file keeps its value, and the tab still has the change to save.
    const file = readFileSync(join(ws, "scenarios", `${ids.values}.yaml`), "utf8");
    assert.match(file, /saved/);
    assert.doesNotMatch(file, /unsaved/);
    await scenarioTab()
      .getByRole("button", { name: /^Save unsaved changes/ })
      .waitFor();
    await page.locator(".scenario-sections button", { hasText: "Steps" }).click();
  });
});

describe("a scenario made from the collection", () => {
  // The index of the first call of `method` at or after `from` that `match` accepts.
  const callAt = (from, method, match = () => true) => asked.findIndex((a, i) => i >= from && a.method === method && match(a.params ?? {}));

  // After the create, the list is asked again before the new scenario is read for its tab; the
  // pane then shows it as the active tab's scenario.
  async function listedBeforeItsTab(from, name) {
    await selectedTab().filter({ hasText: name }).waitFor();
    await scenarioTab().locator(".runner-name", { hasText: name }).waitFor();
    const created = callAt(from, "scenario.create");
    assert.ok(created >= 0, "the scenario was created");
    const listed = callAt(created + 1, "scenario.list");
    const read = callAt(created + 1, "scenario.read", (p) => p.id === name);
    assert.ok(listed > created && read > created, "the list asked again and the new scenario read for its tab");
    assert.ok(listed < read, "the list asked before the tab reads the scenario");
    await until(async () => (await scenarioRow(name).getAttribute("aria-selected")) === "true", `${name} listed and highlighted`);
    assert.equal(await scenarioRow(name).getAttribute("title"), `${name}\n2 steps`);
  }

  test("from a folder of the collection", async () => {
    await nav("Collection").click();
    await page.getByRole("tree", { name: "Collection" }).getByRole("treeitem", { name: /Shop/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "New scenario…" }).click();
    const from = asked.length;
    const input = page.getByRole("dialog", { name: "New scenario" }).getByRole("textbox");
    assert.equal(await input.inputValue(), "Shop");
    await input.fill("From the folder");
    await input.press("Enter");
    await listedBeforeItsTab(from, "From the folder");
  });

  test("from a collection run", async () => {
    await nav("Collection").click();
    await page.getByRole("tree", { name: "Collection" }).getByRole("treeitem", { name: /Shop/ }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "Run…" }).click();
    // The scenarios pane is the one shown while the scenario is made.
    await nav("Scenarios").click();
    await page.getByRole("button", { name: /^Save as a scenario/ }).click();
    const from = asked.length;
    const input = page.getByRole("dialog", { name: "New scenario" }).getByRole("textbox");
    await input.fill("From the run");
    await input.press("Enter");
    await listedBeforeItsTab(from, "From the run");
  });
});

describe("the AI agents pane's setup commands", () => {
  test("a copy button keeps its name Copy while its tick shows, and copies the command", async () => {
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(page.url()).origin });
    await nav("AI agents").click();
    const blocks = page.locator(".sidebar .copy-block");
    await until(async () => (await blocks.count()) === 3, "the first three setup commands");
    const block = blocks.nth(1);
    const button = block.getByRole("button", { name: "Copy", exact: true });
    await button.click();
    await button.locator(".lucide-check").waitFor();
    assert.equal(await block.getByRole("button").count(), 1);
    assert.equal(await button.getAttribute("aria-label"), "Copy");
    assert.equal(await page.getByRole("button", { name: "Copied" }).count(), 0);
    const command = await block.locator("pre").textContent();
    assert.match(command, /^codex mcp add tavrel -- .+ mcp$/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), command);
    // The tick goes after a moment; the name never changed.
    await button.locator(".lucide-copy").waitFor();
    assert.equal(await button.getAttribute("aria-label"), "Copy");
  });
});

// ------------------------------------------------------------ servers

const view = () => page.locator(".server-view");
const serverKindLabels = [
  "Mock API (HTTP)",
  "MCP server",
  "WebSocket server",
  "Socket.IO server",
  "Event stream (SSE) server",
  "TCP server",
  "UDP server",
  "DNS server",
  "TCP relay",
];
const shortLabels = ["HTTP", "MCP", "WS", "SIO", "SSE", "TCP", "UDP", "DNS", "RELAY"];
// An icon's drawing, to compare one icon with another.
const drawing = (svg) => svg.evaluate((el) => el.innerHTML);

describe("the icons of the server kinds", () => {
  test("each kind has an icon of its own in the new-server menu, and its server's tab shows the same one", async () => {
    await nav("Servers").click();
    await page.getByRole("button", { name: "New server" }).first().click();
    assert.deepEqual(await page.getByRole("menu").getByRole("menuitem").allTextContents(), [...serverKindLabels, "Mock from OpenAPI…"]);
    await page.keyboard.press("Escape");
    const seen = new Map();
    for (const [i, label] of serverKindLabels.entries()) {
      await page.getByRole("button", { name: "New server" }).first().click();
      const item = page.getByRole("menuitem", { name: label, exact: true });
      const inMenu = await drawing(item.locator("svg"));
      await item.click();
      const dialog = page.getByRole("dialog");
      const name = `${label} one`;
      await dialog.getByRole("textbox").fill(name);
      await dialog.getByRole("button", { name: "Create" }).click();
      await view().locator(".server-name", { hasText: name }).waitFor();
      const badge = view().locator(".server-header .kind-badge");
      assert.equal(await badge.locator("svg").count(), 1, `${label}: one icon in the tab's header`);
      assert.equal(await drawing(badge.locator("svg")), inMenu, `${label}: the header shows the menu's icon`);
      assert.equal((await badge.textContent()).trim(), shortLabels[i]);
      seen.set(label, inMenu);
    }
    assert.equal(new Set(seen.values()).size, serverKindLabels.length, "no two kinds share an icon");
    const kinds = (await bridge.call("server.list")).map((s) => s.kind).sort();
    assert.deepEqual(kinds, ["dns", "http", "mcp", "socketio", "sse", "tcp", "tcpProxy", "udp", "websocket"]);
  });
});

describe("the mock route editor", () => {
  const statusSuggestions = [
    ["200", "OK"],
    ["201", "Created"],
    ["202", "Accepted"],
    ["204", "No Content"],
    ["301", "Moved Permanently"],
    ["302", "Found"],
    ["304", "Not Modified"],
    ["400", "Bad Request"],
    ["401", "Unauthorized"],
    ["403", "Forbidden"],
    ["404", "Not Found"],
    ["405", "Method Not Allowed"],
    ["409", "Conflict"],
    ["422", "Unprocessable Content"],
    ["429", "Too Many Requests"],
    ["500", "Internal Server Error"],
    ["502", "Bad Gateway"],
    ["503", "Service Unavailable"],
    ["504", "Gateway Timeout"],
  ];
  // The suggestions the browser offers on a field: the options of the list it names.
  const offered = (field) => field.evaluate((el) => (el.list ? [...el.list.options].map((o) => [o.value, o.label]) : null));
  const detected = "Without a Content-Type header, JSON, XML, HTML or plain text is detected.";
  const mockName = `${serverKindLabels[0]} one`;

  test("the route's Status and each Call n status offer the status suggestions", async () => {
    await page
      .getByRole("tree", { name: "Servers" })
      .getByRole("treeitem", { name: new RegExp(mockName.replace(/[()]/g, "\\$&")) })
      .click();
    await view().locator(".server-name", { hasText: mockName }).waitFor();
    const status = view().getByRole("combobox", { name: "Status", exact: true });
    assert.deepEqual(await offered(status), statusSuggestions);
    await view()
      .getByRole("button", { name: /Answer sequence/ })
      .click();
    await view().getByRole("button", { name: "Add answer" }).click();
    await view().getByRole("button", { name: "Add answer" }).click();
    for (const name of ["Call 1 status", "Call 2 status"])
      assert.deepEqual(await offered(view().getByRole("combobox", { name, exact: true })), statusSuggestions, name);
    // A suggestion taken is what the step answers.
    const second = view().getByRole("combobox", { name: "Call 2 status", exact: true });
    await second.fill("429");
    await second.press("Tab");
    await page.keyboard.press("Control+s");
    const saved = await until(async () => {
      const [entry] = (await bridge.call("server.list")).filter((s) => s.kind === "http");
      const server = await bridge.call("server.read", { id: entry.id });
      return server.http.routes[0].sequence?.length === 2 ? server : null;
    }, "the saved answer sequence");
    assert.deepEqual(
      saved.http.routes[0].sequence.map((s) => s.status),
      [503, 429],
    );
  });

  test("the sentence on content detection and the body's language follow an enabled Content-Type header", async () => {
    const headers = view().getByRole("region", { name: "Response headers" });
    const body = view().getByRole("region", { name: "Response body" });
    // What the body section says: whether the body is detected, and whether it is taken as JSON
    // (the route's body is a JSON object).
    const shown = async () => [
      (await body.getByText(detected, { exact: false }).count()) === 1,
      (await body.getByRole("button", { name: "Format JSON" }).count()) === 1,
    ];
    const becomes = (want, what) => until(async () => JSON.stringify(await shown()) === JSON.stringify(want), what);
    await becomes([false, true], "an application/json header: no sentence, a JSON body");
    await headers.getByRole("textbox", { name: "Header value" }).first().fill("text/plain");
    await becomes([false, false], "a text/plain header: no sentence, a text body");
    // Switched off, the header names nothing: the body is detected as JSON.
    await headers.getByRole("checkbox", { name: /^Use / }).first().click();
    await becomes([true, true], "the header off: the sentence and a JSON body");
    await headers.getByRole("checkbox", { name: /^Use / }).first().click();
    await becomes([false, false], "the header on again");
    // On with no value, it still stands for the content type.
    await headers.getByRole("textbox", { name: "Header value" }).first().fill("");
    await becomes([false, true], "an empty Content-Type: no sentence");
    await headers.getByRole("button", { name: "Remove row" }).first().click();
    await becomes([true, true], "no header: the sentence");
    // The name is matched trimmed, in any case.
    await headers.getByPlaceholder("Header").last().fill(" content-TYPE ");
    await becomes([false, true], "a header named in another case");
  });
});

// ------------------------------------------------------------ scenario step lists

describe("a scenario's step lists", () => {
  const typeLabels = {
    scenario: "Run scenario",
    if: "If",
    forEach: "For each",
    repeat: "Repeat",
    parallel: "At the same time",
    set: "Set values",
    wait: "Wait",
    stop: "Stop",
    script: "Script",
    ask: "Ask for a value",
  };

  test("each list ends in the buttons Request and Step, each with a plus", async () => {
    await openScenario("Kinds");
    for (const list of ["steps", "always"]) {
      const end = scenarioTab().getByTestId(`drop-${list}`);
      const buttons = end.getByRole("button");
      assert.deepEqual(
        (await buttons.allTextContents()).map((t) => t.trim()),
        ["Request", "Step"],
        list,
      );
      for (const b of await buttons.all()) assert.equal(await b.locator("svg.lucide-plus").count(), 1, `${list}: a plus on ${await b.textContent()}`);
    }
  });

  test("a step row shows its type's icon, named by the type, not the type's name", async () => {
    const rows = scenarioTab().getByRole("list", { name: "Steps" }).locator(":scope > li");
    assert.equal(await rows.count(), 11);
    // The request step shows its request's method.
    assert.equal((await rows.nth(0).locator(".step-toggle .method-badge").textContent()).trim(), "GET");
    const drawings = new Set();
    for (let i = 1; i < 11; i++) {
      const toggle = rows.nth(i).locator(".step-toggle");
      const type = await toggle.locator("[data-step-type]").getAttribute("data-step-type");
      const icon = toggle.getByRole("img", { name: typeLabels[type], exact: true });
      assert.equal(await icon.evaluate((el) => el.tagName.toLowerCase()), "svg", type);
      drawings.add(await drawing(icon));
      // What the row reads is the step's title alone.
      const title = (await toggle.locator(".step-title").textContent()).trim();
      assert.equal((await toggle.innerText()).trim(), title, type);
      assert.equal(await toggle.locator(".method-badge").count(), 0, type);
    }
    assert.equal(drawings.size, 10, "no two types share an icon");
  });

  test("a step added from the Step menu shows its type's icon too", async () => {
    await scenarioTab().getByTestId("drop-always").getByRole("button", { name: "Step", exact: true }).click();
    await page.getByRole("menuitem", { name: "Wait" }).click();
    const row = scenarioTab().locator('li[data-path="always/0"]');
    await row.locator(".step-toggle").getByRole("img", { name: "Wait", exact: true }).waitFor();
    assert.equal((await row.locator(".step-toggle").innerText()).trim(), "Wait 1000 ms");
  });
});

// ------------------------------------------------------------ the auth editor

describe("the request tab's auth editor", () => {
  // The fields of the editor as shown: each field's label and the switches in it.
  const fields = () =>
    page
      .locator(".auth-fields")
      .evaluate((box) =>
        [...box.querySelectorAll(":scope > .field")].map((f) => [
          f.querySelector(":scope > .field-label")?.textContent ?? "",
          [...f.querySelectorAll(".switch-row")].map((s) => s.textContent.trim()),
        ]),
      );
  const switchFields = async () => (await fields()).filter(([, switches]) => switches.length > 0);
  let path;

  test("OAuth 1.0's and Hawk's switches stand under Options, OAuth 2.0's under PKCE", async () => {
    await nav("Collection").click();
    await page
      .getByRole("tree", { name: "Collection" })
      .getByRole("treeitem", { name: /Signed/ })
      .click();
    await page.getByRole("textbox", { name: "URL" }).waitFor();
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Auth/ }).click();
    const type = page.getByLabel("Auth type");
    await type.selectOption("oauth1");
    assert.deepEqual(await switchFields(), [["Options", ["Send oauth_version=1.0", "Sign the body (oauth_body_hash)"]]]);
    await type.selectOption("hawk");
    assert.deepEqual(await switchFields(), [["Options", ["Sign the body (payload hash)"]]]);
    await type.selectOption("oauth2");
    assert.deepEqual(await switchFields(), [], "client credentials have no PKCE");
    await page.getByLabel("Grant type").selectOption("authorizationCode");
    assert.deepEqual(await switchFields(), [["PKCE", ["Use PKCE (S256)"]]]);
    // The field stands between Client auth and Header prefix.
    const labels = (await fields()).map(([label]) => label);
    assert.deepEqual(labels.slice(labels.indexOf("Client auth"), labels.indexOf("Client auth") + 3), ["Client auth", "PKCE", "Header prefix"]);
  });

  test("a switch under Options writes its key into the saved request", async () => {
    await page.getByLabel("Auth type").selectOption("oauth1");
    await page.getByRole("switch", { name: "Sign the body (oauth_body_hash)" }).click();
    await page.getByRole("switch", { name: "Send oauth_version=1.0" }).click();
    await page.keyboard.press("Control+s");
    path = (await bridge.call("workspace.tree")).find((n) => n.name === "Signed").path;
    const saved = await until(async () => {
      const r = await bridge.call("request.read", { path });
      return r.auth?.type === "oauth1" ? r : null;
    }, "the saved auth");
    assert.equal(saved.auth.includeBodyHash, true);
    assert.equal(saved.auth.includeVersion, false);
  });
});

describe("the page", () => {
  test("logged no errors", () => {
    assert.deepEqual(suite.problems, []);
  });
});
