// Collection runner figures in Chromium against the real core (tavrel-test-bridge),
// printed, never asserted:
// - 10,000 requests to nginx (100 requests × 100 iterations) started from the
//   runner tab until the result badge shows, against `tavrel run` on the same
//   workspace in the same run when build/cli/tavrel exists (goal: at most 1.1x);
// - scrolling the 10,000 results from top to bottom after "Show all": p95
//   frame time against the same page idle (goal: at most 1.1x);
// - one keystroke in the collection filter over 5,000 requests (goal: under
//   16 ms; p95 printed).
//   node bench/runner.mjs      (needs dist/ and the built bridge)
//   node bench/runner.mjs --filter-only   (the filter figure alone)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "../e2e/browser.mjs";
import { frameRecorder, p95, round } from "./frames.mjs";
import { startNginx } from "../e2e/nginx.mjs";
import { startRealBridge } from "../e2e/real-bridge.mjs";
import { openThroughStartPage } from "./start-page.mjs";

const web = new URL("..", import.meta.url).pathname;
const cli = join(web, "..", "build", "cli", "tavrel");
const filterOnly = process.argv.includes("--filter-only");
const bridge = await startRealBridge();
const nginx = await startNginx({ iconPath: join(web, "public", "icon.png") });
const base = mkdtempSync(join(tmpdir(), "tavrel-bench-runner-"));
const ws = join(base, "ws");
mkdirSync(ws);
await bridge.call("workspace.create", { path: ws, name: "Bench" });
await bridge.call("folder.create", { parent: "", name: "Hundred" });
const folder = (await bridge.call("workspace.tree")).find((n) => n.name === "Hundred").path;
for (let i = 0; i < 100; i++)
  await bridge.call("request.create", { parent: folder, request: { name: `r${i}`, seq: 0, method: "GET", url: `${nginx.http}/data.json` } });
await bridge.call("folder.create", { parent: "", name: "Many" });
const many = (await bridge.call("workspace.tree")).find((n) => n.name === "Many").path;
for (let f = 0; f < 50; f++) {
  await bridge.call("folder.create", { parent: many, name: `group ${f}` });
}
const groups = (await bridge.call("workspace.tree")).find((n) => n.name === "Many").children;
for (const g of groups)
  for (let i = 0; i < 100; i++)
    await bridge.call("request.create", { parent: g.path, request: { name: `item ${g.name} ${i}`, seq: 0, method: "GET", url: "http://127.0.0.1:9/" } });
await bridge.call("workspace.close");

const { browser, page } = await openPage(bridge.url);
const frames = frameRecorder(page);

try {
  await openThroughStartPage(page, ws);
  await page.getByRole("tree", { name: "Collection" }).waitFor();

  // One keystroke in the filter over 5,000 requests, typed and cleared three times so the
  // p95 is not just the slowest of a few. Each keystroke is timed twice: until the frame that
  // shows it has been drawn, and its work alone (the render until the update is committed,
  // plus that frame's style, layout and paint), which leaves out the wait for the display's
  // next frame.
  const filter = page.getByRole("textbox", { name: "Filter requests" });
  const total = [];
  const work = [];
  const typed = ["i", "it", "ite", "item", "item 1", "item 12", "item 12 3", ""];
  for (const text of [...typed, ...typed, ...typed]) {
    const t = await page.evaluate(async (value) => {
      const input = document.querySelector('input[aria-label="Filter requests"]');
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const t0 = performance.now();
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      // An input event's update is rendered and committed before the next microtasks end.
      await Promise.resolve();
      await Promise.resolve();
      const committed = performance.now();
      let frame = 0;
      await new Promise((r) => requestAnimationFrame(() => ((frame = performance.now()), setTimeout(r, 0))));
      const end = performance.now();
      return { total: end - t0, work: committed - t0 + (end - frame) };
    }, text);
    total.push(t.total);
    work.push(t.work);
  }
  await filter.fill("");
  console.log(
    `tree-filter 5,000 requests: keystroke work p95 ${round(p95(work))} ms (first ${round(work[0])} ms, max ${round(Math.max(...work))} ms); ` +
      `until drawn p95 ${round(p95(total))} ms (includes waiting for the next frame)`,
  );

  if (!filterOnly) await runnerFigures();
} finally {
  await browser.close();
  await bridge.close();
  await nginx.close();
  rmSync(base, { recursive: true, force: true });
}

async function runnerFigures() {
  // 10,000 requests from the runner tab.
  await page.getByRole("treeitem", { name: /Hundred/ }).click({ button: "right" });
  await page.getByRole("menuitem", { name: "Run…" }).click();
  await page.getByRole("textbox", { name: "Iterations" }).fill("100");
  const r0 = Date.now();
  await page.locator(".runner-head").getByRole("button").last().click();
  await page.locator(".run-summary .badge").waitFor({ timeout: 600000 });
  const tabMs = Date.now() - r0;
  let cliText = "build/cli/tavrel not built: no comparison";
  if (existsSync(cli)) {
    const c0 = Date.now();
    try {
      execFileSync(cli, ["run", ws, "--folder", folder, "-n", "100"], { stdio: "ignore" });
    } catch {
      // A failing run still measures the time it took.
    }
    const cliMs = Date.now() - c0;
    cliText = `tavrel run ${cliMs} ms, ratio ${round(tabMs / cliMs)}x`;
  }
  console.log(`runner 10,000 requests: runner tab ${tabMs} ms, ${cliText}`);

  // Scrolling the 10,000 results: every iteration opened first.
  await page.evaluate(async () => {
    const list = document.querySelector(".run-groups");
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let guard = 0; guard < 5000; guard++) {
      for (const head of document.querySelectorAll('.run-group-head[aria-expanded="false"]')) head.click();
      await frame();
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 2 && !document.querySelector('.run-group-head[aria-expanded="false"]')) break;
      list.scrollTop += list.clientHeight;
      await frame();
    }
    list.scrollTop = 0;
    await frame();
  });
  const rows = await page.evaluate(() => document.querySelector(".run-groups").scrollHeight);
  await frames.start();
  await page.waitForTimeout(1500);
  const idle = await frames.stop();
  await frames.start();
  await page.evaluate(async () => {
    const list = document.querySelector(".run-groups");
    for (let i = 0; i <= 120; i++) {
      list.scrollTop = ((list.scrollHeight - list.clientHeight) * i) / 120;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  const scroll = await frames.stop();
  console.log(
    `run-results 10,000 rows: idle p95 ${round(p95(idle))} ms, scrolling p95 ${round(p95(scroll))} ms (${round(p95(scroll) / p95(idle))}x idle), list height ${rows} px`,
  );
}
