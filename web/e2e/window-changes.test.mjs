// Window details through the real application core (tavrel-test-bridge), one
// workspace for the whole file and a graphql-js server on 127.0.0.1 for the schema: the event
// stream mock's Repeat switched off is saved with no key, and on and off again leaves nothing to
// save; a scenario tab's own run starting (its call to the core held by the test until it has
// looked) keeps its Run button and step run actions usable, while another tab sees the start as a
// block; a new If step is saved as one rule with an empty value; a blank GraphQL query shows no
// error marks once the schema is loaded. The core writes the same file whether the window sends
// a switched-off Repeat or a complete If rule, so those tests also read what the window sent.
//
// The history pane's reload on a finished send is not here: the list shows the new entry after a
// send with or without the wait for typing, so only a timed test could tell the two apart.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { buildSchema, graphql } from "graphql";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const schema = buildSchema("type Query { user: User }\ntype User { id: ID }");

let suite, page, bridge, ws, gqlServer;
const ids = {};
// What the page asked the core, in the order it asked: { method, params }.
const asked = [];
const lastAsked = (method) => asked.findLast((a) => a.method === method)?.params;
// Calls to the core held back by a test until it opens their gate: method → { reached, gate }.
const held = new Map();

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const scenarioTab = () => page.locator(".scenario-tab");
const scenarioStatus = () => page.getByTestId("scenario-status");
const serverView = () => page.locator(".server-view");
// The close button of the chosen tab carries the mark of unsaved changes.
const chosenTabUnsaved = async () => /\bdirty\b/.test(await page.locator(".tab-close.active").getAttribute("class"));

function hold(method) {
  let reached, open;
  const at = new Promise((ok) => (reached = ok));
  const gate = new Promise((ok) => (open = ok));
  held.set(method, { reached, gate });
  return { at, open };
}

async function openScenario(name) {
  await rail("Scenarios").click();
  await page
    .getByRole("tree", { name: "Scenarios" })
    .getByRole("treeitem", { name: new RegExp(`^${name}`) })
    .click();
  await scenarioTab().locator(".runner-name", { hasText: name }).waitFor();
}

before(async () => {
  gqlServer = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", async () => {
      const { query, variables, operationName } = JSON.parse(body || "{}");
      const answer = await graphql({ schema, source: query ?? "", variableValues: variables, operationName });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((ok) => gqlServer.listen(0, "127.0.0.1", ok));
  suite = await openWorkspacePage("Changes", async (core) => {
    const scenario = (name, steps) => core.call("scenario.create", { scenario: { name, seq: 0, steps }, folder: "" });
    const setStep = { type: "set", values: [{ key: "greeting", value: "hi", enabled: true }] };
    ids.own = await scenario("Own start", [setStep]);
    ids.other = await scenario("Other tab", [setStep]);
    ids.branch = await scenario("Branching", []);
    await core.call("request.create", {
      parent: "",
      request: {
        seq: 0,
        name: "Blank query",
        method: "POST",
        url: `http://127.0.0.1:${gqlServer.address().port}/graphql`,
        body: { type: "graphql", graphql: { query: "  \n " } },
      },
    });
  });
  ({ page, bridge, ws } = suite);
  page.on("request", (r) => {
    if (r.url().endsWith("/bridge/rpc")) asked.push(JSON.parse(r.postData() ?? "{}"));
  });
  await page.route("**/bridge/rpc", async (route) => {
    const { method } = JSON.parse(route.request().postData() ?? "{}");
    const waiting = held.get(method);
    if (waiting) {
      held.delete(method);
      waiting.reached();
      await waiting.gate;
    }
    await route.continue();
  });
});

after(async () => {
  await suite?.close();
  await new Promise((ok) => (gqlServer ? gqlServer.close(ok) : ok()));
});

