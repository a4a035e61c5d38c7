// Benchmarks run in Chromium by bench/run.mjs; each returns numbers only.
import { EditorView } from "@codemirror/view";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { dispatchEvent, onApiEvent } from "../src/bridge/events";
import { CodeEditor } from "../src/editor/CodeEditor";
import { defaultDraft } from "../src/state/requests";
import { flushStreamLog, logEntry, queueStreamEntry } from "../src/state/streamLog";
import { getTab, newRequestTab, tabStore, type RequestTab } from "../src/state/tabs";
import { HtmlRenderer, Parser } from "commonmark";
import { MarkdownView } from "../src/ui/MarkdownView";
import { mergeTimeline } from "../src/lib/loadRun";
import type { LoadTimePoint } from "../src/wire/generated";
import { LoadChart, loadChartSpecs } from "../src/ui/LoadCharts";
import "../src/styles.css";

const host = document.getElementById("host")!;
let root: Root | null = null;
const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

function mount(text: string, language = "json"): EditorView {
  root?.unmount();
  root = createRoot(host);
  flushSync(() => root!.render(<CodeEditor value={text} language={language} onChange={() => {}} />));
  return EditorView.findFromDOM(host.querySelector(".cm-editor") as HTMLElement)!;
}

const percentile = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

async function open2MB() {
  const text = `{"data":"${"x".repeat(2 * 1024 * 1024 - 12)}"}`;
  const t0 = performance.now();
  mount(text);
  await frame();
  await frame();
  return { chars: text.length, firstFrameMs: performance.now() - t0 };
}

async function typing() {
  const lines = Array.from({ length: 10000 }, (_, i) => `  {"line": ${i}, "name": "item ${i}", "ok": true},`);
  const view = mount(`[\n${lines.join("\n")}\n]`);
  const middle = view.state.doc.line(5000);
  view.dispatch({ selection: { anchor: middle.to }, scrollIntoView: true });
  view.focus();
  await frame();
  const samples: number[] = [];
  for (let i = 0; i < 200; i++) {
    const at = view.state.selection.main.head;
    const t0 = performance.now();
    view.dispatch({ changes: { from: at, insert: "a" }, selection: { anchor: at + 1 }, userEvent: "input.type" });
    await frame();
    samples.push(performance.now() - t0);
  }
  return { lines: 10000, keys: samples.length, medianMs: percentile(samples, 0.5), p95Ms: percentile(samples, 0.95), maxMs: Math.max(...samples) };
}

async function events() {
  root?.unmount();
  root = null;
  const tabId = newRequestTab(defaultDraft("websocket"));
  const tab = getTab(tabId) as RequestTab;
  tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (t.id === tabId ? { ...tab, stream: { ...tab.stream, status: "open", connId: "c1" } } : t)) });
  let notified = 0;
  const unsubscribeStore = tabStore.subscribe(() => notified++);
  const off = onApiEvent((event) => {
    if (event.type !== "ws") return;
    const e = event.event as { type: string; direction: string; kind: string; text: string; size: number; timestamp: number };
    if (e.type === "message") queueStreamEntry(tabId, logEntry({ direction: e.direction, kind: e.kind, text: e.text, size: e.size, timestamp: e.timestamp }));
  });
  const total = 5000;
  const perBatch = 250; // 6,250 events a second arriving in 40 ms windows
  const flushes: number[] = [];
  const t0 = performance.now();
  for (let sent = 0; sent < total; sent += perBatch) {
    const batch = Array.from({ length: perBatch }, (_, i) => ({
      type: "ws",
      connId: "c1",
      event: {
        type: "message",
        direction: "received",
        kind: "text",
        text: `{"seq":${sent + i},"payload":"${"p".repeat(64)}"}`,
        size: 80,
        timestamp: Date.now(),
      },
    }));
    dispatchEvent({ type: "batch", events: batch });
    const f0 = performance.now();
    flushStreamLog();
    flushes.push(performance.now() - f0);
    await new Promise((r) => setTimeout(r, 0));
  }
  const elapsed = performance.now() - t0;
  off();
  unsubscribeStore();
  const kept = (getTab(tabId) as RequestTab).stream.messages.length;
  return {
    events: total,
    batches: flushes.length,
    kept,
    storeNotifications: notified,
    totalMs: elapsed,
    medianBatchMs: percentile(flushes, 0.5),
    maxBatchMs: Math.max(...flushes),
  };
}

