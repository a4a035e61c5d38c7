import { describe, expect, it } from "vitest";
import {
  deleteFolderMessage,
  dropRequest,
  dropSpot,
  filterScenarioTree,
  folderChainKeys,
  idRemapper,
  moveRequest,
  remapKeys,
  remapOpenStates,
  scenarioIntoItself,
  scenarioMoveTargets,
  scenarioRows,
  scenarioTooltip,
  type ScenarioItem,
  type ScenarioNode,
} from "../src/lib/scenarioTree";

const s = (id: string, name: string, steps = 1): ScenarioNode => ({ id, name, steps });
const f = (id: string, name: string, children: ScenarioNode[]): ScenarioNode => ({ id, name, folder: true, children });
const item = (node: ScenarioNode): ScenarioItem => ({ id: node.id, name: node.name, folder: !!node.folder });

// a/ (Login: sign-in, sign-out), checkout/ (Checkout: pay, logout, deep/ (x)), top, also, last
const tree: ScenarioNode[] = [
  f("login", "Login", [s("login/sign-in", "Sign in"), s("login/sign-out", "Sign out")]),
  f("checkout", "Checkout", [s("checkout/pay", "Pay"), s("checkout/logout", "Logout"), f("checkout/deep", "Deep", [s("checkout/deep/x", "X")])]),
  f("empty", "Empty", []),
  s("first", "First"),
  s("second", "Second"),
  s("third", "Third"),
];
const names = (nodes: ScenarioNode[]): unknown[] => nodes.map((n) => (n.folder ? { [n.name]: names(n.children ?? []) } : n.name));

describe("filtering the pane", () => {
  it.each([
    ["", names(tree)],
    ["log", [{ Login: ["Sign in", "Sign out"] }, { Checkout: ["Logout"] }]],
    ["LOGIN", [{ Login: ["Sign in", "Sign out"] }]],
    ["x", [{ Checkout: [{ Deep: ["X"] }] }]],
    // Taken as typed: the spaces are part of what a name must contain.
    ["  x ", []],
    [" out", [{ Login: ["Sign out"] }]],
    ["zzz", []],
  ])("%j keeps %j", (filter, kept) => expect(names(filterScenarioTree(tree, filter))).toEqual(kept));
});

describe("the rows in view", () => {
  const shape = (rows: ReturnType<typeof scenarioRows>) =>
    rows.map((r) => ("empty" in r ? `${r.depth}:(empty ${r.empty})` : `${r.depth}:${r.node.name}${r.open ? "/" : ""}`));

  it("open folders show their content, an open empty folder says so, closed ones hide theirs", () => {
    const open = new Set(["checkout", "empty"]);
    expect(shape(scenarioRows(tree, (id) => open.has(id), false))).toEqual([
      "0:Login",
      "0:Checkout/",
      "1:Pay",
      "1:Logout",
      "1:Deep",
      "0:Empty/",
      "1:(empty empty)",
      "0:First",
      "0:Second",
      "0:Third",
    ]);
  });

  it("every folder is open while filtering", () => {
    expect(shape(scenarioRows(filterScenarioTree(tree, "x"), () => false, true))).toEqual(["0:Checkout/", "1:Deep/", "2:X"]);
  });
});

describe("texts", () => {
  it.each([
    [0, "“Old” will be moved to the trash."],
    [1, "“Old” and the scenario in it will be moved to the trash."],
    [2, "“Old” and the 2 scenarios in it will be moved to the trash."],
  ])("a folder holding %i scenarios: %s", (count, message) => expect(deleteFolderMessage("Old", count)).toBe(message));

  it.each([
    [s("a", "Pay", 1), "Pay\n1 step"],
    [s("a", "Pay", 3), "Pay\n3 steps"],
    [{ id: "a", name: "Pay", error: "bad YAML at line 3" }, "bad YAML at line 3"],
  ])("tooltip of %j", (node, tip) => expect(scenarioTooltip(node)).toBe(tip));

  it("opening a folder opens the chain above it", () => {
    expect(folderChainKeys("a/b/c")).toEqual(["scenarios:a", "scenarios:a/b", "scenarios:a/b/c"]);
    expect(folderChainKeys("")).toEqual([]);
  });
});

