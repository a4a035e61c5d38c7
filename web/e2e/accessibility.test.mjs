// The window for keyboard and screen-reader users, against the real core (tavrel-test-bridge)
// with nginx as the peer: axe finds nothing moderate, serious or critical on the main screens in either
// theme; a keyboard-only walk opens a request from the tree, sends it, hears the result, closes
// tabs, opens and closes dialogs with the focus coming back, and resizes a pane; at twice the
// zoom the dialogs scroll, the sub-tabs scroll on one line and a scenario step keeps its name.
import { AxeBuilder } from "@axe-core/playwright";
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startNginx } from "./nginx.mjs";
import { seriousFindings, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const here = new URL(".", import.meta.url).pathname;
let suite, page, nginx;

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const tree = () => page.getByRole("tree", { name: "Collection" });
const openTabs = () => page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab");
const dialog = () => page.getByRole("dialog");
// A request of the Shop folder, the folder opened first when it is closed.
async function shopRow(name) {
  const shop = tree().getByRole("treeitem", { name: /Shop/ });
  if ((await shop.getAttribute("aria-expanded")) !== "true") await shop.click();
  return tree().getByRole("treeitem", { name: new RegExp(name) });
}
// What has the focus, told by role and name (or tag and text).
const focused = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    if (el.getAttribute("role") === "treeitem") return `treeitem: ${el.dataset.path}`;
    const role = el.getAttribute("role") ?? el.tagName.toLowerCase();
    return `${role}: ${(el.getAttribute("aria-label") ?? el.textContent ?? "").trim()}`;
  });

async function theme(scheme) {
  // Reduced motion: nothing is measured while it fades in (a lesson's diagram rows).
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
  await until(() => page.evaluate((dark) => document.documentElement.classList.contains("dark") === dark, scheme === "dark"), `the ${scheme} theme`);
}

// axe over the whole page, light and dark: no moderate, serious or critical finding.
async function scan(what) {
  for (const scheme of ["light", "dark"]) {
    await theme(scheme);
    const result = await new AxeBuilder({ page }).setLegacyMode(true).include("body").analyze();
    const bad = seriousFindings(result, `${what} (${scheme})`);
    assert.deepEqual(
      bad.map(
        (v) =>
          `${v.id} (${v.nodes.length}): ${v.nodes
            .slice(0, 3)
            .map((n) => `${n.target.join(" ")} ${n.any?.[0]?.message ?? ""}`)
            .join(" | ")}`,
      ),
      [],
      `axe on ${what} (${scheme})`,
    );
  }
  await theme("light");
}

before(async () => {
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  suite = await openWorkspacePage("Access", async (b) => {
    await b.call("folder.create", { parent: "", name: "Shop" });
    const paths = [];
    for (const [method, name] of [
      ["GET", "Data"],
      ["POST", "Make"],
      ["PUT", "Put"],
      ["PATCH", "Patch"],
      ["DELETE", "Drop"],
      ["HEAD", "Head"],
      ["OPTIONS", "Options"],
    ])
      paths.push(await b.call("request.create", { parent: "Shop", request: { seq: 0, method, name, url: `${nginx.http}/data.json` } }));
    await b.call("request.create", { parent: "", request: { name: "Loose", method: "GET", url: `${nginx.http}/data.json` } });
    await b.call("env.create", { environment: { name: "Staging", variables: [{ key: "base", value: nginx.http }] } });
    await b.call("scenario.create", {
      scenario: { name: "Checkout with a long name", seq: 0, steps: [{ type: "request", request: paths[0] }] },
      folder: "",
    });
    await b.call("load.create", {
      test: { name: "Spike", model: "arrivalRate", targets: [{ request: paths[0] }], stages: [{ durationSecs: 5, target: 2 }] },
    });
  });
  ({ page } = suite);
});

after(async () => {
  await suite?.close();
  await nginx?.close();
});

