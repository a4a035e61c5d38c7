// The tabs bar gives each kind of tab its own icon or badge and its live dot: a server's kind
// badge and a steady dot while it runs here, a load test's model badge and a pulsing dot while its
// run is under way, run and scenario icons pulsing while the tab's run is active, a scope icon for
// variables and the tool's icon for tools.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { loadRunStore, type ActiveLoadRun } from "../src/state/loadRuns";
import { idleStream } from "../src/state/requests";
import { runStore } from "../src/state/runs";
import { serverStore } from "../src/state/servers";
import { tabStore, type Tab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { TabsBar } from "../src/ui/TabsBar";

const item = (id: string, type: string, extra: Record<string, unknown>, draft: Record<string, unknown> = {}) =>
  ({ id, type, draft: { name: id, ...draft }, saved: { name: id, ...draft }, ...extra }) as Tab;

const tabs: Tab[] = [
  {
    id: "req",
    path: "a.yaml",
    draft: { name: "A", method: "GET" },
    saved: { name: "A", method: "GET" },
    response: { status: "idle" },
    stream: idleStream(),
  } as Tab,
  item("srv", "server", { serverId: "mock" }, { kind: "websocket" }),
  item("srvIdle", "server", { serverId: "other" }, { kind: "http" }),
  item("rps", "loadTest", { testId: "spike" }, { model: "arrivalRate" }),
  item("vu", "loadTest", { testId: "soak" }, { model: "virtualUsers" }),
  { id: "run", type: "runner", folder: "", name: "All" },
  item("flow", "scenario", { scenarioId: "checkout" }),
  item("env", "variables", { scope: "environment", envId: "dev" }),
  item("ws", "variables", { scope: "workspace", envId: null }),
  { id: "tool", type: "tool", tool: "dns", state: {} },
];

const tabNamed = (name: string) => screen.getAllByRole("tab").find((t) => t.querySelector(".tab-label")?.textContent === name)!;
const badge = (name: string) => tabNamed(name).querySelector(".method-badge")?.textContent ?? null;
const icon = (name: string) => tabNamed(name).querySelector(".tab-icon svg")?.getAttribute("class") ?? null;
const dot = (name: string) => tabNamed(name).querySelector(".live-dot")?.getAttribute("data-live") ?? null;

afterEach(() => {
  cleanup();
  tabStore.setState({ tabs: [], activeId: null });
  runStore.setState({ active: null });
  loadRunStore.setState({ active: null });
  serverStore.setState({ running: [] });
});

describe("tabs bar glyphs", () => {
  it("shows a badge or an icon of its own for each kind, and the live dot the kind has", () => {
    workspaceStore.setState({ info: { path: "/w", tree: [], environments: [], activeEnvironment: null, meta: { name: "w" } } as unknown as WorkspaceInfo });
    serverStore.setState({ running: [{ workspacePath: "/w", serverId: "mock", runId: "r1", name: "mock" }] as never });
    loadRunStore.setState({ active: { runId: "l1", testId: "spike", workspacePath: "/w" } as ActiveLoadRun });
    runStore.setState({ active: "flow" });
    tabStore.setState({ tabs, activeId: "req" });
    render(<TabsBar />);

    expect(badge("A")).toBe("GET");
    expect(badge("srv")).toBe("WS");
    expect(badge("rps")).toBe("RPS");
    expect(badge("vu")).toBe("VU");
    expect(icon("All")).toContain("lucide-play");
    expect(icon("flow")).toContain("lucide-workflow");
    expect(icon("env")).toContain("lucide-layers");
    expect(icon("ws")).toContain("lucide-folder-cog");
    expect(icon("DNS lookup")).toContain("lucide-globe");
    expect(screen.queryByText("▤")).toBeNull();

    expect(dot("A")).toBeNull();
    expect(dot("srv")).toBe("steady");
    expect(dot("srvIdle")).toBeNull();
    expect(dot("rps")).toBe("pulse");
    expect(dot("vu")).toBeNull();
    expect(dot("All")).toBeNull();
    expect(dot("flow")).toBe("pulse");
    expect(dot("env")).toBeNull();
  });

  it("gives no dot to a server or load test running in another workspace", () => {
    workspaceStore.setState({ info: { path: "/w", tree: [], environments: [], activeEnvironment: null, meta: { name: "w" } } as unknown as WorkspaceInfo });
    serverStore.setState({ running: [{ workspacePath: "/elsewhere", serverId: "mock", runId: "r1", name: "mock" }] as never });
    loadRunStore.setState({ active: { runId: "l1", testId: "spike", workspacePath: "/elsewhere" } as ActiveLoadRun });
    tabStore.setState({ tabs, activeId: "req" });
    render(<TabsBar />);
    expect(dot("srv")).toBeNull();
    expect(dot("rps")).toBeNull();
  });

  it("marks the close button of every tab with unsaved changes, an unsaved request included", () => {
    const fresh = { id: "new", path: null, draft: { name: "New request" }, saved: null, response: { status: "idle" }, stream: idleStream() } as Tab;
    const edited = { ...tabs[0], id: "edited", draft: { name: "B", method: "POST" }, saved: { name: "B", method: "GET" } } as Tab;
    tabStore.setState({ tabs: [tabs[0], fresh, edited, tabs[9]], activeId: "req" });
    render(<TabsBar />);
    const marked = screen.getAllByRole("button", { name: "Close tab" }).map((b) => b.classList.contains("dirty"));
    expect(marked).toEqual([false, true, true, false]);
  });
});