// A 200 KB docs text, parsed and put in the page: the Markdown view against
// commonmark parsing it, rendering HTML and setting it as the page's content,
// alternating, in the same run (median of the rounds).
async function markdown() {
  const section = (i: number) =>
    `## Section ${i}\n\nSome *emphasis*, **strong** text, \`code\` and a [link](https://example.com/${i}).\n\n` +
    `- item one\n- item two with \`code\`\n- item three\n\n1. first\n2. second\n\n> A quoted line\n> and another.\n\n` +
    '```json\n{"id": ' +
    i +
    ', "ok": true}\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n';
  let text = "# Docs\n\n";
  for (let i = 0; text.length < 200 * 1024; i++) text += section(i);
  const rounds = 15;
  const ours: number[] = [];
  const reference: number[] = [];
  for (let r = 0; r < rounds; r++) {
    root?.unmount();
    host.innerHTML = "";
    root = createRoot(host);
    let t0 = performance.now();
    flushSync(() => root!.render(<MarkdownView source={text + " ".repeat(r)} />));
    ours.push(performance.now() - t0);
    root.unmount();
    root = null;
    host.innerHTML = "";
    t0 = performance.now();
    host.innerHTML = new HtmlRenderer().render(new Parser().parse(text + " ".repeat(r)));
    reference.push(performance.now() - t0);
    host.innerHTML = "";
    await frame();
  }
  const ourMs = percentile(ours, 0.5);
  const refMs = percentile(reference, 0.5);
  return { chars: text.length, oursMs: ourMs, commonmarkMs: refMs, ratio: ourMs / refMs };
}

// A recorded two-hour load run replayed a snapshot at a time: each snapshot
// redraws the three charts over the whole timeline (7,200 points). `workMs` is
// the snapshot's own work (merge, render, chart redraw); `frameMs` runs until
// the next frame has been drawn.
async function loadCharts() {
  root?.unmount();
  root = createRoot(host);
  const specs = loadChartSpecs(false);
  const recorded: LoadTimePoint[] = Array.from({ length: 7200 }, (_, s) => ({
    second: s,
    rps: 400 + 80 * Math.sin(s / 60) + (s % 13),
    errors: s % 97 === 0 ? 4 : 0,
    p50: 20 + 5 * Math.sin(s / 30),
    p95: 60 + 20 * Math.sin(s / 45) + (s % 7),
    p99: 120 + 40 * Math.sin(s / 20),
    active: 50,
    target: 50,
  }));
  let points = mergeTimeline([], recorded.slice(0, 7000));
  const render = () =>
    flushSync(() =>
      root!.render(
        <div style={{ width: 900 }}>
          {specs.map((spec) => (
            <LoadChart key={spec.title} spec={spec} points={points} plannedSecs={7200} warmUpSecs={30} syncKey="bench" width={900} />
          ))}
        </div>,
      ),
    );
  render();
  while (host.querySelectorAll("canvas").length < 3) await frame();
  const work: number[] = [];
  const frames: number[] = [];
  for (let s = 7000; s < 7200; s++) {
    const t0 = performance.now();
    points = mergeTimeline(points, [recorded[s]]);
    render();
    work.push(performance.now() - t0);
    await frame();
    frames.push(performance.now() - t0);
  }
  return {
    points: points.length,
    charts: 3,
    snapshots: work.length,
    workP50Ms: percentile(work, 0.5),
    workP95Ms: percentile(work, 0.95),
    frameP95Ms: percentile(frames, 0.95),
  };
}

(window as unknown as { tvBench: unknown }).tvBench = { open2MB, typing, events, markdown, loadCharts };
