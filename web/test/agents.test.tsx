// AI agents: the setup commands, the approval countdown, the merging of a
// loaded agent state with events, and the approval dialog answering through
// the back end (a fake bridge records the calls).
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { agentSetupCommands, countdownText, mergeById } from "../src/lib/agents";
import { agentStore, applyAgentEvent, loadAgentState, type AgentConfirm } from "../src/state/agents";
import { toastStore } from "../src/state/toasts";
import { tabStore } from "../src/state/tabs";
import { settingsStore } from "../src/state/settings";
import { workspaceStore } from "../src/state/workspace";
import { AgentApprovalDialog, AgentsPane, agentWorkspaceChanged, applyAgentShowEvent, showTarget, TYPING_MS } from "../src/ui/AgentsPane";
import { fakeBridge, flush } from "./fakeBridge";

describe("setup commands", () => {
  it.each([
    [null, "claude mcp add --scope user tavrel -- tavrel mcp", "tavrel"],
    ["/opt/tavrel/bin/tavrel", "claude mcp add --scope user tavrel -- /opt/tavrel/bin/tavrel mcp", "/opt/tavrel/bin/tavrel"],
    ["/Applications/My Tools/tavrel", 'claude mcp add --scope user tavrel -- "/Applications/My Tools/tavrel" mcp', "/Applications/My Tools/tavrel"],
  ])("for %j", (path, claude, command) => {
    const entries = agentSetupCommands(path);
    expect(entries.map((e) => e.label)).toEqual(["Claude Code", "Codex", "Gemini CLI", "Cursor, Antigravity, Windsurf, VS Code…"]);
    expect(entries[0]!.command).toBe(claude);
    // The JSON entry holds the unquoted path.
    expect(JSON.parse(entries[3]!.command)).toEqual({ mcpServers: { tavrel: { command, args: ["mcp"] } } });
  });
});

describe("countdown", () => {
  it.each([
    [125_000, "Denied in 2:05"],
    [124_000, "Denied in 2:04"],
    [500, "Denied in 0:01"],
    [0, "Expired"],
    [-3000, "Expired"],
  ])("%d ms left reads %s", (left, text) => {
    expect(countdownText(1_000_000 + left, 1_000_000)).toBe(text);
  });
});

describe("agent state", () => {
  it("keeps local copies and local extras when a load answers, less what closed meanwhile", () => {
    const a = (id: string, title = id) => ({ id, title });
    expect(mergeById([a("1"), a("2")], [a("2", "local"), a("3")], Infinity, new Set(["1"]))).toEqual([a("2", "local"), a("3")]);
    expect(mergeById([a("1"), a("2"), a("3")], [], 2)).toEqual([a("2"), a("3")]);
  });

  it("keeps the newest 200 activity entries, an entry seen again in its place", () => {
    agentStore.setState({ activity: [] });
    const entry = (id: string, title = id) => ({
      id,
      sessionId: "s1",
      client: "Codex",
      tool: "send_request",
      title,
      status: "done" as const,
      detail: null,
      startedAt: null,
      durationMs: null,
      target: null,
    });
    for (let i = 1; i <= 200; i++) applyAgentEvent({ type: "activity", entry: entry(String(i)) });
    applyAgentEvent({ type: "activity", entry: entry("1", "again") });
    const kept = () => agentStore.getState().activity.map((x) => x.title);
    expect(kept()).toHaveLength(200);
    expect(kept()[0]).toBe("again");
    applyAgentEvent({ type: "activity", entry: entry("201") });
    expect(kept()).toHaveLength(200);
    expect(kept()[0]).toBe("2");
    expect(kept()[199]).toBe("201");
  });
});

const question = (id: string, extra: Partial<AgentConfirm> = {}): AgentConfirm => ({
  id,
  sessionId: "s1",
  title: `Delete ${id}?`,
  message: "An agent wants to delete a request.",
  expiresAt: Date.now() + 125_000,
  client: "Claude Code",
  items: ["Users/List users"],
  danger: true,
  kind: "delete",
  sessionOption: true,
  confirmLabel: "Delete",
  ...extra,
});