test("the keyboard alone walks the tree, sends, closes tabs and comes back from dialogs", async () => {
  await rail("Collection").click();
  // The tree is one Tab stop: from the New button, Tab lands on a row and the next Tab leaves it.
  await page.locator(".collection-bar").getByRole("button", { name: "New", exact: true }).focus();
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "treeitem: Shop");
  assert.equal(await tree().locator('[role="treeitem"][tabindex="0"]').count(), 1, "one row in the tab order");
  const shop = tree().getByRole("treeitem", { name: /Shop/ });
  // The arrow keys only move: Right on a closed folder leaves it closed. Enter opens it, Right
  // then goes to its first child, Left back to the folder, and Enter closes it again.
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(), "treeitem: Shop");
  assert.equal(await shop.getAttribute("aria-expanded"), "false", "Right does not open a folder");
  await page.keyboard.press("Enter");
  await until(async () => (await shop.getAttribute("aria-expanded")) === "true", "the folder opened");
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(), "treeitem: Shop/Data.yaml");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "treeitem: Shop/Make.yaml");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await focused(), "treeitem: Shop");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await shop.getAttribute("aria-expanded"), "true", "Left does not close a folder");
  await page.keyboard.press("Enter");
  await until(async () => (await shop.getAttribute("aria-expanded")) === "false", "the folder closed");
  await page.keyboard.press("Enter");
  await until(async () => (await shop.getAttribute("aria-expanded")) === "true", "the folder open again");
  await page.keyboard.press("End");
  assert.equal(await focused(), "treeitem: Loose.yaml");
  await page.keyboard.press("Home");
  await page.keyboard.press("ArrowDown");
  assert.equal(await tree().locator('[role="treeitem"][tabindex="0"]').count(), 1, "still one row in the tab order");

  // Enter opens the request; Control+Enter sends it and the result shows and is announced.
  const before = await openTabs().count();
  await page.keyboard.press("Enter");
  await until(async () => (await openTabs().count()) === before + 1, "the request's tab");
  await openTabs().filter({ hasText: "Data" }).first().waitFor();
  await page.getByRole("textbox", { name: "URL" }).focus();
  await page.keyboard.press("Control+Enter");
  await page.locator(".result-head").getByText("200 OK", { exact: true }).waitFor();
  const status = page.getByRole("status").filter({ hasText: /^Response / });
  await until(async () => /^Response 200 OK in /.test((await status.textContent()) ?? ""), "the result announced");

  // The chosen tab, then its close button: Enter closes the tab and the focus moves to the tab
  // chosen next.
  await (await shopRow("Make")).click();
  await until(async () => (await openTabs().count()) === before + 2, "a second tab");
  const chosen = page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { selected: true });
  await chosen.focus();
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "button: Close tab");
  const count = await openTabs().count();
  await page.keyboard.press("Enter");
  await until(async () => (await openTabs().count()) === count - 1, "the tab closed by Enter");
  await until(async () => (await focused()).startsWith("tab: GETData"), "the focus on the tab left");

  // Space closes too.
  await (await shopRow("Put")).click();
  await until(async () => (await openTabs().count()) === count, "another tab");
  await chosen.focus();
  await page.keyboard.press("Tab");
  await page.keyboard.press("Space");
  await until(async () => (await openTabs().count()) === count - 1, "the tab closed by Space");
  await until(async () => (await focused()).startsWith("tab: "), "the focus on a tab again");

  // Control+W closes the chosen tab and leaves the focus on the next one.
  await (await shopRow("Patch")).click();
  await until(async () => (await openTabs().count()) === count, "a third tab");
  await page.getByRole("textbox", { name: "URL" }).focus();
  await page.keyboard.press("Control+w");
  await until(async () => (await openTabs().count()) === count - 1, "the tab closed by Control+W");
  await until(async () => (await focused()).startsWith("tab: "), "the focus on a tab after Control+W");

  // A dialog gives the focus back to what opened it: a button, a field, a menu's button.
  const settings = page.getByRole("button", { name: "Settings", exact: true });
  await settings.focus();
  await page.keyboard.press("Enter");
  await dialog().waitFor();
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await until(async () => (await focused()) === "button: Settings", "the focus back on Settings");
  // The focus given back opens no tooltip over the controls around it.
  assert.equal(await page.getByRole("tooltip").count(), 0);

  await openTabs().first().click();
  await page.getByRole("textbox", { name: "URL" }).focus();
  await page.keyboard.press("Control+k");
  await dialog().waitFor();
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await until(async () => (await focused()) === "input: URL", "the focus back in the URL field");

  const workspace = page.getByRole("button", { name: /^Workspace / });
  await workspace.focus();
  await page.keyboard.press("Enter");
  await page.getByRole("menuitem", { name: "Workspace settings…" }).waitFor();
  await page.keyboard.press("ArrowDown");
  await until(async () => (await focused()).startsWith("menuitem"), "the menu focused");
  while (!(await focused()).includes("Workspace settings…")) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await dialog().waitFor();
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  await until(async () => (await focused()).startsWith("button: Workspace"), "the focus back on the workspace menu");

  // The sidebar's divider is announced as a separator and moves with the pointer; it is no Tab stop.
  const divider = page.locator(".sidebar-wrap + [role=separator]");
  assert.equal(await divider.getAttribute("aria-label"), null, "announced as a separator, with no name of its own");
  assert.equal(await divider.getAttribute("aria-orientation"), "vertical");
  assert.equal(await divider.getAttribute("tabindex"), null, "not a Tab stop");
  const width = () => page.locator(".sidebar-wrap").evaluate((el) => el.getBoundingClientRect().width);
  const start = await width();
  const box = await divider.boundingBox();
  const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 16, y, { steps: 2 });
  await page.mouse.up();
  await until(async () => (await width()) === start + 16, "the sidebar wider");
  await page.keyboard.press("ArrowLeft");
  assert.equal(await width(), start + 16, "the arrow keys leave it");
});

