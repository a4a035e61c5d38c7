import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { runStore } from "../src/state/runs";
import { layoutStore, setLayout } from "../src/state/layout";
import { tabStore, type RunnerTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { RunnerTabView } from "../src/ui/RunnerTabView";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the collection runner's pane", () => {
  it("is kept in the tab: the narrow layout opens again on the pane last chosen", () => {
    fakeBridge({});
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r1", type: "runner", folder: "", name: "W" };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    const shown = () =>
      render(
        <RadixTooltip.Provider>
          <RunnerTabView tab={tabStore.getState().tabs[0] as RunnerTab} />
        </RadixTooltip.Provider>,
      );
    // jsdom lays out nothing, so the tab is as narrow as can be: one pane at a time.
    const first = shown();
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    expect((tabStore.getState().tabs[0] as RunnerTab).pane).toBe("results");
    first.unmount();
    shown();
    expect(screen.getByRole("button", { name: "Results" }).getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    ["narrow", 500, "results"],
    ["wide", 1200, undefined],
  ])("Run in the %s layout (%i px wide) sets the pane to %s", async (_layout, width, pane) => {
    runStore.setState({ settings: {}, data: {}, runs: {}, filter: {}, active: null, starting: null });
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(width);
    const started: unknown[] = [];
    fakeBridge({
      "runner.start": (params: unknown) => {
        started.push(params);
        return { runId: "run-1", name: "W", environment: null, total: 1, iterations: 1 };
      },
    });
    const tree = [{ kind: "request", name: "A", path: "a.yaml", method: "GET", requestKind: "http" }];
    workspaceStore.setState({ info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r2", type: "runner", folder: "", name: "W" };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <RunnerTabView tab={tabStore.getState().tabs[0] as RunnerTab} />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await vi.waitFor(() => expect(started).toHaveLength(1));
    expect((tabStore.getState().tabs[0] as RunnerTab).pane).toBe(pane);
    vi.restoreAllMocks();
  });
});

describe("the collection runner's header", () => {
  it("has the Run button first, then the button that saves the requests as a scenario", () => {
    fakeBridge({});
    const tree = [{ kind: "request", name: "A", path: "a.yaml", method: "GET", requestKind: "http" }];
    workspaceStore.setState({ info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r3", type: "runner", folder: "", name: "W" };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    const { container } = render(
      <RadixTooltip.Provider>
        <RunnerTabView tab={tab} />
      </RadixTooltip.Provider>,
    );
    const names = [...container.querySelectorAll("header button")].map((b) => b.getAttribute("aria-label") ?? b.textContent?.trim());
    expect(names).toEqual(["Run", "Save as a scenario: these requests in this order, as steps you can pass values between"]);
  });
});

describe("the collection runner's Environments… button", () => {
  it("opens the environments view on the active environment's variables", () => {
    fakeBridge({});
    const environments = [
      { id: "dev", path: ".tavrel/environments/dev.yaml", environment: { name: "Dev", variables: [] } },
      { id: "prod", path: ".tavrel/environments/prod.yaml", environment: { name: "Prod", variables: [] } },
    ];
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments, activeEnvironment: "prod", meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r3", type: "runner", folder: "", name: "W" };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    setLayout({ sidebarTab: "collection" });
    render(
      <RadixTooltip.Provider>
        <RunnerTabView tab={tab} />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Environments…" }));
    expect(layoutStore.getState().sidebarTab).toBe("environments");
    const active = tabStore.getState().tabs.find((t) => t.id === tabStore.getState().activeId);
    expect(active).toMatchObject({ type: "variables", scope: "environment", envId: "prod" });
  });
});

describe("the collection runner's sentences, in the ordinary text colour", () => {
  const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".faint, [class*='tone-']")).toBeNull();

  it("draws the explanations of an empty folder, the data file and the options plainly", () => {
    fakeBridge({});
    runStore.setState({ settings: {}, data: {}, runs: {}, filter: {}, active: null, starting: null });
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r4", type: "runner", folder: "", name: "W", pane: "settings" };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <RunnerTabView tab={tab} />
      </RadixTooltip.Provider>,
    );
    plain(/^Nothing to run here\./);
    plain(/^A CSV file with a header row, or a JSON array of objects\. Each row is one iteration/);
    plain(/^A request fails when it can't be sent/);
    plain("The active environment (title bar) is used. Values scripts set are kept like in single sends.");
  });
});

describe("the collection runner's data file", () => {
  it.each([
    [1, "CSV · 1 row"],
    [3, "CSV · 3 rows"],
  ])("of %i rows reads %s", (count, line) => {
    fakeBridge({});
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r5", type: "runner", folder: "", name: "W", pane: "settings" };
    const preview = { format: "csv", count, columns: ["id"], rows: [["1"]] };
    runStore.setState({
      settings: { r5: { order: [], excluded: [], iterations: null, delayMs: 0, dataFile: "users.csv", stopOnFailure: false } },
      data: { r5: { status: "ready", file: "users.csv", preview } },
      runs: {},
      filter: {},
      active: null,
      starting: null,
    });
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <RunnerTabView tab={tab} />
      </RadixTooltip.Provider>,
    );
    screen.getByText(line);
  });
});