describe("approval dialog", () => {
  beforeEach(() => {
    agentStore.setState({ sessions: [], activity: [], pending: [] });
    toastStore.setState({ toasts: [] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  // A dangerous question warns of what its kind of change can do; one that is not warns of nothing.
  it.each([
    ["delete", true, "They go to the trash; the run history of a load test is deleted."],
    ["server", true, "Other devices on your network will be able to reach it."],
    ["program", true, "The program runs on your computer with your permissions: it can read your files and reach the network."],
    ["traffic", true, "This reaches systems outside this computer and your private network."],
    ["program", false, null],
  ] as [AgentConfirm["kind"], boolean, string | null][])("a %s question with danger %s warns %j", (kind, danger, warning) => {
    applyAgentEvent({ type: "confirm", request: question("a", { kind, danger }) });
    render(<AgentApprovalDialog />);
    expect(screen.queryByRole("note")?.textContent ?? null).toBe(warning);
  });

  it("shows the first question, ignores hasty allows, and moves on after each answer", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "Date"] });
    const calls = fakeBridge({ "agent.answer": () => null });
    for (const id of ["a", "b", "c"]) applyAgentEvent({ type: "confirm", request: question(id) });
    applyAgentEvent({ type: "confirm", request: question("a") });
    render(<AgentApprovalDialog />);
    expect(screen.getByText("Delete a?")).toBeTruthy();
    // The agent icon stands in the title; the body line is text alone.
    expect(screen.getByRole("heading", { name: "Delete a?" }).querySelector("svg")).not.toBeNull();
    expect(screen.getByText(/^Asked by /).querySelector("svg")).toBeNull();
    expect(screen.getByTestId("approval-countdown").textContent).toBe("Denied in 2:05 · 2 more waiting");
    expect(screen.getByText("They go to the trash; the run history of a load test is deleted.")).toBeTruthy();
    const allow = screen.getByRole("button", { name: "Delete" }) as HTMLButtonElement;
    expect(allow.disabled).toBe(true);
    fireEvent.click(allow);
    expect(calls).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
    expect(screen.getByTestId("approval-countdown").textContent).toBe("Denied in 2:04 · 2 more waiting");
    fireEvent.click(screen.getByRole("button", { name: "Allow for this session" }));
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    expect(calls.at(-1)).toEqual({ method: "agent.answer", params: { id: "a", allow: true, forSession: true } });
    expect(screen.getByText("Delete b?")).toBeTruthy();
    expect(screen.getByTestId("approval-countdown").textContent).toMatch(/ · 1 more waiting$/);
    // Deny works at once; Escape denies too.
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    expect(calls.at(-1)).toEqual({ method: "agent.answer", params: { id: "b", allow: false, forSession: false } });
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await act(async () => {
      await vi.runOnlyPendingTimersAsync();
    });
    expect(calls.at(-1)).toEqual({ method: "agent.answer", params: { id: "c", allow: false, forSession: false } });
    expect(agentStore.getState().pending).toEqual([]);
  });

  it("lets a hasty Enter on the focused Deny answer nothing for 700 ms, and deny after", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "Date"] });
    fakeBridge({ "agent.answer": () => null });
    applyAgentEvent({ type: "confirm", request: question("a") });
    render(<AgentApprovalDialog />);
    const deny = screen.getByRole("button", { name: "Deny" });
    // fireEvent answers false when the key's own action (the button's click) was held back.
    const enterActs = () => fireEvent.keyDown(deny, { key: "Enter" });
    await act(async () => {
      vi.advanceTimersByTime(699);
    });
    expect(enterActs()).toBe(false);
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(enterActs()).toBe(true);
  });

  it.each([
    ["a script of 40 lines", Array.from({ length: 40 }, (_, i) => `console.log(${i});`).join("\n")],
    ["a short script", "const t = pm.environment.get('token');\nconsole.log(t);"],
    ["one very long line", "x".repeat(2000)],
  ])("shows %s whole, every line, with nothing folded", (_what, script) => {
    fakeBridge({ "agent.answer": () => null });
    applyAgentEvent({
      type: "confirm",
      request: question("s", { items: ["Pre-request script:", script, "Post-response script:", "pm.test('ok', () => {});"], kind: "change", danger: false }),
    });
    render(<AgentApprovalDialog />);
    const items = Array.from(document.querySelectorAll(".agent-approval li")).map((li) => li.textContent);
    expect(items).toEqual(["Pre-request script:", script, "Post-response script:", "pm.test('ok', () => {});"]);
    // A script of several lines keeps them as preformatted text.
    expect(Array.from(document.querySelectorAll(".agent-approval pre")).map((p) => p.textContent)).toEqual(script.includes("\n") ? [script] : []);
    expect(document.querySelector(".agent-approval")!.textContent).not.toMatch(/…|Show all|Show less/);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).not.toContainEqual(expect.stringMatching(/^Show/));
  });

  it("says an expired question had already expired and drops it", async () => {
    fakeBridge({ "agent.answer": () => Promise.reject({ code: "notFound", message: "That question was already answered or has expired", networkKind: null }) });
    applyAgentEvent({ type: "confirm", request: question("x", { danger: false, sessionOption: false, confirmLabel: "Allow" }) });
    render(<AgentApprovalDialog />);
    fireEvent.click(screen.getByRole("button", { name: "Deny" }));
    await act(async () => {
      await flush();
      await flush();
    });
    expect(agentStore.getState().pending).toEqual([]);
    expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([
      ["That question had already expired", "That question was already answered or has expired"],
    ]);
  });

  it("loads the state without bringing back a question closed meanwhile", async () => {
    let answer!: (v: unknown) => void;
    fakeBridge({ "agent.state": () => new Promise((ok) => (answer = ok)) });
    applyAgentEvent({ type: "confirm", request: question("local") });
    const loading = loadAgentState();
    await flush();
    applyAgentEvent({ type: "confirmClosed", id: "gone" });
    answer({ sessions: [{ id: "s", client: "Codex", connectedAt: 0 }], pending: [question("gone"), question("kept")], activity: [] });
    await loading;
    expect(agentStore.getState().pending.map((p) => p.id)).toEqual(["kept", "local"]);
    expect(agentStore.getState().sessions.map((s) => s.client)).toEqual(["Codex"]);
  });
});

