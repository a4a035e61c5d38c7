import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import type { TreeNode } from "../bridge/records";
import { errorText } from "../bridge/rpc";
import { protoPath } from "../lib/grpc";
import { listRequests } from "../lib/load";
import { readStored, writeStored } from "../lib/storage";
import { promptDialog } from "../lib/vocab";
import { pickFile, pickSavePath } from "../ui/platform";
import { settingsStore } from "./settings";
import { getTab, openRunnerTab, pathChangedListeners, tabStore, workspaceEpoch, type RunnerTab } from "./tabs";
import { notify, type ToastTone } from "./toasts";
import { workspaceStore } from "./workspace";
import type { DataPreview, RunnerEventBody, RunResult, RunSummary } from "../wire/generated";

// ------------------------------------------------------------ records the runner events carry

export type { DataPreview, RunResult, RunSummary, SavedValue } from "../wire/generated";

export interface RunCounts {
  requests: number;
  failed: number;
  skipped: number;
  testsPassed: number;
  testsFailed: number;
}

export interface RunRecord {
  runId: string;
  name: string;
  environment: string | null;
  total: number;
  iterations: number;
  startedAt: number;
  results: RunResult[];
  received: number;
  counts: RunCounts;
  summary: RunSummary | null;
  stopping: boolean;
}

export interface RunSettings {
  order: string[];
  excluded: string[];
  iterations: number | null;
  delayMs: number;
  dataFile: string | null;
  stopOnFailure: boolean;
}

export type DataState =
  { status: "loading"; file: string } | { status: "ready"; file: string; preview: DataPreview } | { status: "error"; file: string; message: string };

export type ResultFilter = "all" | "failed";

export interface RunStoreState {
  settings: Record<string, RunSettings>;
  data: Record<string, DataState>;
  runs: Record<string, RunRecord>;
  filter: Record<string, ResultFilter>;
  active: string | null;
  starting: string | null;
}

export const runStore = createStore<RunStoreState>(() => ({ settings: {}, data: {}, runs: {}, filter: {}, active: null, starting: null }));

export const MAX_ITERATIONS = 100000;
export const MAX_DELAY_MS = 600000;
export const KEPT_RESULTS = 10000;
export const KEPT_FAILED_RESULTS = 20000;

export const defaultRunSettings = (): RunSettings => ({ order: [], excluded: [], iterations: null, delayMs: 0, dataFile: null, stopOnFailure: false });

// ------------------------------------------------------------ pure helpers

export interface RunnableRequest {
  path: string;
  name: string;
  method: string;
  kind: string;
  trail: string;
}

const runnableKinds = new Set(["http", "sse", "websocket", "socketio", "grpc", "mcp"]);
export const structuralKinds = new Set(["if", "forEach", "repeat", "parallel", "scenario", "round"]);

function findFolder(nodes: TreeNode[], path: string): TreeNode | null {
  for (const n of nodes) {
    if (n.kind !== "folder") continue;
    if (n.path === path) return n;
    if (path.startsWith(n.path + "/")) return findFolder(n.children ?? [], path);
  }
  return null;
}

// The requests a run of `folder` sends, in tree order; null when the folder is gone.
export function runnableRequests(tree: TreeNode[], folder: string): RunnableRequest[] | null {
  let nodes = tree;
  if (folder) {
    const found = findFolder(tree, folder);
    if (!found) return null;
    nodes = found.children ?? [];
  }
  return listRequests(nodes)
    .filter((r) => runnableKinds.has(r.kind) && !r.error)
    .map(({ path, name, method, kind, trail }) => ({ path, name, method, kind, trail }));
}

export function orderedRequests<T extends { path: string }>(requests: T[], settings: Pick<RunSettings, "order">): T[] {
  const byPath = new Map(requests.map((r) => [r.path, r]));
  const first: T[] = [];
  const taken = new Set<string>();
  for (const p of settings.order) {
    const r = byPath.get(p);
    if (r && !taken.has(p)) {
      first.push(r);
      taken.add(p);
    }
  }
  return [...first, ...requests.filter((r) => !taken.has(r.path))];
}

export function selectedPaths(requests: { path: string }[], settings: Pick<RunSettings, "order" | "excluded">): string[] {
  const excluded = new Set(settings.excluded);
  return orderedRequests(requests, settings)
    .map((r) => r.path)
    .filter((p) => !excluded.has(p));
}

