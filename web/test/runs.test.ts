import { describe, expect, it } from "vitest";
import type { TreeNode } from "../src/bridge/records";
import {
  applyResults,
  defaultRunSettings,
  exportName,
  finishNotice,
  groupByIteration,
  moveInList,
  orderedRequests,
  relativeToWorkspace,
  runBlocker,
  runnableRequests,
  runProgress,
  sanitiseSettings,
  selectedPaths,
  zeroCounts,
  type RunRecord,
  type RunResult,
} from "../src/state/runs";
import { initiallyOpen } from "../src/ui/RunResults";
import { runResult, runSummary, stepInfo, testResult } from "./runFixtures";

const req = (path: string, requestKind: TreeNode["requestKind"] = "http", error?: string): TreeNode => ({
  kind: "request",
  path,
  name: path.split("/").pop()!,
  seq: 0,
  method: "GET",
  requestKind,
  error,
  children: [],
});
const folder = (path: string, children: TreeNode[]): TreeNode => ({ kind: "folder", path, name: path.split("/").pop()!, seq: 0, children });

const tree = [
  folder("api", [
    req("api/tcp", "tcp"),
    req("api/dns", "dns"),
    req("api/a"),
    folder("api/inner", [req("api/inner/b", "websocket"), req("api/inner/broken", "http", "bad yaml")]),
  ]),
  req("top"),
];

const result = (iteration: number, passed: boolean, extra: Partial<RunResult> = {}): RunResult => runResult({ iteration, passed, ...extra });

const record = (over: Partial<RunRecord> = {}): RunRecord => ({
  runId: "r1",
  name: "smoke",
  environment: null,
  total: 0,
  iterations: 1,
  startedAt: 0,
  results: [],
  received: 0,
  counts: zeroCounts(),
  summary: null,
  stopping: false,
  ...over,
});

describe("runnable requests and order", () => {
  it("lists only runnable kinds without load errors, with their trail", () => {
    expect(runnableRequests(tree, "api")!.map((r) => [r.path, r.trail])).toEqual([
      ["api/a", ""],
      ["api/inner/b", "inner"],
    ]);
    expect(runnableRequests(tree, "")!.map((r) => r.path)).toEqual(["api/a", "api/inner/b", "top"]);
    expect(runnableRequests(tree, "gone")).toBeNull();
  });

  it.each([
    { order: [], excluded: [], ordered: ["a", "b", "c"], selected: ["a", "b", "c"] },
    { order: ["c", "a"], excluded: [], ordered: ["c", "a", "b"], selected: ["c", "a", "b"] },
    { order: ["gone", "b"], excluded: ["a"], ordered: ["b", "a", "c"], selected: ["b", "c"] },
    { order: [], excluded: ["a", "b", "c"], ordered: ["a", "b", "c"], selected: [] },
  ])("order $order excluded $excluded", ({ order, excluded, ordered, selected }) => {
    const list = ["a", "b", "c"].map((path) => ({ path }));
    const s = { ...defaultRunSettings(), order, excluded };
    expect(orderedRequests(list, s).map((r) => r.path)).toEqual(ordered);
    expect(selectedPaths(list, s)).toEqual(selected);
  });

  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 99, ["a", "c", "b"]],
    [5, 0, ["a", "b", "c"]],
  ])("moveInList from %i to %i", (from, to, expected) => {
    expect(moveInList(["a", "b", "c"], from, to)).toEqual(expected);
  });
});

describe("a chosen data file", () => {
  it.each([
    ["inside a POSIX workspace", "/home/u/ws/data/users.csv", "/home/u/ws", "data/users.csv"],
    ["inside a workspace given with a trailing slash", "/home/u/ws/users.csv", "/home/u/ws/", "users.csv"],
    ["in a folder that only starts like the workspace", "/home/u/ws2/users.csv", "/home/u/ws", "/home/u/ws2/users.csv"],
    ["in a POSIX workspace of another case", "/Home/u/ws/users.csv", "/home/u/ws", "/Home/u/ws/users.csv"],
    ["inside a drive-letter workspace", "C:\\Users\\me\\ws\\data\\users.csv", "C:\\Users\\me\\ws", "data/users.csv"],
    ["inside a drive-letter workspace of another case", "c:\\users\\ME\\WS\\users.csv", "C:\\Users\\me\\ws", "users.csv"],
    ["inside a network workspace", "//server/share/ws/users.json", "//Server/Share/ws", "users.json"],
    ["on another drive", "D:\\data\\users.csv", "C:\\ws", "D:\\data\\users.csv"],
    ["with no workspace open", "C:\\ws\\users.csv", undefined, "C:\\ws\\users.csv"],
  ])("a data file %s", (_name, path, root, want) => {
    expect(relativeToWorkspace(path, root)).toBe(want);
  });
});

