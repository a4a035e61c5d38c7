// The main screens at ordinary window widths against the real application core
// (tavrel-test-bridge): the request tab with many tabs open, the response, the test results,
// the collection run, the variables tab, a scenario, a load test, a server and the Lab Guide,
// each at 1280, 1440 and 1920 pixels wide in the light and the dark theme. Every visible
// control must lie inside the window and show all of its text (a cut label, a button past the
// window edge or a tab that vanished under its neighbours fails), and the tab strips must keep
// the chosen tab in view. Screenshots of each go to test-artifacts/.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifacts, openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { until } from "./support.mjs";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";

const widths = [1280, 1440, 1920];
const height = 900;
let bridge, browser, page, base, ws, upstream;
let problems = [];

// Everything on the page that the user reads or clicks, as the DOM lays it out: an entry for each
// such element that lies (partly) past the window's edge, is cut by a parent that hides its
// overflow, or whose text is wider than its box. Elements inside a scrolling parent may lie
// beyond that parent (they are scrolled to); the parent itself is checked. A label cut on
// purpose with an ellipsis (a tab title, a tree row) is left alone, and so are fields, whose
// text scrolls.
function layoutProblems({ rootSelector, chosenInView }) {
  const tolerance = 1.5;
  const controls =
    'button, [role="tab"], [role="button"], [role="menuitem"], label, input:not([type=hidden]), select, textarea, a[href], .badge, .strip-badge, .method-badge';
  const root = document.querySelector(rootSelector) ?? document.body;
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const found = [];
  const describe = (el) => {
    const name = (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\s+/g, " ").slice(0, 40);
    const cls = typeof el.className === "string" ? el.className.split(" ").filter(Boolean).slice(0, 2).join(".") : "";
    return `${el.tagName.toLowerCase()}${cls ? "." + cls : ""} “${name}”`;
  };
  const visible = (el) => {
    if (el.closest("[hidden], [aria-hidden='true'], .sr-only, .visually-hidden")) return false;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || style.display === "none" || Number(style.opacity) === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 1 && r.height > 1;
  };
  // Lines of text inside `el`: the distinct tops of its text's boxes, half a line apart at least.
  const lineCount = (el) => {
    const tops = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      if (!t.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(t);
      for (const box of range.getClientRects()) if (box.width > 0 && !tops.some((top) => Math.abs(top - box.top) < box.height / 2)) tops.push(box.top);
    }
    return tops.length;
  };
  for (const el of root.querySelectorAll(controls)) {
    if (!visible(el)) continue;
    const r = el.getBoundingClientRect();
    // Clipped by a parent. A parent that scrolls up and down may hold it out of sight
    // vertically; sideways only a strip of tabs may (it scrolls to them). A hiding parent may not.
    let excusedX = false;
    let excusedY = false;
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      const q = p.getBoundingClientRect();
      const clipsX = s.overflowX !== "visible";
      const clipsY = s.overflowY !== "visible";
      if (!clipsX && !clipsY) continue;
      // (The open tabs' list lays its tabs out in the strip around it, beside their close buttons.)
      const strip = (p.matches('[role="tablist"]') || !!p.querySelector(':scope > [role="tablist"]')) && /(auto|scroll)/.test(s.overflowX);
      const xOut = clipsX && (r.left < q.left - tolerance || r.right > q.right + tolerance);
      const yOut = clipsY && (r.top < q.top - tolerance || r.bottom > q.bottom + tolerance);
      const yScrolls = /(auto|scroll)/.test(s.overflowY);
      if ((xOut && !strip && !excusedX) || (yOut && !yScrolls && !excusedY)) {
        found.push(
          `${describe(el)} is cut by ${describe(p).split(" ")[0]} (${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(q.left)}–${Math.round(q.right)})`,
        );
        break;
      }
      if (strip) excusedX = true;
      if (yScrolls) excusedY = true;
    }
    const xPast = r.left < -tolerance || r.right > vw + tolerance;
    const yPast = r.top < -tolerance || r.bottom > vh + tolerance;
    if ((xPast && !excusedX) || (yPast && !excusedY))
      found.push(
        `${describe(el)} lies past the window edge (${Math.round(r.left)},${Math.round(r.top)}–${Math.round(r.right)},${Math.round(r.bottom)} of ${vw}×${vh})`,
      );
    const style = getComputedStyle(el);
    if (!el.matches("input, select, textarea") && style.textOverflow !== "ellipsis" && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + tolerance)
      found.push(`${describe(el)} shows ${el.clientWidth} of ${el.scrollWidth} px of its content`);
    // Short one-line labels (a status, a time, a tab) that break over two lines.
    if (el.matches("[role='tab'], .badge") && (el.textContent ?? "").trim().length <= 24 && lineCount(el) > 1)
      found.push(`${describe(el)} wraps over ${lineCount(el)} lines`);
  }
  // The response's facts (time, size, version) read on one line each.
  for (const el of root.querySelectorAll(".result-head > span")) {
    if (visible(el) && lineCount(el) > 1) found.push(`${describe(el)} wraps over ${lineCount(el)} lines`);
  }
  // The open tabs start at a tab's edge: no tab, nor a close button without its tab, is cut at
  // the strip's start.
  for (const tablist of root.querySelectorAll('[role="tablist"][aria-label="Open tabs"]')) {
    const list = tablist.parentElement;
    if (!visible(list)) continue;
    const q = list.getBoundingClientRect();
    for (const tab of tablist.querySelectorAll('[role="tab"]')) {
      const close = list.querySelector(`[aria-describedby="${CSS.escape(tab.id)}"]`);
      const [a, b] = [tab.getBoundingClientRect(), close?.getBoundingClientRect() ?? tab.getBoundingClientRect()];
      const [left, right] = [Math.min(a.left, b.left), Math.max(a.right, b.right)];
      if (left < q.left - tolerance && right > q.left + tolerance)
        found.push(`${describe(tab)} is cut at the start of the open tabs (${Math.round(left)}–${Math.round(right)} from ${Math.round(q.left)})`);
    }
  }
  // Each scrolling strip of tabs keeps its chosen tab in view, clear of whatever sits beside it.
  for (const tablist of root.querySelectorAll('[role="tablist"]')) {
    const list = getComputedStyle(tablist).display === "contents" ? tablist.parentElement : tablist;
    if (!visible(list)) continue;
    const chosen = tablist.querySelector('[role="tab"][aria-selected="true"]');
    if (!chosen || !visible(chosen)) continue;
    // A strip that hides tabs shows it: its end fades on the side where more tabs wait.
    const more = list.scrollWidth - list.clientWidth;
    const mask = getComputedStyle(list).maskImage || getComputedStyle(list).webkitMaskImage || "none";
    if (more > 1 && mask === "none")
      found.push(`${list.getAttribute("aria-label") ?? "a tab list"} hides ${Math.round(more)} px of tabs without a sign of them`);
    const q = list.getBoundingClientRect();
    const r = chosen.getBoundingClientRect();
    if (chosenInView && (r.left < q.left - tolerance || r.right > q.right + tolerance))
      found.push(
        `the chosen tab ${describe(chosen)} of ${list.getAttribute("aria-label") ?? "a tab list"} is out of view (${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(q.left)}–${Math.round(q.right)})`,
      );
  }
  return found;
}

