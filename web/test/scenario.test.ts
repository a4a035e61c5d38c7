import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  conditionText,
  countSteps,
  duplicateStep,
  insertSteps,
  jsonPathChoices,
  listAt,
  moveStep,
  newStep,
  operatorOf,
  parentStepPath,
  pathsAfterEdit,
  removeStep,
  retargetRequestSteps,
  scenarioProblem,
  sourceOf,
  stepAt,
  stepTitle,
  suggestOutputName,
  walkSteps,
  type Scenario,
  type Step,
} from "../src/lib/scenario";
import type { StepCheck } from "../src/wire/generated";

const req = (request: string, extra: Partial<Step> = {}): Step => ({ type: "request", request, ...extra });
const sample = (): Scenario => ({
  name: "s",
  steps: [
    req("a"),
    {
      type: "if",
      when: { rules: [{ value: "x", op: "exists" }] },
      steps: [req("b")],
      elseIf: [{ when: { rules: [] }, steps: [req("c"), req("d")] }],
      else: [req("e")],
    },
    { type: "repeat", times: 2, steps: [req("f")] },
  ],
  always: [req("z")],
});
const requests = new Map(["a", "b", "c", "d", "e", "f", "z"].map((p) => [p, { name: p.toUpperCase() }]));

describe("paths", () => {
  it("walks steps before always, each step before its lists", () => {
    const seen: string[] = [];
    walkSteps(sample(), (s, p) => seen.push(`${p}=${s.request ?? s.type}`));
    expect(seen).toEqual([
      "steps/0=a",
      "steps/1=if",
      "steps/1/steps/0=b",
      "steps/1/elseIf/0/0=c",
      "steps/1/elseIf/0/1=d",
      "steps/1/else/0=e",
      "steps/2=repeat",
      "steps/2/steps/0=f",
      "always/0=z",
    ]);
  });

  it.each([
    ["steps/1/elseIf/0/1", "steps/1"],
    ["steps/0", null],
    ["always/0", null],
    ["steps/2/steps/0", "steps/2"],
  ])("parent of %s is %s", (path, parent) => expect(parentStepPath(path)).toBe(parent));

  it("edits leave the original alone and answer the same scenario when nothing changes", () => {
    const s = sample();
    const before = JSON.stringify(s);
    const removed = removeStep(s, "steps/1/elseIf/0/0");
    expect(stepAt(removed, "steps/1/elseIf/0/0")?.request).toBe("d");
    expect(JSON.stringify(s)).toBe(before);
    expect(removeStep(s, "steps/9")).toBe(s);
    expect(insertSteps(s, "steps/0/steps", 0, [req("q")])).toBe(s);
    expect(stepAt(duplicateStep(s, "steps/2"), "steps/3/steps/0")?.request).toBe("f");
    expect(insertSteps(s, "always", 99, [req("y")]).always!.map((x) => x.request)).toEqual(["z", "y"]);
  });
});

describe("moving", () => {
  const three = (): Scenario => ({ name: "t", steps: [req("a"), req("b"), req("c")] });
  const order = (s: Scenario) => s.steps.map((x) => x.request);
  it.each([
    [0, 0, ["a", "b", "c"]],
    [0, 1, ["a", "b", "c"]],
    [0, 2, ["b", "a", "c"]],
    [0, 3, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 9, ["a", "c", "b"]],
  ])("step %i to index %i", (from, to, expected) => expect(order(moveStep(three(), `steps/${from}`, "steps", to))).toEqual(expected));

  it("a step moved into its own branch changes nothing", () => {
    const s = sample();
    expect(moveStep(s, "steps/1", "steps/1/else", 0)).toBe(s);
    expect(moveStep(s, "steps/1", "steps/1/elseIf/0", 1)).toBe(s);
  });

  it("moves across lists, also out of a list inside the target", () => {
    const s = moveStep(sample(), "steps/1/else/0", "steps", 0);
    expect(order(s)).toEqual(["e", "a", undefined, undefined]);
    expect(listAt(s, "steps/2/else")).toEqual([]);
  });
});