export function moveInList<T>(list: T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length) return list.slice();
  const out = list.slice();
  const [item] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(out.length, to)), 0, item);
  return out;
}

export function runBlocker(requests: RunnableRequest[] | null, settings: RunSettings, preview: DataState | undefined): string | null {
  if (requests === null) return "This folder no longer exists";
  if (requests.length === 0) return "No HTTP requests to run";
  if (selectedPaths(requests, settings).length === 0) return "Select a request to run";
  if (settings.dataFile && preview?.status === "error") return "The data file can't be used";
  if (settings.dataFile && preview?.status === "loading") return "Reading the data file…";
  return null;
}

const wholeNumberIn = (v: unknown, lo: number, hi: number) => typeof v === "number" && Number.isInteger(v) && v >= lo && v <= hi;

// Settings read back from storage: anything malformed falls back to its default.
export function sanitiseSettings(raw: unknown): RunSettings {
  const r = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return {
    order: texts(r.order),
    excluded: texts(r.excluded),
    iterations: wholeNumberIn(r.iterations, 1, MAX_ITERATIONS) ? (r.iterations as number) : null,
    delayMs: wholeNumberIn(r.delayMs, 0, MAX_DELAY_MS) ? (r.delayMs as number) : 0,
    dataFile: typeof r.dataFile === "string" && r.dataFile !== "" ? r.dataFile : null,
    stopOnFailure: r.stopOnFailure === true,
  };
}

export const zeroCounts = (): RunCounts => ({ requests: 0, failed: 0, skipped: 0, testsPassed: 0, testsFailed: 0 });

const isStructural = (r: RunResult) => !!r.step && structuralKinds.has(r.step.kind);

export function countResult(counts: RunCounts, r: RunResult): RunCounts {
  const c = { ...counts };
  if (r.skipped) {
    c.skipped++;
    return c;
  }
  if (!(r.passed && isStructural(r))) c.requests++;
  if (!r.passed) c.failed++;
  for (const t of r.tests) {
    if (t.skipped) continue;
    if (t.passed) c.testsPassed++;
    else c.testsFailed++;
  }
  return c;
}

// Adds results to a record, keeping the first 10000 and failed ones up to 20000.
export function applyResults(record: RunRecord, results: RunResult[]): RunRecord {
  let counts = record.counts;
  const kept = record.results.slice();
  for (const r of results) {
    counts = countResult(counts, r);
    if (kept.length < KEPT_RESULTS || (!r.passed && !r.skipped && kept.length < KEPT_FAILED_RESULTS)) kept.push(r);
  }
  return { ...record, counts, results: kept, received: record.received + results.length };
}

export interface IterationGroup {
  iteration: number;
  results: RunResult[];
  failed: number;
  testsPassed: number;
  testsFailed: number;
}

const notPassed = (r: RunResult) => !r.passed && !r.skipped;

export function groupByIteration(results: RunResult[], filter: ResultFilter): IterationGroup[] {
  const groups: IterationGroup[] = [];
  for (const r of results) {
    let g = groups[groups.length - 1];
    if (!g || g.iteration !== r.iteration) {
      g = { iteration: r.iteration, results: [], failed: 0, testsPassed: 0, testsFailed: 0 };
      groups.push(g);
    }
    if (notPassed(r)) g.failed++;
    for (const t of r.tests) {
      if (t.skipped) continue;
      if (t.passed) g.testsPassed++;
      else g.testsFailed++;
    }
    if (filter === "all" || notPassed(r)) g.results.push(r);
  }
  return filter === "all" ? groups : groups.filter((g) => g.results.length > 0);
}

export function runCounts(record: RunRecord): RunCounts {
  const s = record.summary;
  return s ? { requests: s.requests, failed: s.failed, skipped: s.skipped, testsPassed: s.testsPassed, testsFailed: s.testsFailed } : record.counts;
}

