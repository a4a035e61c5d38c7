import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { loadRunStore } from "../src/state/loadRuns";
import { loadTestList, type LoadTestEntry } from "../src/state/loadTests";
import { leaveWorkspace, tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { LoadTestsPane } from "../src/ui/LoadTestsPane";
import { fakeBridge } from "./fakeBridge";

// As "load.list" writes them: a file that could not be read keeps the defaults beside its error.
const saved: LoadTestEntry[] = [
  { id: "smoke", name: "Smoke", model: "virtualUsers", targets: 2, durationSecs: 60, seq: 0 },
  { id: "soak", name: "Soak", model: "arrivalRate", targets: 1, durationSecs: 5400, seq: 1 },
  { id: "broken", name: "Broken", model: "virtualUsers", targets: 0, durationSecs: 0, seq: 2, error: "bad YAML" },
];

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
  loadTestList.setState({ saved });
  loadRunStore.setState({ active: null, starting: null, last: {}, historyVersion: {}, compare: {} });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const show = () =>
  render(
    <RadixTooltip.Provider>
      <LoadTestsPane />
    </RadixTooltip.Provider>,
  );
const row = (name: string) => screen.getByRole("treeitem", { name: new RegExp(name) });

describe("the load tests pane", () => {
  it("rows show the model, duration and count, or the error; the filter narrows them", () => {
    show();
    expect(row("Smoke").textContent).toContain("VU");
    expect(row("Smoke").textContent).toContain("1m · 2");
    expect(row("Soak").textContent).toContain("RPS");
    expect(row("Soak").textContent).toContain("1h 30m · 1");
    expect(row("Broken").title).toBe("bad YAML");
    // The warning icon has no name of its own: the row's tooltip carries the error.
    expect(within(row("Broken")).getByTestId("load-row-error").getAttribute("aria-hidden")).toBe("true");
    expect(within(row("Broken")).getByTestId("load-row-error").hasAttribute("aria-label")).toBe(false);
    expect((screen.getByRole("button", { name: "Run Broken" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByRole("textbox", { name: "Filter load tests" }), { target: { value: "SO" } });
    expect(screen.getAllByRole("treeitem").map((r) => r.textContent)).toHaveLength(1);
    fireEvent.change(screen.getByRole("textbox", { name: "Filter load tests" }), { target: { value: "zz" } });
    expect(screen.getByText("No load tests match “zz”.")).toBeTruthy();
  });

  // The filter is taken as typed: a space is part of what a name must contain.
  it.each([
    ["a name's letters in another case", "smo", ["Smoke"], null],
    ["a trailing space no name has", "Smoke ", [], "No load tests match “Smoke ”."],
    ["only a space", " ", [], "No load tests match “ ”."],
  ])("the filter, %s", (_what, typed, names, empty) => {
    show();
    fireEvent.change(screen.getByRole("textbox", { name: "Filter load tests" }), { target: { value: typed } });
    expect(screen.queryAllByRole("treeitem").map((r) => r.querySelector(".tree-name")?.textContent)).toEqual(names);
    if (empty) expect(screen.getByText(empty)).toBeTruthy();
  });

  it("while another test runs, the others cannot start and say why", () => {
    loadRunStore.setState({
      active: {
        runId: "r",
        testId: "soak",
        workspacePath: "/ws",
        name: "Soak",
        startedAt: 0,
        plannedMs: 0,
        model: null,
        snapshot: null,
        points: [],
        stopping: false,
      },
    });
    show();
    expect((screen.getByRole("button", { name: "Run Smoke" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Stop Soak" })).toBeTruthy();
  });

  it("Enter opens the test's tab; a row dropped on another moves before it", async () => {
    const calls = fakeBridge({ "load.read": (p) => ({ name: p.id, targets: [], stages: [] }), "load.reorder": () => null, "load.list": () => saved });
    show();
    fireEvent.keyDown(row("Soak"), { key: "Enter" });
    await vi.waitFor(() => expect(tabStore.getState().tabs).toHaveLength(1));
    const data = new Map<string, string>();
    const dataTransfer = {
      setData: (t: string, v: string) => data.set(t, v),
      getData: (t: string) => data.get(t) ?? "",
      get types() {
        return [...data.keys()];
      },
      effectAllowed: "",
      dropEffect: "",
    };
    fireEvent.dragStart(row("Broken"), { dataTransfer });
    fireEvent.dragOver(row("Smoke"), { dataTransfer });
    await act(async () => {
      fireEvent.drop(row("Smoke"), { dataTransfer });
    });
    await vi.waitFor(() => expect(calls.find((c) => c.method === "load.reorder")?.params).toEqual({ ids: ["broken", "smoke", "soak"] }));
  });

  it("without tests, the empty state offers a new one", () => {
    loadTestList.setState({ saved: [] });
    show();
    expect(screen.getByText("No load tests yet")).toBeTruthy();
    // The dropdown in the top row and the link of the empty state.
    expect(screen.getAllByRole("button", { name: "New load test" })).toHaveLength(2);
    // The tip is a faint line of its own, not run on after the sentence before it.
    const tip = screen.getByText("Tip: right-click a request or folder and choose “Load test…”.");
    expect(tip.className).toContain("faint");
    expect(getComputedStyle(tip).display).toBe("block");
  });
});