describe("pathsAfterEdit", () => {
  it("is none without a change, and maps moved steps to their old paths", () => {
    const s = sample();
    expect(pathsAfterEdit(s, s)).toBeNull();
    const moved = moveStep(s, "steps/2", "steps", 0);
    const map = pathsAfterEdit(s, moved)!;
    expect(map.get("steps/0")).toBe("steps/2");
    expect(map.get("steps/0/steps/0")).toBe("steps/2/steps/0");
    expect(map.get("steps/2/elseIf/0/1")).toBe("steps/1/elseIf/0/1");
  });

  it("a step replaced in place keeps its path", () => {
    const s = sample();
    const replaced = { ...s, steps: s.steps.map((x, i) => (i === 0 ? req("new") : x)) };
    expect(pathsAfterEdit(s, replaced)).toBeNull();
    const grown = insertSteps(replaced, "always", 0, [req("y")]);
    expect(pathsAfterEdit(s, grown)!.get("steps/0")).toBe("steps/0");
    expect(pathsAfterEdit(s, grown)!.get("always/1")).toBe("always/0");
  });

  // Steps (of a small generated tree) stay the same objects across an edit.
  const leaf = fc.constantFrom("a", "b", "c", "d").map((r) => req(r));
  const tree = fc.letrec((tie) => ({
    step: fc.oneof(
      { depthSize: "small", withCrossShrink: true },
      leaf,
      fc.array(tie("step") as fc.Arbitrary<Step>, { maxLength: 3 }).map((steps) => ({ type: "parallel", steps }) as Step),
    ),
  })).step as fc.Arbitrary<Step>;
  const scenarios = fc.array(tree, { minLength: 1, maxLength: 4 }).map((steps): Scenario => ({ name: "p", steps }));
  const listPaths = (s: Scenario) => {
    const out = ["steps"];
    walkSteps(s, (step, p) => step.type === "parallel" && out.push(`${p}/steps`));
    return out;
  };

  it("insert then remove gives the same tree", () => {
    fc.assert(
      fc.property(scenarios, fc.nat(), fc.nat(), (s, pick, index) => {
        const lists = listPaths(s);
        const list = lists[pick % lists.length];
        const at = index % (listAt(s, list)!.length + 1);
        const inserted = insertSteps(s, list, at, [req("new")]);
        expect(countSteps(inserted)).toBe(countSteps(s) + 1);
        expect(JSON.stringify(removeStep(inserted, `${list}/${at}`))).toBe(JSON.stringify(s));
      }),
    );
  });

  it("after a move, every mapped path points at the same step it pointed at before", () => {
    fc.assert(
      fc.property(scenarios, fc.nat(), fc.nat(), fc.nat(), (s, pickStep, pickList, index) => {
        const steps: string[] = [];
        walkSteps(s, (_, p) => steps.push(p));
        const from = steps[pickStep % steps.length];
        const lists = listPaths(s);
        const to = lists[pickList % lists.length];
        const after = moveStep(s, from, to, index % 5);
        const map = pathsAfterEdit(s, after);
        if (!map) return;
        // Saved steps keep their identity; a flow step whose lists changed is a new object at the mapped place.
        for (const [now, was] of map) {
          const step = stepAt(after, now)!;
          if (step.type === "request") expect(step).toBe(stepAt(s, was));
          else expect(stepAt(s, was)?.type).toBe(step.type);
        }
        expect(countSteps(after)).toBe(countSteps(s));
      }),
    );
  });
});

describe("new steps", () => {
  it.each([
    ["request", { type: "request", request: "" }],
    ["if", { type: "if", when: { rules: [{ value: "" }] }, steps: [] }],
    ["forEach", { type: "forEach", list: "", steps: [] }],
    ["repeat", { type: "repeat", times: 3, steps: [] }],
    ["parallel", { type: "parallel", steps: [] }],
    ["set", { type: "set", values: [{ key: "", value: "" }] }],
    ["wait", { type: "wait", ms: 1000 }],
    ["stop", { type: "stop", what: "scenario" }],
    ["scenario", { type: "scenario", scenario: "" }],
    ["script", { type: "script", code: "" }],
    ["ask", { type: "ask", variable: "" }],
  ] as [string, Step][])("%s", (type, step) => {
    expect(newStep(type)).toStrictEqual(step);
  });
});

describe("texts", () => {
  it("reads conditions", () => {
    expect(
      conditionText({
        rules: [
          { value: "status", op: "equals", to: "200" },
          { value: "body", op: "exists" },
        ],
        any: true,
      }),
    ).toBe("status equals 200 or body exists");
    expect(conditionText({ rules: [{ value: " ", to: "" }] })).toBe("always");
    expect(
      conditionText({
        rules: [
          { value: "a", op: "matches", to: "^x" },
          { value: "b", op: "weird", to: "1" },
        ],
      }),
    ).toBe("a matches ^x and b equals 1");
  });

  it.each([
    [{ type: "forEach" }, "For each item in …"],
    [{ type: "repeat", times: 1 }, "Repeat 1 time"],
    [{ type: "repeat", times: 3, until: { rules: [{ value: "s", op: "isTrue" }] } }, "Repeat until s is true"],
    // A condition with nothing in it yet always holds: the loop ends after its first round, and says so.
    [{ type: "repeat", times: 3, until: { rules: [{ value: "", op: "equals", to: "" }] } }, "Repeat until always"],
    [
      {
        type: "set",
        values: [
          { key: "a", value: "1" },
          { key: "b", value: "2", enabled: false },
        ],
      },
      "Set a",
    ],
    [{ type: "stop", what: "loop" }, "Leave the loop"],
    [{ type: "stop", what: "fail" }, "Fail the scenario"],
    [{ type: "stop" }, "End the scenario"],
    [{ type: "request", request: "folder/other.yaml" }, "other"],
    [{ type: "request", request: "a" }, "A"],
    [{ type: "scenario", scenario: "x/y" }, "Run scenario x/y"],
    [{ type: "scenario" }, "Choose a scenario"],
    [{ type: "ask", variable: " otp " }, "Ask for otp"],
    [{ type: "wait", name: "Breathe", ms: 5 }, "Breathe"],
  ] as [Step, string][])("title of %j", (step, title) => expect(stepTitle(step, requests, [])).toBe(title));

  it.each([
    ["$.orders[0].status", [], "orderStatus"],
    ["$.orders[0].status", ["orderStatus"], "orderStatus2"],
    ["$.users[0].id", [], "userId"],
    ["$.bus.id", [], "busId"],
    ["$.pets.id", [], "petId"],
    ["$.id", [], "id"],
    ["$['total count']", [], "totalcount"],
    ["$", [], "value"],
  ])("%s suggests a name", (path, taken, expected) => expect(suggestOutputName(path, taken as string[])).toBe(expected));

  it("lists JSON paths depth first, at most 400", () => {
    expect(jsonPathChoices('{"a":[1,{"b c":2}],"_x":"y"}').map((c) => c.path)).toEqual(["$.a", "$.a[0]", "$.a[1]", '$.a[1]["b c"]', "$._x"]);
    expect(jsonPathChoices(JSON.stringify(Array.from({ length: 1000 }, (_, i) => i))).length).toBe(400);
    expect(jsonPathChoices("{broken")).toEqual([]);
    const long = jsonPathChoices(JSON.stringify({ a: "x".repeat(81), b: "y".repeat(80) }));
    expect(long.map((c) => c.preview)).toEqual(["x".repeat(80), "y".repeat(80)]);
  });
});

