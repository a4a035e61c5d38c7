// Timings of the window's own pieces in Chromium: the Go-to palette's filter
// and paint over 10,000 entries, and the console drawer taking a burst of
// 5,000 sends against the same page idle. Printed by bench/window.mjs.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { applyConsoleEvent, flushConsole } from "../src/state/console";
import { setLayout } from "../src/state/layout";
import { ConsolePanel } from "../src/ui/ConsolePanel";
import { filterEntries, type PaletteEntry } from "../src/lib/palette";
import "../src/styles.css";

const host = document.getElementById("host")!;
const frame = () => new Promise<number>((r) => requestAnimationFrame((t) => r(t)));
const percentile = (xs: number[], p: number) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))]!;

function PaletteRows({ rows }: { rows: PaletteEntry[] }) {
  return (
    <ul>
      {rows.map((r) => (
        <li key={r.key}>
          <span>{r.badge.label}</span> {r.name} <span>{r.trail}</span>
        </li>
      ))}
    </ul>
  );
}

async function palette() {
  const entries: PaletteEntry[] = Array.from({ length: 10000 }, (_, i) => ({
    key: `f${i % 40}/r${i}.yaml`,
    badge: { label: ["GET", "POST", "PUT", "DELETE"][i % 4]!, color: "" },
    name: `Request number ${i} of the ${["users", "orders", "billing", "search"][i % 4]} service`,
    trail: `Folder ${i % 40} / Sub ${i % 7}`,
    terms: ["GET", "POST", "PUT", "DELETE"][i % 4]!,
    open: () => {},
  }));
  const root = createRoot(host);
  const query = "post billing 12";
  const times: number[] = [];
  for (let round = 0; round < 20; round++) {
    for (let n = 1; n <= query.length; n++) {
      const t0 = performance.now();
      const rows = filterEntries(entries, query.slice(0, n));
      flushSync(() => root.render(<PaletteRows rows={rows} />));
      void host.getBoundingClientRect().height; // style and layout of the new rows
      times.push(performance.now() - t0);
      await frame();
    }
  }
  root.unmount();
  return { entries: entries.length, keystrokes: times.length, p50Ms: percentile(times, 0.5), p95Ms: percentile(times, 0.95) };
}

async function frameTimes(ms: number, during: (until: number) => Promise<void>) {
  const times: number[] = [];
  let last = await frame();
  const end = performance.now() + ms;
  const work = during(end);
  while (performance.now() < end) {
    const t = await frame();
    times.push(t - last);
    last = t;
  }
  await work;
  return percentile(times, 0.95);
}

async function consoleBurst() {
  setLayout({ consoleOpen: true });
  const root = createRoot(host);
  flushSync(() => root.render(<ConsolePanel />));
  const idle = await frameTimes(1500, async () => {});
  let id = 1;
  const burst = await frameTimes(1500, async () => {
    for (let i = 0; i < 5000; i++) {
      applyConsoleEvent({
        type: "line",
        line: {
          id: id++,
          at: Date.now(),
          source: "user",
          request: null,
          item: {
            type: "exchange",
            protocol: "HTTP",
            method: "GET",
            url: `http://127.0.0.1/items/${i}`,
            status: i % 20 === 0 ? 500 : 200,
            statusText: null,
            error: null,
            durationMs: 3,
            size: 120,
            origin: null,
          },
        },
      });
      if (i % 250 === 249) await new Promise((r) => setTimeout(r, 0));
    }
    flushConsole();
  });
  root.unmount();
  return { sends: 5000, idleP95Ms: idle, burstP95Ms: burst, ratio: burst / idle };
}

(window as unknown as { tvWindowBench: unknown }).tvWindowBench = { palette, consoleBurst };
