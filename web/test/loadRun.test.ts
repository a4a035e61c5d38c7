import { describe, expect, it } from "vitest";
import { compareRuns, finishNotice, halveTimeline, mergeTimeline, newConnectionShare, runNotes, shownFromLive } from "../src/lib/loadRun";
import type { LoadSummary, LoadTimePoint } from "../src/wire/generated";
import { latency, loadMetrics, runSummary, threshold } from "./loadFixtures";

const pt = (second: number, over: Partial<LoadTimePoint> = {}): LoadTimePoint => ({
  second,
  rps: 10,
  errors: 0,
  p50: 5,
  p95: 9,
  p99: 12,
  active: 3,
  target: 4,
  ...over,
});

const metrics = loadMetrics;
const summary = (over: Partial<LoadSummary> = {}): LoadSummary =>
  runSummary({
    totals: metrics({ requests: 12345, rps: 205.75, errorRate: 0.5, latency: latency({ p50: 10, p90: 20, p95: 48.2, p99: 40, max: 50, avg: 12 }) }),
    ...over,
  });

describe("the timeline of a live run", () => {
  it("keeps only points that move time forward", () => {
    const cases: [number[], number[], number[]][] = [
      [[], [1, 2, 3], [1, 2, 3]],
      [
        [1, 2],
        [2, 3],
        [1, 2, 3],
      ],
      [
        [1, 2],
        [1, 2],
        [1, 2],
      ],
      [[], [3, 2, 4], [3, 4]],
      [[5], [3, 6, 6, 7], [5, 6, 7]],
    ];
    for (const [held, incoming, want] of cases)
      expect(
        mergeTimeline(
          held.map((s) => pt(s)),
          incoming.map((s) => pt(s)),
        ).map((p) => p.second),
      ).toEqual(want);
  });

  it("halves by joining neighbours: first second, mean rate, rounded mean errors, larger latencies and users, the second's target", () => {
    const joined = halveTimeline([
      pt(0, { rps: 10, errors: 1, p50: 3, p95: 20, p99: 30, active: 5, target: 4 }),
      pt(1, { rps: 21, errors: 2, p50: 4, p95: 10, p99: 31, active: 2, target: 8 }),
      pt(2),
    ]);
    expect(joined).toEqual([{ second: 0, rps: 15.5, errors: 2, p50: 4, p95: 20, p99: 31, active: 5, target: 8 }, pt(2)]);
  });

  it("a figure without a value (null) gives way to its neighbour's, and two without one stay without", () => {
    const cases: [Partial<LoadTimePoint>, Partial<LoadTimePoint>, Partial<LoadTimePoint>][] = [
      [
        { rps: null, p95: null },
        { rps: 4, p95: 7 },
        { rps: 4, p95: 7 },
      ],
      [
        { rps: 6, p50: 3 },
        { rps: null, p50: null },
        { rps: 6, p50: 3 },
      ],
      [
        { rps: null, p99: null },
        { rps: null, p99: null },
        { rps: null, p99: null },
      ],
    ];
    for (const [a, b, want] of cases) expect(halveTimeline([pt(0, a), pt(1, b)])[0]).toMatchObject(want);
  });

  it("holds 7200 one-second points as they came", () => {
    const held = mergeTimeline(
      [],
      Array.from({ length: 7200 }, (_, i) => pt(i)),
    );
    expect(held).toHaveLength(7200);
    expect(held.at(-1)!.second).toBe(7199);
  });

  it("after 7201 one-second points holds 3601, the first joining the first two seconds", () => {
    const points = Array.from({ length: 7201 }, (_, i) => pt(i, { rps: i }));
    let held: LoadTimePoint[] = [];
    for (let i = 0; i < points.length; i += 100) held = mergeTimeline(held, points.slice(i, i + 100));
    expect(held).toHaveLength(3601);
    expect(held[0]).toMatchObject({ second: 0, rps: 0.5 });
    expect(held.at(-1)!.second).toBe(7200);
  });
});

