import { describe, expect, it } from "vitest";
import fc from "fast-check";
import type { TreeNode } from "../src/bridge/records";
import type { Threshold } from "../src/wire/generated";
import {
  abortText,
  captureProblem,
  changeText,
  changeThresholdMetric,
  compactNumber,
  compareRow,
  detectShape,
  downsampleMinMax,
  exportFileName,
  formatDuration,
  formatLatency,
  formatNumber,
  formatPercent,
  formatPlain,
  formatRate,
  httpRequestPaths,
  loadTestProblem,
  niceMax,
  scaleDuration,
  scalePeak,
  shapeStages,
  statusClasses,
  targetShares,
  thresholdSummary,
  thresholdText,
  tickLabel,
  timeTicks,
  totalDuration,
  type Stage,
} from "../src/lib/load";

const stages = (...pairs: [number, number][]): Stage[] => pairs.map(([durationSecs, target]) => ({ durationSecs, target }));

describe("load shapes", () => {
  it("makes and recognises the ready-made shapes", () => {
    const ramp = shapeStages("ramp", 100, 60);
    expect(ramp).toEqual(stages([10, 100], [40, 100], [10, 0]));
    const spike = shapeStages("spike", 100, 60);
    expect(spike).toEqual(stages([0, 10], [24, 10], [3, 100], [6, 100], [3, 10], [24, 10]));
    expect(detectShape(ramp)).toBe("ramp");
    expect(detectShape(spike)).toBe("spike");
    expect(detectShape(shapeStages("constant", 7, 30))).toBe("constant");
    expect(detectShape([])).toBeNull();
    expect(detectShape(shapeStages("constant", 5, 1))).toBe("constant");
  });

  it.each([
    ["ramp", 5, 2, [[2, 5]]],
    [
      "ramp",
      5,
      3,
      [
        [1, 5],
        [1, 5],
        [1, 0],
      ],
    ],
    [
      "spike",
      10,
      5,
      [
        [0, 10],
        [5, 10],
      ],
    ],
    [
      "spike",
      10,
      6,
      [
        [0, 1],
        [2, 1],
        [1, 10],
        [1, 10],
        [1, 1],
        [1, 1],
      ],
    ],
    [
      "spike",
      1,
      60,
      [
        [0, 1],
        [24, 1],
        [3, 1],
        [6, 1],
        [3, 1],
        [24, 1],
      ],
    ],
    [
      "spike",
      0,
      60,
      [
        [0, 0],
        [24, 0],
        [3, 0],
        [6, 0],
        [3, 0],
        [24, 0],
      ],
    ],
  ] as const)("a %s to %d over %d s has the stages %j", (shape, peak, duration, pairs) => {
    expect(shapeStages(shape, peak, duration)).toEqual(stages(...(pairs as unknown as [number, number][])));
  });

  it("rescales durations and peaks", () => {
    const s = stages([10, 1], [40, 1], [10, 1]);
    expect(scaleDuration(s, 90).map((x) => x.durationSecs)).toEqual([15, 60, 15]);
    expect(scaleDuration(s, 1).map((x) => x.durationSecs)).toEqual([0, 0, 1]);
    expect(scalePeak(stages([1, 10], [1, 0], [1, 20]), 1).map((x) => x.target)).toEqual([1, 0, 1]);
    expect(scalePeak(stages([1, 1], [1, 2]), 4).map((x) => x.target)).toEqual([2, 4]);
    expect(scalePeak(stages([1, 0], [1, 0]), 5).map((x) => x.target)).toEqual([5, 5]);
    expect(scaleDuration(stages([0, 5], [0, 3]), 30).map((x) => x.durationSecs)).toEqual([0, 30]);
    expect(scaleDuration(stages([1, 1], [1, 1]), 10).map((x) => x.durationSecs)).toEqual([5, 5]);
    expect(scaleDuration(stages([0, 5], [10, 5]), 20).map((x) => x.durationSecs)).toEqual([0, 20]);
    expect(scalePeak(stages([1, 10], [1, 20]), 0).map((x) => x.target)).toEqual([0, 0]);
    expect(targetShares([{ request: "a.yaml", enabled: false }])).toEqual([0]);
  });

  it("scaling keeps the asked total", () => {
    fc.assert(
      fc.property(
        fc.array(fc.tuple(fc.integer({ min: 0, max: 500 }), fc.integer({ min: 0, max: 100 })), { minLength: 1, maxLength: 8 }),
        fc.integer({ min: 0, max: 5000 }),
        (pairs, n) => {
          expect(totalDuration(scaleDuration(stages(...pairs), n))).toBe(n);
        },
      ),
    );
  });
});

