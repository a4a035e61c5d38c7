import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import type { RequestRecord } from "../bridge/records";
import { errorText, toRpcError } from "../bridge/rpc";
import type { ItemMoveParams } from "../wire/generated";
import { withSavedSecrets, withoutSecrets } from "../lib/auth";
import { readStored, writeStored } from "../lib/storage";
import { confirmDialog, newId } from "../lib/vocab";
import { openModal } from "./layout";
import { defaultDraft, firstRequestTab, idleStream, requestKindOf, storedDraft, type ResponseState, type StreamState } from "./requests";
import { notify } from "./toasts";
import { findTool } from "./toolRegistry";
import { refreshTree, workspaceStore } from "./workspace";

export interface RequestTab {
  id: string;
  type?: "request";
  path: string | null;
  draft: RequestRecord;
  saved: RequestRecord | null;
  orphaned?: boolean;
  response: ResponseState;
  stream: StreamState;
  requestTab?: string;
  responseTab?: string;
}

export interface ToolTab {
  id: string;
  type: "tool";
  tool: string;
  state: Record<string, unknown>;
}

export interface RunnerTab {
  id: string;
  type: "runner";
  folder: string;
  name: string;
  // The pane shown in the narrow layout; none is "settings".
  pane?: "settings" | "results";
}

// The other kinds (server, load test, scenario, variables) share this frame;
// their screens fill in the rest.
export interface ItemTab {
  id: string;
  type: "server" | "loadTest" | "scenario" | "variables";
  draft: { name?: string; [key: string]: unknown };
  saved: { name?: string; [key: string]: unknown } | null;
  orphaned?: boolean;
  [key: string]: unknown;
}

export type Tab = RequestTab | ToolTab | RunnerTab | ItemTab;

export interface TabState {
  tabs: Tab[];
  activeId: string | null;
}

export const tabStore = createStore<TabState>(() => ({ tabs: [], activeId: null }));

export const isRequestTab = (tab: Tab | undefined): tab is RequestTab => !!tab && (tab.type === undefined || tab.type === "request");

export function getTab(id: string): Tab | undefined {
  return tabStore.getState().tabs.find((t) => t.id === id);
}

export function activeTab(): Tab | undefined {
  const { tabs, activeId } = tabStore.getState();
  return tabs.find((t) => t.id === activeId);
}

// Called for a request tab that is being closed or dropped with its workspace
// (the send flow cancels its send and closes its live connection).
export const requestTabClosing = new Set<(tab: RequestTab) => void>();
// Told the old and new path when requests or folders move.
export const pathChangedListeners = new Set<(oldPath: string, newPath: string) => void>();
// Told when files of that kind changed on disk, once per batch of file changes.
export const serversChangedListeners = new Set<() => void>();
export const loadTestsChangedListeners = new Set<() => void>();
export const scenariosChangedListeners = new Set<() => void>();
// Told the old and new id after a save of that kind answers, even when the id stayed: a server
// or load test takes a new id with a new name, a scenario re-created from an orphaned tab gets
// one too. The tab itself already holds the new id; the rest (running servers and their logs,
// run memory, steps of other scenarios) follows here.
export const serverIdListeners = new Set<(oldId: string, newId: string) => void>();
export const loadTestIdListeners = new Set<(oldId: string, newId: string) => void>();
export const scenarioIdListeners = new Set<(oldId: string, newId: string) => void>();

// ------------------------------------------------------------ comparison

function normaliseValue(value: unknown, key: string | null): unknown {
  if (value === null || value === undefined || value === "") return undefined;
  if (Array.isArray(value)) {
    if (value.length === 0) return undefined;
    return value.map((v) => normaliseValue(v, null) ?? null);
  }
  if (typeof value === "object") {
    const out: Record<string, unknown> = {};
    const record = value as Record<string, unknown>;
    for (const k of Object.keys(record).sort()) {
      if (k === "seq") continue;
      // Under "tls" the switch is off unless written true, so only a true one counts.
      if (key === "tls" && k === "enabled") {
        if (record[k] === true) out[k] = true;
        continue;
      }
      const v = normaliseValue(record[k], k);
      if (v !== undefined) out[k] = v;
    }
    return Object.keys(out).length ? out : undefined;
  }
  if (key === "enabled" && value === true) return undefined;
  if (key === "kind" && value === "http") return undefined;
  return value;
}

