import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText, RpcError, toRpcError } from "../bridge/rpc";
import type { RequestRecord } from "../bridge/records";
import type { McpEvent } from "../wire/generated";
import { confirmDialog } from "../lib/vocab";
import { registerRetryHook } from "./send";
import { argumentsEmpty, mcpArguments, mcpDefaultArguments, withMcpOptions, type McpItem } from "../lib/mcp";
import { getTab, isRequestTab, tabStore, updateDraft, updateTab, type RequestTab } from "./tabs";

// MCP sessions of the request tabs: connect, the catalogue, the log of every
// JSON-RPC message and the question asked before a workspace starts a program.

type Obj = Record<string, unknown>;

export interface McpCatalog {
  tools?: unknown[];
  resources?: unknown[];
  resourceTemplates?: unknown[];
  prompts?: unknown[];
  problems?: string[];
}

export interface McpLogEntry {
  seq: number;
  event: McpEvent;
  at: number;
}

export interface McpSession {
  status: "connecting" | "open" | "closed";
  info: Obj | null;
  catalog: McpCatalog | null;
  catalogLoading: boolean;
  error: string | null;
  log: McpLogEntry[];
  dropped: number;
  target: string;
}

export const MCP_LOG_LIMIT = 2000;
export const mcpSessions = createStore<Record<string, McpSession>>(() => ({}));
const attempts = new Map<string, number>();

const setSession = (tabId: string, session: McpSession) => mcpSessions.setState({ [tabId]: session });
const patchSession = (tabId: string, patch: Partial<McpSession>) => {
  const current = mcpSessions.getState()[tabId];
  if (current) setSession(tabId, { ...current, ...patch });
};

