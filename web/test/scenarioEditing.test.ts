import { describe, expect, it } from "vitest";
import {
  composeRunPaths,
  dropIndex,
  fieldNumber,
  headerOutputName,
  invalidName,
  moveStep,
  namesInScope,
  pathsAfterEdit,
  setRetryDelay,
  setRetryTimes,
  setStepEnabled,
  setStepField,
  stepRunStats,
  stepRequestsUnder,
  templateVariables,
  type Scenario,
  type Step,
} from "../src/lib/scenario";

const req = (request: string, extra: Partial<Step> = {}): Step => ({ type: "request", request, ...extra });

describe("step fields", () => {
  it("switching a step off and on again leaves no enabled key", () => {
    const step = req("a.yaml");
    const off = setStepEnabled(step, false);
    expect(off.enabled).toBe(false);
    const on = setStepEnabled(off, true);
    expect("enabled" in on).toBe(false);
    expect(on).toEqual(step);
  });

  it.each([
    ["an empty name", "name", "", undefined, false],
    ["an empty list", "inputs", [], undefined, false],
    ["a value equal to its default", "delayMs", 0, 0, false],
    ["a set value", "name", "Sign in", undefined, true],
  ])("%s is %s", (_what, key, value, fallback, kept) => {
    expect(key in setStepField(req("a", { [key]: "old" }), key, value, fallback)).toBe(kept);
  });

  it("retries: a count sets them, none or 0 removes them with their pause", () => {
    const tried = setRetryDelay(setRetryTimes(req("a"), 3), 250);
    expect(tried.retry).toEqual({ times: 3, delayMs: 250 });
    expect(setRetryTimes(tried, 5).retry).toEqual({ times: 5, delayMs: 250 });
    expect(setRetryDelay(tried, 0).retry).toEqual({ times: 3 });
    for (const none of [null, 0]) expect("retry" in setRetryTimes(tried, none)).toBe(false);
    // A pause without tries has nothing to belong to.
    expect(setRetryDelay(req("a"), 100)).toEqual(req("a"));
  });

  it.each([
    ["", 1, 10000, 1, 1],
    ["0", 1, 10000, 1, 1],
    ["12a3", 0, 600000, 0, 123],
    ["999999", 0, 600000, 0, 600000],
  ])("the number typed as %j in %i..%i reads as %i", (text, min, max, empty, want) => {
    expect(fieldNumber(text, min, max, empty)).toBe(want);
  });

  it.each([
    ["user id", true],
    ["{{x}}", true],
    [" token ", false],
    ["cart.id", false],
  ])("a key %j is invalid: %s", (key, bad) => expect(invalidName(key)).toBe(bad));

  it.each([
    ["X-Request-Id", [], "XRequestId"],
    ["ETag", ["ETag"], "ETag2"],
    ["set-cookie", [], "setcookie"],
  ])("a picked header %s suggests %s", (header, taken, name) => expect(headerOutputName(header, taken)).toBe(name));
});

describe("dropping", () => {
  it.each([
    [2, 3, 40, 2],
    [2, 19, 40, 2],
    [2, 20, 40, 3],
    [2, 39, 40, 3],
  ])("over row %i at %ipx of %ipx goes to index %i", (index, y, height, want) => expect(dropIndex(index, y, height)).toBe(want));

  it("a dragged folder gives the requests under it that can be steps and were read, in tree order", () => {
    const requests = [
      { path: "api/a.yaml", kind: "http" },
      { path: "api/tcp.yaml", kind: "tcp" },
      { path: "api/broken.yaml", kind: "http", error: "bad YAML" },
      { path: "api/deep/b.yaml", kind: "websocket" },
      { path: "apis/other.yaml", kind: "http" },
    ];
    expect(stepRequestsUnder(requests, "api")).toEqual(["api/a.yaml", "api/deep/b.yaml"]);
    expect(stepRequestsUnder(requests, "api/a.yaml")).toEqual(["api/a.yaml"]);
    expect(stepRequestsUnder(requests, "api/tcp.yaml")).toEqual([]);
  });
});