export function runProgress(record: RunRecord): number {
  if (record.summary) return 1;
  return record.total > 0 ? Math.min(1, record.received / record.total) : 0;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function exportName(name: string, startedAt: number, format: "junit" | "json"): string {
  const base = name.replace(/[\\/:*?"<>|]+/g, "-").trim() || "run";
  const d = new Date(startedAt);
  const when = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}-${pad(d.getMinutes())}`;
  return `${base} ${when}.${format === "junit" ? "xml" : "json"}`;
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

// The title, tone and detail of the notice shown when a run ends.
export function finishNotice(record: RunRecord, scenario: boolean): { tone: ToastTone; title: string; detail: string } {
  const s = record.summary!;
  const parts = [plural(s.requests, scenario ? "step" : "request") + (s.failed > 0 ? `, ${s.failed} failed` : "")];
  const tests = s.testsPassed + s.testsFailed;
  if (tests > 0) parts.push(`${s.testsPassed}/${tests} tests passed`);
  const iterations = s.iterations ?? record.iterations;
  if (iterations > 1) {
    // The kept results are capped, so a long run's later iterations are
    // missing from them; the summary counts every iteration that ran.
    const ran = (s.perIteration ?? []).filter((it) => it.requests + it.skipped > 0).length;
    const done = Math.max(ran, new Set(record.results.map((r) => r.iteration)).size);
    parts.push(`${Math.min(done, iterations)} of ${iterations} iterations`);
  }
  const detail = parts.join(" · ");
  const named = `“${record.name}”`;
  if (s.error) return { tone: "error", title: `${named} stopped`, detail: s.error };
  if (s.stopped) return { tone: "info", title: `${named} stopped`, detail };
  if (s.passed) return { tone: "success", title: `${named} passed`, detail };
  return { tone: "error", title: `${named} failed`, detail };
}

// ------------------------------------------------------------ settings and data files

const storageKey = () => `tv:runner:${workspaceStore.getState().info?.path ?? ""}`;

function persistSettings(): void {
  const { settings } = runStore.getState();
  const open = new Set(
    tabStore
      .getState()
      .tabs.filter((t) => t.type === "runner")
      .map((t) => t.id),
  );
  const out: Record<string, RunSettings> = {};
  for (const [id, s] of Object.entries(settings)) if (open.has(id)) out[id] = s;
  writeStored(storageKey(), out);
}

export function runSettings(tabId: string): RunSettings {
  return runStore.getState().settings[tabId] ?? defaultRunSettings();
}

export function updateRunSettings(tabId: string, change: Partial<RunSettings>): void {
  const s = runStore.getState();
  runStore.setState({ settings: { ...s.settings, [tabId]: { ...runSettings(tabId), ...change } } });
  persistSettings();
}

export function setResultFilter(tabId: string, filter: ResultFilter): void {
  runStore.setState({ filter: { ...runStore.getState().filter, [tabId]: filter } });
}

export async function setDataFile(tabId: string, path: string | null): Promise<void> {
  updateRunSettings(tabId, { dataFile: path });
  const data = { ...runStore.getState().data };
  if (!path) {
    delete data[tabId];
    runStore.setState({ data });
    return;
  }
  runStore.setState({ data: { ...data, [tabId]: { status: "loading", file: path } } });
  const next = await previewDataFile(path);
  if (runSettings(tabId).dataFile !== path) return;
  runStore.setState({ data: { ...runStore.getState().data, [tabId]: next } });
}

// A chosen file inside the workspace is kept relative to it, written the way a proto file is
// (forward slashes; a drive-letter or network workspace compared without regard to case).
export function relativeToWorkspace(path: string, root: string | undefined): string {
  return protoPath(path, root ?? null);
}

// The first rows of a data file as the core reads them, or why it can't.
export async function previewDataFile(path: string): Promise<DataState> {
  try {
    return { status: "ready", file: path, preview: await apiClient.previewRunData(path) };
  } catch (error) {
    return { status: "error", file: path, message: errorText(error) };
  }
}

// Asks for a data file; answers its path relative to the workspace when it lies inside.
export async function pickDataFile(reason: string): Promise<string | null> {
  const path = await pickFile(`Choose a data file (CSV or JSON) ${reason}`.trim(), ["csv", "json"]);
  return path ? relativeToWorkspace(path, workspaceStore.getState().info?.path) : null;
}

export async function chooseDataFile(tabId: string): Promise<void> {
  const path = await pickDataFile("");
  if (path) await setDataFile(tabId, path);
}

// ------------------------------------------------------------ runs

let pending: { runId: string; event: RunnerEventBody }[] = [];
const finishedCallbacks = new Set<(tabId: string) => void>();
export const onRunFinished = (cb: (tabId: string) => void) => {
  finishedCallbacks.add(cb);
  return () => void finishedCallbacks.delete(cb);
};

// Runs an AI agent started that no tab holds yet (the last few): they are not the window's to
// stop. While follow mode is on, their events wait for the tab the agent's "run" event opens.
const AGENT_RUNS_KEPT = 20;
const QUEUED_RUNS = 4;
let agentRuns: string[] = [];

const followMode = () => settingsStore.getState().settings?.agents?.follow !== false;
const isEnd = (event: RunnerEventBody) => event.type === "finished";

function queueEvent(runId: string, event: RunnerEventBody): void {
  pending.push({ runId, event });
  const runsQueued = [...new Set(pending.map((p) => p.runId))];
  if (runsQueued.length > QUEUED_RUNS) pending = pending.filter((p) => runsQueued.slice(-QUEUED_RUNS).includes(p.runId));
}

function tabOfRun(runId: string): string | null {
  for (const [tab, r] of Object.entries(runStore.getState().runs)) if (r.runId === runId) return tab;
  return null;
}

export function recordRun(tabId: string, answer: { runId: string; name?: string; environment?: string | null; total?: number; iterations?: number }): void {
  const record: RunRecord = {
    runId: answer.runId,
    name: answer.name ?? "",
    environment: answer.environment ?? null,
    total: answer.total ?? 0,
    iterations: answer.iterations ?? 1,
    startedAt: Date.now(),
    results: [],
    received: 0,
    counts: zeroCounts(),
    summary: null,
    stopping: false,
  };
  const s = runStore.getState();
  runStore.setState({ runs: { ...s.runs, [tabId]: record }, active: tabId });
  const early = pending.filter((p) => p.runId === answer.runId);
  pending = pending.filter((p) => p.runId !== answer.runId);
  for (const p of early) handleRunnerEvent(p.runId, p.event);
}

function activeRunName(): string {
  const { active, runs } = runStore.getState();
  return (active && runs[active]?.name) || "Another run";
}

export async function startCollectionRun(tab: RunnerTab, requests: RunnableRequest[]): Promise<boolean> {
  const s = runStore.getState();
  if (s.starting) return false;
  if (s.active) {
    notify("info", "A run is in progress", `Stop “${activeRunName()}” first: one run at a time.`);
    return false;
  }
  const settings = runSettings(tab.id);
  runStore.setState({ starting: tab.id });
  const epoch = workspaceEpoch();
  const workspace = workspaceStore.getState().info?.path;
  try {
    const answer = await apiClient.startRun({
      folder: tab.folder,
      requests: selectedPaths(requests, settings),
      ...(settings.iterations !== null ? { iterations: settings.iterations } : {}),
      delayMs: settings.delayMs,
      ...(settings.dataFile ? { dataFile: settings.dataFile } : {}),
      stopOnFailure: settings.stopOnFailure,
    });
    if (workspaceEpoch() !== epoch || workspaceStore.getState().info?.path !== workspace || !getTab(tab.id)) {
      void apiClient.stopRun(answer.runId).catch(() => {});
      pending = pending.filter((p) => p.runId !== answer.runId);
      return false;
    }
    recordRun(tab.id, answer);
    return true;
  } catch (error) {
    notify("error", `Could not run “${tab.name}”`, errorText(error));
    return false;
  } finally {
    runStore.setState({ starting: null });
  }
}

export async function stopActiveRun(tabId: string): Promise<void> {
  const record = runStore.getState().runs[tabId];
  if (!record || record.summary || record.stopping) return;
  const mark = (stopping: boolean) => {
    const r = runStore.getState().runs[tabId];
    if (r && r.runId === record.runId) runStore.setState({ runs: { ...runStore.getState().runs, [tabId]: { ...r, stopping } } });
  };
  mark(true);
  try {
    await apiClient.stopRun(record.runId);
  } catch (error) {
    mark(false);
    notify("error", "Could not stop the run", errorText(error));
  }
}

export async function toggleCollectionRun(tab: RunnerTab): Promise<void> {
  if (runStore.getState().active === tab.id) return stopActiveRun(tab.id);
  const requests = runnableRequests(workspaceStore.getState().info?.tree ?? [], tab.folder);
  const blocker = runBlocker(requests, runSettings(tab.id), runStore.getState().data[tab.id]);
  if (blocker) return void notify("info", `Can't run “${tab.name}”`, blocker);
  await startCollectionRun(tab, requests!);
}

export async function exportRun(tabId: string, format: "junit" | "json"): Promise<void> {
  const record = runStore.getState().runs[tabId];
  if (!record?.summary) return;
  const started = record.summary.startedAt || record.startedAt;
  const path = await pickSavePath(format === "junit" ? "Save JUnit XML" : "Save the results as JSON", exportName(record.name, started, format));
  if (!path) return;
  try {
    await apiClient.exportRun(record.runId, path, format);
    notify("success", format === "junit" ? "JUnit report saved" : "Results saved", path);
  } catch (error) {
    notify("error", "Could not export", errorText(error));
  }
}

// ------------------------------------------------------------ runner events

let buffered = new Map<string, RunResult[]>();
let flushTimer: ReturnType<typeof setTimeout> | null = null;
let flushFrame: number | null = null;

export function flushResults(): void {
  if (flushTimer) clearTimeout(flushTimer);
  if (flushFrame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(flushFrame);
  flushTimer = null;
  flushFrame = null;
  if (buffered.size === 0) return;
  const batch = buffered;
  buffered = new Map();
  const runs = { ...runStore.getState().runs };
  for (const [tabId, results] of batch) if (runs[tabId]) runs[tabId] = applyResults(runs[tabId], results);
  runStore.setState({ runs });
}

function scheduleFlush(): void {
  if (flushTimer) return;
  flushTimer = setTimeout(flushResults, 250);
  if (typeof requestAnimationFrame === "function") flushFrame = requestAnimationFrame(flushResults);
}

const isScenarioTab = (tabId: string) => getTab(tabId)?.type === "scenario";

async function askForValue(runId: string, event: Extract<RunnerEventBody, { type: "ask" }>): Promise<void> {
  const variable = event.variable;
  const value = await promptDialog({
    title: `Value for ${variable}`,
    message: event.message || `The scenario asks for “${variable}”.`,
    value: "",
    confirmLabel: "Continue",
    secret: event.secret,
  });
  void apiClient.answerScenario(runId, value).catch(() => {});
}

export function handleRunnerEvent(runId: string, event: RunnerEventBody, agent = false): void {
  const tabId = tabOfRun(runId);
  if (!tabId) {
    if (agent || agentRuns.includes(runId)) {
      agentRuns = agentRuns.filter((id) => id !== runId);
      if (!isEnd(event)) agentRuns = agentRuns.concat([runId]).slice(-AGENT_RUNS_KEPT);
      // The end is queued too: the agent's "run" event may come after a short run ended.
      if (followMode()) queueEvent(runId, event);
    } else if (runStore.getState().starting) {
      queueEvent(runId, event);
    } else if (!isEnd(event)) {
      void apiClient.stopRun(runId).catch(() => {});
    }
    return;
  }
  const record = runStore.getState().runs[tabId];
  if (event.type === "started") {
    runStore.setState({
      runs: { ...runStore.getState().runs, [tabId]: { ...record, total: event.total, iterations: event.iterations } },
    });
  } else if (event.type === "result") {
    const list = buffered.get(tabId) ?? [];
    list.push(event.result);
    buffered.set(tabId, list);
    scheduleFlush();
  } else if (event.type === "ask") {
    flushResults();
    void askForValue(runId, event);
  } else {
    flushResults();
    const now = runStore.getState();
    const current = now.runs[tabId];
    const ended: RunRecord = { ...current, stopping: false, summary: event.summary };
    runStore.setState({ runs: { ...now.runs, [tabId]: ended }, active: now.active === tabId ? null : now.active });
    const notice = finishNotice(ended, isScenarioTab(tabId));
    notify(notice.tone, notice.title, notice.detail);
    for (const cb of finishedCallbacks) cb(tabId);
  }
}

// ------------------------------------------------------------ runs an AI agent started

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

// The start answer an agent's "run" or "scenarioRun" event carries, read field by field.
function startAnswer(run: unknown): { runId: string; name?: string; environment?: string | null; total?: number; iterations?: number } | null {
  if (!isRecord(run) || typeof run.runId !== "string" || !run.runId) return null;
  return {
    runId: run.runId,
    ...(typeof run.name === "string" ? { name: run.name } : {}),
    ...(typeof run.environment === "string" || run.environment === null ? { environment: run.environment } : {}),
    ...(typeof run.total === "number" ? { total: run.total } : {}),
    ...(typeof run.iterations === "number" ? { iterations: run.iterations } : {}),
  };
}

// Opens (or brings up) a scenario's tab and gives its id: the scenarios' store's, handed in by the
// wiring, so this store does not depend on that one.
export type ScenarioTabOpener = (id: string) => Promise<string | null>;

// With follow mode, a run an agent started opens in its tab (the folder's collection-run tab, or
// the scenario's tab, through `openScenario`), which then holds it like a run started here.
export async function followAgentRun(event: { type: string; [field: string]: unknown }, openScenario: ScenarioTabOpener): Promise<void> {
  if ((event.type !== "run" && event.type !== "scenarioRun") || !followMode()) return;
  const answer = startAnswer(event.run);
  if (!answer) return;
  let tabId: string | null = null;
  if (event.type === "run") {
    const folder = typeof event.folder === "string" ? event.folder : null;
    if (folder === null) return;
    tabId = openRunnerTab(folder, answer.name ?? "");
  } else {
    const id = typeof event.id === "string" ? event.id : null;
    if (id === null) return;
    tabId = await openScenario(id);
  }
  if (!tabId || tabOfRun(answer.runId)) return;
  agentRuns = agentRuns.filter((id) => id !== answer.runId);
  recordRun(tabId, answer);
}

// ------------------------------------------------------------ wiring

let wired = false;

export function wireRunStore(openScenario: ScenarioTabOpener): void {
  if (wired) return;
  wired = true;
  onApiEvent((e) => {
    if (e.type === "runner") handleRunnerEvent(e.runId, e.event, e.agent === true);
    if (e.type === "agent" && e.event) void followAgentRun(e.event, openScenario);
  });
  const restored = new Set<string>();
  let lastWorkspace = workspaceStore.getState().info?.path ?? null;
  workspaceStore.subscribe((w) => {
    const path = w.info?.path ?? null;
    if (path === lastWorkspace) return;
    lastWorkspace = path;
    const { active, runs } = runStore.getState();
    if (active && runs[active] && !runs[active].summary) void apiClient.stopRun(runs[active].runId).catch(() => {});
    restored.clear();
    runStore.setState({ settings: {}, data: {}, runs: {}, filter: {}, active: null, starting: null });
  });
  tabStore.subscribe((t) => {
    const live = new Set(t.tabs.filter((x) => x.type === "runner" || x.type === "scenario").map((x) => x.id));
    const s = runStore.getState();
    // Restore the persisted settings of runner tabs seen for the first time.
    const stored = readStored<Record<string, unknown>>(storageKey(), {});
    let settings = s.settings;
    for (const tab of t.tabs) {
      if (tab.type !== "runner" || restored.has(tab.id)) continue;
      restored.add(tab.id);
      if (settings[tab.id] || !(tab.id in stored)) continue;
      const restoredSettings = sanitiseSettings(stored[tab.id]);
      settings = { ...settings, [tab.id]: restoredSettings };
      if (restoredSettings.dataFile) queueMicrotask(() => void setDataFile(tab.id, restoredSettings.dataFile));
    }
    const gone = Object.keys({ ...s.settings, ...s.runs, ...s.data, ...s.filter }).filter((id) => !live.has(id));
    if (gone.length === 0 && settings === s.settings) return;
    const drop = <T>(m: Record<string, T>) => Object.fromEntries(Object.entries(m).filter(([id]) => live.has(id)));
    for (const id of gone) {
      const r = s.runs[id];
      if (r && !r.summary) void apiClient.stopRun(r.runId).catch(() => {});
    }
    runStore.setState({
      settings: drop(settings),
      data: drop(s.data),
      runs: drop(s.runs),
      filter: drop(s.filter),
      active: s.active && live.has(s.active) ? s.active : null,
    });
    if (gone.length) persistSettings();
  });
  pathChangedListeners.add((oldPath, newPath) => {
    const move = (p: string) => (p === oldPath || p.startsWith(oldPath + "/") ? newPath + p.slice(oldPath.length) : p);
    const settings = Object.fromEntries(
      Object.entries(runStore.getState().settings).map(([id, s]) => [id, { ...s, order: s.order.map(move), excluded: s.excluded.map(move) }]),
    );
    runStore.setState({ settings });
    persistSettings();
  });
}