describe("run blocker", () => {
  const two = runnableRequests(tree, "api")!;
  it.each([
    [null, {}, undefined, "This folder no longer exists"],
    [[], {}, undefined, "No HTTP requests to run"],
    [two, { excluded: two.map((r) => r.path) }, undefined, "Select a request to run"],
    [two, { dataFile: "d.csv" }, { status: "error", file: "d.csv", message: "x" }, "The data file can't be used"],
    [two, { dataFile: "d.csv" }, { status: "loading", file: "d.csv" }, "Reading the data file…"],
    [two, {}, undefined, null],
  ] as const)("case %#", (requests, change, preview, expected) => {
    expect(runBlocker(requests as never, { ...defaultRunSettings(), ...change }, preview as never)).toBe(expected);
  });
});

describe("stored settings", () => {
  it.each([
    [{ iterations: 0 }, { iterations: null }],
    [{ iterations: 2.5 }, { iterations: null }],
    [{ iterations: 250000 }, { iterations: null }],
    [{ iterations: 1 }, { iterations: 1 }],
    [{ iterations: 100000 }, { iterations: 100000 }],
    [{ iterations: 100001 }, { iterations: null }],
    [{ delayMs: 600000 }, { delayMs: 600000 }],
    [{ delayMs: 600001 }, { delayMs: 0 }],
    [{ iterations: 3 }, { iterations: 3 }],
    [{ delayMs: 700000 }, { delayMs: 0 }],
    [{ delayMs: 50 }, { delayMs: 50 }],
    [{ dataFile: "" }, { dataFile: null }],
    [{ stopOnFailure: "true" }, { stopOnFailure: false }],
    [{ order: ["a", 3, null, "b"] }, { order: ["a", "b"] }],
  ])("%j is restored as %j", (raw, expected) => {
    expect(sanitiseSettings(raw)).toMatchObject(expected);
  });
  it("falls back to defaults for junk", () => expect(sanitiseSettings("junk")).toEqual(defaultRunSettings()));
});

describe("counting and grouping", () => {
  it("a passed if step counts no request; a failed one counts a request and a failure", () => {
    const r = applyResults(record(), [result(0, true, { step: stepInfo("if") }), result(0, false, { step: stepInfo("if") })]);
    expect(r.counts).toMatchObject({ requests: 1, failed: 1 });
  });

  it("counts skipped results and tests, leaving skipped tests out", () => {
    const r = applyResults(record(), [
      result(0, true, { skipped: true }),
      result(0, false, {
        tests: [testResult("a", true), testResult("b", false), testResult("c", false, { skipped: true })],
      }),
    ]);
    expect(r.counts).toEqual({ requests: 1, failed: 1, skipped: 1, testsPassed: 1, testsFailed: 1 });
  });

  it("keeps the first 10000 results, then failed ones up to 20000, counting all", () => {
    const passing = Array.from({ length: 12000 }, () => result(0, true));
    const failing = Array.from({ length: 500 }, () => result(0, false));
    const r = applyResults(record(), [...passing, ...failing]);
    expect(r.received).toBe(12500);
    expect(r.results.length).toBe(10500);
    expect(r.counts.requests).toBe(12500);
  });

  it("keeps at most 20000 failed results", () => {
    const r = applyResults(
      record(),
      Array.from({ length: 20001 }, () => result(0, false)),
    );
    expect(r.results.length).toBe(20000);
    expect(r.received).toBe(20001);
  });

  it("groups consecutive iterations and filters failures", () => {
    const results = [result(0, true), result(0, false), result(1, true), result(2, false)];
    expect(groupByIteration(results, "all").map((g) => [g.iteration, g.results.length, g.failed])).toEqual([
      [0, 2, 1],
      [1, 1, 0],
      [2, 1, 1],
    ]);
    expect(groupByIteration(results, "failed").map((g) => [g.iteration, g.results.length])).toEqual([
      [0, 1],
      [2, 1],
    ]);
    expect(groupByIteration([result(0, true)], "failed")).toEqual([]);
  });

  it("opens the first ten of twelve failed groups among fifty", () => {
    const groups = Array.from({ length: 50 }, (_, i) => ({ iteration: i, results: [], failed: i % 4 === 0 && i < 48 ? 1 : 0, testsPassed: 0, testsFailed: 0 }));
    const open = initiallyOpen(groups, false);
    const failedOpen = groups.filter((g, i) => g.failed > 0 && open[i]).length;
    expect(groups.filter((g) => g.failed > 0).length).toBe(12);
    expect(failedOpen).toBe(10);
    expect(open.filter(Boolean).length).toBe(10);
    expect(initiallyOpen(groups.slice(0, 3), false)).toEqual([true, true, true]);
    expect(initiallyOpen(groups, true)[49]).toBe(true);
  });

  it("progress is received over total, 1 when ended", () => {
    expect(runProgress(record({ total: 4, received: 1 }))).toBe(0.25);
    expect(runProgress(record({ total: 0 }))).toBe(0);
    expect(runProgress(record({ total: 1, received: 1 }))).toBe(1);
    expect(runProgress(record({ total: 2, received: 5 }))).toBe(1);
  });
});

