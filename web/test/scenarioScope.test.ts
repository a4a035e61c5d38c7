import { describe, expect, it } from "vitest";
import { stepRunStats, templateNamesUsed, variablesInScope, type Scenario, type Step } from "../src/lib/scenario";
import { folderTrail, scenarioFolders, type ScenarioNode } from "../src/lib/scenarioTree";

const login: Step = { type: "request", request: "auth/login.yaml", outputs: [{ variable: "token", from: "json", path: "$.token" }] };
const scenario: Scenario = {
  name: "s",
  variables: [
    { key: "base", value: "http://127.0.0.1" },
    { key: "off", value: "x", enabled: false },
    { key: " ", value: "blank" },
  ],
  steps: [
    login,
    {
      type: "set",
      name: "Pick",
      values: [
        { key: "token", value: "again" },
        { key: "user", value: "u" },
      ],
    },
    { type: "set", enabled: false, values: [{ key: "hidden", value: "h" }] },
    { type: "forEach", list: "{{users}}", as: "person", steps: [{ type: "wait", ms: 1 }] },
    {
      type: "repeat",
      times: 2,
      steps: [
        { type: "ask", variable: "code" },
        { type: "wait", ms: 1 },
      ],
    },
  ],
};
const requests = new Map([["auth/login.yaml", { name: "Log in" }]]);

describe("variablesInScope", () => {
  it("gives each name its first origin: the values, then the step that made it", () => {
    expect(variablesInScope(scenario, "steps/3", requests, [])).toEqual([
      { name: "base", origin: "Variables" },
      { name: "token", origin: "Log in" },
      { name: "user", origin: "Pick" },
    ]);
  });

  it("adds the item name and index of the loop around the step, and index of a repeat", () => {
    const inLoop = variablesInScope(scenario, "steps/3/steps/0", requests, []).map((v) => v.name);
    expect(inLoop).toEqual(["base", "token", "user", "person", "index"]);
    const inRepeat = variablesInScope(scenario, "steps/4/steps/1", requests, []);
    expect(inRepeat.find((v) => v.name === "index")?.origin).toBe("Repeat 2 times");
    expect(inRepeat.map((v) => v.name)).toContain("code");
    expect(inRepeat.map((v) => v.name)).not.toContain("person");
  });

  it("without a step lists every loop's names and every value", () => {
    const all = variablesInScope(scenario, null, requests, []);
    expect(all.map((v) => v.name)).toEqual(["base", "token", "user", "person", "index", "code"]);
    expect(all.find((v) => v.name === "index")?.origin).toBe("For each person in {{users}}");
  });
});

describe("templateNamesUsed", () => {
  it("finds plain names once, leaving out dynamic values, odd names and the docs, examples and scripts", () => {
    const s: Scenario = {
      name: "{{ title }}",
      steps: [{ type: "set", values: [{ key: "a", value: "{{base}}/{{ base }}/{{$uuid}}/{{a b}}/{{user.id}}/{{x-y_1}}" }] }],
      docs: "{{inDocs}}",
      examples: [{ body: "{{inExamples}}" }],
      scripts: { pre: "{{inScripts}}" },
    };
    expect(templateNamesUsed(s)).toEqual(["title", "base", "user.id", "x-y_1"]);
  });
});

describe("stepRunStats", () => {
  it("skips rounds, results without a step and the steps of called scenarios", () => {
    const stats = stepRunStats(
      [
        { step: { path: "steps/0", kind: "request" }, seq: 1, passed: true },
        { step: { path: "steps/0", kind: "round" }, seq: 2, passed: false },
        { step: { path: "steps/1>steps/0", kind: "request" }, seq: 3, passed: false },
        { step: { path: "steps/1", kind: "scenario" }, seq: 4, passed: true },
        { step: null, seq: 5, passed: false },
      ],
      null,
    );
    expect(Object.keys(stats).sort()).toEqual(["steps/0", "steps/1"]);
    expect(stats["steps/0"]).toMatchObject({ runs: 1, failures: 0 });
  });
});

describe("scenario folders", () => {
  const tree: ScenarioNode[] = [
    { id: "top", name: "Top" },
    {
      id: "shop",
      name: "Shop",
      folder: true,
      children: [
        { id: "shop/pay", name: "Pay", folder: true, children: [{ id: "shop/pay/card", name: "Card" }] },
        { id: "shop/cart", name: "Cart" },
      ],
    },
    { id: "misc", name: "Misc", folder: true, children: [] },
  ];

  it("lists every folder depth first with its depth", () => {
    expect(scenarioFolders(tree)).toEqual([
      { id: "shop", name: "Shop", depth: 0 },
      { id: "shop/pay", name: "Pay", depth: 1 },
      { id: "misc", name: "Misc", depth: 0 },
    ]);
  });

  it.each([
    ["shop/pay/card", ["Shop", "Pay"]],
    ["shop/cart", ["Shop"]],
    ["top", []],
    ["gone", []],
  ])("the trail of %s is %j", (id, trail) => {
    expect(folderTrail(id, tree)).toEqual(trail);
  });
});
