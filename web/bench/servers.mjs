// Traffic panel figures in Chromium, printed, never asserted:
// - a server tab open while its run appears with a 5,000-entry backlog and live entries keep
//   arriving (every 10 ms): from the backlog's arrival until it is merged and its last entry
//   painted, p95 over 20 runs (goal: under 50 ms); and from the run's first event, which adds
//   the round trips of "server.running" and "server.log" (2.5 MB of JSON) through the bridge.
//   The canned bridge serves this backlog and the live entries, so their number and pace are
//   exactly these;
// - wrk for 10 s against an HTTP mock of the real core (tavrel-test-bridge) while its tab and
//   traffic panel are open, against the same mock with no page attached, measured before and
//   after in the same run (goal: at least 0.9x), and the page's p95 frame time under that load
//   against the same page idle (goal: at most 1.1x).
//   node bench/servers.mjs      (needs dist/, wrk and build/api/testbridge/tavrel-test-bridge)
import { execFile } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { startBridge } from "../e2e/bridge-server.mjs";
import { openPage } from "../e2e/browser.mjs";
import { freePort } from "../e2e/nginx.mjs";
import { startRealBridge } from "../e2e/real-bridge.mjs";
import { openWorkspaceFolder } from "../e2e/support.mjs";
import { frameRecorder, p95, round } from "./frames.mjs";
import { openThroughStartPage } from "./start-page.mjs";

const web = new URL("..", import.meta.url).pathname;
const WS = "/fixtures/demo";
const def = { name: "Big log", kind: "http", seq: 0, host: "127.0.0.1", port: 3000, http: { routes: [] } };
let run = null;
const backlog = Array.from({ length: 5000 }, (_, i) => ({
  id: i + 1,
  timestamp: Date.now(),
  kind: i % 3 === 0 ? "http" : "data",
  direction: "in",
  conn: (i % 40) + 1,
  summary: `backlog-${i + 1}`,
  text: `{"n":${i + 1},"payload":"${"x".repeat(400)}"}`,
  size: 420,
  http:
    i % 3 === 0
      ? { method: "GET", path: `/items/${i + 1}`, httpVersion: "HTTP/1.1", status: 200, durationMs: 1, requestHeaders: [], responseHeaders: [] }
      : null,
}));
const bridge = await startBridge({
  root: join(web, "dist"),
  fixture: join(web, "e2e", "fixtures", "demo.json"),
  extraHandlers: {
    "server.list": () => [{ id: "big", name: def.name, kind: "http", port: 3000 }],
    "server.read": () => def,
    "server.running": () => (run ? [run] : []),
    "server.log": () => backlog,
    "server.autoStart": () => ({ started: [], errors: [] }),
  },
});
const { browser, page } = await openPage(bridge.url);
await openThroughStartPage(page, WS);
await page.getByRole("tree", { name: "Collection" }).waitFor();
await page.getByRole("button", { name: "Servers" }).click();
await page.getByRole("treeitem", { name: /Big log/ }).click();
await page.locator(".server-view").waitFor();

const times = [];
const paints = [];
for (let i = 0; i < 20; i++) {
  run = { runId: `run-${i}`, workspacePath: WS, serverId: "big", name: def.name, url: "http://127.0.0.1:3000", port: 3000, stats: null };
  let live = 5001;
  const started = performance.now();
  const ticker = setInterval(() => {
    bridge.emit({
      type: "server",
      runId: run.runId,
      event: { type: "traffic", entry: { id: live, timestamp: Date.now(), kind: "info", summary: `live-${live}` } },
    });
    live += 1;
  }, 10);
  bridge.emit({ type: "server", runId: run.runId, event: { type: "traffic", entry: { id: live++, timestamp: Date.now(), kind: "info", summary: "first" } } });
  // Polled in each animation frame; the time it first holds is the frame that shows the backlog's end.
  await page.waitForFunction(
    () => {
      const shown = [...document.querySelectorAll(".traffic-row")].some((r) => r.textContent.includes("/items/4999") || r.textContent.includes("backlog-5000"));
      if (shown) window.__shownAt = performance.now();
      return shown;
    },
    null,
    { polling: "raf", timeout: 30000 },
  );
  times.push(performance.now() - started);
  paints.push(await page.evaluate((id) => window.__shownAt - performance.getEntriesByName(`tv:server-backlog:${id}`)[0].startTime, run.runId));
  clearInterval(ticker);
  bridge.emit({ type: "server", runId: run.runId, event: { type: "stopped" } });
  run = null;
  await page.getByText("Stopped · showing the last run").waitFor();
  await page.getByRole("button", { name: "Clear traffic" }).click();
  await page.getByText("No traffic yet").waitFor();
}
const median = (xs) => round([...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]);
console.log(
  JSON.stringify({
    backlogMergeAndPaint: { entries: backlog.length, runs: paints.length, p95Ms: round(p95(paints)), medianMs: median(paints), goalMs: 50 },
    fromFirstEventWithRoundTrips: { p95Ms: round(p95(times)), medianMs: median(times) },
  }),
);
await browser.close();
await bridge.close();

