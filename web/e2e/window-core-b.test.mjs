// Window details against the real application core (tavrel-test-bridge), one core and one page
// for the whole file: the docs editor edits Markdown as plain text; the environment picker has no
// tooltips and leaves a failed switch to the page's handler of unexpected failures; a Training
// Bootcamp that cannot be opened gives the workspace left open its tabs back; an answered
// test-out scrolls the course page smoothly to its top; a lesson's layers diagram keeps its "#"
// lines and a message to oneself points right; a lab step's buttons wait only for their own call.
import assert from "node:assert/strict";
import { renameSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let suite, page, bridge;
// What the page asked the core, in the order it asked.
const asked = [];

const bar = () => page.locator("header.titlebar");
const menu = () => page.getByRole("menu");
const toast = (title) => page.locator(".toast").filter({ has: page.locator(".toast-title", { hasText: title }) });
const openTabs = () => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab");
// Each tab's words on one line (a request tab shows its method before its name).
const tabNames = async () => (await openTabs().allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
const selectedTab = () => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { selected: true });
const treeItem = (name) =>
  page
    .getByRole("tree", { name: "Collection" })
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first();
const openBootcampFromMenu = async (from) => {
  await bar()
    .getByRole("button", { name: `Workspace ${from}` })
    .click();
  await menu()
    .getByRole("menuitemcheckbox", { name: /Training Bootcamp/ })
    .click();
};

// Calls of the page held back before they reach the core, by method: each test releases its own.
const held = new Map();
function hold(method) {
  let release;
  const gate = new Promise((ok) => (release = ok));
  const reached = new Promise((ok) => held.set(method, { gate, reached: ok }));
  return { reached, release };
}
// Text put after a lesson's body as the core answers it, by lesson id: no lesson of the shipped
// course has a layers line starting with "#" or a message to oneself.
const appended = new Map();

before(async () => {
  suite = await openWorkspacePage("Work", async (core, folder) => {
    for (const name of ["Orders", "Items"])
      await core.call("request.create", { parent: "", request: { seq: 0, method: "GET", name, url: "http://127.0.0.1:9/" } });
    await core.call("env.create", { environment: { name: "Dev", variables: [{ key: "base", value: "http://127.0.0.1:9" }] } });
    // A file written by hand under a name the core refuses as an environment id (a backslash): it
    // is listed, but activating it fails in the core.
    writeFileSync(join(folder, "environments", "aux\\x.yaml"), "name: Aux\nvariables:\n- key: base\n  value: http://127.0.0.1:9\n");
  });
  ({ page, bridge } = suite);
  page.on("request", (r) => {
    if (r.url().endsWith("/bridge/rpc")) asked.push(JSON.parse(r.postData() ?? "{}"));
  });
  await page.route("**/bridge/rpc", async (route) => {
    const { method, params } = JSON.parse(route.request().postData() ?? "{}");
    const waiting = held.get(method);
    if (waiting) {
      held.delete(method);
      waiting.reached();
      await waiting.gate;
    }
    const extra = method === "academy.lesson" ? appended.get(params?.id) : undefined;
    if (extra === undefined) return route.continue();
    const response = await route.fetch();
    const answer = await response.json();
    answer.result.body += extra;
    await route.fulfill({ response, json: answer });
  });
});

after(async () => {
  await suite?.close();
});

describe("the docs editor", () => {
  test("edits Markdown as plain text, drawn only in the preview, and saves it with the request", async () => {
    await treeItem("Orders").click();
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: /^Docs/ }).click();
    const editor = page.getByRole("textbox", { name: "Docs" });
    await editor.waitFor();
    const text = '# Orders\n\n**Needs** a `token`: <b>always</b>.\n\n```json\n{"id": 1, "open": true}\n```';
    await editor.click();
    await editor.fill(text);
    // No grammar: no part of the text is marked as a token of a language.
    const marked = await editor.evaluate((el) => [...el.querySelectorAll(".cm-line span")].map((s) => `${s.className}: ${s.textContent}`));
    assert.deepEqual(marked, []);
    assert.equal(await page.locator(".docs-editor .cm-lineNumbers").count(), 0, "no line numbers");
    await page.locator(".docs-editor").getByRole("button", { name: "Preview", exact: true }).click();
    const preview = page.getByRole("region", { name: "Docs preview. Press Enter to edit." });
    await preview.getByRole("heading", { name: "Orders", level: 1 }).waitFor();
    await page.keyboard.press("Control+s");
    const path = (await bridge.call("workspace.tree")).find((n) => n.name === "Orders").path;
    await until(async () => (await bridge.call("request.read", { path })).docs === text, "the docs saved as typed");
  });
});

