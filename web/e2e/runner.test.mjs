// The collection runner tab and the run results against the real application
// core (tavrel-test-bridge) with nginx as the peer: run a folder (passing,
// 404, TLS and an undefined variable), open every kind of result, export the
// run as JSON and JUnit (validated with xmllint), drive iterations from CSV
// and JSON data files, stop a slow run, and see a second run refused; axe
// finds nothing serious or critical; screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startNginx } from "./nginx.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { until, axeCheck as checkAxe, missingMethodError, shoot as shootBoth } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
let bridge, browser, page, nginx, base, ws;
let problems = [];

// The core methods this version of the core does not answer yet, with the
// screens built against them. The change that lands a method deletes its row.
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
async function paneShows(section, expected) {
  await rail(section).click();
  await page.locator(".sidebar .banner").getByText(expected, { exact: false }).waitFor();
  await checkAxe(page, ".sidebar", `the ${section} pane`);
  await shoot(`pane-${section.replace(/ /g, "-").toLowerCase()}`);
  await rail("Collection").click();
}
const missingMethods = [];

async function menuShows(folder, entry, expected) {
  await folderRow(folder).click({ button: "right" });
  await page.getByRole("menuitem", { name: entry }).click();
  await page.locator(".toasts").getByText(expected, { exact: false }).first().waitFor();
}

const axeCheck = (what) => checkAxe(page, ".runner-tab", what);
const shoot = (name) => shootBoth(page, `runner-${name}`);

const folderRow = (name) => page.getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) }).first();
async function openRunner(folder) {
  await folderRow(folder).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Run…" }).click();
  await page.locator(".runner-tab").waitFor();
}
const runButton = () => page.locator(".runner-head").getByRole("button").first();
const status = () => page.getByTestId("runner-status");
const finished = async () => page.locator(".run-summary .badge").waitFor();
const answerPrompt = async (title, value) => {
  const input = page.getByRole("textbox", { name: title });
  await input.fill(value);
  await input.press("Enter");
};

before(async () => {
  bridge = await startRealBridge();
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-runner-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name: "Runs" });
  const make = (parent, request) => bridge.call("request.create", { parent, request: { seq: 0, method: "GET", ...request } });
  for (const f of ["Smoke", "Slow", "Rows"]) await bridge.call("folder.create", { parent: "", name: f });
  const tree = await bridge.call("workspace.tree");
  const path = (name) => tree.find((n) => n.name === name).path;
  await make(path("Smoke"), { name: "Data", url: `${nginx.http}/data.json` });
  await make(path("Smoke"), { name: "Missing", url: `${nginx.http}/nope.json` });
  await make(path("Smoke"), { name: "Secure", url: `${nginx.https}/data.json`, settings: { verifyTls: false } });
  await make(path("Smoke"), { name: "Undefined", url: "http://{{nowhere}}/echo-query" });
  await make(path("Smoke"), { name: "Line", kind: "tcp", method: "", url: "tcp://127.0.0.1:9" });
  await make(path("Slow"), { name: "Trickle", url: `${nginx.http}/slow.bin` });
  await make(path("Rows"), { name: "Row", url: `${nginx.http}/{{file}}` });
  writeFileSync(join(ws, "rows.csv"), "file,label\ndata.json,one\npage.html,two\nabsent.txt,three\n");
  writeFileSync(join(ws, "rows.json"), JSON.stringify([{ file: "feed.xml" }, { file: "data.json" }]));
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  await page.getByRole("button", { name: "Open workspace" }).click();
  await answerPrompt("Open workspace folder", ws);
  await page.getByRole("tree", { name: "Collection" }).waitFor();
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await nginx?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

