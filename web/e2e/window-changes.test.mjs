// Window details through the real application core (tavrel-test-bridge), one
// workspace for the whole file and a graphql-js server on 127.0.0.1 for the schema: the event
// stream mock's Repeat switched off is saved with no key, and on and off again leaves nothing to
// save; a scenario tab's own run starting (its call to the core held by the test until it has
// looked) keeps its Run button and step run actions usable, while another tab sees the start as a
// block; a new If step is saved as one rule with an empty value; a blank GraphQL query shows no
// error marks once the schema is loaded. The core writes the same file whether the window sends
// a switched-off Repeat or a complete If rule, so those tests also read what the window sent.
//
// The history pane, with the page's clock stopped, lists a finished send
// and another workspace's history at once, while a search typed into it waits its 150 ms on that
// clock. The Lab Guide, on a course the bridge reads from this file's temp folder, previews a
// step written with blank lines first by its first written line: the core hands the window each
// step's text trimmed, so the window's preview of a blank first line is not reached from here.
// The lab opens the course's workspace, so its test comes last.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { buildSchema, graphql } from "graphql";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const schema = buildSchema("type Query { user: User }\ntype User { id: ID }");

let suite, page, bridge, ws, gqlServer, courseDir;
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

// The page's clock, taken by the test the first time one asks for it; it runs on as before until
// a test stops it.
let clockTaken = false;
async function takeClock() {
  if (!clockTaken) await page.clock.install();
  clockTaken = true;
}