describe("the event stream mock's Repeat switch", () => {
  test("saved off, the file holds no repeat key; switched on and off again, the tab has nothing to save", async () => {
    await rail("Servers").click();
    await page.getByRole("button", { name: "New server" }).first().click();
    await page.getByRole("menuitem", { name: "Event stream (SSE) server", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("textbox").fill("Ticker");
    await dialog.getByRole("button", { name: "Create" }).click();
    await serverView().locator(".server-name", { hasText: "Ticker" }).waitFor();
    const repeat = serverView().getByRole("switch", { name: "Repeat" });
    const flip = async (on) => {
      await repeat.click();
      await until(async () => (await repeat.getAttribute("aria-checked")) === String(on), `Repeat ${on ? "on" : "off"}`);
    };
    const saved = () => {
      const folder = join(ws, "servers");
      const files = readdirSync(folder).filter((f) => f.endsWith(".yaml"));
      assert.equal(files.length, 1, `one server file (${files})`);
      return readFileSync(join(folder, files[0]), "utf8");
    };
    const save = async () => {
      await page.keyboard.press("Control+s");
      await until(async () => !(await chosenTabUnsaved()), "the tab saved");
    };
    // A new event stream server repeats its events.
    assert.equal(await chosenTabUnsaved(), false, "a new server starts saved");
    assert.match(saved(), /^\s*repeat: true$/m);

    await flip(false);
    assert.equal(await chosenTabUnsaved(), true, "Repeat off is a change");
    await save();
    assert.ok(!("repeat" in lastAsked("server.save").server.sse), "the window saves no repeat key");
    assert.doesNotMatch(saved(), /^\s*repeat:/m);
    // Opened again, the tab starts from the file as the core reads it.
    await page.locator(".tab-close.active").click();
    await serverView().waitFor({ state: "detached" });
    await page
      .getByRole("tree", { name: "Servers" })
      .getByRole("treeitem", { name: /Ticker/ })
      .click();
    await serverView().locator(".server-name", { hasText: "Ticker" }).waitFor();
    assert.equal(await repeat.getAttribute("aria-checked"), "false");
    await flip(true);
    assert.equal(await chosenTabUnsaved(), true, "Repeat on again is a change");
    await flip(false);
    assert.equal(await chosenTabUnsaved(), false, "on and off again is no change");
    const entry = (await bridge.call("server.list")).find((s) => s.name === "Ticker");
    assert.ok(!("repeat" in ((await bridge.call("server.read", { id: entry.id })).sse ?? {})), "the core reads no repeat either");
  });
});

describe("a scenario tab while a run starts", () => {
  test("its own start leaves Run and the step run actions usable; another tab's start blocks them with its reason", async () => {
    await openScenario("Other tab");
    await openScenario("Own start");
    const start = hold("scenario.run");
    await scenarioTab().getByRole("button", { name: "Run", exact: true }).click();
    await start.at;
    try {
      await until(async () => (await scenarioStatus().textContent()).trim() === "Starting…", "the tab's run starting");
      const cases = [
        ["Own start", true],
        ["Other tab", false],
      ];
      for (const [name, usable] of cases) {
        await openScenario(name);
        const step = scenarioTab().getByRole("list", { name: "Steps" }).locator(":scope > li").first();
        const buttons = [
          scenarioTab().getByRole("button", { name: "Run", exact: true }),
          step.getByRole("button", { name: "Run to here: from the start up to this step" }),
          step.getByRole("button", { name: "Run only this step, with the values of the last run" }),
        ];
        for (const b of buttons) assert.equal(await b.isEnabled(), usable, `${name}: ${await b.getAttribute("aria-label")}`);
        if (!usable) {
          await buttons[0].locator("xpath=..").focus();
          await page.getByRole("tooltip").filter({ hasText: "A run is starting" }).first().waitFor();
        }
      }
    } finally {
      start.open();
    }
    await openScenario("Own start");
    await until(async () => (await scenarioStatus().textContent()).trim() === "1 step", "the run over");
  });
});

describe("a scenario's If step", () => {
  test("added from the Step menu and saved, it is one rule with an empty value", async () => {
    await openScenario("Branching");
    await scenarioTab().getByTestId("drop-steps").getByRole("button", { name: "Step", exact: true }).click();
    await page.getByRole("menuitem", { name: "If", exact: true }).click();
    await scenarioTab().locator('li[data-path="steps/0"]').waitFor();
    const saveButton = scenarioTab().getByRole("button", { name: /^Save/ });
    await scenarioTab()
      .getByRole("button", { name: /^Save unsaved changes/ })
      .click();
    await until(async () => /^Save \(/.test(await saveButton.getAttribute("aria-label")), "the scenario saved");
    const sent = lastAsked("scenario.save");
    assert.equal(sent.id, ids.branch);
    assert.deepEqual(sent.scenario.steps, [{ type: "if", when: { rules: [{ value: "" }] }, steps: [] }], "what the window saves");
    const { steps } = await bridge.call("scenario.read", { id: ids.branch });
    assert.deepEqual(steps[0].when, { rules: [{ value: "" }] }, "what the core reads back");
  });
});

// Last in the file: the page's clock stays in the test's hands from here on.
describe("a GraphQL query with the schema loaded", () => {
  test("marks nothing while blank, and marks a query that does not parse", async () => {
    await rail("Collection").click();
    await page
      .getByRole("tree", { name: "Collection" })
      .getByRole("treeitem", { name: /\bBlank query\b/ })
      .first()
      .click();
    await page.getByRole("button", { name: /^Schema: Schema loaded · \d+ types$/ }).waitFor();
    const editor = page.locator('.cm-content[aria-label="Request body"]');
    await editor.waitFor();
    // The editor checks the query a moment after each change; the test moves the page's clock
    // past that moment instead of waiting for it. A check scheduled before the clock was taken
    // may still be due on the real one, so the first query is checked until its mark shows.
    await page.clock.install();
    const marks = () =>
      page.evaluate(() => document.querySelectorAll('.cm-content[aria-label="Request body"] .cm-lintRange-error, .cm-lintPoint-error').length);
    const write = async (text) => {
      await editor.click();
      await page.keyboard.press("Control+a");
      if (text) await page.keyboard.insertText(text);
      else await page.keyboard.press("Backspace");
    };
    await write(" {");
    await until(async () => (await page.clock.runFor(1_000), (await marks()) > 0), "the mark of a query that does not parse");
    const cases = [
      ["blank", "  \n ", false],
      ["not parsing", "{ user {", true],
      ["empty", "", false],
    ];
    for (const [what, text, marked] of cases) {
      await write(text);
      await page.clock.runFor(5_000);
      const got = await marks();
      assert.equal(got > 0, marked, `${what}: ${got} marks`);
    }
  });
});