// At each width and in each theme: a screenshot, then the layout check on `root`.
async function checkScreen(name, root, { prepare, widths: sizes = widths, chosenInView = true } = {}) {
  const failures = [];
  for (const width of sizes) {
    await page.setViewportSize({ width, height });
    if (prepare) await prepare(width);
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      // Two frames: the resize and any scroll into view it causes have been laid out.
      await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
      await page.screenshot({ path: join(artifacts, `layouts-${name}-${width}-${scheme}.png`) });
      for (const p of await page.evaluate(layoutProblems, { rootSelector: root, chosenInView })) failures.push(`${width} px, ${scheme}: ${p}`);
    }
  }
  await page.emulateMedia({ colorScheme: "light" });
  await page.setViewportSize({ width: 1440, height });
  assert.deepEqual(failures, [], `layout of ${name}`);
}

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const treeItem = (name) => page.getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) }).first();

async function startUpstream() {
  const server = createServer((req, res) => {
    const body = JSON.stringify({ id: 7, name: "Ada Lovelace", path: req.url, tags: ["a", "b"] });
    res.writeHead(200, { "content-type": "application/json" }).end(body);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

const postResponse = [
  'pm.test("Status code is 200", () => pm.response.to.have.status(200));',
  'pm.test("Body has an id", () => pm.expect(pm.response.json()).to.have.property("id"));',
  'pm.test("A check that fails with a long message about what it expected", () => pm.expect(pm.response.json().name).to.equal("Grace Hopper"));',
].join("\n");

before(async () => {
  bridge = await startRealBridge();
  upstream = await startUpstream();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-layouts-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name: "Layouts" });
  const api = await bridge.call("folder.create", { parent: "", name: "Api" });
  for (let i = 1; i <= 10; i++)
    await bridge.call("request.create", {
      parent: api,
      request: {
        seq: i,
        name: `Customer request ${i}`,
        method: i % 3 === 0 ? "POST" : "GET",
        url: `${upstream.origin}/customers/${i}?expand=orders&page=${i}`,
        headers: [{ key: "Accept", value: "application/json" }],
        scripts: { postResponse },
      },
    });
  await bridge.call("env.create", {
    environment: {
      name: "Staging",
      variables: [
        { key: "baseUrl", value: upstream.origin },
        { key: "token", value: "abc", secret: true },
        { key: "a_rather_long_variable_name_for_the_layout", value: "with a long value that goes on and on past the column" },
      ],
    },
  });
  const requests = (await bridge.call("workspace.tree")).find((n) => n.name === "Api").children.map((n) => ({ request: n.path }));
  const hello = await bridge.call("request.create", {
    parent: "",
    request: { seq: 0, name: "Mock hello from the orders service of the shop", method: "GET", url: `${upstream.origin}/hello` },
  });
  await bridge.call("load.create", {
    test: {
      name: "Steady load",
      seq: 0,
      model: "virtualUsers",
      targets: [...requests.slice(0, 3), { request: hello }],
      stages: [{ durationSecs: 30, target: 10 }],
    },
  });
  await bridge.call("scenario.create", { scenario: { name: "Checkout", seq: 0, steps: [] }, folder: "" });
  await bridge.call("server.create", {
    server: {
      name: "Orders mock",
      kind: "http",
      host: "127.0.0.1",
      port: 0,
      seq: 0,
      http: { routes: [{ method: "GET", path: "/orders", status: 200, body: "[]" }] },
    },
  });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  await page.setViewportSize({ width: 1440, height });
  await page.getByRole("button", { name: "Open workspace" }).click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill(ws);
  await input.press("Enter");
  await page.getByRole("tree", { name: "Collection" }).waitFor();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  upstream?.server.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

test("with ten tabs open the one just opened is in view, clear of the New tab button", async () => {
  await treeItem("Api").click();
  for (let i = 1; i <= 10; i++) await treeItem(`Customer request ${i}`).click();
  const tabs = page.getByRole("tablist", { name: "Open tabs" });
  await tabs.getByRole("tab", { name: /Customer request 10/, selected: true }).waitFor();
  await checkScreen("tabs", ".tabs-bar");
  // A vertical wheel movement over the strip scrolls it sideways, back to the first tab.
  await tabs.hover();
  await page.mouse.wheel(0, -5000);
  await until(() => page.evaluate(() => document.querySelector(".tabs-list").scrollLeft === 0), "the wheel to scroll the tabs back");
  // Going back to the first tab brings it into view again.
  await tabs.getByRole("tab").first().focus();
  await page.keyboard.press("Enter");
  await checkScreen("tabs-first", ".tabs-bar");
  // The New tab button stays beside the strip, not over its last tab.
  await tabs.getByRole("tab").last().click();
  const plus = await page.getByRole("button", { name: "New tab" }).boundingBox();
  const last = await tabs.getByRole("tab").last().boundingBox();
  assert.ok(last.x + last.width <= plus.x + 0.5, `the last tab ends at ${last.x + last.width}, the New tab button starts at ${plus.x}`);
});

test("the request sub-tabs show whole labels or scroll on one line, the chosen one in view", async () => {
  await page.getByRole("tab", { name: "Customer request 1", exact: false }).first().click();
  await checkScreen("request", ".request-side");
  await checkScreen("request-narrow", ".request-side", { widths: [1024] });
  // Narrow enough that the last sub-tabs are out of sight: the strip stays on one line, fades at
  // its end, and the wheel brings them in, whole.
  const strip = page.getByRole("tablist", { name: "Request" });
  await page.setViewportSize({ width: 1024, height });
  const tops = new Set(await strip.getByRole("tab").evaluateAll((tabs) => tabs.map((t) => Math.round(t.getBoundingClientRect().top))));
  assert.equal(tops.size, 1, `the sub-tabs stand on one line (${[...tops].join(", ")})`);
  assert.match((await strip.getAttribute("class")) ?? "", /fade-end/);
  await strip.hover();
  await page.mouse.wheel(0, 600);
  const last = strip.getByRole("tab", { name: "Examples" });
  await until(async () => {
    const [a, b] = [await strip.boundingBox(), await last.boundingBox()];
    return b.x >= a.x - 1 && b.x + b.width <= a.x + a.width + 1;
  }, "the wheel to bring Examples into view");
  assert.match((await strip.getAttribute("class")) ?? "", /fade-start/);
  // (The user scrolled away from the chosen tab, so it may be out of view now.)
  await checkScreen("request-scrolled", ".request-side", { widths: [1024], chosenInView: false });
  // The strip is one Tab stop; the arrow keys move along it and Enter chooses.
  await strip.getByRole("tab", { selected: true }).focus();
  assert.equal(await strip.locator('[role="tab"][tabindex="0"]').count(), 1);
  await page.keyboard.press("End");
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Examples");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("ArrowRight");
  await page.keyboard.press("Enter");
  await strip.getByRole("tab", { name: /^Headers/, selected: true }).waitFor();
  await page.keyboard.press("Home");
  await page.keyboard.press("Enter");
  await strip.getByRole("tab", { name: /^Params/, selected: true }).waitFor();
  await page.setViewportSize({ width: 1440, height });
});

test("the response toolbar and its tabs fit, and the test results read", async () => {
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  await checkScreen("response", ".response-side");
  // Stacked, the request above its response.
  await page.getByRole("button", { name: "Stack response below" }).click();
  await checkScreen("stacked", ".request-tab");
  await page.getByRole("button", { name: "Show response beside" }).click();
  await page
    .getByRole("tablist", { name: "Response" })
    .getByRole("tab", { name: /^Tests/ })
    .click();
  await page.locator(".tests-summary").waitFor();
  await checkScreen("response-tests", ".response-side");
  // One test a row, its message under its name, inside the panel.
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll(".test-row")].map((row) => {
      const panel = row.closest(".result-body").getBoundingClientRect();
      const [icon, name, error] = [...row.children].map((c) => c.getBoundingClientRect());
      return {
        inside: row.getBoundingClientRect().left >= panel.left + 6,
        sideBySide: Math.abs(icon.top - name.top) < 4,
        below: !error || error.top >= name.bottom - 1,
      };
    }),
  );
  assert.equal(rows.length, 3);
  assert.ok(
    rows.every((r) => r.inside && r.sideBySide && r.below),
    JSON.stringify(rows),
  );
});

test("the collection run and its results", async () => {
  await treeItem("Api").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Run…" }).click();
  await page.locator(".runner-tab").waitFor();
  await checkScreen("runner", ".editor-area");
  await page.locator(".runner-head").getByRole("button", { name: /^Run/ }).first().click();
  await until(async () => (await page.locator(".run-summary .badge").count()) > 0, "the run to finish");
  await checkScreen("runner-results", ".editor-area");
  // A failed request opened in the results, with its tests and their messages.
  await page.locator(".run-row-line.clickable").first().click();
  await page.getByTestId("run-opened").waitFor();
  await checkScreen("runner-opened", ".editor-area");
});

test("the environment editor's rows", async () => {
  await rail("Environments").click();
  await page.getByRole("list", { name: "Environments and variables" }).getByRole("button", { name: "Staging", exact: true }).click();
  await page.locator(".variables-tab").waitFor();
  await checkScreen("variables", ".editor-area");
  // At the narrowest width its header is still one line: name, status, actions and Save.
  await page.setViewportSize({ width: 1280, height });
  const head = await page.evaluate(() => {
    const parts = [...document.querySelectorAll(".variables-tab > .runner-head > *")].map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0);
    return {
      lines: new Set(parts.map((r) => Math.round(r.top + r.height / 2))).size,
      spread: Math.max(...parts.map((r) => r.bottom)) - Math.min(...parts.map((r) => r.top)),
    };
  });
  await page.setViewportSize({ width: 1440, height });
  assert.ok(head.spread < 44, `the variables header spans ${head.spread} px`);
  // Every variable is one line: its key, value, reveal link and secret switch side by side, the
  // cells of each row where the first row's are, and the rows clear of the tab's edge.
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll(".variables-tab .kv-row")].map((row) => {
      const box = row.getBoundingClientRect();
      const parts = [...row.querySelectorAll("input, button")].map((el) => el.getBoundingClientRect());
      return {
        cells: [...row.children].map((c) => [Math.round(c.getBoundingClientRect().left), Math.round(c.getBoundingClientRect().width)]),
        oneLine: parts.every((p) => p.top >= box.top - 1 && p.bottom <= box.bottom + 1 && p.top < parts[0].bottom && p.bottom > parts[0].top),
        left: box.left - document.querySelector(".variables-tab").getBoundingClientRect().left,
      };
    }),
  );
  assert.ok(rows.length >= 4, "the rows are shown");
  for (const [i, row] of rows.entries()) {
    assert.deepEqual(row.cells, rows[0].cells, `row ${i} has its cells where the first row has them`);
    assert.ok(row.oneLine, `row ${i} keeps its controls on one line`);
    assert.ok(row.left >= 8, `row ${i} starts ${row.left} px from the tab's edge`);
  }
});