describe("thresholds and comparison", () => {
  it("keeps op and value within a unit, resets them across units", () => {
    const p95 = { metric: "p95", op: "<", value: 500, abortAfterSecs: null };
    expect(changeThresholdMetric(p95, "p99")).toMatchObject({ metric: "p99", op: "<", value: 500 });
    expect(changeThresholdMetric(p95, "errorRate")).toMatchObject({ op: "<", value: 1 });
  });

  // Each metric and comparison the core checks reads as its own name and sign, in its own unit.
  const metricTexts: Record<Threshold["metric"], string> = {
    p50: "p50 < 7 ms",
    p90: "p90 < 7 ms",
    p95: "p95 < 7 ms",
    p99: "p99 < 7 ms",
    p999: "p99.9 < 7 ms",
    avg: "avg < 7 ms",
    max: "max < 7 ms",
    errorRate: "Error rate < 7 %",
    rps: "Throughput < 7 req/s",
  };
  it.each(Object.entries(metricTexts))("a threshold on %s reads %j", (metric, text) => {
    expect(thresholdText({ metric, op: "<", value: 7, abortAfterSecs: null })).toBe(text);
  });
  const opTexts: Record<Threshold["op"], string> = { "<": "p95 < 7 ms", "<=": "p95 ≤ 7 ms", ">": "p95 > 7 ms", ">=": "p95 ≥ 7 ms" };
  it.each(Object.entries(opTexts))("a threshold with %s reads %j", (op, text) => {
    expect(thresholdText({ metric: "p95", op, value: 7, abortAfterSecs: null })).toBe(text);
  });

  it("writes threshold texts and summaries", () => {
    expect(thresholdText({ metric: "p95", op: "<", value: 500, abortAfterSecs: null })).toBe("p95 < 500 ms");
    expect(thresholdText({ metric: "errorRate", op: "<", value: 1, abortAfterSecs: null })).toBe("Error rate < 1 %");
    expect(thresholdText({ metric: "rps", op: ">=", value: 100, abortAfterSecs: null }, "ok")).toBe("Throughput ≥ 100 req/s · ok");
    expect(thresholdSummary({ thresholds: [{ passed: true }, { passed: false }] })).toBe("1 of 2 thresholds failed.");
    expect(thresholdSummary({ thresholds: [{ passed: true }], stoppedByThreshold: {} })).toBe(
      "The final numbers pass, but a threshold failed for too long while the test ran.",
    );
    expect(thresholdSummary({})).toBe("No thresholds set: the run passes when it completes.");
    expect(thresholdSummary({ thresholds: [{ passed: true }] })).toBe("The threshold passed.");
    expect(thresholdSummary({ thresholds: [{ passed: true }, { passed: true }] })).toBe("All 2 thresholds passed.");
    expect(abortText({ metric: "p95", op: "<", value: 500, abortAfterSecs: 0 })).toBe("Stops the run as soon as it fails");
    expect(abortText({ metric: "p95", op: "<", value: 500, abortAfterSecs: 1 })).toBe("Stops the run after 1 s failing");
  });

  it("describes changes between runs", () => {
    const t = (c: number, b: number) => changeText(compareRow("k", "l", "ms", c, b, false, false));
    expect([t(100, 80), t(105, 100), t(80, 100), t(5, 0), t(0, 0)]).toEqual(["+25%", "+5.0%", "−20%", "new", "0%"]);
    expect([t(1000.4, 1000), t(1000.5, 1000), t(109.5, 100), t(110, 100)]).toEqual(["0%", "+0.1%", "+9.5%", "+10%"]);
    expect(compareRow("p95", "p", "ms", 101, 100, false, false).better).toBe(false);
    expect(compareRow("rps", "r", "req/s", 5, 0, true, false).better).toBe(true);
    expect(compareRow("rps", "r", "req/s", 0, 0, true, false).better).toBeNull();
    expect(compareRow("rps", "r", "req/s", 110, 100, true, false).better).toBe(true);
    expect(compareRow("p95", "p", "ms", 100.5, 100, false, false).better).toBeNull();
  });

  it.each([
    [60, [[60, 1]], "The warm-up must end before the run does"],
    [59, [[60, 1]], null],
    [1, [[1, 1]], "The warm-up must end before the run does"],
    [1, [[2, 1]], null],
    [5, [], null],
    [0, [[0, 1]], null],
  ] as const)("a warm-up of %d s before the stages %j", (warmUpSecs, pairs, problem) => {
    expect(loadTestProblem({ warmUpSecs, stages: stages(...(pairs as unknown as [number, number][])) })).toBe(problem);
  });

  it("checks captures", () => {
    const json = (path: string) => captureProblem({ name: "id", source: "json", path });
    expect(json("$.items[*]")).toBe("Use a JSON path like $.items[0].id");
    expect(json("$.items[0].id")).toBeNull();
    expect(json("$['a b']")).toBeNull();
    expect(captureProblem({ name: "a b", path: "x" })).toBe("No spaces or braces in a variable name");
    expect(captureProblem({ name: "a", source: "header", path: " " })).toBe("Give the header name");
    expect(captureProblem({ name: "a", source: "regex", path: "" })).toBe("Give a regular expression");
    expect(captureProblem({ name: "a", source: "json", path: "" })).toBe("Give a JSON path, e.g. $.id");
    expect(captureProblem({ name: "a", path: "" })).toBe("Give a JSON path, e.g. $.id");
  });
});

