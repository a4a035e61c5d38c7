import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LoadSummary } from "../src/wire/generated";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { forgetRun, handleLoadEvent, loadRunStore, moveRunMemory, rememberLastRun, setCompare, startLoadRun, stopLoadRun } from "../src/state/loadRuns";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush } from "./fakeBridge";
import { loadMetrics, runSummary } from "./loadFixtures";

const WS = "/work/ws";
const test1 = { name: "Smoke", model: "virtualUsers" };

const summary = (over: Partial<LoadSummary> = {}) =>
  runSummary({ startedAt: 1, durationMs: 2000, totals: loadMetrics({ requests: 10, rps: 5, connections: 1 }), ...over });

const snapshot = (seconds: number[], phase = "running") => ({
  phase,
  elapsedMs: 1000,
  plannedMs: 0,
  active: 2,
  target: 2,
  totals: summary().totals,
  targets: [],
  thresholds: [],
  cpuPercent: null,
  points: seconds.map((second) => ({ second, rps: 1, errors: 0, p50: 1, p95: 1, p99: 1, active: 1, target: 1 })),
});

const lastToast = () => toastStore.getState().toasts.at(-1);

beforeEach(() => {
  loadRunStore.setState({ active: null, starting: null, last: {}, historyVersion: {}, compare: {} });
  workspaceStore.setState({ info: { path: WS } } as never);
  toastStore.setState({ toasts: [] });
});
afterEach(() => vi.unstubAllGlobals());

describe("starting and following a load run", () => {
  it("a run's snapshots and end: live timeline, then last run, history counter and notice", async () => {
    const calls = fakeBridge({ "load.start": () => ({ runId: "r1", plannedMs: 60_000, targets: [] }) });
    expect(await startLoadRun("smoke", test1)).toBe(true);
    expect(calls.map((c) => c.params)).toEqual([{ id: "smoke", test: test1, confirmed: false }]);
    expect(loadRunStore.getState().active).toMatchObject({ runId: "r1", testId: "smoke", workspacePath: WS, plannedMs: 60_000, points: [] });
    handleLoadEvent("r1", { type: "snapshot", snapshot: snapshot([0, 1]) as never });
    handleLoadEvent("r1", { type: "snapshot", snapshot: snapshot([1, 2], "stopping") as never });
    await vi.waitFor(() => expect(loadRunStore.getState().active?.points.map((p) => p.second)).toEqual([0, 1, 2]));
    expect(loadRunStore.getState().active?.stopping).toBe(true);
    handleLoadEvent("r1", { type: "finished", summary: summary() });
    const s = loadRunStore.getState();
    expect(s.active).toBeNull();
    expect(s.last.smoke.runId).toBe("r1");
    expect(s.historyVersion.smoke).toBe(1);
    expect(lastToast()).toMatchObject({ tone: "success", title: "“Smoke” finished" });
  });

  it("a second start while one runs is refused and sends nothing", async () => {
    const calls = fakeBridge({});
    loadRunStore.setState({
      active: {
        runId: "r0",
        testId: "other",
        workspacePath: WS,
        name: "Other",
        startedAt: 0,
        plannedMs: 0,
        model: null,
        snapshot: null,
        points: [],
        stopping: false,
      },
    });
    expect(await startLoadRun("smoke", test1)).toBe(false);
    expect(calls).toEqual([]);
    expect(lastToast()).toMatchObject({ title: "A load test is already running", detail: "Stop “Other” first: one load test runs at a time." });
  });

  it("another host: declining the question starts nothing; agreeing starts with confirmed", async () => {
    for (const answer of [false, true]) {
      loadRunStore.setState({ active: null });
      const calls = fakeBridge({
        "load.start": (p) => {
          if (!p.confirmed) throw { code: "confirmTarget", message: "example.com is not on this computer or network", networkKind: null };
          return { runId: "r2", plannedMs: 1000 };
        },
      });
      const started = startLoadRun("smoke", test1);
      await vi.waitFor(() => expect(dialogSlot.getState().current).not.toBeNull());
      expect(dialogSlot.getState().current).toMatchObject({ title: "Send load to another host?", message: "example.com is not on this computer or network" });
      answerDialog(dialogSlot.getState().current!, answer);
      expect(await started).toBe(answer);
      expect(calls.map((c) => c.params.confirmed)).toEqual(answer ? [false, true] : [false]);
      expect(loadRunStore.getState().active?.runId ?? null).toBe(answer ? "r2" : null);
      expect(loadRunStore.getState().starting).toBeNull();
    }
  });

  it("events that arrive before the start's answer are applied once it comes", async () => {
    const answer = deferred<unknown>();
    fakeBridge({ "load.start": () => answer.promise, "load.active": () => null });
    const started = startLoadRun("smoke", test1);
    await flush();
    handleLoadEvent("r3", { type: "snapshot", snapshot: snapshot([0]) as never });
    answer.resolve({ runId: "r3", plannedMs: 5000 });
    await started;
    expect(loadRunStore.getState().active?.points.map((p) => p.second)).toEqual([0]);
  });

  it("events of an unknown run ask the core once which run is active", async () => {
    const calls = fakeBridge({
      "load.active": () => ({ runId: "x9", testId: "t", workspacePath: "/elsewhere", name: "Far", startedAt: 5, plannedMs: 0, snapshot: null, points: [] }),
    });
    handleLoadEvent("x9", { type: "snapshot", snapshot: snapshot([0]) as never });
    handleLoadEvent("x9", { type: "snapshot", snapshot: snapshot([1]) as never });
    await vi.waitFor(() => expect(loadRunStore.getState().active?.runId).toBe("x9"));
    expect(calls.filter((c) => c.method === "load.active")).toHaveLength(1);
    // Its pending points are applied once the run is known.
    expect(loadRunStore.getState().active?.points.map((p) => p.second)).toEqual([0, 1]);
  });

  it("a failed stop shows why and clears the stopping mark", async () => {
    fakeBridge({ "load.stop": () => Promise.reject({ code: "io", message: "gone", networkKind: null }) });
    loadRunStore.setState({
      active: {
        runId: "r4",
        testId: "smoke",
        workspacePath: WS,
        name: "Smoke",
        startedAt: 0,
        plannedMs: 0,
        model: null,
        snapshot: null,
        points: [],
        stopping: false,
      },
    });
    await stopLoadRun();
    expect(lastToast()).toMatchObject({ title: "Could not stop the load test" });
    expect(loadRunStore.getState().active?.stopping).toBe(false);
  });
});

describe("run memory", () => {
  it("a renamed test keeps its last run and comparison; forgetting a run clears both and bumps the counter", () => {
    rememberLastRun("old", { runId: "r1", summary: summary() });
    setCompare("old", "r1");
    moveRunMemory("old", "new");
    expect(loadRunStore.getState()).toMatchObject({ last: { new: { runId: "r1" } }, compare: { new: "r1" } });
    expect(loadRunStore.getState().last.old).toBeUndefined();
    forgetRun("new", "r1");
    expect(loadRunStore.getState()).toMatchObject({ last: {}, compare: {}, historyVersion: { new: 1 } });
  });
});