test("a scenario, a load test and a server", async () => {
  await rail("Scenarios").click();
  await page.getByText("Checkout", { exact: true }).first().click();
  await page.locator(".scenario-tab").waitFor();
  await checkScreen("scenario", ".editor-area");
  await rail("Load tests").click();
  await page.getByText("Steady load", { exact: true }).first().click();
  await page.locator(".load-tab").waitFor();
  await checkScreen("load-test", ".editor-area");
  // Each target's name and its folder trail stand on lines of their own, its Remove button in sight.
  await page.setViewportSize({ width: 1280, height });
  const targets = await page.evaluate(() =>
    [...document.querySelectorAll(".load-targets tbody tr")].map((row) => {
      const [title, trail] = [row.querySelector(".target-title"), row.querySelector(".run-below")].map((el) => el.getBoundingClientRect());
      const remove = row.querySelector('button[aria-label^="Remove "]').getBoundingClientRect();
      const pane = row.closest(".load-settings, .load-tab").getBoundingClientRect();
      return { below: trail.top >= title.bottom - 1, removeInside: remove.right <= pane.right + 1 && remove.width > 0 };
    }),
  );
  await page.setViewportSize({ width: 1440, height });
  // Read as text (copied, or found), the name and the trail are two words apart.
  const named = await page.evaluate(() => [...document.querySelectorAll(".load-targets .target-name")].map((el) => el.textContent));
  assert.ok(named.includes("Mock hello from the orders service of the shop Collection"), JSON.stringify(named));
  assert.equal(targets.length, 4);
  assert.ok(
    targets.every((t) => t.below && t.removeInside),
    JSON.stringify(targets),
  );
  await rail("Servers").click();
  await page.getByText("Orders mock", { exact: true }).first().click();
  await page.locator(".server-view").waitFor();
  await checkScreen("server", ".editor-area");
});

