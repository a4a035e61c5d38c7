// The agent state: connected agents, what they did and the questions waiting
// for the user, loaded at start and kept current by "agent" events.
import { createStore } from "zustand/vanilla";
import { onApiEvent } from "../bridge/events";
import { callRpc, errorText } from "../bridge/rpc";
import type * as wire from "../wire/generated";
import { MAX_ACTIVITY, mergeById, upsertById } from "../lib/agents";
import { notify } from "./toasts";

// The records as the core writes them.
export type AgentSession = wire.SessionSummary;
export type AgentActivity = wire.AgentActivity;
export type AgentConfirm = wire.AgentConfirm;

export interface AgentState {
  sessions: AgentSession[];
  activity: AgentActivity[];
  pending: AgentConfirm[];
  loadError: string | null;
}

export const agentStore = createStore<AgentState>(() => ({ sessions: [], activity: [], pending: [], loadError: null }));

let loading = 0;
const closedWhileLoading = new Set<string>();

export async function loadAgentState(): Promise<void> {
  loading += 1;
  try {
    const got = await callRpc<wire.AgentStateResult>("agent.state");
    agentStore.setState((s) => ({
      sessions: got.sessions,
      pending: mergeById(got.pending, s.pending, Infinity, closedWhileLoading),
      activity: mergeById(got.activity, s.activity, MAX_ACTIVITY),
      loadError: null,
    }));
  } catch (error) {
    // The pane works without it; the reason is kept for the pane to show.
    agentStore.setState({ loadError: errorText(error) });
  } finally {
    loading -= 1;
    if (loading === 0) closedWhileLoading.clear();
  }
}

export async function answerAgent(id: string, allow: boolean, forSession = false): Promise<void> {
  agentStore.setState((s) => ({ pending: s.pending.filter((p) => p.id !== id) }));
  try {
    await callRpc("agent.answer", { id, allow, forSession });
  } catch (error) {
    notify("info", "That question had already expired", errorText(error));
  }
}

export async function disconnectAgent(sessionId: string | null): Promise<void> {
  try {
    await callRpc("agent.disconnect", { sessionId });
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

let started = false;
export function startAgents(): void {
  if (started) return;
  started = true;
  onApiEvent((e) => {
    if (e.type === "agent" && e.event) applyAgentEvent(e.event);
  });
  void loadAgentState();
}