// A course of one unit whose one lesson has a lab of three steps, each done by typing a word;
// the second step's text is written with two blank lines first.
function writeCourse(dir) {
  const unit = join(dir, "00-practice");
  mkdirSync(unit);
  writeFileSync(
    join(unit, "unit.yaml"),
    [
      "id: practice",
      "title: Practice",
      "summary: Steps to try.",
      'color: "#4A90C2"',
      "image: welcome",
      "badge:",
      "  id: practised",
      "  name: Practised",
      "  description: Did the steps.",
      "",
    ].join("\n"),
  );
  const step = (text, word) => [
    `    - text: ${JSON.stringify(text)}`,
    "      check:",
    `        answer: [${word}]`,
    "      solution:",
    `        - answer: ${word}`,
  ];
  writeFileSync(
    join(unit, "01-steps.md"),
    [
      "---",
      "id: practice-steps",
      "title: Three steps",
      "summary: Type three words.",
      "minutes: 1",
      "lab:",
      "  title: Three words",
      "  goal: Type each word the step asks for.",
      "  minutes: 1",
      "  steps:",
      ...step("Type one.", "one"),
      ...step("\n\nType two,\nthe second word.", "two"),
      ...step("Type three,\nthe last word.", "three"),
      "---",
      "A lesson with a lab.",
      "",
    ].join("\n"),
  );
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
  courseDir = mkdtempSync(join(tmpdir(), "tavrel-e2e-course-"));
  writeCourse(courseDir);
  suite = await openWorkspacePage(
    "Changes",
    async (core, _ws, base) => {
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
      await core.call("request.create", {
        parent: "",
        request: { seq: 0, name: "Listed", method: "GET", url: `http://127.0.0.1:${gqlServer.address().port}/listed` },
      });
      // A second workspace, with no history, among the recent ones of the Workspace menu.
      mkdirSync(join(base, "elsewhere"));
      await core.call("workspace.create", { path: join(base, "elsewhere"), name: "Elsewhere" });
    },
    { course: courseDir },
  );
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
  if (courseDir) rmSync(courseDir, { recursive: true, force: true });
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

// From here on the page's clock is in the tests' hands.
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
    await takeClock();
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

describe("the history pane", () => {
  test("lists a finished send and another workspace's history without the clock moving; a search waits 150 ms on it", async () => {
    await rail("Collection").click();
    await page
      .getByRole("tree", { name: "Collection" })
      .getByRole("treeitem", { name: /\bListed\b/ })
      .first()
      .click();
    await page.getByRole("textbox", { name: "URL" }).waitFor();
    await rail("History").click();
    const rows = page.locator(".history-row");
    const listed = page.locator(".history-row", { hasText: "/listed" });
    await until(async () => (await page.getByText("No history yet").count()) + (await rows.count()) > 0, "the history loaded");
    assert.equal(await listed.count(), 0, "nothing sent yet");

    // The page counts its own calls for the list, as it makes them.
    await page.evaluate(() => {
      const fetchFirst = window.fetch;
      window.historyCalls = 0;
      window.fetch = (url, init) => {
        if (String(url).endsWith("/bridge/rpc") && JSON.parse(String(init?.body ?? "{}")).method === "history.list") window.historyCalls++;
        return fetchFirst(url, init);
      };
    });
    const calls = () => page.evaluate(() => window.historyCalls);
    const clockNow = () => page.evaluate(() => Date.now());
    await takeClock();
    await page.clock.pauseAt((await clockNow()) + 1_000);
    const stopped = await clockNow();
    try {
      await page.getByRole("button", { name: "Send", exact: true }).click();
      await page.getByTestId("status").waitFor();
      await listed.waitFor();
      assert.equal(await calls(), 1, "one reload for the send");
      assert.equal(await clockNow(), stopped, "the clock did not move");

      const search = page.getByRole("textbox", { name: "Search history" });
      await search.fill("nothing-like-this");
      assert.equal(await search.inputValue(), "nothing-like-this");
      await page.clock.runFor(149);
      assert.equal(await calls(), 1, "149 ms after typing: no reload");
      assert.equal(await listed.count(), 1, "the list as it was");
      await page.clock.runFor(1);
      assert.equal(await calls(), 2, "150 ms after typing: the reload");
      await page.getByText("No matches").waitFor();

      await search.fill("");
      await page.clock.runFor(150);
      await listed.waitFor();
      assert.equal(await calls(), 3);

      // Another workspace: its own history, also without the clock moving. The request tab is
      // closed first (its send no longer counts, which reloads the list too), so that only the
      // workspace changes.
      await page.locator(".tab-close.active").click();
      await until(async () => (await calls()) === 4, "the reload for the closed tab's send");
      await listed.waitFor();
      await page.getByRole("button", { name: /^Workspace / }).click();
      await page.getByRole("menuitem", { name: "Elsewhere", exact: true }).click();
      await page.getByText("No history yet").waitFor();
      assert.equal(await listed.count(), 0);
      assert.equal(await calls(), 5, "one reload for the workspace");
      assert.equal(await clockNow(), stopped + 300, "the clock moved only as the test moved it");
    } finally {
      await page.clock.resume();
    }
  });
});

// Last in the file: the lab opens the course's own workspace.
describe("the Lab Guide's steps", () => {
  test("a step that is not current shows the first line of its text; blank lines written first are not part of it", async () => {
    await page.getByRole("button", { name: /^Workspace / }).click();
    await page.getByRole("menuitemcheckbox", { name: /Training Bootcamp/ }).click();
    await page.getByRole("heading", { name: "Course map" }).waitFor();
    const head = page.locator(".unit-head").filter({ hasText: "Practice" });
    if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
    await page.locator(".lesson-row").filter({ hasText: "Three steps" }).click();
    await page.getByRole("button", { name: "Start lab", exact: true }).click();
    const guide = page.locator(".lab-guide");
    await guide.waitFor();
    const steps = guide.locator(".lab-steps > li");
    // A step's line after its mark: the preview, or the whole text of the current step.
    const shown = () =>
      steps.evaluateAll((items) =>
        items.map((li) =>
          [...li.childNodes]
            .filter((n) => !(n instanceof Element && (n.classList.contains("step-mark") || n.classList.contains("lab-step-actions"))))
            .map((n) => n.textContent)
            .join("")
            .trim(),
        ),
      );
    await guide.locator(".step-current").waitFor();
    assert.deepEqual(await shown(), ["Type one.", "Type two,", "Type three,"], "the first step current");

    await guide.getByRole("button", { name: "Do it for me", exact: true }).click();
    await until(async () => (await steps.first().getAttribute("class")) === "step-done", "the first step done");
    const now = await shown();
    assert.equal(now[0], "Type one. Done for you (no XP)");
    assert.match(now[1], /^Type two,\s+the second word\.$/, "the current step in full");
    assert.equal(now[2], "Type three,");
  });
});