describe("comparing two runs", () => {
  it("pairs the overall rows, then one p95 row per request of either run", () => {
    const run = {
      totals: metrics({ rps: 60 }),
      targets: [{ name: "Get", request: "a.yaml", metrics: metrics({ latency: latency({ p50: 1, p90: 1, p95: 40, p99: 1, max: 50, avg: 1 }) }) }],
    };
    const base = { totals: metrics(), targets: [{ name: "Post", request: "b.yaml", metrics: metrics() }] };
    const rows = compareRuns(run, base);
    expect(rows.map((r) => r.key)).toEqual(["rps", "errorRate", "p50", "p90", "p95", "p99", "max", "ttfb", "target:a.yaml", "target:b.yaml"]);
    expect(rows[0]).toMatchObject({ current: 60, baseline: 50, better: true });
    expect(rows.find((r) => r.key === "target:a.yaml")).toMatchObject({ label: "Get p95", current: 40, baseline: null, target: true });
    expect(rows.find((r) => r.key === "target:b.yaml")).toMatchObject({ label: "Post p95", current: null, baseline: 30 });
  });

  it.each([
    ["one request whose slowest took 1 ms", { requests: 1, rps: 1, latency: latency({ p50: 0, max: 1 }) }, { rps: 1, max: 1, ttfb: null }],
    ["one request whose median took 1 ms", { requests: 1, rps: 1, latency: latency({ p50: 1, max: 0 }) }, { rps: 1, p50: 1 }],
    ["requests without a latency", { latency: latency({ p50: 0, p90: 0, p95: 0, p99: 0, max: 0, avg: 0 }) }, { rps: 50, p50: null, max: null }],
    ["latencies without a request", { requests: 0 }, { rps: null, p95: null }],
    ["one first byte timed", { timing: { ...metrics().timing, ttfb: { count: 1, avg: 7, p50: 7, p95: 7, p99: 7, max: 7 } } }, { ttfb: 7 }],
  ])("a side with %s has its rows", (_what, over, want) => {
    const rows = compareRuns({ totals: metrics(over), targets: [] }, { totals: metrics(), targets: [] });
    for (const [key, current] of Object.entries(want)) expect(rows.find((r) => r.key === key)!.current).toBe(current);
  });

  it("a side without requests has no rate and no latencies", () => {
    const empty = { totals: metrics({ requests: 0, rps: 0, latency: latency({ p50: 0, p90: 0, p95: 0, p99: 0, max: 0, avg: 0 }) }), targets: [] };
    const rows = compareRuns(empty, { totals: metrics(), targets: [] });
    for (const key of ["rps", "p50", "p95", "max"]) expect(rows.find((r) => r.key === key)!.current).toBeNull();
  });
});

describe("texts of a finished run", () => {
  const totals = "12,345 requests · 206 req/s · p95 48 ms · 0.50% errors";
  const failed = threshold({ label: "p95 < 500 ms", metric: "p95", actual: 900, passed: false });
  const passed = threshold({ label: "Error rate < 1 %", metric: "errorRate", actual: 0, passed: true });
  const cases: [string, Partial<LoadSummary>, { tone: string; title: string; detail: string }][] = [
    ["an error", { error: "could not resolve host" }, { tone: "error", title: "“Smoke” could not finish", detail: "could not resolve host" }],
    [
      "a threshold's stop",
      { stoppedByThreshold: "p95 < 500 ms", stoppedEarly: true, durationMs: 125_000 },
      { tone: "error", title: "“Smoke” was stopped by a threshold", detail: `p95 < 500 ms failed for longer than it allows · stopped after 2m 5s · ${totals}` },
    ],
    [
      "one failed threshold",
      { thresholds: [failed, passed], passed: false },
      { tone: "error", title: "“Smoke” failed a threshold", detail: `p95 < 500 ms · ${totals}` },
    ],
    [
      "two failed thresholds, stopped early",
      { thresholds: [failed, { ...passed, passed: false }], passed: false, stoppedEarly: true, durationMs: 30_000 },
      { tone: "error", title: "“Smoke” failed 2 thresholds", detail: `Stopped after 30 s · p95 < 500 ms, Error rate < 1 % · ${totals}` },
    ],
    ["thresholds passed", { thresholds: [passed] }, { tone: "success", title: "“Smoke” passed", detail: totals }],
    ["no thresholds", {}, { tone: "success", title: "“Smoke” finished", detail: totals }],
    ["stopped by the user", { stoppedEarly: true, durationMs: 5_000 }, { tone: "info", title: "“Smoke” finished", detail: `Stopped after 5 s · ${totals}` }],
  ];
  for (const [name, over, want] of cases) it(`notice: ${name}`, () => expect(finishNotice("Smoke", summary(over))).toEqual(want));

  it("notes name the stopping threshold and the warm-up", () => {
    expect(runNotes({})).toEqual([]);
    expect(runNotes({ stoppedByThreshold: "p95 < 500 ms", warmUpMs: 10_000 })).toEqual([
      "Stopped early: p95 < 500 ms failed for longer than it allows.",
      "The first 10 s (warm-up) are charted but left out of the numbers and thresholds.",
    ]);
  });

  it("the share of new connections stays within 0 to 100", () => {
    expect(newConnectionShare(metrics({ requests: 0 }))).toBe(0);
    expect(newConnectionShare(metrics({ requests: 1, connections: 1 }))).toBe(100);
    expect(newConnectionShare(metrics({ requests: 200, connections: 10 }))).toBe(5);
    expect(newConnectionShare(metrics({ requests: 10, connections: 30 }))).toBe(100);
  });
});

describe("what the live view shows", () => {
  it("before the first snapshot: the run's own plan and the time since it started", () => {
    const shown = shownFromLive({ startedAt: 1_000, plannedMs: 60_000, snapshot: null, points: [] }, 6_000);
    expect(shown).toMatchObject({ totals: null, elapsedSecs: 5, plannedSecs: 60, cpu: null, active: null });
  });
});