describe("outcomes of the last run", () => {
  const results = [
    { step: { path: "steps/0" }, seq: 1, passed: true, status: 200 },
    { step: { path: "steps/1" }, seq: 2, passed: false, error: "404", status: 404 },
    { step: { path: "steps/1" }, seq: 3, passed: true, status: 200 },
    { step: { path: "steps/2" }, seq: 4, passed: true, skipped: true },
    { step: null, seq: 5, passed: false },
  ];

  it("counts runs per step, keeps a failure and remembers the last one", () => {
    const o = stepRunStats(results, null);
    expect(o["steps/0"]).toMatchObject({ runs: 1, failures: 0 });
    expect(o["steps/1"]).toMatchObject({ runs: 2, failures: 1, last: { seq: 3, status: 200 } });
    expect(o["steps/2"]).toMatchObject({ runs: 1, failures: 0, last: { skipped: true } });
    const again = stepRunStats([...results, { step: { path: "steps/1" }, seq: 6, passed: false }], null);
    expect(again["steps/1"]).toMatchObject({ runs: 3, failures: 2, last: { seq: 6 } });
  });

  it("follows steps that moved after the run, across two edits", () => {
    const s0: Scenario = { name: "s", steps: [req("a"), req("b"), req("c")] };
    const s1 = moveStep(s0, "steps/1", "steps", 0); // b a c
    const s2 = moveStep(s1, "steps/2", "steps", 0); // c b a
    const once = composeRunPaths(null, pathsAfterEdit(s0, s1)!);
    const twice = composeRunPaths(once, pathsAfterEdit(s1, s2)!);
    const o = stepRunStats(results, twice);
    expect(o["steps/2"]).toMatchObject({ runs: 1, last: { seq: 1 } }); // a
    expect(o["steps/1"]).toMatchObject({ runs: 2, failures: 1 }); // b
    expect(o["steps/0"]).toMatchObject({ last: { skipped: true } }); // c
  });

  it("drops the outcome of a deleted step", () => {
    const s0: Scenario = { name: "s", steps: [req("a"), req("b")] };
    const s1: Scenario = { ...s0, steps: [s0.steps[1]] };
    const o = stepRunStats(results, composeRunPaths(null, pathsAfterEdit(s0, s1)!));
    expect(Object.keys(o)).toEqual(["steps/0"]);
    expect(o["steps/0"].failures).toBe(1);
  });
});

describe("names", () => {
  const scenario: Scenario = {
    name: "s",
    variables: [
      { key: "base", value: "x" },
      { key: "off", value: "", enabled: false },
    ],
    steps: [
      req("login", { outputs: [{ variable: "token", path: "$.token" }] }),
      { type: "forEach", list: "{{items}}", as: "user", steps: [req("get"), { type: "set", values: [{ key: "seen", value: "1" }] }] },
      req("after"),
      { type: "set", enabled: false, values: [{ key: "never", value: "1" }] },
      req("last"),
    ],
  };

  it.each([
    ["steps/0", ["base"]],
    ["steps/1/steps/0", ["base", "token", "user", "index"]],
    ["steps/1/steps/1", ["base", "token", "user", "index"]],
    ["steps/2", ["base", "token", "seen"]],
    ["steps/4", ["base", "token", "seen"]],
  ])("in scope at %s: %j", (path, names) => expect(namesInScope(scenario, path).sort()).toEqual([...names].sort()));

  it("reads the variables a request uses, each once, leaving out dynamic ones", () => {
    const request = {
      url: "{{base}}/users/{{ id }}",
      headers: [{ name: "Authorization", value: "Bearer {{token}}" }],
      body: { raw: '{"n":"{{$guid}}","again":"{{base}}"}' },
    };
    expect(templateVariables(request)).toEqual(["base", "id", "token"]);
  });
});