describe("the environment picker", () => {
  const picker = () => bar().locator(".tb-env");

  test("has no tooltip of its own, on its button or its entries", async () => {
    assert.equal((await picker().innerText()).trim(), "No environment");
    assert.equal(await picker().getAttribute("title"), null);
    assert.equal(await picker().getAttribute("aria-describedby"), null);
    await picker().click();
    const entries = menu().getByRole("menuitemradio");
    assert.deepEqual(await entries.evaluateAll((items) => items.map((i) => i.getAttribute("aria-label") ?? i.textContent.trim())), [
      "No environment",
      "Aux, 1 variable",
      "Dev, 1 variable",
    ]);
    assert.deepEqual(await entries.evaluateAll((items) => items.filter((i) => i.closest("[title]")).length), 0);
    await menu().getByRole("menuitemradio", { name: "Dev, 1 variable" }).click();
    await picker().filter({ hasText: "Dev" }).waitFor();
    assert.equal(await picker().getAttribute("title"), null);
    assert.equal((await bridge.call("workspace.current")).activeEnvironment, "Dev");
  });

  test("a switch the core refuses shows as an unexpected error with the core's message, and nothing else", async () => {
    for (const shown of await page.locator(".toast").all()) await shown.getByRole("button", { name: "Dismiss" }).click();
    await until(async () => (await page.locator(".toast").count()) === 0, "no notice left");
    const before = asked.length;
    await picker().click();
    await menu().getByRole("menuitemradio", { name: "Aux, 1 variable" }).click();
    const shown = toast("Unexpected error");
    await shown.waitFor();
    assert.equal(await shown.locator(".toast-detail").textContent(), "Invalid environment id 'aux\\x'");
    assert.deepEqual(
      asked
        .slice(before)
        .filter((a) => a.method.startsWith("env."))
        .map((a) => [a.method, a.params]),
      [["env.setActive", { id: "aux\\x" }]],
    );
    assert.equal(await page.locator(".toast").count(), 1, "one notice");
    assert.equal((await picker().innerText()).trim(), "Dev");
    assert.equal((await bridge.call("workspace.current")).activeEnvironment, "Dev");
    await shown.getByRole("button", { name: "Dismiss" }).click();
    await shown.waitFor({ state: "detached" });
  });
});

describe("a Training Bootcamp that cannot be opened", () => {
  test("leaves the workspace open with its tabs back, the active one still active", async () => {
    await treeItem("Items").click();
    await treeItem("Orders").click();
    await until(async () => (await tabNames()).length === 2, "two request tabs");
    const tabs = await tabNames();
    assert.deepEqual(
      tabs.map((t) => t.replace(/^GET /, "")),
      ["Orders", "Items"],
    );
    const active = (await selectedTab().innerText()).replace(/\s+/g, " ").trim();
    assert.match(active, /Orders/);
    // The Bootcamp's folder is a file now: the core cannot open it.
    const folder = join(bridge.dataDir, "bootcamp");
    renameSync(folder, `${folder}-aside`);
    writeFileSync(folder, "not a folder\n");
    try {
      await openBootcampFromMenu("Work");
      await toast("Could not open the Training Bootcamp").waitFor();
      assert.equal((await bridge.call("workspace.current")).meta.name, "Work");
      await until(async () => JSON.stringify(await tabNames()) === JSON.stringify(tabs), "the tabs back");
      assert.equal((await selectedTab().innerText()).replace(/\s+/g, " ").trim(), active);
      await page.getByRole("textbox", { name: "URL" }).waitFor();
      await page.locator(".workbench").waitFor();
      assert.equal(await page.getByRole("heading", { name: "Course map" }).count(), 0);
    } finally {
      rmSync(folder, { force: true });
      renameSync(`${folder}-aside`, folder);
    }
  });
});

