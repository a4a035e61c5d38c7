import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyMcpEvents,
  clearMcpLog,
  startMcpSessions,
  connectMcp,
  disconnectMcp,
  MCP_LOG_LIMIT,
  mcpMessageTitle,
  mcpSessions,
  type McpSession,
} from "../src/state/mcp";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import { dialogSlot } from "../src/lib/vocab";
import { dispatchEvent } from "../src/bridge/events";
import { deferred, fakeBridge } from "./fakeBridge";
import type { McpEvent } from "../src/wire/generated";

beforeEach(() => {
  leaveWorkspace();
  mcpSessions.setState({}, true);
});
afterEach(() => vi.unstubAllGlobals());

function tab(url = "node server.js"): RequestTab {
  const id = newRequestTab({ ...defaultDraft("mcp"), url });
  return getTab(id) as RequestTab;
}

// Session events as the back end writes them, every key given.
const stderr = (text: string): McpEvent => ({ type: "stderr", text, timestamp: null });
const message = (over: Partial<Extract<McpEvent, { type: "message" }>>): McpEvent => ({
  type: "message",
  direction: "received",
  text: "{}",
  method: null,
  id: null,
  size: 2,
  timestamp: null,
  ...over,
});

const openSession = (id: string, patch: Partial<McpSession> = {}) =>
  mcpSessions.setState({ [id]: { status: "open", info: {}, catalog: null, catalogLoading: false, error: null, log: [], dropped: 0, target: "", ...patch } });

// Answers the next question of the dialog slot.
function answerDialog(yes: boolean, seen: string[]) {
  const off = dialogSlot.subscribe((st) => {
    const q = st.current as { title: string; details?: string[]; settle: (v: boolean) => void } | null;
    if (!q) return;
    seen.push(q.title, ...(q.details ?? []));
    dialogSlot.setState({ current: null });
    off();
    q.settle(yes);
  });
}

const untrusted = () => {
  throw { code: "untrustedProgram", message: "The program is not trusted yet", networkKind: null };
};

describe("MCP connect and the program question", () => {
  it("asks before starting an untrusted program, trusts it and connects after a yes", async () => {
    let connects = 0;
    const calls = fakeBridge({
      "mcp.connect": () => (++connects === 1 ? untrusted() : { info: { name: "demo", version: "1" }, unresolved: [] }),
      "mcp.program": () => ({ trusted: false, command: "node server.js", cwd: ".", env: [{ key: "TOKEN", value: "{{token}}" }] }),
      "mcp.trust": () => null,
      "mcp.catalog": () => ({ tools: [{ name: "echo" }] }),
    });
    const seen: string[] = [];
    answerDialog(true, seen);
    const t = tab();
    await connectMcp(t);
    expect(seen).toEqual(["Start this program?", "Command: node server.js", "Folder: .", "Environment: TOKEN={{token}}"]);
    expect(calls.map((c) => c.method)).toEqual(["mcp.connect", "mcp.program", "mcp.trust", "mcp.connect", "mcp.catalog"]);
    expect(mcpSessions.getState()[t.id]).toMatchObject({ status: "open", info: { name: "demo" }, catalog: { tools: [{ name: "echo" }] } });
  });

  it("a no leaves the program untrusted and the session closed with the error", async () => {
    const calls = fakeBridge({ "mcp.connect": untrusted, "mcp.program": () => ({ trusted: false, command: "x", cwd: "", env: [] }) });
    answerDialog(false, []);
    const t = tab();
    await expect(connectMcp(t)).rejects.toMatchObject({ code: "untrustedProgram" });
    expect(calls.map((c) => c.method)).toEqual(["mcp.connect", "mcp.program"]);
    expect(mcpSessions.getState()[t.id]).toMatchObject({ status: "closed", error: "The program is not trusted yet" });
  });

  it("refuses a blank address without calling the back end", async () => {
    const calls = fakeBridge({});
    await expect(connectMcp(tab("  "))).rejects.toMatchObject({ code: "invalidInput", message: "Enter the server's URL or the command that starts it" });
    expect(calls).toEqual([]);
  });

  it("closes a connection that opens after the user disconnected, and a reconnect keeps the log", async () => {
    const answer = deferred<unknown>();
    const calls = fakeBridge({ "mcp.connect": () => answer.promise, "mcp.close": () => null });
    const t = tab();
    openSession(t.id, { status: "closed", log: [{ seq: 1, event: stderr("hi"), at: 1 }], dropped: 3 });
    const connecting = connectMcp(t);
    expect(mcpSessions.getState()[t.id]).toMatchObject({ status: "connecting", dropped: 3, log: [{ seq: 1 }] });
    disconnectMcp(t.id);
    answer.resolve({ info: { name: "late" }, unresolved: [] });
    await connecting;
    expect(mcpSessions.getState()[t.id].status).toBe("closed");
    expect(calls.filter((c) => c.method === "mcp.close")).toHaveLength(2);
  });
});

