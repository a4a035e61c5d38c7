import { describe, expect, it } from "vitest";
import type { LoadTimePoint } from "../src/wire/generated";
import { chartTooltip, loadChartSpecs, nearestPoint, thinPoints } from "../src/ui/LoadCharts";

describe("load charts", () => {
  it("hover finds the nearest second within the larger of 2 s and a hundredth of the range", () => {
    const seconds = [0, 10, 20, 500];
    const cases: [number, number, number | null][] = [
      [11, 100, 1],
      [13, 100, null],
      [13, 1000, 1],
      [16, 1000, 2],
      [490, 1000, 3],
      [250, 1000, null],
    ];
    for (const [second, range, want] of cases) expect(nearestPoint(seconds, second, range), `${second} of ${range}`).toBe(want);
    expect(nearestPoint([], 1, 100)).toBeNull();
  });

  it("a long series keeps each slice's lowest and highest value of every series", () => {
    const points: LoadTimePoint[] = Array.from({ length: 1000 }, (_, s) => ({
      second: s,
      rps: s === 500 ? 999 : 1,
      errors: s === 501 ? 50 : 0,
      p50: 0,
      p95: 0,
      p99: 0,
      active: 0,
      target: 0,
    }));
    const shown = thinPoints(points, ["rps", "errors"], 100);
    expect(shown.length).toBeLessThan(points.length);
    expect(shown.some((p) => p.rps === 999)).toBe(true);
    expect(shown.some((p) => p.errors === 50)).toBe(true);
    expect(shown.map((p) => p.second)).toEqual([...shown.map((p) => p.second)].sort((a, b) => a - b));
    expect(thinPoints(points.slice(0, 150), ["rps"], 100)).toHaveLength(150);
  });

  it.each([false, true])("colours each series by what it shows (request rate: %s)", (rate) => {
    const colours = Object.fromEntries(loadChartSpecs(rate).flatMap((c) => c.series.map((s) => [`${c.title}/${s.key}`, s.color])));
    const want: Record<string, string> = {
      "Throughput/rps": "accent",
      "Throughput/errors": "danger",
      "Latency (ms)/p50": "info",
      "Latency (ms)/p95": "warning",
      "Latency (ms)/p99": "danger",
      [`${rate ? "In flight" : "Users"}/active`]: "success",
      [rate ? "Throughput/target" : "Users/target"]: "muted",
    };
    expect(colours).toEqual(want);
  });

  it("each chart names what it shows; the target line follows the model", () => {
    const names = (rate: boolean) => loadChartSpecs(rate).map((c) => [c.name, c.series.map((s) => s.label).join(",")]);
    expect(names(false)).toEqual([
      ["Requests per second over time", "Requests/s,Errors/s"],
      ["Latency percentiles over time", "p50,p95,p99"],
      ["Active and target users over time", "Active,Target"],
    ]);
    expect(names(true)).toEqual([
      ["Requests per second over time", "Requests/s,Target,Errors/s"],
      ["Latency percentiles over time", "p50,p95,p99"],
      ["Requests in flight over time", "In flight"],
    ]);
  });

  it("the hover tooltip names each series by its own name, not the legend's per-second words", () => {
    const [throughput, latency] = loadChartSpecs(true);
    const seconds = [0, 65];
    expect(
      chartTooltip(
        throughput,
        seconds,
        [
          [10, 12.5],
          [10, 20],
          [0, null],
        ],
        1,
      ),
    ).toBe("1m5s\nRequests 12.5\nTarget rate 20.0\nErrors –");
    expect(
      chartTooltip(
        latency,
        seconds,
        [
          [1, 3],
          [2, 4],
          [null, 5],
        ],
        0,
      ).split("\n")[0],
    ).toBe("0s");
    expect(
      chartTooltip(
        loadChartSpecs(false)[0],
        seconds,
        [
          [1, 2],
          [0, 1],
        ],
        1,
      )
        .split("\n")
        .slice(1)
        .map((l) => l.split(" ")[0]),
    ).toEqual(["Requests", "Errors"]);
  });
});
