// The title bar's indicators: the agents indicator names the one agent or counts them, shows the
// questions waiting, opens the agents section and disconnects every agent; the load-test
// indicator's words and tooltips; the theme cycle; the settings button's update text.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { notifyUnexpected, toastStore } from "../src/state/toasts";
import { agentsLabel, agentsTooltip, disconnectTooltip, loadIndicator, nextTheme, settingsLabel, themeTooltip } from "../src/lib/titleBar";
import { agentStore, type AgentConfirm } from "../src/state/agents";
import { layoutStore } from "../src/state/layout";
import type { WorkspaceInfo } from "../src/bridge/records";
import { courseStore, type LabState } from "../src/state/course";
import { settingsStore, type Settings } from "../src/state/settings";
import { updateStore } from "../src/state/updates";
import { workspaceStore } from "../src/state/workspace";
import { TitleBar } from "../src/ui/TitleBar";
import { AgentsIndicator, EnvironmentPicker } from "../src/ui/TitleIndicators";
import { fakeBridge, flush } from "./fakeBridge";

afterEach(() => {
  cleanup();
  agentStore.setState({ sessions: [], pending: [], activity: [] });
});

const session = (id: string, client: string) => ({ id, client, connectedAt: 0 });

describe("agents indicator", () => {
  it.each([
    [[session("a", "Claude Code")], 0, "Claude Code", "Show what the agent does", "Disconnect Claude Code"],
    [[session("a", "Claude Code")], 1, "Claude Code", "Waiting for your answer", "Disconnect Claude Code"],
    [[session("a", "Claude Code"), session("b", "Codex")], 2, "2 agents", "Waiting for your answer", "Disconnect every agent"],
  ])("for %j with %d waiting", (sessions, waiting, label, tooltip, disconnect) => {
    expect(agentsLabel(sessions)).toBe(label);
    expect(agentsTooltip(waiting)).toBe(tooltip);
    expect(disconnectTooltip(sessions)).toBe(disconnect);
  });

  it("is absent without agents; with them it shows the waiting count, opens the agents section and disconnects them all", async () => {
    const calls = fakeBridge({ "agent.disconnect": () => null });
    const view = render(
      <RadixTooltip.Provider>
        <AgentsIndicator />
      </RadixTooltip.Provider>,
    );
    expect(view.container.textContent).toBe("");
    act(() => {
      agentStore.setState({
        sessions: [session("a", "Claude Code"), session("b", "Codex")],
        pending: [{ id: "q1" } as AgentConfirm, { id: "q2" } as AgentConfirm],
      });
    });
    const chip = screen.getByRole("button", { name: "2 agents, 2 waiting" });
    layoutStore.setState({ sidebarTab: "collection" });
    fireEvent.click(chip);
    expect(layoutStore.getState().sidebarTab).toBe("agents");
    fireEvent.click(screen.getByRole("button", { name: "Disconnect agents" }));
    await act(flush);
    expect(calls).toEqual([{ method: "agent.disconnect", params: { sessionId: null } }]);
  });
});

describe("load-test indicator", () => {
  const run = { name: "Steady", workspacePath: "/w/a", startedAt: 1_000, stopping: false, snapshot: null };
  it.each([
    ["counted from the start before the first snapshot", run, "/w/a", { label: "Load test", elapsed: "4 s", tooltip: "Open “Steady”", here: true }],
    [
      "from the snapshot",
      { ...run, snapshot: { elapsedMs: 75_000, phase: "running" } },
      "/w/a",
      { label: "Load test", elapsed: "1m 15s", tooltip: "Open “Steady”", here: true },
    ],
    ["stopping", { ...run, stopping: true }, "/w/a", { label: "Stopping", elapsed: "4 s", tooltip: "Open “Steady”", here: true }],
    [
      "stopping by its phase",
      { ...run, snapshot: { elapsedMs: 2_000, phase: "stopping" } },
      "/w/a",
      { label: "Stopping", elapsed: "2 s", tooltip: "Open “Steady”", here: true },
    ],
    ["in another workspace", run, "/w/b", { label: "Load test", elapsed: "4 s", tooltip: "“Steady” runs in another workspace", here: false }],
    ["with no workspace open", run, null, { label: "Load test", elapsed: "4 s", tooltip: "“Steady” runs in another workspace", here: false }],
  ])("%s", (_what, r, open, expected) => {
    expect(loadIndicator(r, open, 5_000)).toEqual(expected);
  });
});

describe("theme and settings buttons", () => {
  it("cycles system, dark, light and back", () => {
    expect(["system", "dark", "light"].map((t) => nextTheme(t as "system"))).toEqual(["dark", "light", "system"]);
    expect(themeTooltip("system")).toBe("Theme: match system");
    expect(themeTooltip("dark")).toBe("Theme: dark");
  });
  it("names the available version", () => {
    expect(settingsLabel(null)).toBe("Settings");
    expect(settingsLabel("2.4.0")).toBe("Settings (Tavrel 2.4.0 is available)");
  });
});

