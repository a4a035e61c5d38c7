import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import type { ScenarioNode } from "../src/lib/scenarioTree";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { layoutStore } from "../src/state/layout";
import { runStore } from "../src/state/runs";
import { scenarioStore, type ScenarioTab } from "../src/state/scenarios";
import { leaveWorkspace, pathMoved, tabStore } from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { ScenariosPane } from "../src/ui/ItemPanes";
import { deleteScenarioFolder, moveScenarioItem, renameScenarioFolder, scenarioTreeStore } from "../src/ui/scenarios/scenarioTree";
import { fakeBridge, flush } from "./fakeBridge";

const tree: ScenarioNode[] = [
  {
    id: "a",
    name: "A",
    folder: true,
    children: [
      { id: "a/x", name: "X", steps: 2 },
      { id: "a/y", name: "Y", steps: 1 },
    ],
  },
  { id: "solo", name: "Solo", steps: 0 },
  { id: "broken", name: "Broken", error: "bad YAML" },
];

const scenarioTab = (id: string, scenarioId: string, steps: ScenarioTab["draft"]["steps"]): ScenarioTab => ({
  id,
  type: "scenario",
  scenarioId,
  draft: { name: scenarioId, seq: 0, steps },
  saved: { name: scenarioId, seq: 0, steps },
});

const tabs = () => tabStore.getState().tabs as ScenarioTab[];
const answer = async (value: boolean | string | null) => {
  await act(flush);
  act(() => answerDialog(dialogSlot.getState().current!, value));
  await act(flush);
};

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
  scenarioTreeStore.setState({ tree });
  scenarioStore.setState({ values: {}, list: [] });
  layoutStore.setState({ expanded: {} });
  runStore.setState({ runs: {}, active: null, starting: null });
  toastStore.setState({ toasts: [] });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("renaming and moving follow the ids everywhere", () => {
  it("renaming folder a to b moves the open tab, rewrites Run scenario steps, keeps the folder open and the values", async () => {
    const calls = fakeBridge({ "scenario.renameFolder": () => "b", "scenario.list": () => tree });
    tabStore.setState({
      tabs: [
        { ...scenarioTab("t1", "a/x", []), orphaned: true },
        scenarioTab("t2", "solo", [
          { type: "scenario", scenario: "a/x" },
          { type: "if", steps: [{ type: "scenario", scenario: "ab/z" }] },
        ]),
      ],
    });
    layoutStore.setState({ expanded: { "scenarios:a": true } });
    scenarioStore.setState({ values: { "a/x": [{ key: "k", value: "v" }] } });
    const done = renameScenarioFolder(tree[0]);
    expect(dialogSlot.getState().current).toMatchObject({ title: "Rename folder", value: "A", confirmLabel: "Rename" });
    await answer("B");
    await done;
    expect(calls.find((c) => c.method === "scenario.renameFolder")!.params).toEqual({ id: "a", name: "B" });
    expect(tabs()[0]).toMatchObject({ scenarioId: "b/x", orphaned: false });
    expect(tabs()[1].draft.steps).toMatchObject([
      { type: "scenario", scenario: "b/x" },
      { type: "if", steps: [{ type: "scenario", scenario: "ab/z" }] },
    ]);
    expect(tabs()[1].saved!.steps[0]).toEqual({ type: "scenario", scenario: "b/x" });
    expect(layoutStore.getState().expanded).toEqual({ "scenarios:b": true });
    expect(Object.keys(scenarioStore.getState().values)).toEqual(["b/x"]);
  });

  it("a move sends the folder flag and the index, opens the target, and a failure changes no id", async () => {
    let fail = false;
    const calls = fakeBridge({
      "scenario.move": () => {
        if (fail) throw { code: "io", message: "disk full", networkKind: null };
        return "a/solo";
      },
      "scenario.list": () => tree,
    });
    tabStore.setState({ tabs: [scenarioTab("t1", "solo", [])] });
    expect(await moveScenarioItem({ id: "solo", name: "Solo", folder: false }, "a", 1)).toBe("a/solo");
    expect(calls.find((c) => c.method === "scenario.move")!.params).toEqual({ id: "solo", folder: false, parent: "a", index: 1 });
    expect(tabs()[0].scenarioId).toBe("a/solo");
    expect(layoutStore.getState().expanded["scenarios:a"]).toBe(true);

    fail = true;
    expect(await moveScenarioItem({ id: "a", name: "A", folder: true }, "", 3)).toBeNull();
    expect(calls.filter((c) => c.method === "scenario.move").at(-1)!.params).toEqual({ id: "a", folder: true, parent: "", index: 2 });
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "Could not move", detail: "disk full" });
    expect(tabs()[0].scenarioId).toBe("a/solo");
  });

  it("deleting a folder with two scenarios says so, and leaves their tabs orphaned", async () => {
    const calls = fakeBridge({ "scenario.deleteFolder": () => null, "scenario.list": () => [] });
    tabStore.setState({ tabs: [scenarioTab("t1", "a/y", []), scenarioTab("t2", "solo", [])] });
    const done = deleteScenarioFolder(tree[0]);
    expect(dialogSlot.getState().current).toMatchObject({
      title: "Delete folder?",
      message: "“A” and the 2 scenarios in it will be moved to the trash.",
      danger: true,
    });
    await answer(true);
    await done;
    expect(calls.find((c) => c.method === "scenario.deleteFolder")!.params).toEqual({ id: "a" });
    expect(tabs().map((t) => !!t.orphaned)).toEqual([true, false]);
    expect(scenarioTreeStore.getState().tree).toEqual([]);
  });

  it("a collection folder that moves takes the request steps of open scenarios with it", () => {
    tabStore.setState({
      tabs: [
        scenarioTab("t1", "solo", [
          { type: "request", request: "shop/pay" },
          { type: "request", request: "shopping/list" },
        ]),
      ],
    });
    act(() => pathMoved("shop", "store"));
    expect(tabs()[0].draft.steps.map((s) => s.request)).toEqual(["store/pay", "shopping/list"]);
    expect(tabs()[0].saved!.steps.map((s) => s.request)).toEqual(["store/pay", "shopping/list"]);
  });
});