test("a folder runs from its tab: only runnable requests, each result opens, JSON and JUnit export", async () => {
  await openRunner("Smoke");
  const list = page.locator(".runner-list");
  assert.equal(await list.getAttribute("aria-label"), null, "the list has no name of its own");
  assert.deepEqual(
    (await list.locator(".runner-row-name").allTextContents()).map((t) => t.trim()),
    ["Data", "Missing", "Secure", "Undefined"],
    "the TCP request is not listed",
  );
  await page.getByRole("checkbox", { name: "Run Undefined" }).uncheck();
  assert.match(await status().textContent(), /^3 requests × 1 iteration · environment no environment/);
  await page.getByRole("checkbox", { name: "Run Undefined" }).check();
  // Alt+Up moves Missing above Data.
  await page.getByRole("button", { name: "Move Missing (Alt+Up / Alt+Down)" }).press("Alt+ArrowUp");
  assert.equal((await list.locator(".runner-row-name").first().textContent()).trim(), "Missing");
  await page.getByText("No runs yet").waitFor();
  await axeCheck("the runner tab before a run");
  await shoot("ready");

  await runButton().click();
  await finished();
  const summary = await page.getByTestId("run-summary").textContent();
  assert.match(summary, /FAIL/);
  assert.match(summary, /2 passed · 2 failed/, (await page.locator(".run-row").allTextContents()).join("\n"));
  const rows = page.locator(".run-row");
  assert.equal(await rows.count(), 4);
  const names = (await page.locator(".run-name").allTextContents()).map((t) => t.trim());
  assert.deepEqual(names, ["Missing", "Data", "Secure", "Undefined"]);
  assert.deepEqual(
    (await page.locator(".run-status").allTextContents()).map((t) => t.trim()),
    ["404", "200", "200"],
  );

  // The undefined variable stops its request, and says so under the name and in the opened result.
  assert.match(await rows.nth(3).locator(".run-below").textContent(), /\{\{nowhere\}\} in the URL is not defined/);
  await rows.nth(3).locator(".run-row-line").click();
  await rows
    .nth(3)
    .getByTestId("run-opened")
    .getByText(/\{\{nowhere\}\} in the URL is not defined/)
    .waitFor();
  // What was sent and received for the 404.
  await rows.nth(0).locator(".run-row-line").click();
  const opened = rows.nth(0).getByTestId("run-opened");
  await opened.getByRole("button", { name: "Request" }).click();
  await opened.getByText(`${nginx.http}/nope.json`).first().waitFor();
  await opened.getByRole("button", { name: "Response" }).click();
  await opened.getByText("404 Not Found", { exact: true }).waitFor();
  await axeCheck("an opened result");
  await shoot("opened-result");

  // Failed only.
  await page.locator(".run-results-head").getByRole("button", { name: "Failed" }).click();
  assert.equal(await page.locator(".run-row").count(), 2);
  await page.locator(".run-results-head").getByRole("button", { name: "All" }).click();

  // Export both ways.
  const junit = join(base, "report.xml");
  const json = join(base, "report.json");
  await page.getByRole("button", { name: "Export run" }).click();
  await page.getByRole("menuitem", { name: "JUnit XML…" }).click();
  await answerPrompt("Save JUnit XML", junit);
  await page.getByText("JUnit report saved").waitFor();
  await page.getByRole("button", { name: "Export run" }).click();
  await page.getByRole("menuitem", { name: "JSON report…" }).click();
  await answerPrompt("Save the results as JSON", json);
  await page.getByText("Results saved").waitFor();
  execFileSync("xmllint", ["--noout", junit]);
  // The 404 is a failure; the request that could not be sent is an error.
  const attr = (name) =>
    execFileSync("xmllint", ["--xpath", `string(/testsuites/@${name})`, junit])
      .toString()
      .trim();
  assert.deepEqual([attr("tests"), attr("failures"), attr("errors")], ["4", "1", "1"]);
  const report = JSON.parse(readFileSync(json, "utf8"));
  // The report agrees with what the screen showed.
  assert.deepEqual(
    report.results.map((r) => [r.name, r.passed]),
    [
      ["Missing", false],
      ["Data", true],
      ["Secure", true],
      ["Undefined", false],
    ],
  );
  assert.deepEqual(
    report.results.slice(0, 3).map((r) => r.status),
    [404, 200, 200],
  );
  assert.equal(report.summary.failed, 2);
});

test("a CSV data file sets the iterations; a JSON one too", async () => {
  await openRunner("Rows");
  await page.getByRole("button", { name: "Choose file…" }).click();
  await answerPrompt("Choose a data file (CSV or JSON)", join(ws, "rows.csv"));
  await page.locator("table.data-preview").waitFor();
  assert.deepEqual(await page.locator("table.data-preview thead th").allTextContents(), ["#", "file", "label"]);
  assert.equal(await page.getByRole("textbox", { name: "Iterations" }).getAttribute("placeholder"), "3");
  assert.match(await status().textContent(), /1 request × 3 iterations/);
  assert.equal(await page.locator(".runner-data-file .selectable").textContent(), "rows.csv", "kept relative to the workspace");
  await runButton().click();
  await finished();
  assert.deepEqual(
    (await page.locator(".run-group-head").allTextContents()).map((t) => t.replace(/^[▾▸]\s*/, "")),
    ["Iteration 1 · 1 request", "Iteration 2 · 1 request", "Iteration 3 · 1 request · 1 failed"],
  );
  assert.deepEqual(
    (await page.locator(".run-status").allTextContents()).map((t) => t.trim()),
    ["200", "200", "404"],
  );

  await page.getByRole("button", { name: "Change" }).click();
  await answerPrompt("Choose a data file (CSV or JSON)", "rows.json");
  await page.getByText(/JSON · 2 rows/).waitFor();
  await runButton().click();
  await until(async () => (await page.locator(".run-group-head").count()) === 2 && (await page.locator(".run-summary .badge").count()) > 0, "two iterations");
  assert.match(await page.getByTestId("run-summary").textContent(), /PASS/);

  await page.getByRole("button", { name: "Remove the data file" }).click();
  await page.getByRole("button", { name: "Choose file…" }).waitFor();
  await page.getByRole("button", { name: "Choose file…" }).click();
  await answerPrompt("Choose a data file (CSV or JSON)", "nothing-here.csv");
  await until(async () => (await status().textContent()).includes("The data file can't be used"), "the data file's error");
  assert.equal(await runButton().isDisabled(), true);
  await page.getByRole("button", { name: "Remove the data file" }).click();
});

test("a slow run shows progress, refuses a second run, and stops", async () => {
  await openRunner("Slow");
  await page.getByRole("textbox", { name: "Iterations" }).fill("5");
  await runButton().click();
  await page.getByRole("progressbar", { name: "Run progress" }).waitFor();
  await until(async () => /Running · \d+ of 5/.test(await status().textContent()), "the running status");
  await axeCheck("a running run");
  await shoot("running");

  // The core refuses a second run while this one runs.
  await assert.rejects(bridge.call("runner.start", { folder: "" }), /in progress/i);
  // Another runner tab cannot start one either.
  await page.getByRole("tab", { name: /Smoke/ }).first().click();
  await until(async () => await runButton().isDisabled(), "the other tab's disabled Run");
  assert.match(await status().textContent(), /“Slow” is running/);
  await page.getByRole("tab", { name: /Slow/ }).first().click();

  await runButton().click();
  await finished();
  assert.match(await page.getByTestId("run-summary").textContent(), /STOPPED/);
  await page.getByText("“Slow” stopped").first().waitFor();
  await shoot("finished");
});

for (const row of missingMethods) {
  test(`${row.screen} shows the error of ${row.method} plainly`, async () => {
    const expected = await missingMethodError(bridge, row.method);
    await row.show(expected);
  });
}

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