// ------------------------------------------------------------ wrk against a real mock

const exec = promisify(execFile);
async function wrk(url) {
  const { stdout } = await exec("wrk", ["-t2", "-c32", "-d10s", url], { encoding: "utf8" });
  const rps = /Requests\/sec:\s+([\d.]+)/.exec(stdout);
  if (!rps) throw new Error(`wrk printed no rate: ${stdout}`);
  return Number(rps[1]);
}

const core = await startRealBridge();
const base = mkdtempSync(join(tmpdir(), "tavrel-bench-servers-"));
try {
  const ws = join(base, "ws");
  mkdirSync(ws);
  await core.call("workspace.create", { path: ws, name: "Bench" });
  const port = await freePort();
  const mock = {
    name: "Load",
    kind: "http",
    seq: 0,
    host: "127.0.0.1",
    port,
    http: {
      routes: [{ method: "GET", path: "/hello", status: 200, headers: [{ key: "Content-Type", value: "application/json" }], body: '{"message":"hello"}' }],
    },
  };
  const id = await core.call("server.create", { server: mock });
  const url = `http://127.0.0.1:${port}/hello`;
  const alone = async () => {
    const started = await core.call("server.start", { id, server: mock });
    const rate = await wrk(url);
    await core.call("server.stop", { runId: started.runId });
    return rate;
  };
  const before = await alone();
  await core.call("workspace.close");

  const opened = await openPage(core.url);
  const tab = opened.page;
  await openWorkspaceFolder(tab, ws);
  await tab.getByRole("button", { name: "Servers", exact: true }).click();
  await tab.getByRole("treeitem", { name: /Load/ }).click();
  await tab.locator(".server-view").getByRole("button", { name: "Start", exact: true }).click();
  await tab.locator(".server-view").getByText("Running at", { exact: false }).waitFor();
  const frames = frameRecorder(tab);
  await frames.start();
  await new Promise((ok) => setTimeout(ok, 5000));
  const idle = await frames.stop();
  await frames.start();
  const withPage = await wrk(url);
  const loaded = await frames.stop();
  const shown = await tab.getByRole("log", { name: "Traffic log" }).locator(".traffic-row").count();
  await tab.locator(".server-view").getByRole("button", { name: "Stop", exact: true }).click();
  await tab.locator(".server-view").getByRole("button", { name: "Start", exact: true }).waitFor();
  await opened.browser.close();
  const after = await alone();

  const noPage = (before + after) / 2;
  console.log(
    JSON.stringify({
      wrkWithTrafficPanel: {
        requestsPerSecond: Math.round(withPage),
        withoutPage: [Math.round(before), Math.round(after)],
        ratio: Math.round((withPage / noPage) * 100) / 100,
        goal: ">= 0.9",
        rowsDrawn: shown,
      },
      frameTimeUnderLoad: { p95Ms: round(p95(loaded)), idleP95Ms: round(p95(idle)), ratio: Math.round((p95(loaded) / p95(idle)) * 100) / 100, goal: "<= 1.1" },
    }),
  );
} finally {
  await core.close();
  rmSync(base, { recursive: true, force: true });
}