export function normalise(value: unknown): string {
  return JSON.stringify(normaliseValue(value, null) ?? null);
}

export function sameRecord(a: unknown, b: unknown): boolean {
  return normalise(a) === normalise(b);
}

type Fields = Record<string, unknown>;
const fieldsOf = (value: unknown): Fields => (value && typeof value === "object" && !Array.isArray(value) ? (value as Fields) : {});
const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

// A load test counts its defaults as written: every target weighs 1 and is on, no think time,
// 1000 requests in flight, connections kept alive, every threshold on.
function completedLoadTest(test: Fields): Fields {
  const withDefaults = (list: unknown, defaults: Fields) => (Array.isArray(list) ? list.map((t) => ({ ...defaults, ...fieldsOf(t) })) : list);
  return {
    ...test,
    thinkTimeMs: test.thinkTimeMs ?? 0,
    maxInFlight: test.maxInFlight ?? 1000,
    keepAlive: test.keepAlive ?? true,
    targets: withDefaults(test.targets, { weight: 1, enabled: true }),
    thresholds: withDefaults(test.thresholds, { enabled: true }),
  };
}

// A scenario leaves out what holds its default: a false flag (but a step switched off), JSON as
// the source, "equals", "item" and no delay.
const scenarioDefaults: Fields = { from: "json", op: "equals", as: "item", delayMs: 0 };
function cleanedScenario(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(cleanedScenario);
  if (!value || typeof value !== "object") return value;
  const out: Fields = {};
  for (const [key, v] of Object.entries(value as Fields)) {
    if (v === false && key !== "enabled") continue;
    if (key in scenarioDefaults && v === scenarioDefaults[key]) continue;
    out[key] = cleanedScenario(v);
  }
  return out;
}

// Variables count by the rows with a key; a secret mark that is off is no mark.
function comparableVariables(record: Fields): Fields {
  const variables = listOf(record.variables)
    .map(fieldsOf)
    .filter((v) => String(v.key ?? "").trim() !== "")
    .map(({ secret, ...v }) => (secret === false ? v : { ...v, secret }));
  return { name: record.name, variables };
}

function comparable(type: Tab["type"], record: unknown): unknown {
  if (type === "loadTest") return completedLoadTest(fieldsOf(record));
  if (type === "scenario") return cleanedScenario(record);
  if (type === "variables") return comparableVariables(fieldsOf(record));
  return record;
}

// Whether two versions of an item of this kind hold the same, by the kind's own defaults.
export function sameContent(type: Tab["type"], a: unknown, b: unknown): boolean {
  return sameRecord(comparable(type, a), comparable(type, b));
}

export function hasUnsavedChanges(tab: Tab): boolean {
  if (tab.type === "tool" || tab.type === "runner") return false;
  if (isRequestTab(tab)) return tab.saved ? !sameRecord(tab.draft, tab.saved) : true;
  if (tab.type === "variables" && tab.scope === "globals") return false;
  return tab.saved ? !sameContent(tab.type, tab.draft, tab.saved) : true;
}

// A request tab asks before closing only when there is something to lose.
function asksBeforeClosing(tab: Tab): boolean {
  if (!hasUnsavedChanges(tab)) return false;
  if (isRequestTab(tab) && !tab.saved) {
    return !sameRecord(tab.draft, defaultDraft(requestKindOf(tab.draft)));
  }
  return true;
}

export function tabTitle(tab: Tab): string {
  if (tab.type === "tool") return findTool(tab.tool)?.label ?? tab.tool;
  if (tab.type === "runner") return tab.name;
  return (tab.draft?.name as string | undefined) || "Untitled";
}

// ------------------------------------------------------------ epoch

let epoch = 0;
export const workspaceEpoch = () => epoch;

// ------------------------------------------------------------ opening

function setTabs(tabs: Tab[], activeId = tabStore.getState().activeId): void {
  tabStore.setState({ tabs, activeId });
}

