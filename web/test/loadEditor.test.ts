import { describe, expect, it } from "vitest";
import { editorProblem, nextThresholdMetric, shapeStages, stageKind, targetShares, type EditedLoadTest } from "../src/lib/load";

const requests = new Map([
  ["a.yaml", { kind: "http" }],
  ["b.yaml", { kind: "http" }],
  ["ws.yaml", { kind: "websocket" }],
  ["bad.yaml", { kind: "http", error: "bad YAML" }],
]);
const ok: EditedLoadTest = { model: "virtualUsers", targets: [{ request: "a.yaml" }], stages: shapeStages("constant", 10, 60) };

describe("what keeps a load test from starting", () => {
  it.each<[string, Partial<EditedLoadTest>, string | null]>([
    ["nothing", {}, null],
    ["no targets", { targets: [] }, "Add a request to send"],
    ["only a weight of 0", { targets: [{ request: "a.yaml", weight: 0 }] }, "Enable a request with a weight above 0"],
    ["a request gone", { targets: [{ request: "gone.yaml" }] }, "A request is missing from the collection"],
    ["an unreadable file", { targets: [{ request: "bad.yaml" }] }, "A request's file can't be read"],
    ["a WebSocket request", { targets: [{ request: "ws.yaml" }] }, "Only HTTP requests can be load tested"],
    ["a bad capture", { targets: [{ request: "a.yaml", captures: [{ variable: "id", path: "" }] }] }, "A capture needs a variable name and a path"],
    [
      "a disabled target's bad capture",
      { targets: [{ request: "a.yaml" }, { request: "b.yaml", enabled: false, captures: [{ variable: "", path: "" }] }] },
      null,
    ],
    ["a warm-up as long as the stages", { warmUpSecs: 60 }, "The warm-up must end before the run does"],
    ["no duration", { stages: [{ durationSecs: 0, target: 10 }] }, "Give a stage a duration"],
    ["no target", { stages: [{ durationSecs: 30, target: 0 }] }, "Set a stage target above 0"],
    ["6,000 users", { stages: [{ durationSecs: 30, target: 6000 }] }, "Up to 5,000 users"],
    ["6,000 requests a second", { model: "arrivalRate", stages: [{ durationSecs: 30, target: 6000 }] }, null],
    [
      "a threshold on a disabled request",
      {
        targets: [{ request: "a.yaml" }, { request: "b.yaml", enabled: false }],
        thresholds: [{ metric: "p95", op: "<", value: 500, abortAfterSecs: null, target: "b.yaml" }],
      },
      "A threshold checks a request this test doesn't send",
    ],
  ])("%s: %s", (_what, change, problem) => expect(editorProblem({ ...ok, ...change }, requests)).toBe(problem));
});

describe("stages and thresholds", () => {
  it("names each stage by what it does", () => {
    const stages = [
      { durationSecs: 0, target: 5 },
      { durationSecs: 10, target: 5 },
      { durationSecs: 10, target: 20 },
      { durationSecs: 10, target: 0 },
      { durationSecs: 5, target: 0 },
    ];
    expect(stages.map((_, i) => stageKind(stages, i))).toEqual(["jump", "hold", "ramp up", "ramp down", "hold"]);
  });

  it.each([
    [[], "p95"],
    [[{ metric: "p95" }], "errorRate"],
    [[{ metric: "p95", target: "a.yaml" }], "p95"],
    [["p95", "errorRate", "p99", "rps", "p50", "p90", "avg", "max", "p999"].map((metric) => ({ metric })), "p95"],
  ])("after %j a new threshold measures %s", (thresholds, metric) => expect(nextThresholdMetric(thresholds)).toBe(metric));

  it("shares follow weights; a disabled target has none", () => {
    expect(
      targetShares([
        { request: "a", weight: 1 },
        { request: "b", weight: 3 },
      ]),
    ).toEqual([25, 75]);
    expect(
      targetShares([
        { request: "a", weight: 1 },
        { request: "b", weight: 3, enabled: false },
      ]),
    ).toEqual([100, 0]);
  });
});
