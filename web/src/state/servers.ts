// The servers of the window: the saved servers of the open workspace, the servers running in any
// workspace, the traffic log of each, and a busy mark that keeps a start or stop from running
// twice. Server tabs (drafts of one definition) live in the tab store.
import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText } from "../bridge/rpc";
import type { IdParam, RunningServer, ServerEntry, ServerRunEvent, TrafficEntry } from "../wire/generated";
import { MAX_LOG, asDraft, firstFreePort, kindInfo, mergeLog, serverKey, serverTemplate, type ServerDraft } from "../lib/servers";
import { confirmDialog, newId, promptDialog } from "../lib/vocab";
import {
  getTab,
  itemSavers,
  itemTabKinds,
  openItemTab,
  saveOrRecreate,
  serverIdListeners,
  serversChangedListeners,
  tabStore,
  updateTab,
  type ItemTab,
} from "./tabs";
import { notify } from "./toasts";
import { workspaceStore } from "./workspace";

export interface ServerStoreState {
  saved: ServerEntry[];
  running: RunningServer[];
  logs: Record<string, TrafficEntry[]>;
  busy: Record<string, boolean>;
  // Why the last "server.list" failed; the list shows it instead of an empty state.
  listError: string | null;
}

export const serverStore = createStore<ServerStoreState>(() => ({ saved: [], running: [], logs: {}, busy: {}, listError: null }));

export type ServerTab = ItemTab & { type: "server"; serverId: string; draft: ServerDraft; saved: ServerDraft | null; section?: string };
export const isServerTab = (tab: unknown): tab is ServerTab => !!tab && (tab as ItemTab).type === "server";

const workspacePath = () => workspaceStore.getState().info?.path ?? null;
const keyOf = (id: string) => serverKey(workspacePath() ?? "", id);
const setState = (patch: Partial<ServerStoreState>) => serverStore.setState(patch);

export function runningOf(state: ServerStoreState, id: string): RunningServer | undefined {
  const path = workspacePath();
  return state.running.find((r) => r.workspacePath === path && r.serverId === id);
}

const nameOf = (id: string) => serverStore.getState().saved.find((s) => s.id === id)?.name ?? runningOf(serverStore.getState(), id)?.name ?? id;

// ------------------------------------------------------------ logs

interface Binding {
  runId: string;
  backlog: Set<number>;
  loaded: boolean;
  pending: TrafficEntry[];
}
const bindings = new Map<string, Binding>();
let flushTimer: ReturnType<typeof setTimeout> | undefined;

function bind(key: string, runId: string): Binding {
  const current = bindings.get(key);
  if (current && current.runId === runId) return current;
  const binding: Binding = { runId, backlog: new Set(), loaded: false, pending: [] };
  bindings.set(key, binding);
  if (current) setState({ logs: { ...serverStore.getState().logs, [key]: [] } });
  return binding;
}

async function loadBacklog(key: string, runId: string): Promise<void> {
  const binding = bind(key, runId);
  if (binding.loaded) return;
  binding.loaded = true;
  let backlog: TrafficEntry[] = [];
  try {
    const answer = await apiClient.serverLog(runId);
    backlog = Array.isArray(answer) ? answer : [];
  } catch {
    backlog = [];
  }
  if (bindings.get(key) !== binding) return;
  // The benchmark measures merge and first paint from here.
  performance.mark(`tv:server-backlog:${runId}`);
  for (const e of backlog) binding.backlog.add(e.id);
  const logs = serverStore.getState().logs;
  setState({ logs: { ...logs, [key]: mergeLog(logs[key] ?? [], backlog) } });
}

function flushPending(): void {
  flushTimer = undefined;
  const logs = { ...serverStore.getState().logs };
  let changed = false;
  for (const [key, binding] of bindings) {
    if (binding.pending.length === 0) continue;
    const fresh = binding.pending.filter((e) => !binding.backlog.has(e.id));
    binding.pending = [];
    if (fresh.length === 0) continue;
    const seen = new Set((logs[key] ?? []).map((e) => e.id));
    const next = [...(logs[key] ?? []), ...fresh.filter((e) => !seen.has(e.id))];
    logs[key] = next.length > MAX_LOG ? next.slice(next.length - MAX_LOG) : next;
    changed = true;
  }
  if (changed) setState({ logs });
}