describe("dragging and moving", () => {
  const [login, checkout, , first, second, third] = tree;
  const deep = checkout.children![2];

  it.each([
    [0.1, { before: checkout }],
    [0.29, { before: checkout }],
    [0.3, { inside: "checkout" }],
    [0.95, { inside: "checkout" }],
  ])("a pointer at %f of a folder's row drops %j", (fraction, spot) => expect(dropSpot(checkout, fraction)).toEqual(spot));

  it("over a scenario's row a drop is always before it", () => expect(dropSpot(first, 0.9)).toEqual({ before: first }));

  // [what is dragged, where it is dropped, what "scenario.move" gets (null: nothing is sent)]
  it.each<[string, ScenarioItem, Parameters<typeof dropRequest>[2], { parent: string; index: number | null } | null]>([
    ["the first of three top-level scenarios before the third", item(first), { before: third }, { parent: "", index: 4 }],
    ["the first of three before the second (its own place)", item(first), { before: second }, null],
    ["the third before the first", item(third), { before: first }, { parent: "", index: 3 }],
    ["the third before the top level's first row", item(third), { before: login }, { parent: "", index: 0 }],
    ["a scenario before a folder's first row", item(first), { before: login.children![0] }, { parent: "login", index: 0 }],
    ["a scenario on itself", item(first), { before: first }, null],
    ["a scenario into the folder it is in", item(checkout.children![0]), { inside: "checkout" }, null],
    ["a scenario into another folder", item(first), { inside: "login" }, { parent: "login", index: null }],
    ["a scenario before a row of another folder", item(first), { before: login.children![1] }, { parent: "login", index: 1 }],
    ["a folder onto one of its own subfolders", item(checkout), { inside: "checkout/deep" }, null],
    ["a folder before a row inside itself", item(checkout), { before: deep }, null],
    ["a folder onto itself", item(checkout), { inside: "checkout" }, null],
    ["a folder to the top level, where it is", item(checkout), { inside: "" }, null],
    ["a nested folder to the top level", item(deep), { inside: "" }, { parent: "", index: null }],
  ])("%s", (_, dragged, spot, sent) => {
    const drop = dropRequest(tree, dragged, spot);
    expect(drop ? moveRequest(tree, dragged, drop.target, drop.index) : null).toEqual(sent);
  });

  it("with just three scenarios, the first dropped before the third is sent index 1", () => {
    const three = [s("a", "A"), s("b", "B"), s("c", "C")];
    const sent = (spot: Parameters<typeof dropRequest>[2]) => {
      const drop = dropRequest(three, item(three[0]), spot)!;
      return moveRequest(three, item(three[0]), drop.target, drop.index);
    };
    expect(sent({ before: three[2] })).toEqual({ parent: "", index: 1 });
    expect(sent({ before: three[1] })).toBeNull();
  });

  it("a folder and a scenario of the same id are told apart by the folder flag", () => {
    const mixed = [f("x", "X folder", []), s("x", "X scenario"), s("y", "Y")];
    // The scenario "x" sits at 1: before "y" (index 2) is just after it, so nothing moves.
    expect(moveRequest(mixed, { id: "x", name: "X scenario", folder: false }, "", 2)).toBeNull();
    expect(moveRequest(mixed, { id: "x", name: "X folder", folder: true }, "", 2)).toEqual({ parent: "", index: 1 });
  });

  it("the move dialog offers the top level and every folder, and refuses a folder into itself or below it", () => {
    expect(scenarioMoveTargets(tree).map((t) => `${t.depth}:${t.name}`)).toEqual(["0:Scenarios (top level)", "1:Login", "1:Checkout", "2:Deep", "1:Empty"]);
    const targets = scenarioMoveTargets(tree).map((t) => t.id);
    expect(targets.filter((id) => scenarioIntoItself(item(checkout), id))).toEqual(["checkout", "checkout/deep"]);
    expect(targets.filter((id) => scenarioIntoItself(item(first), id))).toEqual([]);
  });
});

describe("ids after a rename or a move", () => {
  it.each([
    ["a scenario maps exactly its id", "a/x", "b/x", false, { "a/x": "b/x", "a/xy": null, "a/x/y": null, other: null }],
    ["a folder maps everything below it", "a", "b", true, { a: "b", "a/x": "b/x", "a/c/d": "b/c/d", ab: null, "ab/x": null, b: null }],
  ])("%s", (_, from, to, folder, expected) => {
    const map = idRemapper(from, to, folder);
    expect(Object.fromEntries(Object.keys(expected).map((id) => [id, map(id)]))).toEqual(expected);
  });

  it("kept values move to the new keys; others stay as they were", () => {
    const values = { "a/x": [1], "ab/y": [2], z: [3] };
    expect(remapKeys(values, idRemapper("a", "b", true))).toEqual({ "b/x": [1], "ab/y": [2], z: [3] });
    expect(remapKeys(values, idRemapper("q", "r", true))).toBe(values);
  });

  it("a folder's open states, and those below it, move to its new id", () => {
    const expanded = { "scenarios:a": true, "scenarios:a/c": false, "scenarios:ab": true, "requests/a": true, a: true };
    expect(remapOpenStates(expanded, "a", "b")).toEqual({ "scenarios:b": true, "scenarios:b/c": false, "scenarios:ab": true, "requests/a": true, a: true });
  });
});