export function updateTab<T extends Tab>(id: string, patch: Partial<T> | ((tab: T) => Partial<T>)): void {
  const { tabs } = tabStore.getState();
  let changed = false;
  const next = tabs.map((t) => {
    if (t.id !== id) return t;
    changed = true;
    const p = typeof patch === "function" ? patch(t as T) : patch;
    return { ...t, ...p } as Tab;
  });
  if (changed) setTabs(next);
}

export function updateDraft(id: string, patch: Partial<RequestRecord>): void {
  updateTab<RequestTab>(id, (t) => ({ draft: { ...t.draft, ...patch } }));
}

export function activate(id: string | null): void {
  if (tabStore.getState().activeId !== id) tabStore.setState({ activeId: id });
}

function requestTabOf(path: string): RequestTab | undefined {
  return tabStore.getState().tabs.find((t): t is RequestTab => isRequestTab(t) && t.path === path);
}

function makeRequestTab(path: string | null, draft: RequestRecord, saved: RequestRecord | null, id = newId()): RequestTab {
  return {
    id,
    path,
    draft,
    saved,
    response: { status: "idle" },
    stream: idleStream(),
    requestTab: firstRequestTab(requestKindOf(draft)),
    responseTab: "body",
  };
}

function addTab(tab: Tab, activateIt: boolean): void {
  const { tabs, activeId } = tabStore.getState();
  setTabs([...tabs, tab], activateIt || !activeId ? tab.id : activeId);
}

// Opens (or shows again) the tab of a saved server, load test or scenario. The workspace epoch
// is noted before the read, so that an answer coming after the workspace changed opens nothing,
// and the tabs are looked at again after it, so that two quick opens of one item give one tab.
export async function openItemTab(find: (tab: Tab) => boolean, read: () => Promise<ItemTab>, failure: string, activateIt = true): Promise<string | null> {
  const existing = tabStore.getState().tabs.find(find);
  if (existing) {
    if (activateIt) activate(existing.id);
    return existing.id;
  }
  const started = epoch;
  let tab: ItemTab;
  try {
    tab = await read();
  } catch (error) {
    notify("error", failure, errorText(error));
    return null;
  }
  if (started !== epoch) return null;
  const again = tabStore.getState().tabs.find(find);
  if (again) {
    if (activateIt) activate(again.id);
    return again.id;
  }
  addTab(tab, activateIt);
  return tab.id;
}

// Saves an item over its file; when the file is gone (deleted outside the program) and the tab
// knows it, the item is written anew instead. Answers what the write answered (the item's id).
export async function saveOrRecreate(tab: { orphaned?: boolean }, save: () => Promise<unknown>, create: () => Promise<unknown>): Promise<unknown> {
  try {
    return await save();
  } catch (error) {
    if (!tab.orphaned || toRpcError(error).code !== "notFound") throw error;
    return await create();
  }
}

export async function openRequestTab(path: string, activateIt = true): Promise<string | null> {
  const existing = requestTabOf(path);
  if (existing) {
    if (activateIt) activate(existing.id);
    return existing.id;
  }
  const started = epoch;
  let request: RequestRecord;
  try {
    request = await apiClient.readRequest(path);
  } catch (error) {
    notify("error", "Could not open request", errorText(error));
    return null;
  }
  if (started !== epoch) return null;
  // Two quick opens of one path give one tab.
  const again = requestTabOf(path);
  if (again) {
    if (activateIt) activate(again.id);
    return again.id;
  }
  const tab = makeRequestTab(path, structuredClone(request), request);
  addTab(tab, activateIt);
  return tab.id;
}

export function newRequestTab(draft: RequestRecord, activateIt = true): string {
  const tab = makeRequestTab(null, draft, null);
  addTab(tab, activateIt);
  return tab.id;
}

export function newRequest(kind = "http"): string {
  return newRequestTab(defaultDraft(kind));
}

export function openToolTab(tool: string, state: Record<string, unknown> = {}): string {
  const existing = tabStore.getState().tabs.find((t) => t.type === "tool" && t.tool === tool);
  if (existing) {
    updateTab<ToolTab>(existing.id, { state: { ...(existing as ToolTab).state, ...state } });
    activate(existing.id);
    return existing.id;
  }
  const tab: ToolTab = { id: newId(), type: "tool", tool, state };
  addTab(tab, true);
  return tab.id;
}