export const mcpTarget = (d: RequestRecord) => `${d.mcp?.transport ?? "auto"}\n${d.url.trim()}`;
export const startsProgram = (d: RequestRecord) =>
  d.mcp?.transport === "stdio" || ((d.mcp?.transport ?? "auto") === "auto" && !/^https?:\/\//i.test(d.url.trim()));

export async function trustMcpProgram(request: RequestRecord, path: string | null): Promise<boolean> {
  const program = await apiClient.mcpProgram(request, path);
  if (program.trusted) return true;
  const yes = await confirmDialog({
    title: "Start this program?",
    message:
      "This MCP request starts a program on your computer. Workspaces can come from other people through Git, so allow it only if you know what it runs. Tavrel asks again if the command, folder or environment changes.",
    details: [`Command: ${program.command}`, `Folder: ${program.cwd}`, ...program.env.map((row) => `Environment: ${row.key}=${row.value}`)],
    confirmLabel: "Allow and start",
    danger: true,
  });
  if (!yes) return false;
  await apiClient.mcpTrust(request, path);
  return true;
}

export async function loadMcpCatalog(tabId: string): Promise<void> {
  if (mcpSessions.getState()[tabId]?.status !== "open") return;
  patchSession(tabId, { catalogLoading: true });
  try {
    const catalog: McpCatalog = await apiClient.mcpCatalog(tabId);
    patchSession(tabId, { catalog, catalogLoading: false });
  } catch (error) {
    const old = mcpSessions.getState()[tabId]?.catalog ?? { tools: [], resources: [], resourceTemplates: [], prompts: [] };
    patchSession(tabId, { catalog: { ...old, problems: [errorText(error)] }, catalogLoading: false });
  }
}

// Fails with the connect's error; the callers that connect on a click turn
// it into a toast.
// "mcp.connect" answers the server's record under `info` (beside the names left unresolved).
const connectedInfo = (answer: unknown): Obj => ((answer as { info?: Obj } | null)?.info ?? {}) as Obj;

export async function connectMcp(tab: RequestTab): Promise<void> {
  if (!tab.draft.url.trim()) throw new RpcError("invalidInput", "Enter the server's URL or the command that starts it", null);
  const attempt = (attempts.get(tab.id) ?? 0) + 1;
  attempts.set(tab.id, attempt);
  const current = () => attempts.get(tab.id) === attempt;
  const connecting = () => current() && mcpSessions.getState()[tab.id]?.status === "connecting";
  const old = mcpSessions.getState()[tab.id];
  setSession(tab.id, {
    status: "connecting",
    info: null,
    catalog: null,
    catalogLoading: false,
    error: null,
    log: old?.log ?? [],
    dropped: old?.dropped ?? 0,
    target: mcpTarget(tab.draft),
  });
  let info: Obj;
  try {
    try {
      info = connectedInfo(await apiClient.mcpConnect(tab.id, tab.draft, tab.path));
    } catch (raw) {
      const error = toRpcError(raw);
      if (error.code !== "untrustedProgram" || !current()) throw error;
      if (!(await trustMcpProgram(tab.draft, tab.path)) || !connecting()) throw error;
      info = connectedInfo(await apiClient.mcpConnect(tab.id, tab.draft, tab.path));
    }
  } catch (error) {
    if (connecting()) patchSession(tab.id, { status: "closed", error: errorText(error) });
    throw error;
  }
  if (!current()) return;
  if (mcpSessions.getState()[tab.id]?.status !== "connecting") {
    void apiClient.mcpClose(tab.id).catch(() => {});
    return;
  }
  patchSession(tab.id, { status: "open", info });
  await loadMcpCatalog(tab.id);
}

export function disconnectMcp(tabId: string): void {
  patchSession(tabId, { status: "closed" });
  void apiClient.mcpClose(tabId).catch(() => {});
}

export function clearMcpLog(tabId: string): void {
  const s = mcpSessions.getState()[tabId];
  if (s) setSession(tabId, { ...s, dropped: s.dropped + s.log.length, log: [] });
}

const listChanged = new Set(["notifications/tools/list_changed", "notifications/resources/list_changed", "notifications/prompts/list_changed"]);
let seq = 0;

// Applies a batch of "mcp" events; answers the tabs whose catalogue changed.
// Each entry is stamped with the time its event arrived (`at`), else `now`.
export function applyMcpEvents(batch: { connId: string; event: McpEvent; at?: number }[], now = Date.now()): string[] {
  const byTab = new Map<string, { event: McpEvent; at: number }[]>();
  for (const e of batch) {
    const list = byTab.get(e.connId) ?? [];
    list.push({ event: e.event, at: e.at ?? now });
    byTab.set(e.connId, list);
  }
  const reload: string[] = [];
  const next: Record<string, McpSession> = {};
  for (const [tabId, events] of byTab) {
    const s = mcpSessions.getState()[tabId];
    if (!s) continue;
    let log = [...s.log, ...events.map(({ event, at }) => ({ seq: ++seq, event, at }))];
    let dropped = s.dropped;
    if (log.length > MCP_LOG_LIMIT) {
      dropped += log.length - MCP_LOG_LIMIT;
      log = log.slice(log.length - MCP_LOG_LIMIT);
    }
    let { status, error } = s;
    for (const { event } of events) {
      if (event.type === "closed" && status !== "connecting") {
        status = "closed";
        error = event.reason;
      }
    }
    next[tabId] = { ...s, log, dropped, status, error };
    if (events.some(({ event: e }) => e.type === "message" && listChanged.has(e.method ?? ""))) reload.push(tabId);
  }
  mcpSessions.setState(next);
  return reload;
}

// A message's title: its method, else the method of the request with its id
// sent the other way.
export function mcpMessageTitle(log: McpLogEntry[], index: number): string {
  const entry = log[index].event;
  if (entry.type !== "message") return "answer";
  if (entry.method) return entry.method;
  if (entry.id !== null) {
    for (let i = index - 1; i >= 0; i--) {
      const other = log[i].event;
      if (other.type === "message" && other.id === entry.id && other.direction !== entry.direction && other.method) return `answer to ${other.method}`;
    }
  }
  return "answer";
}

let queue: { connId: string; event: McpEvent; at: number }[] = [];
let timer: ReturnType<typeof setTimeout> | undefined;

export function startMcpSessions(): void {
  onApiEvent((event) => {
    if (event.type !== "mcp") return;
    queue.push({ connId: event.connId, event: event.event, at: Date.now() });
    if (timer !== undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      const batch = queue;
      queue = [];
      for (const tabId of applyMcpEvents(batch)) void loadMcpCatalog(tabId);
    }, 40);
  });
  registerRetryHook("untrustedProgram", (tab) => trustMcpProgram(tab.draft, tab.path));
  // A closed tab closes its session and forgets it.
  tabStore.subscribe((state) => {
    const open = new Set(state.tabs.map((t) => t.id));
    const gone = Object.keys(mcpSessions.getState()).filter((id) => !open.has(id));
    if (!gone.length) return;
    const rest = { ...mcpSessions.getState() };
    for (const id of gone) {
      delete rest[id];
      attempts.delete(id);
      void apiClient.mcpClose(id).catch(() => {});
    }
    mcpSessions.setState(rest, true);
  });
}

// Makes the request call the item; arguments already written for that same item stay.
export function pickMcpItem(tabId: string, item: McpItem): void {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  const o = tab.draft.mcp ?? {};
  const same = (o.call ?? "tool") === item.kind && o.name === item.name && !argumentsEmpty(o.arguments);
  if (!same)
    updateDraft(tabId, {
      mcp: withMcpOptions(o, { call: item.kind, name: item.name, arguments: mcpArguments(item).length ? mcpDefaultArguments(item) : "{}" }),
    });
  updateTab<RequestTab>(tabId, { requestTab: "call" });
}