test("the focus shows in both themes, in fields, rows and code editors alike", async () => {
  await rail("Collection").click();
  await (await shopRow("Data")).click();
  for (const scheme of ["light", "dark"]) {
    await theme(scheme);
    // The ring is drawn on the element with the focus, or on the box of a layered field.
    const ring = (selector, box) =>
      page.evaluate(
        ([s, b]) => {
          const el = document.querySelector(s);
          const target = b ? el.closest(b) : el;
          const style = getComputedStyle(target);
          return { style: style.outlineStyle, width: parseFloat(style.outlineWidth), color: style.outlineColor };
        },
        [selector, box],
      );
    await page.locator(".collection-bar").getByRole("button", { name: "New", exact: true }).focus();
    await page.keyboard.press("Tab");
    const row = await ring('[role="treeitem"]:focus');
    assert.equal(row.style, "solid", `a tree row's ring (${scheme})`);
    assert.ok(row.width >= 2);
    await page.getByRole("textbox", { name: "URL" }).focus();
    const url = await ring('input[aria-label="URL"]', ".var-input");
    assert.equal(url.style, "solid", `the URL field's ring (${scheme})`);
    // A code editor (the pre-request script): its ring is the accent, not the library's dark
    // dotted line, and its line numbers sit on the theme's panel colour.
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: "Scripts" }).click();
    const editor = page.locator(".request-side .cm-content").first();
    await editor.waitFor();
    await editor.focus();
    await page.locator(".cm-editor.cm-focused").waitFor();
    const cm = await ring(".cm-editor.cm-focused");
    assert.equal(cm.style, "solid", `the code editor's ring (${scheme})`);
    const colours = await page.evaluate(() => {
      const probe = (value) => {
        const d = document.createElement("div");
        d.style.color = value;
        document.body.append(d);
        const out = getComputedStyle(d).color;
        d.remove();
        return out;
      };
      const root = getComputedStyle(document.documentElement);
      const gutters = document.querySelector(".cm-editor.cm-focused .cm-gutters");
      return {
        accent: probe(root.getPropertyValue("--accent").trim()),
        panel: probe(root.getPropertyValue("--panel").trim()),
        gutters: gutters ? getComputedStyle(gutters).backgroundColor : null,
      };
    });
    assert.equal(cm.color, colours.accent, `the code editor's ring colour (${scheme})`);
    if (colours.gutters !== null) assert.equal(colours.gutters, colours.panel, `the line numbers' strip (${scheme})`);
    await page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: "Params" }).click();
  }
  await theme("light");
});

