// The one load run that may be active in the whole application, followed from
// the "load" events: its snapshots are applied at most once per frame, its
// timeline stays bounded, and its end leaves a notification, the test's last
// run and a bumped history counter (the results view reloads its run list on it).
import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText } from "../bridge/rpc";
import { finishNotice, mergeTimeline } from "../lib/loadRun";
import type { LoadLiveStatus, LoadRunEvent, LoadStartResult, LoadSummary, LoadTimePoint } from "../wire/generated";
import { confirmDialog } from "../lib/vocab";
import { notify } from "./toasts";
import { workspaceStore } from "./workspace";

export interface ActiveLoadRun {
  runId: string;
  testId: string;
  workspacePath: string;
  name: string;
  startedAt: number;
  plannedMs: number;
  model: string | null;
  snapshot: LoadLiveStatus | null;
  points: LoadTimePoint[];
  stopping: boolean;
}

export interface LoadRunState {
  active: ActiveLoadRun | null;
  starting: string | null;
  last: Record<string, { runId: string; summary: LoadSummary }>;
  historyVersion: Record<string, number>;
  compare: Record<string, string>;
}

export const loadRunStore = createStore<LoadRunState>(() => ({ active: null, starting: null, last: {}, historyVersion: {}, compare: {} }));

const STOP_GRACE_MS = 10_000;
const FLUSH_FALLBACK_MS = 250;
const PENDING_MAX_AGE_MS = 30_000;
const PENDING_RUNS = 4;

const openPath = () => workspaceStore.getState().info?.path ?? null;

// The test's own run: same id, started in the open workspace.
export function runOfTest(state: LoadRunState, testId: string): ActiveLoadRun | null {
  const a = state.active;
  return a && a.testId === testId && a.workspacePath === openPath() ? a : null;
}

export function bumpHistory(testId: string): void {
  const hv = loadRunStore.getState().historyVersion;
  loadRunStore.setState({ historyVersion: { ...hv, [testId]: (hv[testId] ?? 0) + 1 } });
}

// ------------------------------------------------------------ run memory

export function rememberLastRun(testId: string, run: { runId: string; summary: LoadSummary }): void {
  const last = loadRunStore.getState().last;
  if (last[testId]?.runId === run.runId) return;
  loadRunStore.setState({ last: { ...last, [testId]: run } });
}

export function forgetRun(testId: string, runId: string): void {
  const { last, compare } = loadRunStore.getState();
  const next: Partial<LoadRunState> = {};
  if (last[testId]?.runId === runId) {
    const { [testId]: _, ...rest } = last;
    next.last = rest;
  }
  if (compare[testId] === runId) {
    const { [testId]: _, ...rest } = compare;
    next.compare = rest;
  }
  loadRunStore.setState(next);
  bumpHistory(testId);
}

export function setCompare(testId: string, runId: string | null): void {
  const { [testId]: _, ...rest } = loadRunStore.getState().compare;
  loadRunStore.setState({ compare: runId ? { ...rest, [testId]: runId } : rest });
}

// A test saved under a new id keeps its run memory.
export function moveRunMemory(oldId: string, newId: string): void {
  if (oldId === newId) return;
  const s = loadRunStore.getState();
  const move = <T>(m: Record<string, T>) => {
    if (!(oldId in m)) return m;
    const { [oldId]: value, ...rest } = m;
    return { ...rest, [newId]: value };
  };
  loadRunStore.setState({
    last: move(s.last),
    compare: move(s.compare),
    historyVersion: move(s.historyVersion),
    active: s.active && s.active.testId === oldId ? { ...s.active, testId: newId } : s.active,
  });
}

export function resetRunMemory(): void {
  loadRunStore.setState({ last: {}, historyVersion: {} });
}

// ------------------------------------------------------------ events

interface Pending {
  snapshot: LoadLiveStatus | null;
  points: LoadTimePoint[];
  summary: LoadSummary | null;
  at: number;
  resynced: boolean;
}
const pending = new Map<string, Pending>();
let justEnded: { runId: string; testId: string; workspacePath: string; name: string } | null = null;
let flushScheduled = false;

function applySnapshot(run: ActiveLoadRun, snapshot: LoadLiveStatus | null, points: LoadTimePoint[]): ActiveLoadRun {
  if (!snapshot && !points.length) return run;
  const next = { ...run, points: mergeTimeline(run.points, points) };
  if (snapshot) {
    next.snapshot = snapshot;
    if (snapshot.plannedMs) next.plannedMs = snapshot.plannedMs;
    if (snapshot.phase === "stopping") next.stopping = true;
  }
  return next;
}

function finishRun(run: { runId: string; testId: string; workspacePath: string; name: string }, summary: LoadSummary): void {
  if (loadRunStore.getState().active?.runId === run.runId) loadRunStore.setState({ active: null });
  if (justEnded?.runId === run.runId) justEnded = null;
  if (run.workspacePath === openPath()) {
    rememberLastRun(run.testId, { runId: run.runId, summary });
    bumpHistory(run.testId);
  }
  const notice = finishNotice(run.name, summary);
  notify(notice.tone, notice.title, notice.detail);
}

function flush(): void {
  flushScheduled = false;
  const now = Date.now();
  for (const [runId, data] of [...pending]) {
    const active = loadRunStore.getState().active;
    if (active?.runId === runId) {
      pending.delete(runId);
      const run = applySnapshot(active, data.snapshot, data.points);
      if (data.summary) finishRun(run, data.summary);
      else loadRunStore.setState({ active: run });
    } else if (justEnded?.runId === runId && data.summary) {
      pending.delete(runId);
      finishRun(justEnded, data.summary);
    } else if (now - data.at > PENDING_MAX_AGE_MS) {
      pending.delete(runId);
    } else if (!data.resynced && !loadRunStore.getState().starting) {
      data.resynced = true;
      void resyncActiveRun();
    }
  }
}

