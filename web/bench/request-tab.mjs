// Request tab figures in Chromium against the real core (tavrel-test-bridge),
// printed, never asserted:
// - a 50 MB JSON answer from nginx: time from Send until the body view has
//   scrolled to its last shown line, against Chromium's load event for the
//   same URL opened as a document in the same run (goal: at most 1.0x), and
//   the longest frame meanwhile (goal: under 100 ms);
// - 5,000 SSE events a second for 10 s into the live pane, then scrolling the
//   kept 5,000: p95 frame time against the same page idle (goal: at most 1.1x).
//   node bench/request-tab.mjs      (needs dist/ and the built bridge)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "../e2e/browser.mjs";
import { frameRecorder, p95, round } from "./frames.mjs";
import { startNginx } from "../e2e/nginx.mjs";
import { startRealBridge } from "../e2e/real-bridge.mjs";
import { openThroughStartPage } from "./start-page.mjs";

const web = new URL("..", import.meta.url).pathname;
const bridge = await startRealBridge();
const nginx = await startNginx({ iconPath: join(web, "public", "icon.png") });

// 50 MB of JSON: an array of small records.
const record = (i) => `{"id":${i},"name":"item ${i}","price":${i % 100},"tags":["a","b","c"],"ok":true}`;
const parts = [];
let size = 2;
for (let i = 0; size < 50 * 1024 * 1024; i++) {
  const r = record(i);
  parts.push(r);
  size += r.length + 1;
}
writeFileSync(join(nginx.root, "big.json"), `[${parts.join(",")}]`);

// 5,000 events a second for 10 s.
const sse = createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/event-stream" });
  let n = 0;
  const timer = setInterval(() => {
    let chunk = "";
    for (let i = 0; i < 50; i++) chunk += `data: {"n":${n++}}\n\n`;
    res.write(chunk);
    if (n >= 50000) {
      clearInterval(timer);
      res.end();
    }
  }, 10);
  req.on("close", () => clearInterval(timer));
});
await new Promise((ok) => sse.listen(0, "127.0.0.1", ok));

const base = mkdtempSync(join(tmpdir(), "tavrel-bench-"));
const ws = join(base, "ws");
mkdirSync(ws);
await bridge.call("workspace.create", { path: ws, name: "Bench" });
await bridge.call("request.create", { parent: "", request: { name: "Big", seq: 0, method: "GET", url: `${nginx.http}/big.json` } });
await bridge.call("request.create", {
  parent: "",
  request: { name: "Flood", seq: 0, kind: "sse", method: "GET", url: `http://127.0.0.1:${sse.address().port}/` },
});
await bridge.call("workspace.close");

const { browser, page } = await openPage(bridge.url);
// Frame times, gathered by the page between start and stop.
const frames = frameRecorder(page);

try {
  await openThroughStartPage(page, ws);
  await page.getByRole("treeitem", { name: /Big/ }).click();

  // Chromium opening the same URL as a document.
  const doc = await browser.newPage();
  const d0 = Date.now();
  await doc.goto(`${nginx.http}/big.json`, { waitUntil: "load", timeout: 120000 });
  const documentMs = Date.now() - d0;
  await doc.close();

  await frames.start();
  const s0 = Date.now();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor({ timeout: 120000 });
  await page.evaluate(async () => {
    const scroller = document.querySelector('[data-testid="response-body"] .cm-scroller');
    scroller.scrollTop = scroller.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
  const sendMs = Date.now() - s0;
  const bigFrames = await frames.stop();
  console.log(
    `big-json  send→last line ${sendMs} ms, document load ${documentMs} ms, ratio ${round(sendMs / documentMs)}x, longest frame ${round(Math.max(...bigFrames))} ms`,
  );

  // The SSE flood.
  await page.getByRole("treeitem", { name: /Flood/ }).click();
  await frames.start();
  await page.waitForTimeout(2000);
  const idle = await frames.stop();
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await frames.start();
  await page.waitForTimeout(10000);
  const flood = await frames.stop();
  await frames.start();
  await page.evaluate(async () => {
    const log = document.querySelector('[role="log"]');
    for (let i = 0; i < 120; i++) {
      log.scrollTop = (log.scrollHeight * (i % 60)) / 60;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  const scroll = await frames.stop();
  const kept = await page.getByTestId("live-counts").textContent();
  console.log(
    `sse-flood idle p95 ${round(p95(idle))} ms, receiving p95 ${round(p95(flood))} ms, scrolling p95 ${round(p95(scroll))} ms (${round(p95(scroll) / p95(idle))}x idle), ${kept}`,
  );
} finally {
  await browser.close();
  await bridge.close();
  await nginx.close();
  sse.close();
  rmSync(base, { recursive: true, force: true });
}