export function openHelp(topic: string | null = null): string {
  return openToolTab("docs", { topic, at: Date.now() });
}

export function openRunnerTab(folder: string, name: string, activateIt = true): string {
  const existing = tabStore.getState().tabs.find((t) => t.type === "runner" && t.folder === folder);
  if (existing) {
    if (activateIt) activate(existing.id);
    return existing.id;
  }
  const tab: RunnerTab = { id: newId(), type: "runner", folder, name };
  addTab(tab, activateIt);
  return tab.id;
}

// ------------------------------------------------------------ saving

// Savers of the other tab kinds, registered by their stores.
export const itemSavers = new Map<string, (id: string) => Promise<boolean>>();

// The other tab kinds after a restart: each store names the keys its tab is kept by and
// rebuilds the tab from them (reading its item; null drops the tab).
export interface ItemTabKind {
  keys: string[];
  restore: (entry: StoredTab) => Promise<ItemTab | null>;
}
export const itemTabKinds = new Map<string, ItemTabKind>();

function sameItemOfKind(a: Tab, b: Tab): boolean {
  const keys = a.type && a.type === b.type ? itemTabKinds.get(a.type)?.keys : undefined;
  return !!keys?.length && keys.every((k) => (a as ItemTab)[k] === (b as ItemTab)[k]);
}