describe("title bar", () => {
  const workspace = (path: string) =>
    ({ path, tree: [], environments: [], activeEnvironment: null, meta: { version: 1, id: "w", name: "Bootcamp", variables: [] } }) as unknown as WorkspaceInfo;
  const bar = () =>
    render(
      <RadixTooltip.Provider>
        <TitleBar />
      </RadixTooltip.Provider>,
    );
  afterEach(() => {
    courseStore.setState({ mode: "workbench", lab: null, bootcampPath: null });
    updateStore.setState({ info: null });
    settingsStore.setState({ settings: null });
    workspaceStore.setState({ info: null });
  });

  it("shows the mode switch only in the Bootcamp, with the lab dot while the academy is shown and a lab runs", () => {
    courseStore.setState({ bootcampPath: "/data/bootcamp", mode: "academy", lab: { finished: false } as LabState });
    workspaceStore.setState({ info: workspace("/elsewhere"), ready: true });
    bar();
    expect(screen.queryByRole("group", { name: "Workbench or Academy" })).toBeNull();
    act(() => workspaceStore.setState({ info: workspace("/data/bootcamp") }));
    const group = screen.getByRole("group", { name: "Workbench or Academy" });
    expect(group.querySelector("[aria-pressed=true]")?.textContent).toBe("Academy");
    screen.getByRole("button", { name: "Workbench (a lab is running)" });
    act(() => courseStore.setState({ lab: { finished: true } as LabState }));
    screen.getByRole("button", { name: "Workbench" });
  });

  it.each([
    ["notify", "Settings (Tavrel 2.4.0 is available)"],
    ["automatic", "Settings (Tavrel 2.4.0 is available)"],
    ["off", "Settings"],
  ] as const)("with updates %s the settings button reads %s", (mode, label) => {
    updateStore.setState({ info: { status: { state: "available", version: "2.4.0" }, canInstall: true, downloadPage: "" } });
    settingsStore.setState({ settings: { theme: "system", updates: { mode } } as Settings });
    workspaceStore.setState({ info: workspace("/w"), ready: true });
    bar();
    expect(screen.getByRole("button", { name: label }).querySelector(".tb-update-dot") !== null).toBe(mode !== "off");
  });
});

describe("environment picker", () => {
  const withEnvironments = (active: string | null) =>
    workspaceStore.setState({
      info: {
        path: "/w",
        tree: [],
        environments: [{ id: "dev", environment: { name: "Dev", variables: [{ key: "a", value: "1" }] } }],
        activeEnvironment: active,
        meta: { name: "w" },
      } as unknown as WorkspaceInfo,
    });
  afterEach(() => workspaceStore.setState({ info: null }));

  it.each([
    ["dev", "Dev"],
    [null, "No environment"],
  ])("with %j active reads %j, with no tooltip of its own", (active, label) => {
    withEnvironments(active);
    render(<EnvironmentPicker />);
    const chip = screen.getByRole("button", { name: label });
    expect(chip.getAttribute("title")).toBeNull();
  });

  it("lists No environment, every environment, then Manage environments…, with no separator", () => {
    withEnvironments("dev");
    render(<EnvironmentPicker />);
    fireEvent.keyDown(screen.getByRole("button", { name: "Dev" }), { key: "Enter" });
    const menu = screen.getByRole("menu");
    expect(Array.from(menu.querySelectorAll("[role=menuitemradio], [role=menuitem], [role=separator]")).map((e) => e.textContent)).toEqual([
      "No environment",
      "Dev1",
      "Manage environments…",
    ]);
  });

  it("leaves a failed switch to the page's handler, which shows it as an unexpected error with its message", async () => {
    withEnvironments(null);
    const calls = fakeBridge({
      "env.setActive": () => {
        throw { code: "ioError", message: "the workspace folder is read-only", networkKind: null };
      },
    });
    // Stand in for the page's "unhandledrejection" listener: the test runner's own listener would
    // count the escaped failure as an error of the run.
    const runner = process.listeners("unhandledRejection");
    process.removeAllListeners("unhandledRejection");
    process.once("unhandledRejection", notifyUnexpected);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    toastStore.setState({ toasts: [] });
    try {
      render(<EnvironmentPicker />);
      fireEvent.keyDown(screen.getByRole("button", { name: "No environment" }), { key: "Enter" });
      fireEvent.click(screen.getByRole("menuitemradio", { name: "Dev, 1 variable" }));
      await waitFor(() => expect(toastStore.getState().toasts).toHaveLength(1));
    } finally {
      process.removeAllListeners("unhandledRejection");
      for (const listener of runner) process.on("unhandledRejection", listener);
      logged.mockRestore();
    }
    expect(calls).toEqual([{ method: "env.setActive", params: { id: "dev" } }]);
    expect(toastStore.getState().toasts).toEqual([
      expect.objectContaining({ tone: "error", title: "Unexpected error", detail: "the workspace folder is read-only" }),
    ]);
    expect(workspaceStore.getState().info?.activeEnvironment).toBeNull();
  });
});
