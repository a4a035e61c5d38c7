// The agent state: connected agents, what they did and the questions waiting
// for the user, loaded at start and kept current by "agent" events.
import { createStore } from "zustand/vanilla";
import { onApiEvent } from "../bridge/events";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import type * as wire from "../wire/generated";
import { MAX_ACTIVITY, mergeById, upsertById } from "../lib/agents";
import { notify } from "./toasts";
import type { RequestRecord } from "../bridge/records";
import { grpcCalls, showAgentGrpcResult } from "./grpc";
import { toggleExpanded } from "./layout";
import { adoptConnection } from "./live";
import { firstRequestTab, requestKindOf } from "./requests";
import { showResult, type ShownResult } from "./send";
import { settingsStore } from "./settings";
import { activate, getTab, isRequestTab, newRequestTab, openRequestTab, sameRecord, updateTab, type RequestTab } from "./tabs";
import { refreshVariables } from "./workspace";

// The records as the core writes them.
export type AgentSession = wire.SessionSummary;
export type AgentActivity = wire.AgentActivity;
export type AgentConfirm = wire.AgentConfirm;

export interface AgentState {
  sessions: AgentSession[];
  activity: AgentActivity[];
  pending: AgentConfirm[];
}

export const agentStore = createStore<AgentState>(() => ({ sessions: [], activity: [], pending: [] }));

let loading = 0;
const closedWhileLoading = new Set<string>();

export async function loadAgentState(): Promise<void> {
  loading += 1;
  try {
    const got = await apiClient.call("agent.state");
    agentStore.setState((s) => ({
      sessions: got.sessions,
      pending: mergeById(got.pending, s.pending, Infinity, closedWhileLoading),
      activity: mergeById(got.activity, s.activity, MAX_ACTIVITY),
    }));
  } catch {
    // The pane works without it: the events keep it current from here on.
  } finally {
    loading -= 1;
    if (loading === 0) closedWhileLoading.clear();
  }
}

export async function answerAgent(id: string, allow: boolean, forSession = false): Promise<void> {
  agentStore.setState((s) => ({ pending: s.pending.filter((p) => p.id !== id) }));
  try {
    await apiClient.call("agent.answer", { id, allow, forSession });
  } catch (error) {
    notify("info", "That question had already expired", errorText(error));
  }
}

export async function disconnectAgent(sessionId: string | null): Promise<void> {
  try {
    await apiClient.call("agent.disconnect", { sessionId });
  } catch (error) {
    notify("error", "Could not disconnect", errorText(error));
  }
}

export function applyAgentEvent(event: wire.AgentEvent): void {
  switch (event.type) {
    case "sessions":
      agentStore.setState({ sessions: event.sessions ?? [] });
      break;
    case "activity":
      agentStore.setState((s) => ({ activity: upsertById(s.activity, event.entry, MAX_ACTIVITY) }));
      break;
    case "confirm": {
      const q = event.request;
      agentStore.setState((s) => (s.pending.some((p) => p.id === q.id) ? s : { pending: s.pending.concat([q]) }));
      break;
    }
    case "confirmClosed": {
      const id = String(event.id);
      if (loading > 0) closedWhileLoading.add(id);
      agentStore.setState((s) => ({ pending: s.pending.filter((p) => p.id !== id) }));
      break;
    }
  }
}

// ------------------------------------------------------------ following what agents do

// Follow mode: the window shows what agents do (on unless the settings turn it off).
export const followMode = () => settingsStore.getState().settings?.agents?.follow !== false;

// The folders above `path` and, for a folder, the folder itself, opened in the tree.
export function expandFolders(path: string, itself: boolean): void {
  const parts = path.split("/");
  for (let i = 1; i < parts.length + (itself ? 1 : 0); i++) toggleExpanded(parts.slice(0, i).join("/"), true);
}

// An agent's send and its method's answer, the answer's record named by "kind".
export type AgentResponse = Extract<wire.AgentEvent, { type: "response" }>;

// A tab whose response is still coming (a send loading, a gRPC stream going) is left to it.
function busy(tab: RequestTab): boolean {
  const call = grpcCalls.getState()[tab.id];
  return tab.response.status === "loading" || (!!call && call.streaming && call.state !== "ended");
}

// The unsaved tab the last agent response went to, with the draft it was given: reused while
// the user has not edited it.
let agentTab: { tabId: string; draft: RequestRecord } | null = null;

function unsavedAgentTab(request: RequestRecord, activateIt: boolean): string {
  const draft = structuredClone(request);
  const last = agentTab ? getTab(agentTab.tabId) : undefined;
  if (agentTab && isRequestTab(last) && last.path === null && sameRecord(last.draft, agentTab.draft) && !busy(last)) {
    const kind = requestKindOf(draft);
    updateTab<RequestTab>(last.id, { draft, ...(kind !== requestKindOf(last.draft) ? { requestTab: firstRequestTab(kind) } : {}) });
    if (activateIt) activate(last.id);
    agentTab = { tabId: last.id, draft };
    return last.id;
  }
  const tabId = newRequestTab(draft, activateIt);
  agentTab = { tabId, draft };
  return tabId;
}

// How a tab shows an agent's answer: an HTTP answer as a send's result, the others under their kind.
function shownAnswer(response: AgentResponse): ShownResult {
  if (response.kind === "http") return { status: "done", result: response.result };
  return { status: "other", kind: response.kind, result: response.result };
}

// What an agent's send answered, shown as the response of the request it sent: the saved
// request's tab unless that is busy or cannot be read, else an unsaved tab with the request. The
// variables are read again after.
export async function showAgentResponse(response: AgentResponse, activateIt = true): Promise<void> {
  let tabId: string | null = null;
  if (response.path !== null) {
    expandFolders(response.path, false);
    const opened = await openRequestTab(response.path, activateIt);
    const tab = opened === null ? undefined : getTab(opened);
    if (isRequestTab(tab) && !busy(tab)) tabId = tab.id;
  }
  tabId ??= unsavedAgentTab(response.request, activateIt);
  if (response.kind === "grpc") showAgentGrpcResult(tabId, response.result);
  showResult(tabId, shownAnswer(response));
  await refreshVariables();
}

export const AGENT_CONNECTED = "Connected by an AI agent";

// An agent's "response" and "stream": shown with follow mode (in the background when
// `activateIt` is false, as while the user types); without it a response only refreshes the
// variables its scripts may have changed.
export async function followAgentEvent(event: wire.AgentEvent, activateIt: boolean): Promise<void> {
  if (event.type === "response") {
    if (followMode()) await showAgentResponse(event, activateIt);
    else await refreshVariables();
  } else if (event.type === "stream" && followMode()) {
    await adoptConnection(event.path, event.request, event.connId, event.opened, AGENT_CONNECTED, activateIt);
  }
}

let started = false;
export function startAgents(): void {
  if (started) return;
  started = true;
  onApiEvent((e) => {
    if (e.type === "agent" && e.event) applyAgentEvent(e.event);
  });
}