test("the Lab Guide beside a request and its response", async () => {
  const course = await bridge.call("academy.course");
  const lab = course.units.find((u) => u.id === "http").lessons.find((l) => l.labSteps > 0);
  await bridge.call("workspace.close");
  await page.reload();
  await page.getByRole("button", { name: /^Training Bootcamp/ }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  await bridge.call("academy.startLab", { id: lab.id });
  await page.reload();
  await page.locator(".lab-guide").waitFor();
  await page.getByRole("button", { name: "New tab" }).click();
  await page.getByRole("menuitem", { name: "HTTP request" }).click();
  await page.getByRole("textbox", { name: "URL" }).fill(`${upstream.origin}/customers/1`);
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  await checkScreen("lab-guide", "body");
  // Folded, the guide is a narrow bar that still reads.
  await page.getByRole("button", { name: "Fold the Lab Guide" }).click();
  await page.getByRole("button", { name: "Show the Lab Guide" }).waitFor();
  await checkScreen("lab-guide-folded", "body");
  await page.getByRole("button", { name: "Show the Lab Guide" }).click();
  // A GraphQL request with its schema panel open beside the Lab Guide keeps room to write in.
  await page.getByRole("button", { name: "New tab" }).click();
  await page.getByRole("menuitem", { name: "GraphQL request" }).click();
  await page.getByRole("button", { name: /^Schema: / }).click();
  await page.getByRole("complementary", { name: "GraphQL schema" }).waitFor();
  // (The panel keeps at least 200 px and at most half the area or its own width, whichever is larger.)
  await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
  const room = await page.evaluate(() => ({
    editors: document.querySelector(".graphql-editors").getBoundingClientRect().width,
    panel: document.querySelector(".schema-panel").getBoundingClientRect().width,
    area: document.querySelector(".graphql-area").getBoundingClientRect().width,
  }));
  assert.ok(room.panel <= Math.max(200, room.area / 2) + 1, `the schema panel takes ${Math.round(room.panel)} of ${Math.round(room.area)} px`);
  assert.ok(room.editors >= 150, `the GraphQL editors get ${Math.round(room.editors)} px`);
  await checkScreen("graphql-lab-guide", "body", { widths: [1440] });
  await page.getByRole("button", { name: /^Schema: / }).click();
  // The header's lab actions sit in its menu.
  await page.getByRole("button", { name: "Lab menu" }).click();
  assert.deepEqual(await page.getByRole("menuitem").allTextContents(), ["Back to the lesson", "Check again", "Stop lab"]);
  await page.keyboard.press("Escape");
});

test("beside the Lab Guide the WebSocket composer's Send stays in sight and the GraphQL query keeps its height", async () => {
  await page.locator(".lab-guide").waitFor();
  await page.getByRole("button", { name: "New tab" }).click();
  await page.getByRole("menuitem", { name: "WebSocket" }).click();
  const send = page.locator(".composer").getByRole("button", { name: "Send", exact: true });
  for (const [width, tall] of [
    [1280, height],
    [1360, 860],
    [1440, height],
  ]) {
    await page.setViewportSize({ width, height: tall });
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    const [button, side] = [await send.boundingBox(), await page.locator(".response-side").boundingBox()];
    assert.ok(
      button.x >= side.x && button.x + button.width <= side.x + side.width + 0.5 && button.y + button.height <= tall,
      `at ${width} px Send lies at ${Math.round(button.x)}–${Math.round(button.x + button.width)}, the response side at ${Math.round(side.x)}–${Math.round(side.x + side.width)}`,
    );
  }
  await checkScreen("websocket-lab-guide", "body", { widths: [1280, 1440] });

  // The GraphQL query editor, with the schema panel open, side by side and stacked.
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { name: /GraphQL/ })
    .click();
  await page.getByRole("button", { name: /^Schema: / }).click();
  await page.getByRole("complementary", { name: "GraphQL schema" }).waitFor();
  const query = page.locator(".graphql-query .cm-editor");
  for (const layout of ["side", "stacked"]) {
    for (const [width, tall] of [
      [1360, 860],
      [1440, height],
    ]) {
      await page.setViewportSize({ width, height: tall });
      await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
      const box = await query.boundingBox();
      assert.ok(box.height >= 200, `${layout} at ${width} px the query editor is ${Math.round(box.height)} px high`);
      if (width === 1440) assert.ok(box.width >= 150, `${layout} at ${width} px the query editor is ${Math.round(box.width)} px wide`);
    }
    if (layout === "side") await page.getByRole("button", { name: "Stack response below" }).click();
  }
  await page.getByRole("button", { name: "Show response beside" }).click();
  await page.getByRole("button", { name: /^Schema: / }).click();
  await page.setViewportSize({ width: 1440, height });
});

test("the course map", async () => {
  await page.getByRole("group", { name: "Workbench or Academy" }).getByRole("button", { name: "Academy" }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  await checkScreen("course-map", "body");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