function scheduleFlush(): void {
  if (flushScheduled) return;
  flushScheduled = true;
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    flush();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(once);
  setTimeout(once, FLUSH_FALLBACK_MS);
}

export function handleLoadEvent(runId: string, event: LoadRunEvent): void {
  let data = pending.get(runId);
  if (!data) {
    data = { snapshot: null, points: [], summary: null, at: Date.now(), resynced: false };
    pending.set(runId, data);
    while (pending.size > PENDING_RUNS) pending.delete(pending.keys().next().value as string);
  }
  data.at = Date.now();
  if (event.type === "snapshot" && event.snapshot) {
    data.snapshot = event.snapshot;
    data.points = mergeTimeline(data.points, event.snapshot.points ?? []);
    scheduleFlush();
  } else if (event.type === "finished" && event.summary) {
    data.summary = event.summary;
    flush();
  }
}

// ------------------------------------------------------------ runs

let resyncing: Promise<void> | null = null;

export function resyncActiveRun(): Promise<void> {
  resyncing ??= (async () => {
    try {
      const answer = await apiClient.call("load.active");
      const s = loadRunStore.getState();
      if (!answer) {
        if (s.active && !s.starting) {
          const ended = s.active;
          justEnded = ended;
          loadRunStore.setState({ active: null });
          bumpHistory(ended.testId);
        }
      } else if (answer.runId !== s.active?.runId) {
        const saved = answer.workspacePath === openPath() ? savedTests.get(answer.testId) : undefined;
        loadRunStore.setState({
          active: {
            runId: answer.runId,
            testId: answer.testId,
            workspacePath: answer.workspacePath,
            name: answer.name,
            startedAt: answer.startedAt ?? Date.now(),
            plannedMs: answer.plannedMs || (saved?.durationSecs ?? 0) * 1000,
            model: saved?.model ?? null,
            snapshot: answer.snapshot ?? null,
            points: answer.points ?? [],
            stopping: answer.snapshot?.phase === "stopping",
          },
        });
        flush();
      }
    } catch {
      // The next event or start asks again.
    } finally {
      resyncing = null;
    }
  })();
  return resyncing;
}

// The pane's list, for the duration and model of a run found by a resync.
export const savedTests = new Map<string, { durationSecs?: number; model?: string }>();

export async function startLoadRun(testId: string, test: { name: string; model?: string }): Promise<boolean> {
  const s = loadRunStore.getState();
  if (s.starting) return false;
  if (s.active) {
    notify("info", "A load test is already running", `Stop “${s.active.name}” first: one load test runs at a time.`);
    return false;
  }
  loadRunStore.setState({ starting: testId });
  const start = (confirmed: boolean) => apiClient.startLoadTest(testId, test, confirmed);
  try {
    let answer: LoadStartResult;
    try {
      answer = await start(false);
    } catch (error) {
      if ((error as { code?: string })?.code !== "confirmTarget") throw error;
      const yes = await confirmDialog({ title: "Send load to another host?", message: errorText(error), confirmLabel: "Run load test", danger: true });
      if (!yes) return false;
      answer = await start(true);
    }
    if (loadRunStore.getState().active?.runId !== answer.runId)
      loadRunStore.setState({
        active: {
          runId: answer.runId,
          testId,
          workspacePath: openPath() ?? "",
          name: test.name,
          startedAt: Date.now(),
          plannedMs: answer.plannedMs ?? 0,
          model: test.model ?? "virtualUsers",
          snapshot: null,
          points: [],
          stopping: false,
        },
      });
    flush();
    return true;
  } catch (error) {
    const message = errorText(error);
    notify("error", `Could not start “${test.name}”`, message);
    if (/already running/i.test(message)) void resyncActiveRun();
    return false;
  } finally {
    loadRunStore.setState({ starting: null });
  }
}

export async function stopLoadRun(): Promise<void> {
  const run = loadRunStore.getState().active;
  if (!run || run.stopping) return;
  loadRunStore.setState({ active: { ...run, stopping: true } });
  try {
    await apiClient.stopLoadTest(run.runId);
  } catch (error) {
    notify("error", "Could not stop the load test", errorText(error));
    const now = loadRunStore.getState().active;
    if (now?.runId === run.runId) loadRunStore.setState({ active: { ...now, stopping: false } });
    return;
  }
  setTimeout(() => {
    if (loadRunStore.getState().active?.runId === run.runId) void resyncActiveRun();
  }, STOP_GRACE_MS);
}

export function waitForRunEnd(runId: string, timeoutMs = STOP_GRACE_MS): Promise<void> {
  return new Promise((resolve) => {
    if (loadRunStore.getState().active?.runId !== runId) return resolve();
    const timer = setTimeout(done, timeoutMs);
    const unsubscribe = loadRunStore.subscribe((s) => {
      if (s.active?.runId !== runId) done();
    });
    function done() {
      clearTimeout(timer);
      unsubscribe();
      resolve();
    }
  });
}

let wired = false;
export function wireLoadRuns(): void {
  if (wired) return;
  wired = true;
  onApiEvent((e) => {
    if (e.type === "load") handleLoadEvent(e.runId, e.event);
  });
}
