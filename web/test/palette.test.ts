import { describe, expect, it } from "vitest";
import type { TreeNode } from "../src/bridge/records";
import { filterEntries, PALETTE_LIMIT, paletteEntries, type PaletteActions, type PaletteSources } from "../src/lib/palette";
import { toolRegistry } from "../src/state/toolRegistry";
import { shortcutRows } from "../src/ui/Palette";

type Row = Omit<TreeNode, "seq" | "children"> & { children?: Row[] };
const rows = (list: Row[]): TreeNode[] => list.map((r) => ({ seq: 0, ...r, children: rows(r.children ?? []) }));

const opened: string[] = [];
const actions: PaletteActions = {
  runCollection: () => opened.push("runner"),
  newScenario: () => opened.push("newScenario"),
  openAcademy: () => opened.push("academy"),
  openRequest: (path) => opened.push(`request ${path}`),
  openServer: (id) => opened.push(`server ${id}`),
  openLoadTest: (id) => opened.push(`load ${id}`),
  openScenario: (id) => opened.push(`scenario ${id}`),
  openTool: (id) => opened.push(`tool ${id}`),
};

const sources = (over: Partial<PaletteSources> = {}): PaletteSources => ({
  tree: rows([
    {
      kind: "folder",
      name: "Users",
      path: "Users",
      children: [
        { kind: "request", name: "List users", path: "Users/list.yaml", method: "GET" },
        { kind: "request", name: "Create user", path: "Users/create.yaml", method: "POST" },
      ],
    },
    { kind: "request", name: "Health", path: "health.yaml", method: "GET" },
  ]),
  servers: [{ id: "mock1", name: "Users mock", kind: "http", port: 3000 }],
  loadTests: [
    { id: "smoke", name: "Smoke load", model: "virtualUsers", durationSecs: 90, targets: 1 },
    { id: "soak", name: "Soak", model: "arrivalRate", durationSecs: 3600, targets: 3 },
  ],
  scenarios: [
    {
      id: "Checkout",
      name: "Checkout",
      folder: true,
      children: [{ id: "Checkout/Smoke", name: "Smoke", folder: true, children: [{ id: "Checkout/Smoke/pay", name: "Pay", steps: 3 }] }],
    },
    { id: "login", name: "Login", steps: 1 },
  ],
  tools: toolRegistry,
  ...over,
});

describe("Go to palette entries", () => {
  it("lists the fixed entries, then requests, servers, load tests, scenarios and tools, each with its trail", () => {
    const entries = paletteEntries(sources(), actions);
    const head = entries.slice(0, 11).map((e) => [e.name, e.trail]);
    expect(head).toEqual([
      ["Run collection", "Runner"],
      ["New scenario", "Scenarios"],
      ["Open the Academy", "Training Bootcamp"],
      ["List users", "Users"],
      ["Create user", "Users"],
      ["Health", ""],
      ["Users mock", "Server · :3000"],
      ["Smoke load", "Load test · 1m 30s · 1 request"],
      ["Soak", "Load test · 1h · 3 requests"],
      ["Pay", "Scenario in Checkout / Smoke · 3 steps"],
      ["Login", "Scenario · 1 step"],
    ]);
    expect(entries.slice(11).map((e) => [e.name, e.trail])).toEqual(toolRegistry.map((t) => [t.label, "Tool"]));
    expect(entries.find((e) => e.name === "Smoke load")?.badge.label).toBe("VU");
    expect(entries.find((e) => e.name === "Soak")?.badge.label).not.toBe("VU");
    expect(entries.find((e) => e.name === "Users mock")?.badge.label).toBe("HTTP");
    // The fixed entries, load tests and scenarios wear the accent colour.
    for (const name of ["Run collection", "New scenario", "Open the Academy", "Smoke load", "Soak", "Pay", "Login"])
      expect(entries.find((e) => e.name === name)?.badge.color, name).toBe("var(--accent)");
  });

  it("each entry opens what it names", () => {
    opened.length = 0;
    for (const e of paletteEntries(sources({ tools: [toolRegistry[0]] }), actions)) e.open();
    expect(opened).toEqual([
      "runner",
      "newScenario",
      "academy",
      "request Users/list.yaml",
      "request Users/create.yaml",
      "request health.yaml",
      "server mock1",
      "load smoke",
      "load soak",
      "scenario Checkout/Smoke/pay",
      "scenario login",
      `tool ${toolRegistry[0].id}`,
    ]);
  });

  it.each([
    ["get users", ["List users"]],
    ["tool", toolRegistry.map((t) => t.label)],
    ["server", ["Users mock"]],
    ["load test", ["Smoke load", "Soak"]],
    ["smoke", ["Smoke load", "Pay"]],
    ["checkout", ["Pay"]],
    ["academy", ["Open the Academy"]],
    ["runner", ["Run collection"]],
    ["nothing like this", []],
  ])("the query %j lists %j", (query, names) => {
    expect(filterEntries(paletteEntries(sources(), actions), query).map((e) => e.name)).toEqual(names);
  });

  it("lists 100 entries at most for an empty query; a closer one reaches the 300th request", () => {
    const many = rows(Array.from({ length: 300 }, (_, i) => ({ kind: "request" as const, name: `r${i}`, path: `r${i}.yaml`, method: "GET" })));
    const entries = paletteEntries(sources({ tree: many }), actions);
    expect(filterEntries(entries, "")).toHaveLength(PALETTE_LIMIT);
    expect(filterEntries(entries, "").at(-1)?.name).toBe("r96");
    expect(filterEntries(entries, "r299").map((e) => e.name)).toEqual(["r299"]);
  });
});

describe("keyboard shortcuts", () => {
  it("lists the console and settings keys in their places", () => {
    const rowsShown = shortcutRows("Ctrl");
    expect(rowsShown).toHaveLength(13);
    const at = (label: string) => rowsShown.findIndex(([l]) => l === label);
    expect(rowsShown[at("Show or hide the console")][1]).toEqual(["Ctrl", "J"]);
    expect(rowsShown[at("Settings")][1]).toEqual(["Ctrl", ","]);
    expect(at("Show or hide the console")).toBe(at("Environments") + 1);
    expect(at("Settings")).toBe(at("Search in editor / response") - 1);
  });
});
