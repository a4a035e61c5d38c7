// Response body figures in Chromium against the real core (tavrel-test-bridge),
// printed, never asserted:
// - a 50 MB JSON answer from nginx (one line, as most APIs send it): time from
//   Send until the body's first characters are drawn, against Chromium's load
//   event for the same URL opened as a document in the same run (goal: at most
//   1.0x), and the longest frame while the body is scrolled from top to bottom
//   and back in 120 jumps, and while it is scrolled 600 pixels a frame, as a
//   wheel does (goal: under 100 ms);
// - a 4 MB JSON answer, small enough to come with its pretty form: the same
//   figures for the "Pretty" view, about 280,000 lines.
// Each figure is the best of three runs (or of the number given), the document load and the send
// alternating, so that other work on a shared machine slows both alike.
//   node bench/response-body.mjs [RUNS]     (needs dist/, or TAVREL_WEB_DIST, and the built bridge)
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "../e2e/browser.mjs";
import { startNginx } from "../e2e/nginx.mjs";
import { startRealBridge } from "../e2e/real-bridge.mjs";
import { frameRecorder, round } from "./frames.mjs";
import { openThroughStartPage } from "./start-page.mjs";

const web = new URL("..", import.meta.url).pathname;
const runs = Math.max(1, Number(process.argv[2] ?? 3) || 3);
const bridge = await startRealBridge();
const nginx = await startNginx({ iconPath: join(web, "public", "icon.png") });

// An array of small records, about `megabytes` long.
function jsonOf(megabytes) {
  const record = (i) => `{"id":${i},"name":"item ${i}","price":${i % 100},"tags":["a","b","c"],"ok":true}`;
  const parts = [];
  let size = 2;
  for (let i = 0; size < megabytes * 1024 * 1024; i++) {
    const r = record(i);
    parts.push(r);
    size += r.length + 1;
  }
  return `[${parts.join(",")}]`;
}
writeFileSync(join(nginx.root, "big.json"), jsonOf(50));
writeFileSync(join(nginx.root, "medium.json"), jsonOf(4));

const base = mkdtempSync(join(tmpdir(), "tavrel-bench-body-"));
const ws = join(base, "ws");
mkdirSync(ws);
await bridge.call("workspace.create", { path: ws, name: "Bench" });
await bridge.call("request.create", { parent: "", request: { name: "Big", seq: 0, method: "GET", url: `${nginx.http}/big.json` } });
await bridge.call("request.create", { parent: "", request: { name: "Medium", seq: 0, method: "GET", url: `${nginx.http}/medium.json` } });
await bridge.call("workspace.close");

const { browser, page } = await openPage(bridge.url);
const frames = frameRecorder(page);

// Chromium opening the URL as a document: the yardstick.
async function documentLoad(url) {
  const doc = await browser.newPage();
  const t0 = Date.now();
  await doc.goto(url, { waitUntil: "load", timeout: 180000 });
  const ms = Date.now() - t0;
  await doc.close();
  return ms;
}

// Sends the request of the tree item and answers the time until the body's
// first characters are drawn, then scrolls the body down and up again in 120
// frames and answers the longest frame of all that.
async function measure(name) {
  await page.getByRole("treeitem", { name: new RegExp(name) }).click();
  // A body shown before (the same request's last answer) must not count as this one.
  await page.evaluate(() => {
    const old = document.querySelector('[data-testid="response-body"] .cm-content');
    if (old) old.dataset.benchSeen = "1";
  });
  await frames.start();
  const t0 = Date.now();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.waitForFunction(
    () => {
      const content = document.querySelector('[data-testid="response-body"] .cm-content');
      return !!content && !content.dataset.benchSeen && (content.textContent ?? "").replace(/\s/g, "").startsWith('[{"id":0');
    },
    null,
    { timeout: 180000, polling: "raf" },
  );
  const showMs = Date.now() - t0;
  const view = await page.evaluate(() => document.querySelector('.body-bar .segmented [aria-pressed="true"]')?.textContent ?? "");
  const sendFrames = await frames.stop();
  await frames.start();
  await page.evaluate(async () => {
    const scroller = document.querySelector('[data-testid="response-body"] .cm-scroller');
    const steps = 60;
    for (let i = 0; i <= 2 * steps; i++) {
      const at = i <= steps ? i / steps : (2 * steps - i) / steps;
      scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * at;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  const scrollFrames = await frames.stop();
  // Wheel-sized steps from the top: 600 pixels a frame.
  await frames.start();
  await page.evaluate(async () => {
    const scroller = document.querySelector('[data-testid="response-body"] .cm-scroller');
    scroller.scrollTop = 0;
    for (let i = 0; i < 120; i++) {
      scroller.scrollTop += 600;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  const wheelFrames = await frames.stop();
  return {
    showMs,
    view,
    longestSendFrame: Math.max(...sendFrames),
    longestScrollFrame: Math.max(...scrollFrames),
    longestWheelFrame: Math.max(...wheelFrames),
  };
}

try {
  await openThroughStartPage(page, ws);
  for (const [name, file] of [
    ["Big", "big.json"],
    ["Medium", "medium.json"],
  ]) {
    const best = {};
    const keep = (key, value) => (best[key] = Math.min(best[key] ?? Infinity, value));
    for (let run = 0; run < runs; run++) {
      keep("documentMs", await documentLoad(`${nginx.http}/${file}`));
      const m = await measure(name);
      for (const key of ["showMs", "longestSendFrame", "longestScrollFrame", "longestWheelFrame"]) keep(key, m[key]);
      best.view = m.view;
    }
    console.log(
      `${file.padEnd(11)} best of ${runs}: send→shown ${best.showMs} ms, document load ${best.documentMs} ms, ratio ${round(best.showMs / best.documentMs)}x, ` +
        `view ${best.view || "?"}, longest frame while loading ${round(best.longestSendFrame)} ms, while jumping through it ${round(best.longestScrollFrame)} ms, while scrolling by wheel steps ${round(best.longestWheelFrame)} ms`,
    );
  }
} finally {
  await browser.close();
  await bridge.close();
  await nginx.close();
  rmSync(base, { recursive: true, force: true });
}