export async function saveTab(id: string): Promise<boolean> {
  const tab = getTab(id);
  const saver = tab?.type ? itemSavers.get(tab.type) : undefined;
  if (saver) return saver(id);
  if (!tab || !isRequestTab(tab)) return false;
  if (!tab.path) {
    openModal({ type: "saveAs", tabId: id });
    return false;
  }
  const draft = tab.draft;
  const path = tab.path;
  let written = path;
  try {
    // A file deleted outside the program is written anew in its folder (the core saves only
    // over an existing file); the tab then follows the path the new file got.
    const parent = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "";
    written = String(
      (await saveOrRecreate(
        tab,
        () => apiClient.saveRequest(path, draft).then(() => path),
        () => apiClient.createRequest(parent, draft),
      )) ?? path,
    );
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  updateTab<RequestTab>(id, { path: written, saved: structuredClone(draft), orphaned: false });
  if (tab.orphaned) await refreshTree();
  return true;
}

export async function saveRequestAs(id: string, parent: string, name: string): Promise<boolean> {
  const tab = getTab(id);
  if (!tab || !isRequestTab(tab)) return false;
  try {
    const path = await apiClient.createRequest(parent, { ...tab.draft, name });
    const saved = await apiClient.readRequest(path);
    updateTab<RequestTab>(id, { path, saved, draft: structuredClone(saved), orphaned: false });
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  await refreshTree();
  return true;
}

// ------------------------------------------------------------ closing

function closingMessage(tab: Tab): string {
  let message = `"${tabTitle(tab)}" has changes that are not saved.`;
  if (tab.type === "server") message += " A running server keeps its current setup.";
  if (tab.type === "loadTest") message += " A running load test keeps running.";
  return message;
}

export async function closeTab(id: string, force = false): Promise<boolean> {
  const tab = getTab(id);
  if (!tab) return false;
  if (!force && asksBeforeClosing(tab)) {
    const yes = await confirmDialog({
      title: "Discard unsaved changes?",
      message: closingMessage(tab),
      confirmLabel: "Discard",
      danger: true,
    });
    if (!yes) return false;
  }
  if (isRequestTab(tab)) for (const hook of requestTabClosing) hook(tab);
  const { tabs, activeId } = tabStore.getState();
  const index = tabs.findIndex((t) => t.id === id);
  if (index < 0) return true;
  const rest = tabs.filter((t) => t.id !== id);
  let nextActive = activeId;
  if (activeId === id) nextActive = rest[index]?.id ?? rest[rest.length - 1]?.id ?? null;
  setTabs(rest, nextActive);
  return true;
}

export async function closeOtherTabs(id: string): Promise<void> {
  for (const tab of tabStore.getState().tabs) {
    if (tab.id === id) continue;
    if (!(await closeTab(tab.id))) return;
  }
}

// ------------------------------------------------------------ paths

const under = (path: string, prefix: string) => path === prefix || path.startsWith(prefix + "/");

export function pathMoved(oldPath: string, newPath: string): void {
  const tabs = tabStore.getState().tabs.map((t) => {
    if (isRequestTab(t) && t.path && under(t.path, oldPath)) return { ...t, path: newPath + t.path.slice(oldPath.length) };
    if (t.type === "runner" && under(t.folder, oldPath)) return { ...t, folder: newPath + t.folder.slice(oldPath.length) };
    return t;
  });
  setTabs(tabs);
  for (const listener of pathChangedListeners) listener(oldPath, newPath);
}

export async function requestMoved(oldPath: string, newPath: string): Promise<void> {
  pathMoved(oldPath, newPath);
  const moved = tabStore.getState().tabs.filter((t): t is RequestTab => isRequestTab(t) && !!t.path && under(t.path, newPath));
  await Promise.all(
    moved.map(async (t) => {
      try {
        const saved = await apiClient.readRequest(t.path!);
        // A move renumbers the requests of the folder it lands in: the draft
        // takes the new place too, so that saving it keeps the order.
        updateTab<RequestTab>(t.id, (cur) => ({ saved, draft: { ...cur.draft, name: saved.name, seq: saved.seq }, orphaned: false }));
      } catch {
        // The tab keeps what it had; a later change event marks it orphaned.
      }
    }),
  );
}

// Moves a request or folder into `parent` ("" is the root), at `index` among
// its children or at the end, through the core; open tabs follow it to the
// path the core answers.
export async function moveItem(path: string, parent: string, index: number | null = null): Promise<string | null> {
  let moved: string;
  try {
    moved = await apiClient.call("item.move", { path, parent, index } satisfies ItemMoveParams);
  } catch (error) {
    notify("error", "Could not move", errorText(error));
    return null;
  }
  if (moved !== path) await requestMoved(path, moved);
  await refreshTree();
  return moved;
}

// The requests of these tabs are gone from disk: each tab stays as an unsaved
// request with its text (saving asks for a name), marked so the user sees why.
export function requestsGone(ids: string[]): void {
  const gone = new Set(ids);
  setTabs(tabStore.getState().tabs.map((t) => (gone.has(t.id) && isRequestTab(t) ? { ...t, path: null, saved: null, orphaned: true } : t)));
}

export function pathDeleted(path: string): void {
  requestsGone(
    tabStore
      .getState()
      .tabs.filter((t) => isRequestTab(t) && !!t.path && under(t.path, path))
      .map((t) => t.id),
  );
}

// ------------------------------------------------------------ persistence

export interface StoredTab {
  id: string;
  type?: string;
  tool?: string;
  folder?: string;
  name?: string;
  path?: string | null;
  draft?: RequestRecord;
  [key: string]: unknown;
}

let persistPath: string | null = null;
let persistTimer: ReturnType<typeof setTimeout> | undefined;

export function persistedForm(state: TabState): { tabs: StoredTab[]; activeId: string | null } {
  const tabs: StoredTab[] = [];
  for (const t of state.tabs) {
    if (t.type === "tool") tabs.push({ id: t.id, type: "tool", tool: t.tool });
    else if (t.type === "runner") tabs.push({ id: t.id, type: "runner", folder: t.folder, name: t.name });
    else if (isRequestTab(t)) {
      const entry: StoredTab = { id: t.id, path: t.path };
      // Secret auth fields and private keys stay in memory only.
      if (hasUnsavedChanges(t)) entry.draft = t.draft.auth ? { ...t.draft, auth: withoutSecrets(t.draft.auth) } : t.draft;
      tabs.push(entry);
    } else {
      const entry: StoredTab = { id: t.id, type: t.type };
      for (const key of itemTabKinds.get(t.type)?.keys ?? []) entry[key] = t[key];
      if (t.type !== "variables" && hasUnsavedChanges(t)) entry.draft = t.draft as RequestRecord;
      tabs.push(entry);
    }
  }
  return { tabs, activeId: state.activeId };
}

function writeTabsNow(): void {
  clearTimeout(persistTimer);
  persistTimer = undefined;
  if (persistPath) writeStored(`tv:tabs:${persistPath}`, persistedForm(tabStore.getState()));
}

tabStore.subscribe((state, previous) => {
  if (!persistPath) return;
  if (JSON.stringify(persistedForm(state)) === JSON.stringify(persistedForm(previous))) return;
  clearTimeout(persistTimer);
  persistTimer = setTimeout(writeTabsNow, 300);
});

const withSecretsOf = (draft: RequestRecord, saved: RequestRecord | undefined): RequestRecord =>
  draft.auth ? { ...draft, auth: withSavedSecrets(draft.auth, saved?.auth) } : draft;

export async function restoreTabs(path: string): Promise<void> {
  const stored = readStored<{ tabs?: StoredTab[]; activeId?: string | null } | null>(`tv:tabs:${path}`, null);
  const started = epoch;
  if (!stored || !Array.isArray(stored.tabs) || stored.tabs.length === 0) {
    persistPath = path;
    return;
  }
  const rebuilt = await Promise.all(
    stored.tabs.map(async (entry): Promise<Tab | null> => {
      if (!entry || typeof entry.id !== "string") return null;
      if (entry.type === "tool" && entry.tool) return { id: entry.id, type: "tool", tool: entry.tool, state: {} };
      if (entry.type === "runner" && typeof entry.folder === "string") return { id: entry.id, type: "runner", folder: entry.folder, name: entry.name ?? "" };
      if (entry.type !== undefined && entry.type !== "request") {
        const kind = itemTabKinds.get(entry.type);
        return kind ? kind.restore(entry).catch(() => null) : null;
      }
      const kept = entry.draft ? storedDraft(entry.draft) : null;
      if (entry.path) {
        try {
          const saved = await apiClient.readRequest(entry.path);
          const draft = kept ? { ...withSecretsOf(kept, saved), seq: saved.seq } : structuredClone(saved);
          return makeRequestTab(entry.path, draft, saved, entry.id);
        } catch {
          if (!kept) return null;
          return { ...makeRequestTab(null, withSecretsOf(kept, undefined), null, entry.id), orphaned: true };
        }
      }
      return kept ? makeRequestTab(null, withSecretsOf(kept, undefined), null, entry.id) : null;
    }),
  );
  if (started !== epoch) return;
  const restored = rebuilt.filter((t): t is Tab => t !== null);
  const sameItem = (a: Tab, b: Tab) =>
    a.id === b.id ||
    (isRequestTab(a) && isRequestTab(b) && !!a.path && a.path === b.path) ||
    (a.type === "tool" && b.type === "tool" && a.tool === b.tool) ||
    (a.type === "runner" && b.type === "runner" && a.folder === b.folder) ||
    sameItemOfKind(a, b);
  const { tabs: open, activeId } = tabStore.getState();
  const kept = open.filter((t) => !restored.some((r) => sameItem(r, t)));
  const tabs = [...restored, ...kept];
  let nextActive: string | null = null;
  const previous = open.find((t) => t.id === activeId);
  if (previous) nextActive = (restored.find((r) => sameItem(r, previous)) ?? previous).id;
  else if (stored.activeId && restored.some((t) => t.id === stored.activeId)) nextActive = stored.activeId;
  else nextActive = restored[0]?.id ?? null;
  persistPath = path;
  setTabs(tabs, nextActive);
}

export function leaveWorkspace(): void {
  writeTabsNow();
  persistPath = null;
  epoch += 1;
  for (const tab of tabStore.getState().tabs) if (isRequestTab(tab)) for (const hook of requestTabClosing) hook(tab);
  tabStore.setState({ tabs: [], activeId: null });
}

// Follows the open workspace: leaving empties the store, a new workspace
// restores its tabs.
let followedPath: string | null | undefined;
export function followWorkspace(): () => void {
  followedPath = workspaceStore.getState().info?.path ?? null;
  return workspaceStore.subscribe((state) => {
    const path = state.info?.path ?? null;
    if (path === followedPath) return;
    if (followedPath) leaveWorkspace();
    followedPath = path;
    if (path) void restoreTabs(path);
  });
}