function queueEntry(key: string, runId: string, entry: TrafficEntry): void {
  const binding = bind(key, runId);
  binding.pending.push(entry);
  if (!flushTimer) flushTimer = setTimeout(flushPending, 50);
}

const NO_ENTRIES: TrafficEntry[] = [];
export function logOf(state: ServerStoreState, id: string): TrafficEntry[] {
  return state.logs[keyOf(id)] ?? NO_ENTRIES;
}

// ------------------------------------------------------------ lists

export async function refreshServers(): Promise<void> {
  const path = workspacePath();
  if (!path) return void setState({ saved: [], listError: null });
  let saved: ServerEntry[] = [];
  let listError: string | null = null;
  try {
    saved = await apiClient.servers();
  } catch (error) {
    saved = [];
    listError = errorText(error);
  }
  if (workspacePath() !== path) return;
  setState({ saved, listError });
}

function putRunning(server: RunningServer): void {
  const rest = serverStore.getState().running.filter((r) => r.runId !== server.runId);
  setState({ running: [...rest, server] });
}

export async function refreshRunning(): Promise<void> {
  let running: RunningServer[] = [];
  try {
    const answer = await apiClient.runningServers();
    running = Array.isArray(answer) ? answer : [];
  } catch {
    running = [];
  }
  setState({ running });
  for (const r of running) void loadBacklog(serverKey(r.workspacePath, r.serverId), r.runId);
}

// ------------------------------------------------------------ tabs

export async function openServerTab(id: string): Promise<string | null> {
  return openItemTab(
    (t) => isServerTab(t) && t.serverId === id,
    async () => {
      const saved = asDraft(await apiClient.call("server.read", { id } satisfies IdParam));
      return { id: newId(), type: "server", serverId: id, draft: structuredClone(saved), saved } satisfies ServerTab;
    },
    "Could not open server",
  );
}

function followServerId(oldId: string, id: string): void {
  if (oldId === id) return;
  tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (isServerTab(t) && t.serverId === oldId ? { ...t, serverId: id } : t)) });
  const path = workspacePath() ?? "";
  const from = serverKey(path, oldId);
  const to = serverKey(path, id);
  const { logs, busy, running } = serverStore.getState();
  const nextLogs = { ...logs };
  if (from in nextLogs) {
    nextLogs[to] = nextLogs[from];
    delete nextLogs[from];
  }
  const binding = bindings.get(from);
  if (binding) {
    bindings.delete(from);
    bindings.set(to, binding);
  }
  const nextBusy = { ...busy };
  delete nextBusy[from];
  setState({
    logs: nextLogs,
    busy: nextBusy,
    running: running.map((r) => (r.workspacePath === path && r.serverId === oldId ? { ...r, serverId: id } : r)),
  });
}