describe("records the core leaves without a moment", () => {
  beforeEach(() => {
    agentStore.setState({ sessions: [], activity: [], pending: [] });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it.each([
    [null, 0, ""],
    [null, 2, "2 more waiting"],
    [125_000, 1, "Denied in 2:05 · 1 more waiting"],
  ])("a question expiring at %s with %d others reads %j", (left, others, text) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const expiresAt = left === null ? null : Date.now() + left;
    for (let i = 0; i <= others; i++) applyAgentEvent({ type: "confirm", request: question(`q${i}`, { expiresAt }) });
    render(<AgentApprovalDialog />);
    expect(screen.getByTestId("approval-countdown").textContent).toBe(text);
    vi.useRealTimers();
  });

  it("shows sessions and activity without a start time plainly, and a click on an activity opens its run", async () => {
    fakeBridge({ "app.info": () => ({ cliPath: null }) });
    applyAgentEvent({ type: "sessions", sessions: [{ id: "s1", client: "Codex", connectedAt: null }] });
    applyAgentEvent({
      type: "activity",
      entry: {
        id: "a1",
        sessionId: "s1",
        client: "Codex",
        tool: "run_collection",
        title: "Ran Users",
        status: "denied",
        detail: null,
        startedAt: null,
        durationMs: null,
        target: { type: "runner", folder: "Users", name: "Users" },
      },
    });
    render(
      <RadixTooltip.Provider>
        <AgentsPane openSettings={() => {}} />
      </RadixTooltip.Provider>,
    );
    expect(document.body.textContent).not.toMatch(/Invalid Date|NaN/);
    const sessions = document.querySelector(".agent-sessions")!;
    expect(sessions.textContent).toBe("Codex");
    expect(sessions.hasAttribute("aria-label")).toBe(false);
    const row = screen.getByRole("button", { name: /Ran Users/ });
    expect(row.textContent).toBe("⊘Ran UsersCodex");
    expect(screen.getByLabelText("Not allowed")).toBeTruthy();
    fireEvent.click(row);
    const tab = tabStore.getState().tabs.find((t) => t.type === "runner");
    expect(tab && tab.type === "runner" ? tab.folder : null).toBe("Users");
    expect(tabStore.getState().activeId).toBe(tab?.id);
  });
});

describe("the agents pane", () => {
  beforeEach(() => {
    agentStore.setState({ sessions: [], activity: [], pending: [] });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("passes over a failed load of the agent state", async () => {
    fakeBridge({
      "agent.state": () => {
        throw { code: "internal", message: "agent link down", networkKind: null };
      },
      "app.info": () => ({ cliPath: "/opt/tavrel" }),
    });
    await loadAgentState();
    render(
      <RadixTooltip.Provider>
        <AgentsPane openSettings={() => {}} />
      </RadixTooltip.Provider>,
    );
    await screen.findAllByRole("button", { name: "Copy" });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.body.textContent).not.toContain("agent link down");
    expect(screen.getByText("No AI agent activity yet")).toBeTruthy();
  });

  it("keeps a setup command's button named Copy while its tick shows for 1500 ms", async () => {
    fakeBridge({ "app.info": () => ({ cliPath: "/opt/tavrel" }) });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText: async () => {} } });
    render(
      <RadixTooltip.Provider>
        <AgentsPane openSettings={() => {}} />
      </RadixTooltip.Provider>,
    );
    const [first] = await screen.findAllByRole("button", { name: "Copy" });
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    await act(async () => {
      fireEvent.click(first!);
      await Promise.resolve();
    });
    expect(first!.getAttribute("aria-label")).toBe("Copy");
    expect(first!.querySelector(".lucide-check")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1499));
    expect(first!.querySelector(".lucide-check")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(first!.querySelector(".lucide-check")).toBeNull();
  });
});

