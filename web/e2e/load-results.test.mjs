// Load tests run by the real application core (tavrel-test-bridge) against
// nginx: the pane lists and runs them, the results side follows the live run
// with its charts, then keeps each finished run in the history, compares two
// runs, exports one as JSON (checked against the core's own record of the
// run) and deletes one; a second run while one is going is refused; axe finds
// nothing serious or critical; screenshots light and dark.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const here = new URL(".", import.meta.url).pathname;
let nginx, suite, page, bridge;

const results = () => page.getByTestId("load-results");
const title = () => page.locator(".load-results-title");
const shoot = (name) => shootBoth(page, `load-results-${name}`);
const axeCheck = (what) => checkAxe(page, ".load-tab", what);
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const toast = (text) => page.locator(".toasts").getByText(text, { exact: false }).first();
const testRow = (name) => page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: new RegExp(name) });

// The window is wide enough for the results to sit beside the settings: there is no switch
// between the two, and the results are shown without one.
async function resultsBeside() {
  await page.locator(".load-tab .runner-split .runner-results-wrap").waitFor();
  assert.equal(
    await page
      .locator(".load-tab")
      .getByRole("button", { name: /^Results/ })
      .count(),
    0,
  );
}

async function finishedRuns(n) {
  await until(async () => ((await page.getByRole("button", { name: "Run history" }).textContent()) ?? "").includes(`${n} run`), `${n} stored runs`);
}

before(async () => {
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  suite = await openWorkspacePage("Load", async (b) => {
    await b.call("folder.create", { parent: "", name: "Api" });
    const tree = await b.call("workspace.tree");
    const folder = tree.find((n) => n.name === "Api").path;
    await b.call("request.create", { parent: folder, request: { seq: 0, method: "GET", name: "Data", url: `${nginx.http}/data.json` } });
    await b.call("request.create", { parent: folder, request: { seq: 1, method: "GET", name: "Missing", url: `${nginx.http}/nope.json` } });
    const requests = (await b.call("workspace.tree")).find((n) => n.name === "Api").children.map((n) => ({ request: n.path }));
    // Three seconds at two users, the first second a warm-up.
    await b.call("load.create", {
      test: {
        name: "Quick",
        seq: 0,
        model: "virtualUsers",
        targets: requests,
        stages: [
          { durationSecs: 0, target: 2 },
          { durationSecs: 3, target: 2 },
        ],
        warmUpSecs: 1,
        thinkTimeMs: 20,
        thresholds: [{ metric: "p95", op: "<", value: 5000 }],
      },
    });
    await b.call("load.create", {
      test: {
        name: "Other",
        seq: 1,
        model: "arrivalRate",
        targets: requests.slice(0, 1),
        stages: [
          { durationSecs: 0, target: 5 },
          { durationSecs: 3, target: 5 },
        ],
      },
    });
  });
  ({ page, bridge } = suite);
});

after(async () => {
  await suite?.close();
  await nginx?.close();
});

test("the pane lists the saved tests and opens one in its tab", async () => {
  await rail("Load tests").click();
  await testRow("Quick").waitFor();
  assert.match(await testRow("Quick").textContent(), /VU.*Quick.*3 s · 2/);
  assert.match(await testRow("Other").textContent(), /RPS.*Other/);
  await page.getByRole("textbox", { name: "Filter load tests" }).fill("zzz");
  await page.getByText("No load tests match “zzz”.").waitFor();
  await page.getByRole("textbox", { name: "Filter load tests" }).fill("");
  await checkAxe(page, ".sidebar", "the load tests pane");
  await testRow("Quick").click();
  await page.locator(".load-tab").waitFor();
  await resultsBeside();
  await results().getByText("No runs yet").waitFor();
  await axeCheck("the load-test tab before a run");
});