async function saveServerTab(tabId: string): Promise<boolean> {
  const tab = getTab(tabId);
  if (!isServerTab(tab)) return false;
  const sent = structuredClone(tab.draft);
  try {
    const id = await saveOrRecreate(
      tab,
      () => apiClient.saveServer(tab.serverId, sent),
      () => apiClient.createServer(sent),
    );
    const newId = typeof id === "string" && id ? id : tab.serverId;
    // What was typed while the save ran stays in the draft.
    updateTab<ServerTab>(tabId, { saved: sent, orphaned: false, serverId: newId });
    for (const listener of serverIdListeners) listener(tab.serverId, newId);
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  await refreshServers();
  return true;
}

// ------------------------------------------------------------ operations

export async function createServer(kind: string, template?: ServerDraft): Promise<string | null> {
  const info = kindInfo(kind);
  const name = (await promptDialog({ title: `New ${info.name}`, value: template?.name ?? info.name, confirmLabel: "Create" }))?.trim();
  if (!name) return null;
  const server = { ...(template ?? serverTemplate(info.kind, info.name, firstFreePort(kind, serverStore.getState().saved))), name };
  try {
    const id = await apiClient.createServer(server);
    await refreshServers();
    await openServerTab(id);
    return id;
  } catch (error) {
    notify("error", "Could not create server", errorText(error));
    return null;
  }
}

export async function renameServer(entry: ServerEntry): Promise<string | null> {
  const name = (await promptDialog({ title: "Rename server", value: entry.name, confirmLabel: "Rename" }))?.trim();
  if (!name || name === entry.name) return null;
  try {
    const server = asDraft(await apiClient.call("server.read", { id: entry.id } satisfies IdParam));
    const answered = await apiClient.saveServer(entry.id, { ...server, name });
    const id = typeof answered === "string" && answered ? answered : entry.id;
    for (const listener of serverIdListeners) listener(entry.id, id);
    tabStore.setState({
      tabs: tabStore
        .getState()
        .tabs.map((t) => (isServerTab(t) && t.serverId === id ? { ...t, draft: { ...t.draft, name }, saved: t.saved ? { ...t.saved, name } : t.saved } : t)),
    });
    await Promise.all([refreshServers(), refreshRunning()]);
    return id;
  } catch (error) {
    notify("error", "Could not rename server", errorText(error));
    return null;
  }
}

export async function duplicateServer(entry: ServerEntry): Promise<void> {
  try {
    const id = await apiClient.call("server.duplicate", { id: entry.id } satisfies IdParam);
    await refreshServers();
    await openServerTab(id);
  } catch (error) {
    notify("error", "Could not duplicate server", errorText(error));
  }
}

export async function deleteServer(entry: ServerEntry): Promise<void> {
  const running = runningOf(serverStore.getState(), entry.id);
  const yes = await confirmDialog({
    title: "Delete server?",
    message: `"${entry.name}" will be moved to the trash${running ? " and stopped" : ""}.`,
    confirmLabel: "Delete",
    danger: true,
  });
  if (!yes) return;
  try {
    await apiClient.deleteServer(entry.id);
    const key = keyOf(entry.id);
    bindings.delete(key);
    const { [key]: _, ...logs } = serverStore.getState().logs;
    setState({ logs, running: serverStore.getState().running.filter((r) => r !== running) });
    tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (isServerTab(t) && t.serverId === entry.id ? { ...t, orphaned: true } : t)) });
  } catch (error) {
    notify("error", "Could not delete server", errorText(error));
  }
  await Promise.all([refreshServers(), refreshRunning()]);
}

export async function reorderServers(ids: string[]): Promise<void> {
  const byId = new Map(serverStore.getState().saved.map((s) => [s.id, s]));
  setState({ saved: ids.map((id) => byId.get(id)).filter((s): s is ServerEntry => !!s) });
  try {
    await apiClient.reorderServers(ids);
  } catch (error) {
    notify("error", "Could not reorder", errorText(error));
  }
  await refreshServers();
}

const setBusy = (key: string, on: boolean) => {
  const busy = { ...serverStore.getState().busy };
  if (on) busy[key] = true;
  else delete busy[key];
  setState({ busy });
};

export async function startServer(id: string, server: ServerDraft): Promise<boolean> {
  const key = keyOf(id);
  const state = serverStore.getState();
  if (state.busy[key] || runningOf(state, id)) return false;
  setBusy(key, true);
  try {
    const started = await apiClient.startServer(id, server);
    bind(serverKey(started.workspacePath, started.serverId), started.runId);
    putRunning(started);
    void loadBacklog(serverKey(started.workspacePath, started.serverId), started.runId);
    return true;
  } catch (error) {
    const message = errorText(error);
    notify("error", `Could not start "${server.name ?? nameOf(id)}"`, message);
    if (/already running/i.test(message)) await refreshRunning();
    return false;
  } finally {
    setBusy(key, false);
  }
}

export async function stopServer(runId: string): Promise<void> {
  const run = serverStore.getState().running.find((r) => r.runId === runId);
  const key = run ? serverKey(run.workspacePath, run.serverId) : runId;
  if (serverStore.getState().busy[key]) return;
  setBusy(key, true);
  try {
    await apiClient.stopServer(runId);
    setState({ running: serverStore.getState().running.filter((r) => r.runId !== runId) });
  } catch (error) {
    notify("error", "Could not stop server", errorText(error));
    await refreshRunning();
  } finally {
    setBusy(key, false);
  }
}

export function stopAllQuestion(running: RunningServer[], workspace: string | null): { title: string; message: string } {
  const others = running.filter((r) => r.workspacePath !== workspace).length;
  let message = "Their clients are disconnected";
  if (others > 0) message += `, including ${others === 1 ? "a server" : `${others} servers`} of another workspace`;
  return { title: `Stop ${running.length} servers?`, message: message + "." };
}

export async function stopAllServers(): Promise<void> {
  const running = serverStore.getState().running;
  if (running.length > 1) {
    const q = stopAllQuestion(running, workspacePath());
    if (!(await confirmDialog({ ...q, confirmLabel: "Stop all", danger: true }))) return;
  }
  try {
    await apiClient.stopAllServers();
    setState({ running: [] });
  } catch (error) {
    notify("error", "Could not stop servers", errorText(error));
    await refreshRunning();
  }
}