describe("what an agent asks the window to show", () => {
  const request = { name: "List users", seq: 0, method: "GET", url: "http://127.0.0.1:9/users" };
  const info = (path: string) => ({ path, tree: [], environments: [], activeEnvironment: null, meta: { name: path } });
  beforeEach(() => {
    tabStore.setState({ tabs: [], activeId: null });
    settingsStore.setState({ settings: null });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    tabStore.setState({ tabs: [], activeId: null });
    settingsStore.setState({ settings: null });
    workspaceStore.setState({ info: null });
  });
  const requestTabs = () =>
    tabStore
      .getState()
      .tabs.filter((t) => "path" in t)
      .map((t) => (t as { path: string | null }).path);

  it.each([
    ["follow mode on, not explicit", true, false, ["Users/list.yaml"]],
    ["follow mode off, not explicit", false, false, []],
    ["follow mode off, explicit", false, true, ["Users/list.yaml"]],
  ])("%s", async (_what, follow, explicit, opened) => {
    settingsStore.setState({ settings: { agents: { follow } } as never });
    // Whether the show is carried out is decided at once: an ignored one reads nothing.
    const calls = fakeBridge({ "request.read": () => request });
    applyAgentShowEvent({ type: "show", target: { type: "request", path: "Users/list.yaml" }, explicit });
    await waitFor(() => expect(requestTabs()).toEqual(opened));
    expect(calls.filter((c) => c.method === "request.read")).toHaveLength(opened.length);
  });

  it("opens a followed request in the background while the user types, and in front once the typing is over", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    fakeBridge({ "request.read": () => request });
    tabStore.setState({ tabs: [{ id: "mine", type: "tool", tool: "dns", state: {} }], activeId: "mine" });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    await showTarget({ type: "request", path: "Users/list.yaml" }, false);
    expect(requestTabs()).toEqual(["Users/list.yaml"]);
    expect(tabStore.getState().activeId).toBe("mine");
    vi.advanceTimersByTime(TYPING_MS);
    await showTarget({ type: "request", path: "Users/list.yaml" }, false);
    expect(tabStore.getState().activeId).not.toBe("mine");
    vi.useRealTimers();
  });

  it("adopts the workspace an agent opened, and reads the open one again when it stayed", async () => {
    let current = info("/ws/other");
    const calls = fakeBridge({ "workspace.current": () => current, "workspace.reload": () => current, "workspace.recent": () => [], "vars.list": () => [] });
    workspaceStore.setState({ info: info("/ws/mine") as never });
    await agentWorkspaceChanged();
    expect(workspaceStore.getState().info?.path).toBe("/ws/other");
    expect(calls.some((c) => c.method === "workspace.reload")).toBe(false);
    current = { ...info("/ws/other"), meta: { name: "Renamed" } };
    await agentWorkspaceChanged();
    expect(calls.some((c) => c.method === "workspace.reload")).toBe(true);
    expect(workspaceStore.getState().info?.meta.name).toBe("Renamed");
  });
});