describe("the course", () => {
  let course;
  const view = () => page.locator(".course-view");
  const unitHead = (title) => page.locator(".unit-head").filter({ hasText: title });
  // Back to the course map from whichever course page is shown.
  async function toCourseMap() {
    const back = view().getByRole("button", { name: "← Course map" });
    if ((await back.count()) > 0) await back.click();
    await page.getByRole("heading", { name: "Course map" }).waitFor();
  }
  async function openLesson(unitId, lessonId) {
    await toCourseMap();
    const unit = course.units.find((u) => u.id === unitId);
    const lesson = unit.lessons.find((l) => l.id === lessonId);
    const head = unitHead(unit.title);
    if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
    await page.locator(".lesson-row").filter({ hasText: lesson.title }).click();
    await view().getByRole("heading", { name: lesson.title, level: 1 }).waitFor();
  }

  before(async () => {
    course = await bridge.call("academy.course");
    await openBootcampFromMenu("Work");
    await page.getByRole("heading", { name: "Course map" }).waitFor();
  });

  test("an answered test-out scrolls the page smoothly back to its top", async () => {
    await toCourseMap();
    const unit = course.units[0];
    const head = unitHead(unit.title);
    if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
    await view().getByRole("button", { name: "Test out", exact: true }).click();
    await view()
      .getByRole("heading", { name: `Test out of “${unit.title}”` })
      .waitFor();
    const questions = view().getByRole("group", { name: /^Question \d+: / });
    await questions.first().waitFor();
    // The last option of each: a failed attempt, answered all the same (no celebration over the page).
    for (const q of await questions.all()) await q.getByRole("radio").last().check();
    const check = view().getByRole("button", { name: "Check my answers" });
    await check.scrollIntoViewIfNeeded();
    const from = await view().evaluate((el) => {
      window.tvTops = [];
      el.addEventListener("scroll", () => window.tvTops.push(el.scrollTop));
      return el.scrollTop;
    });
    assert.ok(from > 200, `the page scrolled down to the button (${from} px)`);
    await check.click();
    await view().getByTestId("test-out-result").waitFor();
    await page.waitForFunction(() => document.querySelector(".course-view").scrollTop === 0, null, { timeout: 10_000 });
    const tops = await page.evaluate(() => window.tvTops);
    assert.ok(
      tops.some((t) => t > 0 && t < from),
      `the page passed through the positions between (${tops.join(", ")})`,
    );
    assert.ok(tops.filter((t) => t > 0).length >= 2, "more than one step on the way up");
    assert.equal(asked.filter((a) => a.method === "academy.testOutSubmit").length, 1);
    await view().getByRole("button", { name: "← Course map" }).click();
    await page.getByRole("heading", { name: "Course map" }).waitFor();
  });

  test("a layers diagram draws its lines starting with # as bands, and a message to oneself points right", async () => {
    const [unit] = course.units;
    const lesson = unit.lessons.find((l) => l.id === "how-it-works");
    appended.set(
      lesson.id,
      "\n\n```layers\n# Application | http\nTransport | tcp\n```\n\n```sequence\nClient -> Server: hello\nServer -> server: think\n```\n",
    );
    try {
      await openLesson(unit.id, lesson.id);
    } finally {
      appended.delete(lesson.id);
    }
    // Each diagram plays once it is in view.
    const shown = async (diagram) => {
      await diagram.scrollIntoViewIfNeeded();
      const box = view().locator(".diagram-anim", { has: diagram });
      await until(async () => /\bplaying\b/.test(await box.getAttribute("class")), "the diagram playing");
    };
    const layers = view().locator(".diagram-layers", { hasText: "Transport" });
    await shown(page.locator(".diagram-layers", { hasText: "Transport" }));
    assert.deepEqual(await layers.locator(".layer-band strong").allInnerTexts(), ["# Application", "Transport"]);
    const sequence = view().locator(".diagram-sequence", { hasText: "think" });
    await shown(page.locator(".diagram-sequence", { hasText: "think" }));
    assert.deepEqual(await sequence.locator(".seq-head").allInnerTexts(), ["Client", "Server"]);
    assert.deepEqual(
      (await sequence.locator(".seq-msg").allInnerTexts()).map((t) => t.trim()),
      ["hello →", "think ↪"],
    );
    await view().getByRole("button", { name: "← Course map" }).click();
    await page.getByRole("heading", { name: "Course map" }).waitFor();
  });

  describe("a lab step's buttons", () => {
    const guide = () => page.getByRole("complementary", { name: "Lab Guide" });
    const current = () => guide().locator(".lab-steps > li.step-current");
    const button = (name) => current().getByRole("button", { name, exact: true });
    const spins = async (name) => (await button(name).locator(".spinner").count()) === 1;
    const atStep = (n) =>
      guide()
        .locator(".lab-guide-count", { hasText: `Step ${n} of 4` })
        .waitFor();
    const doItForMe = async (next) => {
      await button("Do it for me").click();
      await atStep(next);
    };

    before(async () => {
      await openLesson("mocking", "build-a-mock");
      await view()
        .getByRole("button", { name: /^(Start lab|Practice again)$/ })
        .click();
      await guide().waitFor();
      await atStep(1);
      await doItForMe(2);
    });

    test("while a hint is asked for, Check now runs and ends on its own; Do it for me waits for both", async (t) => {
      const hint = hold("academy.hint");
      // Released at the latest when the test ends, so that a failure holds nothing back.
      t.after(hint.release);
      await button("Hint (2 left)").click();
      await hint.reached;
      assert.equal(await spins("Hint (2 left)"), true);
      assert.equal(await button("Check now").isEnabled(), true);
      assert.equal(await button("Do it for me").isDisabled(), true);
      const checked = page.waitForResponse((r) => r.url().endsWith("/bridge/rpc") && JSON.parse(r.request().postData()).method === "academy.check");
      await button("Check now").click();
      await checked;
      await until(async () => !(await spins("Check now")) && (await button("Check now").isEnabled()), "Check now done");
      assert.equal(await spins("Hint (2 left)"), true, "the hint still under way");
      assert.equal(await button("Do it for me").isDisabled(), true);
      hint.release();
      await current().getByText("The Start button is in the server's header; the address appears once it runs.").waitFor();
      await button("Show me how").waitFor();
      assert.equal(await button("Do it for me").isEnabled(), true);
    });

    test("while an answer is checked, a hint is asked for and shown; Check now stays free", async (t) => {
      await doItForMe(3);
      await doItForMe(4);
      const answer = hold("academy.answer");
      t.after(answer.release);
      await current().getByRole("textbox", { name: "Your answer" }).fill("404");
      await button("Check").click();
      await answer.reached;
      assert.equal(await spins("Check"), true);
      assert.equal(await button("Check now").isEnabled(), true);
      assert.equal(await button("Do it for me").isDisabled(), true);
      await button("Hint (2 left)").click();
      await button("Show me how").waitFor();
      await current().locator(".lab-hint-icon").first().waitFor();
      assert.equal(await spins("Check"), true, "the answer still under way");
      assert.equal(await button("Do it for me").isDisabled(), true);
      answer.release();
      await guide().getByText("Lab complete!").waitFor();
    });
  });
});

describe("the page", () => {
  test("logged no errors but the one failed switch it reported", () => {
    assert.deepEqual(
      suite.problems.filter((p) => !/Invalid environment id 'aux\\x'/.test(p)),
      [],
    );
  });
});