test("at twice the zoom the dialogs scroll, the sub-tabs scroll on one line and a step keeps its name", async () => {
  // A 1400 × 860 window at 200 %: the page sees half as many CSS pixels each way.
  await page.setViewportSize({ width: 700, height: 430 });
  try {
    await rail("Collection").click();
    await (await shopRow("Data")).click();
    const strip = page.getByRole("tablist", { name: "Request" });
    const subTabs = strip.getByRole("tab");
    const n = await subTabs.count();
    assert.ok(n >= 6, `the request's sub-tabs (${n})`);
    const stripBox = await strip.boundingBox();
    const tops = new Set(await subTabs.evaluateAll((tabs) => tabs.map((t) => Math.round(t.getBoundingClientRect().top))));
    assert.equal(tops.size, 1, `the sub-tabs stand on one line (${[...tops].join(", ")})`);
    // Every sub-tab is reached from the keyboard, scrolled into view whole when chosen.
    await strip.getByRole("tab", { selected: true }).focus();
    await page.keyboard.press("Home");
    for (let i = 0; i < n; i++) {
      // (A chosen sub-tab may hand the focus to its content: the strip takes it back.)
      if (i > 0) {
        await strip.getByRole("tab", { selected: true }).focus();
        await page.keyboard.press("ArrowRight");
      }
      await page.keyboard.press("Enter");
      await subTabs
        .nth(i)
        .and(page.getByRole("tab", { selected: true }))
        .waitFor();
      const box = await subTabs.nth(i).boundingBox();
      assert.ok(box && box.x >= stripBox.x - 1 && box.x + box.width <= stripBox.x + stripBox.width + 1, `sub-tab ${i} in view`);
    }
    await strip.getByRole("tab", { selected: true }).focus();
    await page.keyboard.press("Home");
    await page.keyboard.press("Enter");

    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const d = dialog();
    await d.waitFor();
    const box = await d.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 430 + 1, `the dialog within the window (${JSON.stringify(box)})`);
    const save = d.getByRole("button", { name: "Save", exact: true });
    await save.scrollIntoViewIfNeeded();
    const saveBox = await save.boundingBox();
    assert.ok(saveBox.y >= 0 && saveBox.y + saveBox.height <= 430, "Save reachable inside the window");
    await page.keyboard.press("Escape");
    await d.waitFor({ state: "detached" });

    await rail("Scenarios").click();
    await page
      .getByRole("tree", { name: "Scenarios" })
      .getByRole("treeitem", { name: /Checkout/ })
      .click();
    const title = page.locator(".scenario-tab .step-title").first();
    await title.waitFor();
    // The whole name shows (it was squeezed to nothing by the room kept for the step's buttons).
    const fit = await title.evaluate((el) => ({ shown: el.clientWidth, whole: el.scrollWidth }));
    assert.ok(fit.shown > 0 && fit.whole <= fit.shown + 1, `the step's name shows whole (${JSON.stringify(fit)})`);
  } finally {
    await page.setViewportSize({ width: 1400, height: 860 });
  }
});

test("the workbench has one banner, a main region with a heading, and a response body the keyboard can reach", async () => {
  await rail("Collection").click();
  await (await shopRow("Data")).click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  assert.equal(await page.getByRole("banner").count(), 1, "one banner: the title bar");
  assert.equal(await page.getByRole("main").count(), 1);
  assert.equal(await page.getByRole("main").getByRole("heading", { level: 1, name: "Access" }).count(), 1);
  // A load test's tab has headers of its own, which stay inside the main region.
  await rail("Load tests").click();
  await page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /Spike/ }).click();
  await page.locator(".load-tab").waitFor();
  assert.equal(await page.getByRole("banner").count(), 1, "still one banner with a load test open");
  await rail("Collection").click();
  await page.getByRole("tablist", { name: "Open tabs" }).getByRole("tab", { name: /Data/ }).click();
  // The body's read-only view takes the focus, so the arrow keys scroll it.
  const body = page.locator(".response-side .cm-content").first();
  await body.waitFor();
  assert.equal(await body.getAttribute("tabindex"), "0");
  await body.focus();
  assert.equal(await body.evaluate((el) => el === document.activeElement), true);
});