describe("end notice and export name", () => {
  it("three iterations of two requests, one failing each time", () => {
    const results = [0, 1, 2].flatMap((i) => [result(i, true), result(i, false)]);
    const r = record({
      iterations: 3,
      results,
      summary: runSummary({ iterations: 3, requests: 6, failed: 3, durationMs: 5 }),
    });
    const n = finishNotice(r, false);
    expect(n.detail.startsWith("6 requests, 3 failed")).toBe(true);
    expect(n.detail.endsWith("3 of 3 iterations")).toBe(true);
    expect(n).toMatchObject({ tone: "error", title: "“smoke” failed" });
  });

  it("counts the iterations from the run's totals, not from the kept results", () => {
    // Three iterations of 5000 passing requests: only the first two fit in the kept list.
    const each = (i: number) => Array.from({ length: 5000 }, () => result(i, true));
    const kept = applyResults(record({ iterations: 3 }), [0, 1, 2].flatMap(each));
    expect(new Set(kept.results.map((r) => r.iteration)).size).toBe(2);
    const row = (iteration: number, requests: number) => ({ iteration, requests, failed: 0, skipped: 0, testsPassed: 0, testsFailed: 0, durationMs: 1 });
    const ended = (perIteration: ReturnType<typeof row>[], stopped = false) =>
      finishNotice({ ...kept, summary: runSummary({ iterations: 3, requests: 15000, stopped, perIteration }) }, false).detail;
    expect(ended([row(0, 5000), row(1, 5000), row(2, 5000)])).toBe("15000 requests · 3 of 3 iterations");
    // A run stopped as its third iteration began, before any request of it.
    expect(ended([row(0, 5000), row(1, 5000), row(2, 0)], true)).toBe("15000 requests · 2 of 3 iterations");
  });

  it.each([
    [{ error: "boom" }, "error", "“smoke” stopped", "boom"],
    [{ stopped: true }, "info", "“smoke” stopped", "1 step"],
    [{ passed: true }, "success", "“smoke” passed", "1 step"],
    [{ passed: true, testsPassed: 1 }, "success", "“smoke” passed", "1 step · 1/1 tests passed"],
    [
      {
        passed: true,
        iterations: 2,
        perIteration: [0, 1].map((iteration) => ({ iteration, requests: 1, failed: 0, skipped: 0, testsPassed: 0, testsFailed: 0, durationMs: 1 })),
      },
      "success",
      "“smoke” passed",
      "1 step · 2 of 2 iterations",
    ],
  ])("summary %j", (over, tone, title, detail) => {
    const summary = runSummary({ requests: 1, durationMs: 5, ...over });
    expect(finishNotice(record({ summary }), true)).toEqual({ tone, title, detail });
  });

  it("replaces unsafe characters in the proposed file name", () => {
    const at = new Date(2024, 2, 7, 14, 5).getTime();
    expect(exportName("orders/new: smoke", at, "junit")).toBe("orders-new- smoke 2024-03-07 14-05.xml");
    expect(exportName(" /// ", at, "json")).toBe("- 2024-03-07 14-05.json");
    expect(exportName("", at, "json")).toBe("run 2024-03-07 14-05.json");
  });
});