describe("formatters and axes", () => {
  const table: [string, string][] = [
    [formatLatency(0.5), "0.50 ms"],
    [formatLatency(1), "1.0 ms"],
    [formatLatency(9.5), "9.5 ms"],
    [formatLatency(10), "10 ms"],
    [formatLatency(999), "999 ms"],
    [formatLatency(1000), "1.00 s"],
    [formatLatency(1500), "1.50 s"],
    [formatLatency(60000), "1m"],
    [formatLatency(75000), "1m 15s"],
    [formatPercent(0), "0%"],
    [formatPercent(0.004), "<0.01%"],
    [formatPercent(0.01), "0.01%"],
    [formatPercent(0.99), "0.99%"],
    [formatPercent(1), "1.0%"],
    [formatPercent(9.5), "9.5%"],
    [formatPercent(10), "10%"],
    [formatPlain(0.5), "0.50"],
    [formatPlain(1), "1.0"],
    [formatPlain(9.5), "9.5"],
    [formatPlain(10), "10"],
    [formatPercent(12.4), "12%"],
    [formatRate(0), "0"],
    [formatRate(12), "12.0"],
    [formatRate(99.5), "99.5"],
    [formatRate(100), "100"],
    [formatRate(12345.6), "12,346"],
    [formatNumber(1234567), "1,234,567"],
    [formatNumber(3.14159), "3.14"],
    [formatNumber(9.87), "9.87"],
    [formatNumber(10.26), "10.3"],
    [formatNumber(NaN), "–"],
    [formatDuration(45), "45 s"],
    [formatDuration(59), "59 s"],
    [formatDuration(60), "1m"],
    [formatDuration(125), "2m 5s"],
    [formatDuration(3599), "59m 59s"],
    [formatDuration(3600), "1h"],
    [formatDuration(180), "3m"],
    [formatDuration(5400), "1h 30m"],
    [formatDuration(7200), "2h"],
    [tickLabel(59), "59s"],
    [tickLabel(60), "1m"],
    [tickLabel(125), "2m5s"],
    [tickLabel(3599), "59m59s"],
    [tickLabel(3600), "1h"],
    [compactNumber(1250000), "1.25M"],
    [compactNumber(12500), "12.5k"],
    [compactNumber(999), "999"],
    [compactNumber(1000), "1k"],
    [compactNumber(-1000), "-1k"],
    [compactNumber(999_999), "1000k"],
    [compactNumber(1_000_000), "1M"],
    [exportFileName("a/b: run", new Date(2024, 0, 31, 9, 5), " per second.csv"), "a-b- run 2024-01-31 09-05 per second.csv"],
  ];
  for (const [got, want] of table) it(want, () => expect(got).toBe(want));

  it("computes axes and groups", () => {
    expect(niceMax(7)).toBe(10);
    expect(niceMax(2.2)).toBe(2.5);
    expect(niceMax(-1)).toBe(1);
    expect(niceMax(0)).toBe(1);
    expect(niceMax(0.5)).toBe(0.5);
    expect(timeTicks(60)).toEqual([0, 15, 30, 45, 60]);
    expect(timeTicks(0)).toEqual([0]);
    expect(timeTicks(-0.5)).toEqual([0]);
    expect(timeTicks(1)).toEqual([0, 1]);
    expect(statusClasses({ "204": 2, "200": 3, "503": 1 })).toEqual([
      ["2xx", 5],
      ["5xx", 1],
    ]);
    const xs = Array.from({ length: 1000 }, (_, i) => i);
    const picked = downsampleMinMax(
      xs,
      xs.map((x) => Math.sin(x)),
      10,
    );
    expect(picked.length).toBeLessThanOrEqual(20);
    expect(downsampleMinMax([0, 1, 2], [1, 2, 3], 10)).toEqual([0, 1, 2]);
    expect(downsampleMinMax([0, 0.25, 0.5, 0.75, 1], [0, 5, 3, 9, 1], 2)).toEqual([0, 1, 3, 4]);
    expect(downsampleMinMax([0, 0.25, 0.5, 0.75, 1], [5, 0, 3, 9, 1], 2)).toEqual([0, 1, 3, 4]);
    expect(downsampleMinMax([0, 0.25, 0.5, 0.75, 1], [NaN, NaN, 3, 9, 1], 2)).toEqual([3, 4]);
    expect(downsampleMinMax([5, 5, 5, 5, 5], [1, 2, 3, 4, 5], 2)).toEqual([0, 1, 2, 3, 4]);
  });

  it("lists HTTP requests of a folder only", () => {
    const tree = [
      {
        kind: "folder" as const,
        name: "A",
        path: "a",
        children: [
          { kind: "request" as const, name: "x", path: "a/x.yaml" },
          { kind: "request" as const, name: "ws", path: "a/ws.yaml", requestKind: "websocket" },
          { kind: "request" as const, name: "bad", path: "a/bad.yaml", error: "unreadable" },
        ],
      },
      { kind: "request" as const, name: "y", path: "y.yaml" },
    ];
    const nodes = tree as TreeNode[];
    expect(httpRequestPaths(nodes)).toEqual(["a/x.yaml", "y.yaml"]);
    expect(httpRequestPaths(nodes, "a")).toEqual(["a/x.yaml"]);
    expect(httpRequestPaths(nodes, "nope")).toEqual([]);
  });
});