test("a run is followed live, then kept as the last run with its verdict and numbers", async () => {
  await page.locator(".load-tab").getByRole("button", { name: "Start" }).click();
  await until(async () => /Starting|Live/.test((await title().textContent()) ?? ""), "the live title");
  // Another test cannot start meanwhile.
  await page
    .getByRole("button", { name: "Run Other" })
    .isDisabled()
    .then((d) => assert.equal(d, true));
  await results().locator(".load-chart-plot canvas").first().waitFor();
  assert.equal(await results().getByRole("img", { name: "Requests per second over time" }).count(), 1);
  assert.equal(await results().getByRole("img", { name: "Latency percentiles over time" }).count(), 1);
  assert.equal(await results().getByRole("img", { name: "Active and target users over time" }).count(), 1);
  await shoot("live");
  await toast("“Quick” passed").waitFor();
  await until(async () => /Last run/.test((await title().textContent()) ?? ""), "the last run shown");
  await finishedRuns(1);
  const verdict = await results().getByLabel("Verdict").textContent();
  assert.match(verdict, /PASSED/);
  assert.match(verdict, /The threshold passed\./);
  // The threshold's icon has no name of its own: its PASS badge says it.
  const passedIcon = results().getByTestId("threshold-passed");
  assert.equal(await passedIcon.getAttribute("aria-hidden"), "true");
  assert.equal(await passedIcon.getAttribute("aria-label"), null);
  assert.equal(await results().locator(".load-table-wrap").first().getAttribute("role"), null);
  assert.match(verdict, /The first 1 s \(warm-up\) are charted but left out/);
  const body = await results().textContent();
  assert.match(body, /2xx \d+(\.\d)?% · 4xx \d+(\.\d)?%/, "two status classes");
  assert.match(body, /HTTP status ≥ 400/);
  // The core's own record of the run agrees with the tiles.
  const [entry] = await bridge.call("load.runs", { id: await testId("Quick") });
  const run = await bridge.call("load.run", { id: await testId("Quick"), runId: entry.runId });
  assert.ok(run.totals.requests > 0);
  const requestsTile = await results()
    .locator(".load-tile")
    .filter({ hasText: /^Requests\d/ })
    .locator(".load-tile-value")
    .textContent();
  assert.equal(requestsTile, run.totals.requests.toLocaleString("en-US"));
  // Hovering one chart shows the time and values in all three (one shared hover position).
  const plot = results().locator(".load-chart-plot").first();
  const box = await plot.boundingBox();
  await page.mouse.move(box.x + 42, box.y + 60);
  const tips = results().locator(".load-chart-tip");
  await until(async () => (await tips.evaluateAll((els) => els.filter((e) => e.style.display === "block").length)) === 3, "three tooltips");
  // The tooltip names the series ("Requests", "Errors"); the legend keeps the per-second words.
  assert.match(await tips.first().textContent(), /^0s\nRequests \d[^\n]*\nErrors \d/);
  assert.match(await tips.nth(1).textContent(), /p95 [\d.]+ ms/);
  await shoot("hover");
  await page.mouse.move(0, 0);
  await axeCheck("the results of a finished run");
  await shoot("finished");
});

async function testId(name) {
  const list = await bridge.call("load.list");
  return list.find((t) => t.name === name).id;
}

test("a second run is compared with the first, exported as JSON and deleted", async () => {
  await page.locator(".load-tab").getByRole("button", { name: "Start" }).click();
  await toast("“Quick” passed").waitFor();
  await finishedRuns(2);
  await page.getByRole("button", { name: "Compare with an earlier run" }).click();
  await page.getByRole("menuitem").first().click();
  const panel = results().getByLabel("Comparison");
  await panel.getByRole("table").waitFor();
  const rows = await panel.getByRole("rowheader").allTextContents();
  assert.deepEqual(rows.slice(0, 8), [
    "Requests / s",
    "Error rate",
    "p50 latency",
    "p90 latency",
    "p95 latency",
    "p99 latency",
    "Max latency",
    "p95 first byte",
  ]);
  assert.ok(rows.includes("Data p95") && rows.includes("Missing p95"), rows.join(", "));
  await axeCheck("a comparison of two runs");
  await shoot("compared");

  const id = await testId("Quick");
  const [newest] = await bridge.call("load.runs", { id });
  const path = join(suite.base, "quick.json");
  await page.getByRole("button", { name: "Export run" }).click();
  await page.getByRole("menuitem", { name: "JSON…" }).click();
  const input = page.getByRole("textbox", { name: "Save the results as JSON" });
  assert.match(await input.inputValue(), /^Quick \d{4}-\d\d-\d\d \d\d-\d\d\.json$/);
  await input.fill(path);
  await input.press("Enter");
  await toast("Results saved").waitFor();
  const exported = JSON.parse(readFileSync(path, "utf8"));
  const stored = await bridge.call("load.run", { id, runId: newest.runId });
  assert.equal(exported.totals.requests, stored.totals.requests);
  assert.deepEqual(exported.totals.statusCodes, stored.totals.statusCodes);

  // Deleting the compared run's partner: the shown (newest) run goes, the comparison with it ends.
  await page.getByRole("button", { name: "Delete this run" }).click();
  await page.getByRole("button", { name: "Delete run" }).click();
  await finishedRuns(1);
  assert.equal((await bridge.call("load.runs", { id })).length, 1);
  assert.ok(existsSync(path));
});

test("the other test's run button refuses while this one runs, and the run can be stopped", async () => {
  await page.locator(".load-tab").getByRole("button", { name: "Start" }).click();
  await until(async () => /Starting|Live/.test((await title().textContent()) ?? ""), "the live title");
  const started = await bridge.call("load.start", { id: await testId("Other"), test: { name: "Other", targets: [], stages: [] } }).then(
    () => null,
    (e) => e.message,
  );
  assert.match(started ?? "", /already running/i);
  await page.locator(".load-tab").getByRole("button", { name: "Stop", exact: true }).click();
  await toast("“Quick”").waitFor();
  await finishedRuns(2);
});

test("after a restart the load-test tab comes back with its stored runs", async () => {
  // The open tabs are written shortly after the last change.
  await until(
    () => page.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith("tv:tabs:") && (localStorage.getItem(k) ?? "").includes('"loadTest"'))),
    "the stored tabs",
  );
  await page.reload();
  await page.locator(".load-tab").waitFor();
  assert.equal(await page.locator(".load-tab .runner-name").textContent(), "Quick");
  await resultsBeside();
  await finishedRuns(2);
});

test("the page logged no errors", () => {
  assert.deepEqual(suite.problems, []);
});
