// The runs of the streaming tools (port check, ping): which tab started each
// run, the "tool" events gathered every 50 ms and folded into that tab's
// state, and the cancelling of runs whose tab closed.
import { onApiEvent } from "../bridge/events";
import { apiClient } from "../bridge/api";
import { toRpcError } from "../bridge/rpc";
import { foldPingReplies, type PingReply, type PingStats, type PortResult } from "../lib/netTools";
import type { ToolRunEvent } from "../lib/netRecords";
import { getTab, tabStore, updateTab, type ToolTab } from "./tabs";

const runs = new Map<string, string>();

export function registerRun(runId: string, tabId: string): void {
  runs.set(runId, tabId);
}

export function unregisterRun(runId: string): void {
  runs.delete(runId);
}

export function isRunRegistered(runId: string): boolean {
  return runs.has(runId);
}

export function cancelTabRuns(tabId: string): void {
  for (const [runId, tab] of runs) {
    if (tab === tabId) void apiClient.call("tools.cancel", { runId }).catch(() => {});
  }
}

// A failed call as tool state: a cancellation is a quiet return to idle.
export function errorToState(error: unknown): { status: "idle" | "error"; error: string | null } {
  const e = toRpcError(error);
  return e.networkKind === "cancelled" ? { status: "idle", error: null } : { status: "error", error: e.message };
}

// ------------------------------------------------------------ folding

export interface PortState {
  status: string;
  address: string | null;
  total: number;
  results: PortResult[];
  summary: { address: string; total: number; open: number[]; durationMs: number | null; cancelled: boolean; [k: string]: unknown } | null;
}

export function foldPortEvents<S extends PortState>(state: S, events: ToolRunEvent[]): Partial<S> {
  let results = state.results;
  const patch: Partial<PortState> = {};
  for (const e of events) {
    if (e.type === "portResult") results = results.concat([{ port: e.port, open: e.open, error: e.error, message: e.message, ms: e.ms }]);
    else if (e.type === "portsDone") {
      patch.status = "done";
      patch.summary = e;
      patch.address = e.address;
      patch.total = e.total;
    }
  }
  return { ...patch, results } as Partial<S>;
}

export interface PingState {
  status: string;
  started: { mode: string; address: string; port?: number | null; note?: string | null } | null;
  replies: PingReply[];
  stats: PingStats;
  summary: { cancelled: boolean; jitterMs?: number | null; [k: string]: unknown } | null;
}

export function foldPingEvents<S extends PingState>(state: S, events: ToolRunEvent[]): Partial<S> {
  const patch: Partial<PingState> = {};
  const added: PingReply[] = [];
  for (const e of events) {
    if (e.type === "pingStarted") patch.started = e;
    else if (e.type === "pingReply") added.push({ seq: e.seq, ms: e.ms ?? null, ttl: e.ttl ?? null, error: e.error ?? null });
    else if (e.type === "pingDone") {
      patch.status = "done";
      patch.summary = e;
    }
  }
  if (added.length > 0) Object.assign(patch, foldPingReplies(state.stats, state.replies, added));
  return patch as Partial<S>;
}

// ------------------------------------------------------------ events

const BATCH_MS = 50;
let queue: { runId: string; event: ToolRunEvent }[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

function flush(): void {
  timer = null;
  const taken = queue;
  queue = [];
  const groups = new Map<string, ToolRunEvent[]>();
  for (const { runId, event } of taken) {
    const group = groups.get(runId);
    if (group) group.push(event);
    else groups.set(runId, [event]);
  }
  for (const [runId, events] of groups) {
    const tabId = runs.get(runId);
    if (tabId === undefined) continue;
    const tab = getTab(tabId);
    if (!tab || tab.type !== "tool") {
      runs.delete(runId);
      continue;
    }
    if (tab.tool === "ports") updateTab<ToolTab>(tabId, (t) => ({ state: { ...t.state, ...foldPortEvents(portDefaultsOver(t.state), events) } }));
    else if (tab.tool === "ping") updateTab<ToolTab>(tabId, (t) => ({ state: { ...t.state, ...foldPingEvents(pingDefaultsOver(t.state), events) } }));
    if (events.some((e) => e.type === "portsDone" || e.type === "pingDone")) runs.delete(runId);
  }
}

function portDefaultsOver(state: Record<string, unknown>): PortState {
  return { status: "idle", address: null, total: 0, results: [], summary: null, ...state } as PortState;
}

function pingDefaultsOver(state: Record<string, unknown>): PingState {
  return { status: "idle", started: null, replies: [], stats: { sent: 0, received: 0, sum: 0, min: null, max: null }, summary: null, ...state } as PingState;
}

let started = false;

// Subscribes once to the tool events and to the tab list.
export function startToolRuns(): void {
  if (started) return;
  started = true;
  onApiEvent((event) => {
    if (event.type !== "tool" || !runs.has(event.runId)) return;
    queue.push({ runId: event.runId, event: event.event });
    if (timer === null) timer = setTimeout(flush, BATCH_MS);
  });
  tabStore.subscribe((state) => {
    if (runs.size === 0) return;
    const open = new Set(state.tabs.map((t) => t.id));
    for (const [runId, tabId] of [...runs]) {
      if (open.has(tabId)) continue;
      runs.delete(runId);
      void apiClient.call("tools.cancel", { runId }).catch(() => {});
    }
  });
}
