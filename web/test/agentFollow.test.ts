// What the window does with an agent's send result ("response") and with a connection an agent
// opened ("stream"): with follow mode the result or the connection shows in the request's tab
// (or an unsaved one), without it a result only refreshes the variables. A fake bridge answers
// the reads and records the calls.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent } from "../src/bridge/events";
import type { RequestRecord } from "../src/bridge/records";
import { AGENT_CONNECTED, followAgentEvent } from "../src/state/agents";
import { grpcCalls } from "../src/state/grpc";
import { startLiveConnections } from "../src/state/live";
import { settingsStore } from "../src/state/settings";
import { flushStreamLog } from "../src/state/streamLog";
import { isRequestTab, tabStore, updateDraft, updateTab, type RequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { applyAgentShowEvent } from "../src/ui/AgentsPane";
import type { AgentEvent, GrpcInvokeResult, HttpSendResult } from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";

const saved: RequestRecord = { name: "List users", seq: 0, method: "GET", url: "http://127.0.0.1:9/users" };
const sent: RequestRecord = { name: "List users", seq: 0, method: "GET", url: "http://127.0.0.1:9/users?page=2" };

const httpResult: HttpSendResult = {
  responseId: "r1",
  meta: { status: 200, statusText: "OK", headers: [], httpVersion: "HTTP/1.1", url: "http://127.0.0.1:9/users?page=2", remoteAddr: null } as never,
  timing: { totalMs: 12 } as never,
  body: { size: 2, text: "[]" } as never,
  bodyWireSize: 2,
  unresolved: [],
};

const grpcResult: GrpcInvokeResult = {
  status: { code: 5, name: "NOT_FOUND", message: "no such user" } as never,
  messages: [{ direction: "received", json: '{"id":1}', size: 8, timestamp: 1 }],
  headers: [{ name: "content-type", value: "application/grpc" }],
  trailers: [],
  timing: { totalMs: 3 } as never,
  remoteAddr: "127.0.0.1:50051",
  tls: null,
  requestHeaders: [],
  warnings: [],
  unresolved: [],
};

const dnsResult = { answers: [{ name: "a.test.", type: "A", ttl: 60, data: "127.0.0.1" }] };

const requestTabs = () => tabStore.getState().tabs.filter(isRequestTab);
const onlyTab = () => {
  const tabs = requestTabs();
  expect(tabs).toHaveLength(1);
  return tabs[0]!;
};
// Some results below are not what their kind answers: the event is built as the bridge would hand it over.
const response = (path: string | null, request: RequestRecord, kind: string, result: unknown): AgentEvent =>
  ({
    type: "response",
    path,
    request,
    kind,
    result,
  }) as AgentEvent;
const follow = (on: boolean) => settingsStore.setState({ settings: { agents: { follow: on } } as never });

let calls: ReturnType<typeof fakeBridge>;
beforeEach(() => {
  tabStore.setState({ tabs: [], activeId: null });
  grpcCalls.setState({}, true);
  settingsStore.setState({ settings: null });
  // The variables are read for the open workspace only.
  workspaceStore.setState({ info: { path: "/ws/mine", tree: [], environments: [], activeEnvironment: null, meta: { name: "mine" } } as never });
  calls = fakeBridge({
    "request.read": ({ path }) => (path === "Users/list.yaml" ? saved : Promise.reject({ code: "notFound", message: "gone" })),
    "vars.list": () => [],
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  tabStore.setState({ tabs: [], activeId: null });
  settingsStore.setState({ settings: null });
  workspaceStore.setState({ info: null });
});
const varsReads = () => calls.filter((c) => c.method === "vars.list").length;

describe("an agent's send result", () => {
  it.each([
    ["a saved HTTP request", "Users/list.yaml", "http", httpResult, { status: "done", result: httpResult }, saved],
    ["an unsaved HTTP request", null, "http", httpResult, { status: "done", result: httpResult }, sent],
    ["a saved request that cannot be read", "Users/gone.yaml", "http", httpResult, { status: "done", result: httpResult }, sent],
    ["a DNS query", null, "dns", dnsResult, { status: "other", kind: "dns", result: dnsResult }, sent],
    ["a gRPC call", null, "grpc", grpcResult, { status: "other", kind: "grpc", result: grpcResult }, sent],
  ])("with follow mode, %s shows in its tab as if sent there", async (_what, path, kind, result, shown, draft) => {
    await followAgentEvent(response(path, sent, kind, result), true);
    const tab = onlyTab();
    expect(tab.response).toMatchObject(shown);
    expect(tab.draft).toEqual(draft);
    expect(tabStore.getState().activeId).toBe(tab.id);
    expect(varsReads()).toBe(1);
  });

  it("with follow mode, a gRPC result becomes the tab's ended call", async () => {
    await followAgentEvent(response(null, sent, "grpc", grpcResult), true);
    const call = grpcCalls.getState()[onlyTab().id];
    expect(call).toMatchObject({ state: "ended", status: { code: 5, name: "NOT_FOUND" }, remoteAddr: "127.0.0.1:50051", clientEnded: true });
    expect(call!.messages.map((m) => m.json)).toEqual([{ id: 1 }]);
  });

  it("with follow mode off nothing opens and only the variables are read again", async () => {
    follow(false);
    await followAgentEvent(response("Users/list.yaml", sent, "http", httpResult), true);
    expect(requestTabs()).toEqual([]);
    expect(calls.filter((c) => c.method === "request.read")).toEqual([]);
    expect(varsReads()).toBe(1);
  });

  it.each([
    ["an HTTP result without a response head", { ...httpResult, meta: null }, "http", "done"],
    ["a gRPC result without a status", { ...grpcResult, status: undefined }, "grpc", "other"],
    ["a DNS result that is no record", null, "dns", "other"],
  ])("with follow mode, %s is shown as its kind says, its form unexamined", async (_what, result, kind, status) => {
    await followAgentEvent(response("Users/list.yaml", sent, kind, result), true);
    expect(onlyTab().response).toMatchObject({ status, result });
    expect(varsReads()).toBe(1);
  });

  it.each([
    ["a send is loading", (tab: RequestTab) => updateTab<RequestTab>(tab.id, { response: { status: "loading", startedAt: 1 } })],
    ["a gRPC stream is going", (tab: RequestTab) => grpcCalls.setState({ [tab.id]: { id: "g", streaming: true, state: "open" } as never })],
  ])("goes to an unsaved tab while in the saved request's tab %s", async (_what, makeBusy) => {
    await followAgentEvent(response("Users/list.yaml", sent, "http", httpResult), true);
    makeBusy(onlyTab());
    const before = onlyTab().response;
    await followAgentEvent(response("Users/list.yaml", sent, "http", { ...httpResult, responseId: "r2" }), true);
    const tabs = requestTabs();
    expect(tabs.map((t) => t.path)).toEqual(["Users/list.yaml", null]);
    expect(tabs[0]!.response).toBe(before);
    expect(tabs[1]!.response).toMatchObject({ status: "done", result: { responseId: "r2" } });
    expect(tabs[1]!.draft).toEqual(sent);
  });

  it("reuses one unsaved tab for results in a row until the user edits it", async () => {
    const next = { ...sent, url: "http://127.0.0.1:9/users?page=3" };
    await followAgentEvent(response(null, sent, "http", httpResult), true);
    await followAgentEvent(response(null, next, "http", { ...httpResult, responseId: "r2" }), true);
    const reused = onlyTab();
    expect(reused.draft.url).toBe(next.url);
    expect(reused.response).toMatchObject({ status: "done", result: { responseId: "r2" } });

    updateDraft(reused.id, { url: "http://127.0.0.1:9/mine" });
    await followAgentEvent(response(null, sent, "http", { ...httpResult, responseId: "r3" }), true);
    const tabs = requestTabs();
    expect(tabs.map((t) => t.draft.url)).toEqual(["http://127.0.0.1:9/mine", sent.url]);
    expect(tabs[0]!.response).toMatchObject({ result: { responseId: "r2" } });
    expect(tabs[1]!.response).toMatchObject({ result: { responseId: "r3" } });
  });

  it("opens its tab in the background while the user types", async () => {
    tabStore.setState({ tabs: [{ id: "mine", type: "tool", tool: "dns", state: {} }], activeId: "mine" });
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    applyAgentShowEvent(response(null, sent, "http", httpResult));
    await vi.waitFor(() => expect(varsReads()).toBe(1));
    expect(onlyTab().response.status).toBe("done");
    expect(tabStore.getState().activeId).toBe("mine");
  });
});

describe("a connection an agent opened", () => {
  startLiveConnections();
  const socket = { protocol: "tcp", remoteAddr: "127.0.0.1:7000", localAddr: "127.0.0.1:40000", tls: null, timing: { totalMs: 4.4 } };
  const handshake = {
    meta: { status: 101, statusText: "Switching Protocols", headers: [{ name: "Sec-WebSocket-Protocol", value: "chat" }] },
    timing: { totalMs: 11.6 },
    unresolved: [],
  };
  const ws: RequestRecord = { ...sent, kind: "websocket", url: "ws://127.0.0.1:9/chat" };
  const tcp: RequestRecord = { ...sent, kind: "tcp", url: "tcp://127.0.0.1:7000" };
  const stream = (path: string | null, request: RequestRecord, connId: string, opened: unknown): AgentEvent =>
    ({
      type: "stream",
      path,
      request,
      connId,
      opened,
    }) as AgentEvent;
  const notes = (tab: RequestTab) => tab.stream.messages.map((m) => m.text);

  it.each([
    ["a WebSocket handshake", "Users/list.yaml", ws, handshake, `${AGENT_CONNECTED} · 101 Switching Protocols · 12 ms · protocol chat`, saved],
    ["a socket", null, tcp, socket, `${AGENT_CONNECTED} · tcp · 127.0.0.1:7000 · 4 ms`, tcp],
  ])("with follow mode, shows %s open in the request's tab with its messages from then on", async (_what, path, request, opened, note, draft) => {
    await followAgentEvent(stream(path, request, "agent-1", opened), true);
    flushStreamLog();
    const tab = onlyTab();
    expect(tab.draft).toEqual(draft);
    expect(tab.stream).toMatchObject({ status: "open", connId: "agent-1", opened, error: null });
    expect(notes(tab)).toEqual([note]);

    const kind = request.kind === "websocket" ? "ws" : "socket";
    dispatchEvent({ type: kind, connId: "agent-1", event: { type: "message", direction: "received", kind: "text", text: "hello", size: 5 } } as never);
    dispatchEvent({ type: kind, connId: "someone-else", event: { type: "message", direction: "received", kind: "text", text: "not mine", size: 8 } } as never);
    flushStreamLog();
    expect(notes(onlyTab())).toEqual([note, "hello"]);
  });

  it("without follow mode, opens nothing", async () => {
    follow(false);
    await followAgentEvent(stream("Users/list.yaml", ws, "agent-1", handshake), true);
    expect(requestTabs()).toEqual([]);
    expect(calls).toEqual([]);
  });

  it.each(["open", "connecting"] as const)("goes to an unsaved tab while the saved request's stream is %s", async (status) => {
    await followAgentEvent(response("Users/list.yaml", saved, "http", httpResult), true);
    const mine = onlyTab();
    updateTab<RequestTab>(mine.id, { stream: { ...mine.stream, status, connId: "mine" } });
    await followAgentEvent(stream("Users/list.yaml", ws, "agent-2", handshake), true);
    const tabs = requestTabs();
    expect(tabs.map((t) => [t.path, t.stream.connId, t.stream.status])).toEqual([
      ["Users/list.yaml", "mine", status],
      [null, "agent-2", "open"],
    ]);
    expect(tabs[1]!.draft).toEqual(ws);
  });
});