export async function restartServer(id: string, server: ServerDraft): Promise<boolean> {
  const run = runningOf(serverStore.getState(), id);
  if (run) await stopServer(run.runId);
  return startServer(id, server);
}

// Hands a changed definition to the running server. Answers whether it took it: false asks for a
// restart. A failed call shows its error and answers null: it tells nothing about a restart, so
// one asked for before is still needed and none is asked for anew.
export async function applyToRunning(id: string, server: ServerDraft): Promise<boolean | null> {
  const run = runningOf(serverStore.getState(), id);
  if (!run) return true;
  try {
    const answer = await apiClient.updateServer(run.runId, server);
    const applied = answer?.applied === true;
    const name = server.name;
    if (applied && name) {
      setState({ running: serverStore.getState().running.map((r) => (r.runId === run.runId ? { ...r, name } : r)) });
    }
    return applied;
  } catch (error) {
    notify("error", `Could not update "${server.name ?? run.name}"`, errorText(error));
    return null;
  }
}

export async function startFromTab(tab: ServerTab): Promise<boolean> {
  return runningOf(serverStore.getState(), tab.serverId) ? restartServer(tab.serverId, tab.draft) : startServer(tab.serverId, tab.draft);
}

export async function clearServerLog(id: string): Promise<void> {
  const run = runningOf(serverStore.getState(), id);
  if (run) {
    try {
      await apiClient.clearServerLog(run.runId);
    } catch {
      // The log is emptied here all the same.
    }
  }
  const key = keyOf(id);
  const binding = bindings.get(key);
  if (binding) binding.pending = [];
  setState({ logs: { ...serverStore.getState().logs, [key]: [] } });
}

export async function autoStartServers(): Promise<void> {
  try {
    const answer = await apiClient.autoStartServers();
    if (answer?.started?.length) await refreshRunning();
    for (const error of answer?.errors ?? []) notify("error", "A server could not start", error);
  } catch {
    // Nothing to start, or the core cannot: the servers pane shows what runs.
  }
}

// ------------------------------------------------------------ events

const refreshedRuns = new Set<string>();

export function handleServerEvent(runId: string, event: ServerRunEvent): void {
  const state = serverStore.getState();
  const run = state.running.find((r) => r.runId === runId);
  if (event.type === "stopped") {
    setState({ running: state.running.filter((r) => r.runId !== runId) });
    if (event.error) notify("error", `${run?.name ?? "A server"} stopped`, event.error);
    return;
  }
  if (!run) {
    if (!refreshedRuns.has(runId) && Object.keys(state.busy).length === 0) {
      refreshedRuns.add(runId);
      void refreshRunning();
    }
    return;
  }
  if (event.type === "stats") {
    const stats = event.stats;
    setState({ running: state.running.map((r) => (r.runId === runId ? { ...r, stats } : r)) });
    return;
  }
  queueEntry(serverKey(run.workspacePath, run.serverId), runId, event.entry);
}

// For tests: applies queued entries now.
export const flushServerEntries = () => {
  clearTimeout(flushTimer);
  flushPending();
};

export function resetServerStore(): void {
  bindings.clear();
  refreshedRuns.clear();
  clearTimeout(flushTimer);
  flushTimer = undefined;
  setState({ saved: [], running: [], logs: {}, busy: {}, listError: null });
}

let wired = false;
export function wireServers(): void {
  if (wired) return;
  wired = true;
  itemSavers.set("server", saveServerTab);
  itemTabKinds.set("server", {
    keys: ["serverId"],
    restore: async (entry) => {
      const serverId = String(entry.serverId ?? "");
      const saved = asDraft(await apiClient.call("server.read", { id: serverId } satisfies IdParam));
      const kept = entry.draft as ServerDraft | undefined;
      const draft = kept && typeof kept === "object" ? { ...kept, seq: saved.seq } : structuredClone(saved);
      return { id: entry.id, type: "server", serverId, draft, saved } satisfies ServerTab;
    },
  });
  onApiEvent((e) => {
    if (e.type === "server") handleServerEvent(e.runId, e.event);
  });
  serversChangedListeners.add(() => void refreshServers());
  serverIdListeners.add(followServerId);
}