test("axe finds nothing moderate, serious or critical on the main screens, light and dark", async () => {
  await rail("Collection").click();
  await (await shopRow("Data")).click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  // A tab with unsaved changes, a selected row and a row under the pointer.
  await page.getByRole("textbox", { name: "URL" }).fill(`${nginx.http}/data.json?edited=1`);
  await (await shopRow("Make")).hover();
  await scan("the collection and a response");
  // Each of the request's and the response's sub-tabs.
  for (const list of ["Request", "Response"]) {
    const strip = page.getByRole("tablist", { name: list });
    const names = await strip.getByRole("tab").allTextContents();
    for (const [i, name] of names.entries()) {
      await strip.getByRole("tab").nth(i).click();
      await scan(`the ${list.toLowerCase()}'s ${name} tab`);
    }
    await strip.getByRole("tab").first().click();
  }
  await rail("Console").click();
  await page.getByRole("region", { name: "Console" }).waitFor();
  await scan("the console");
  await rail("Console").click();
  await page.getByRole("region", { name: "Console" }).waitFor({ state: "detached" });

  for (const section of ["Environments", "Scenarios", "Load tests", "Servers", "History", "Tools", "AI agents", "Docs"]) {
    await rail(section).click();
    await scan(`the ${section} section`);
  }

  await rail("Tools").click();
  await page.getByRole("list", { name: "Tools" }).getByRole("button").first().click();
  await page.locator(".tool-tab").first().waitFor();
  await scan("a tool's tab");

  await rail("Environments").click();
  await page.getByRole("button", { name: "Staging", exact: true }).click();
  await page.locator(".variables-tab").waitFor();
  await scan("an environment's tab");

  await rail("Scenarios").click();
  await page
    .getByRole("tree", { name: "Scenarios" })
    .getByRole("treeitem", { name: /Checkout/ })
    .click();
  await page.locator(".scenario-tab").waitFor();
  await scan("a scenario's tab");

  await rail("Load tests").click();
  await page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /Spike/ }).click();
  await page.locator(".load-tab").waitFor();
  await scan("a load test's tab");

  await rail("Collection").click();
  await tree().getByRole("treeitem", { name: /Shop/ }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Run…" }).click();
  await page.locator(".runner-tab").first().waitFor();
  await scan("a run tab");

  for (const [open, what] of [
    [() => page.getByRole("button", { name: "Settings", exact: true }).click(), "the settings"],
    [() => page.getByRole("button", { name: "Keyboard shortcuts", exact: true }).first().click(), "the shortcuts"],
    [() => page.getByRole("button", { name: "Cookies", exact: true }).click(), "the cookies"],
    [
      async () => {
        await page.keyboard.press("Control+k");
        await dialog().getByRole("textbox").first().fill("a");
      },
      "the Go-to palette with folder names",
    ],
    [
      async () => {
        await tree().click({ button: "right", position: { x: 20, y: 300 } });
        await page.getByRole("menuitem", { name: "Import…" }).click();
      },
      "the import dialog",
    ],
  ]) {
    await open();
    await dialog().waitFor();
    await scan(what);
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
  }

  // Every section of the settings.
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  const sections = dialog().getByRole("navigation").getByRole("button");
  const labels = await sections.allTextContents();
  for (const [i, label] of labels.entries()) {
    await sections.nth(i).click();
    await dialog().getByRole("region", { name: label }).waitFor();
    await scan(`the settings' ${label} section`);
  }
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });

  // The Bootcamp: the course map and a lesson, whose unit is named in the unit's colour.
  await page.getByRole("button", { name: /^Workspace / }).click();
  await page.getByRole("menuitemcheckbox", { name: /Training Bootcamp/ }).click();
  const discard = dialog().getByRole("button", { name: "Discard" });
  await Promise.race([discard.waitFor().then(() => discard.click()), page.getByRole("heading", { name: "Course map" }).waitFor()]);
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  await scan("the course map");
  await page.getByRole("region", { name: "Next lesson" }).getByRole("button").first().click();
  await page.locator(".lesson-view .unit-text").first().waitFor();
  await scan("a lesson");
});

test("the page logged no errors", () => {
  assert.deepEqual(suite.problems, []);
});