describe("MCP message log", () => {
  it.each([
    [2000, 0],
    [2001, 1],
  ])("after %d entries keeps 2000 at most and counts %d cut", (count, cut) => {
    openSession("a");
    applyMcpEvents(Array.from({ length: count }, (_, i) => ({ connId: "a", event: stderr(String(i)) })));
    const s = mcpSessions.getState().a;
    expect(s.log).toHaveLength(count - cut);
    expect(s.dropped).toBe(cut);
  });

  it("numbers entries, keeps the newest and counts the ones cut", () => {
    openSession("a");
    const events = Array.from({ length: MCP_LOG_LIMIT + 5 }, (_, i) => ({ connId: "a", event: stderr(String(i)) }));
    applyMcpEvents(events, 42);
    const s = mcpSessions.getState().a;
    expect(s.log).toHaveLength(MCP_LOG_LIMIT);
    expect(s.dropped).toBe(5);
    expect(s.log[0].event).toMatchObject({ text: "5" });
    expect(s.log[0].at).toBe(42);
    expect(s.log[1].seq).toBe(s.log[0].seq + 1);
    clearMcpLog("a");
    expect(mcpSessions.getState().a).toMatchObject({ log: [], dropped: MCP_LOG_LIMIT + 5 });
  });

  it("stamps each entry with the time its event arrived, not the time its batch was applied", () => {
    vi.useFakeTimers({ now: 1000 });
    try {
      startMcpSessions();
      const t = tab();
      openSession(t.id);
      dispatchEvent({ type: "mcp", connId: t.id, event: stderr("first") });
      vi.advanceTimersByTime(30);
      dispatchEvent({ type: "mcp", connId: t.id, event: stderr("second") });
      vi.advanceTimersByTime(40);
      expect(mcpSessions.getState()[t.id].log.map((e) => ["text" in e.event ? e.event.text : null, e.at])).toEqual([
        ["first", 1000],
        ["second", 1030],
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("a closed event closes an open session with its reason but leaves a connecting one", () => {
    openSession("a");
    openSession("b", { status: "connecting" });
    applyMcpEvents([
      { connId: "a", event: { type: "closed", reason: "process exited" } },
      { connId: "b", event: { type: "closed", reason: "old" } },
      { connId: "unknown", event: { type: "closed", reason: "x" } },
    ]);
    expect(mcpSessions.getState().a).toMatchObject({ status: "closed", error: "process exited" });
    expect(mcpSessions.getState().b.status).toBe("connecting");
    expect(mcpSessions.getState().unknown).toBeUndefined();
  });

  it("names the tabs whose catalogue changed", () => {
    openSession("a");
    openSession("b");
    const reload = applyMcpEvents([
      { connId: "a", event: message({ method: "notifications/tools/list_changed" }) },
      { connId: "b", event: message({ method: "notifications/message" }) },
    ]);
    expect(reload).toEqual(["a"]);
  });

  it("titles an answer by the request with its id from the other direction", () => {
    const at = 0;
    const log = [
      { seq: 1, at, event: message({ direction: "sent", id: "1", method: "tools/list" }) },
      { seq: 2, at, event: message({ direction: "sent", id: "2", method: "ping" }) },
      { seq: 3, at, event: message({ id: "1" }) },
      { seq: 4, at, event: message({ id: "9" }) },
      { seq: 5, at, event: message({ method: "notifications/progress" }) },
    ];
    expect(log.map((_, i) => mcpMessageTitle(log, i))).toEqual(["tools/list", "ping", "answer to tools/list", "answer", "notifications/progress"]);
  });
});