describe("problems", () => {
  it.each([
    [{ name: "p", steps: [] }, "Add a step"],
    [{ name: "p", steps: [{ ...req("a"), enabled: false }] }, "Switch a step on"],
    [{ name: "p", variables: [{ key: "a b", value: "1" }], steps: [req("a")] }, "A variable needs a name without spaces or braces"],
    [
      { name: "p", steps: [req("a", { outputs: [{ variable: "my id", from: "json", path: "$.id" }] })] },
      "A: an output: a variable name has no spaces or braces",
    ],
    [{ name: "p", steps: [req("a", { outputs: [{ variable: "id", from: "header", path: "" }] })] }, "A: an output: give the header"],
    [{ name: "p", steps: [{ type: "scenario", scenario: "me" }] }, "Run scenario Me: a scenario can't run itself"],
    [{ name: "p", steps: [{ type: "scenario" }] }, "Choose a scenario: choose a scenario"],
    [{ name: "p", steps: [req("gone")] }, "gone: the request is no longer in the collection"],
    [{ name: "p", steps: [{ type: "parallel", enabled: false, steps: [req("")] }, req("a")] }, null],
    [{ name: "p", steps: [{ type: "repeat", times: 0, steps: [] }] }, "Repeat 0 times: repeat at least once"],
    [{ name: "p", steps: [{ type: "repeat", times: 1, steps: [req("a")] }] }, null],
    [{ name: "p", steps: [newStep("ask")] }, "Ask for a value: give the variable the answer goes in"],
  ] as [Scenario, string | null][])("%#", (scenario, problem) => {
    expect(scenarioProblem(scenario, requests, [{ id: "me", name: "Me" }], "me")).toBe(problem);
  });

  it("moves request steps with their folder", () => {
    const s: Scenario = { name: "p", steps: [req("api/a"), { type: "parallel", steps: [req("api/b"), req("apix/c")] }] };
    const moved = retargetRequestSteps(s, "api", "v2/api");
    const seen: string[] = [];
    walkSteps(moved, (x) => x.request && seen.push(x.request));
    expect(seen).toEqual(["v2/api/a", "v2/api/b", "apix/c"]);
    expect(retargetRequestSteps(s, "none", "x")).toBe(s);
  });
});

// A check row shows the source and comparison the file holds, whichever of the core's it is: a
// field for the path only where the source reads one, and for the value only where the comparison
// takes one.
describe("check rows", () => {
  const needsPath: Record<NonNullable<StepCheck["from"]>, boolean> = {
    json: true,
    header: true,
    cookie: true,
    regex: true,
    status: false,
    body: false,
    time: false,
  };
  it.each(Object.entries(needsPath))("from %s asks for a path: %s", (from, path) => {
    expect(sourceOf(from).id).toBe(from);
    expect(sourceOf(from).needsPath).toBe(path);
  });
  const takesValue: Record<NonNullable<StepCheck["op"]>, boolean> = {
    equals: true,
    notEquals: true,
    contains: true,
    notContains: true,
    matches: true,
    greater: true,
    greaterOrEqual: true,
    less: true,
    lessOrEqual: true,
    exists: false,
    notExists: false,
    in: true,
    notIn: true,
    isTrue: false,
    isFalse: false,
  };
  it.each(Object.entries(takesValue))("%s asks for a value: %s", (op, value) => {
    expect(operatorOf(op).id).toBe(op);
    expect(operatorOf(op).takesValue).toBe(value);
  });
  it("a check without a source reads JSON", () => {
    expect(sourceOf(undefined).id).toBe("json");
  });
});