const show = () =>
  render(
    <RadixTooltip.Provider>
      <ScenariosPane />
    </RadixTooltip.Provider>,
  );
const row = (name: string) => screen.getByRole("treeitem", { name: new RegExp(`^${name}`) });

describe("the scenarios pane", () => {
  it("folders open and close, show their scenario count, and an open empty folder says so", () => {
    scenarioTreeStore.setState({ tree: [...tree, { id: "e", name: "E", folder: true, children: [] }] });
    show();
    expect(row("A").getAttribute("aria-expanded")).toBe("false");
    expect(row("A").textContent).toContain("2");
    expect(screen.queryByRole("treeitem", { name: /^X/ })).toBeNull();
    fireEvent.click(row("A"));
    expect(layoutStore.getState().expanded["scenarios:a"]).toBe(true);
    expect(row("X").title).toBe("X\n2 steps");
    expect(row("X").getAttribute("aria-level")).toBe("2");
    fireEvent.keyDown(row("E"), { key: "Enter" });
    expect(screen.getByText("Empty folder")).toBeTruthy();
    expect(row("Broken").title).toBe("bad YAML");
    expect((screen.getByRole("button", { name: "Run Broken" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a scenario row draws no icon of its own; a folder row its chevron and folder icon", () => {
    show();
    // Icons drawn in the row itself, not inside its buttons.
    const ownIcons = (r: HTMLElement) => [...r.children].filter((c) => c.tagName.toLowerCase() === "svg").length;
    expect(ownIcons(row("Solo"))).toBe(0);
    expect(ownIcons(row("Broken"))).toBe(1);
    expect(within(row("Broken")).getByRole("img", { name: "bad YAML" })).toBeTruthy();
    expect(ownIcons(row("A"))).toBe(1);
    expect(row("A").querySelector(".chevron")).not.toBeNull();
  });

  it("the filter keeps matching scenarios with their folders open, or says nothing matches", () => {
    show();
    const filter = screen.getByRole("textbox", { name: "Filter scenarios" });
    fireEvent.change(filter, { target: { value: "y" } });
    expect(screen.getAllByRole("treeitem").map((r) => r.getAttribute("data-scenario-id"))).toEqual(["a", "a/y"]);
    fireEvent.change(filter, { target: { value: "nope" } });
    expect(screen.getByText("No scenarios match “nope”.")).toBeTruthy();
    // A filter of only a space is a filter: no name here holds one.
    fireEvent.change(filter, { target: { value: " " } });
    expect(screen.queryAllByRole("treeitem")).toHaveLength(0);
    expect(screen.getByText("No scenarios match “ ”.")).toBeTruthy();
  });

  it("while a collection run is active no scenario can start, and the row says why", async () => {
    runStore.setState({ active: "runner-tab", starting: null });
    show();
    const run = screen.getByRole("button", { name: "Run Solo" }) as HTMLButtonElement;
    expect(run.disabled).toBe(true);
    act(() => {
      fireEvent.pointerMove(run.parentElement!);
      fireEvent.focus(run.parentElement!);
    });
    expect((await screen.findAllByText("A run is in progress")).length).toBeGreaterThan(0);
  });

  it("the running scenario's row offers Stop, which stops its run", async () => {
    const calls = fakeBridge({ "runner.stop": () => null });
    tabStore.setState({ tabs: [scenarioTab("t1", "solo", [])], activeId: "t1" });
    runStore.setState({ active: "t1", runs: { t1: { runId: "r1", name: "Solo", summary: null, stopping: false } as never } });
    show();
    expect(row("Solo").getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Stop Solo" }));
    await act(flush);
    expect(calls.find((c) => c.method === "runner.stop")!.params).toEqual({ runId: "r1" });
  });

  it("without scenarios: the empty state and its link", () => {
    scenarioTreeStore.setState({ tree: [] });
    show();
    expect(screen.getByText("No scenarios yet")).toBeTruthy();
    expect(screen.getByText("Tip: right-click a folder of the collection and choose “New scenario…”.").className).toBe("faint");
    expect(screen.queryByRole("tree")).toBeNull();
    fireEvent.click(within(document.querySelector(".tree") as HTMLElement).getByRole("button", { name: "New scenario" }));
    expect(dialogSlot.getState().current).toMatchObject({ title: "New scenario", value: "Scenario", confirmLabel: "Create" });
  });
});
