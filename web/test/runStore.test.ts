import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { flushResults, followAgentRun, handleRunnerEvent, runStore, startCollectionRun, stopActiveRun } from "../src/state/runs";
import { settingsStore } from "../src/state/settings";
import { runOrStopScenario, runScenario, type ScenarioTab } from "../src/state/scenarios";
import { leaveWorkspace, tabStore, type RunnerTab } from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush } from "./fakeBridge";
import { runResult, runSummary } from "./runFixtures";

const tab: RunnerTab = { id: "t1", type: "runner", folder: "api", name: "api" };
const requests = [{ path: "api/a", name: "a", method: "GET", kind: "http", trail: "" }];
const result = (passed: boolean, iteration = 0) => ({ type: "result", result: runResult({ iteration, name: "a", path: "api/a", passed }) }) as const;
const startedEvent = { type: "started", name: "api", total: 2, iterations: 1 } as const;
const summary = runSummary({ name: "api", requests: 2, failed: 1, durationMs: 3 });

beforeEach(() => {
  workspaceStore.setState({ info: { path: "/ws", meta: { name: "ws" }, tree: [], environments: [], activeEnvironment: null } as never });
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  runStore.setState({ settings: {}, data: {}, runs: {}, filter: {}, active: null, starting: null });
  toastStore.setState({ toasts: [] });
});
afterEach(() => dialogSlot.setState({ current: null }));

describe("collection runs", () => {
  it("applies events that arrive before the start answer, then finishes with a notice", async () => {
    const answer = deferred<unknown>();
    const calls = fakeBridge({ "runner.start": () => answer.promise });
    const started = startCollectionRun(tab, requests);
    await flush();
    expect(runStore.getState().starting).toBe("t1");
    handleRunnerEvent("r1", startedEvent);
    handleRunnerEvent("r1", result(true));
    answer.resolve({ runId: "r1", name: "api", environment: null, total: 2, iterations: 1 });
    expect(await started).toBe(true);
    flushResults();
    expect(runStore.getState().active).toBe("t1");
    expect(runStore.getState().runs.t1.received).toBe(1);
    expect(calls[0].params).toEqual({ folder: "api", requests: ["api/a"], delayMs: 0, stopOnFailure: false });

    handleRunnerEvent("r1", result(false));
    handleRunnerEvent("r1", { type: "finished", summary });
    const run = runStore.getState().runs.t1;
    expect(run.received).toBe(2);
    expect(run.counts).toMatchObject({ requests: 2, failed: 1 });
    expect(runStore.getState().active).toBeNull();
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ tone: "error", title: "“api” failed", detail: "2 requests, 1 failed" });
  });

  it("refuses a second run while one is active, and stops a run nobody shows", async () => {
    const calls = fakeBridge({ "runner.start": () => ({ runId: "r1", name: "api", total: 1, iterations: 1 }), "runner.stop": () => null });
    await startCollectionRun(tab, requests);
    expect(await startCollectionRun({ ...tab, id: "t2" }, requests)).toBe(false);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "A run is in progress", detail: "Stop “api” first: one run at a time." });
    handleRunnerEvent("stray", result(true));
    await flush();
    expect(calls.filter((c) => c.method === "runner.stop").map((c) => c.params)).toEqual([{ runId: "stray" }]);
  });

  it("a failed stop clears the stopping mark", async () => {
    fakeBridge({
      "runner.start": () => ({ runId: "r1", name: "api", total: 1, iterations: 1 }),
      "runner.stop": () => Promise.reject({ code: "x", message: "gone" }),
    });
    await startCollectionRun(tab, requests);
    await stopActiveRun("t1");
    expect(runStore.getState().runs.t1.stopping).toBe(false);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "Could not stop the run" });
  });

  it("asks for a value with secret input and sends the answer back", async () => {
    const calls = fakeBridge({ "runner.start": () => ({ runId: "r1", name: "api", total: 1, iterations: 1 }), "scenario.answer": () => null });
    await startCollectionRun(tab, requests);
    handleRunnerEvent("r1", { type: "ask", variable: "otp", message: "", secret: true });
    const question = dialogSlot.getState().current!;
    expect(question).toMatchObject({ kind: "prompt", title: "Value for otp", message: "The scenario asks for “otp”.", secret: true, confirmLabel: "Continue" });
    answerDialog(question, "123456");
    await flush();
    await flush();
    expect(calls.at(-1)).toEqual({ method: "scenario.answer", params: { runId: "r1", value: "123456" } });
  });
});

describe("runs an AI agent started", () => {
  const agentRun = { runId: "ag1", name: "Users", environment: null, total: 2, iterations: 1 };
  const withFollow = (follow: boolean | undefined) =>
    settingsStore.setState({ settings: follow === undefined ? null : ({ agents: { enabled: true, follow } } as never) });
  afterEach(() => settingsStore.setState({ settings: null }));
  const noScenarioTab = async () => null;

  it.each([
    ["on", true],
    ["missing (on)", undefined],
  ])("with follow mode %s, events before the agent's run event are shown once its tab opens, and the run is never stopped", async (_, follow) => {
    withFollow(follow);
    tabStore.setState({ tabs: [], activeId: null });
    const calls = fakeBridge({ "runner.stop": () => null });
    handleRunnerEvent("ag1", startedEvent, true);
    handleRunnerEvent("ag1", result(true), true);
    // A later event of the same run without the flag is still the agent's.
    handleRunnerEvent("ag1", result(false));
    await followAgentRun({ type: "run", folder: "Users", run: agentRun }, noScenarioTab);
    flushResults();
    const opened = tabStore.getState().tabs.find((t) => t.type === "runner");
    expect(opened && opened.type === "runner" ? opened.folder : null).toBe("Users");
    const record = runStore.getState().runs[opened!.id]!;
    expect(record.received).toBe(2);
    expect(record.counts.failed).toBe(1);
    expect(runStore.getState().active).toBe(opened!.id);
    handleRunnerEvent("ag1", { type: "finished", summary }, true);
    expect(runStore.getState().runs[opened!.id]!.summary).not.toBeNull();
    await flush();
    expect(calls.filter((c) => c.method === "runner.stop")).toEqual([]);
  });

  it("with follow mode off, an agent's run opens nothing and is left running; a run nobody started is stopped", async () => {
    withFollow(false);
    tabStore.setState({ tabs: [], activeId: null });
    const calls = fakeBridge({ "runner.stop": () => null });
    handleRunnerEvent("ag2", startedEvent, true);
    handleRunnerEvent("ag2", result(true), true);
    await followAgentRun({ type: "run", folder: "Users", run: { ...agentRun, runId: "ag2" } }, noScenarioTab);
    handleRunnerEvent("orphan", result(true));
    await flush();
    expect(tabStore.getState().tabs).toEqual([]);
    expect(calls.filter((c) => c.method === "runner.stop").map((c) => c.params)).toEqual([{ runId: "orphan" }]);
  });

  it("an agent's scenario run is followed in the tab the scenario opener gives", async () => {
    withFollow(true);
    tabStore.setState({ tabs: [{ id: "sc1", type: "scenario" } as never], activeId: null });
    fakeBridge({});
    const opened: string[] = [];
    handleRunnerEvent("ag3", startedEvent, true);
    await followAgentRun({ type: "scenarioRun", id: "checkout", run: { ...agentRun, runId: "ag3" } }, async (id) => {
      opened.push(id);
      return "sc1";
    });
    flushResults();
    expect(opened).toEqual(["checkout"]);
    expect(runStore.getState().runs["sc1"]?.received).toBe(0);
    expect(runStore.getState().active).toBe("sc1");
  });
});

// A start that answers after the workspace was left and opened again (its tabs restored under
// their old ids) belongs to nobody: the run is stopped, not shown in the restored tab.
describe("a start answering after the workspace was left", () => {
  const scenarioTab: ScenarioTab = { id: "s1", type: "scenario", scenarioId: "flow", draft: { name: "Flow", steps: [{ type: "set" }] }, saved: null };
  const starters: [string, string, () => Promise<boolean>, RunnerTab | ScenarioTab][] = [
    ["collection run", "runner.start", () => startCollectionRun(tab, requests), tab],
    ["scenario run", "scenario.run", () => runScenario(scenarioTab), scenarioTab],
  ];
  it.each(starters)("a %s is stopped and not recorded", async (_name, method, start, own) => {
    tabStore.setState({ tabs: [own], activeId: own.id });
    const answer = deferred<unknown>();
    const calls = fakeBridge({ [method]: () => answer.promise, "runner.stop": () => null });
    const started = start();
    await flush();
    leaveWorkspace();
    tabStore.setState({ tabs: [own], activeId: own.id });
    answer.resolve({ runId: "late", name: "Late", environment: null, total: 1, iterations: 1 });
    expect(await started).toBe(false);
    await flush();
    expect(runStore.getState().runs).toEqual({});
    expect(runStore.getState().active).toBeNull();
    expect(calls.filter((c) => c.method === "runner.stop").map((c) => c.params)).toEqual([{ runId: "late" }]);
  });
});

// The tab's run key checks the draft first; a start from the pane or the editor's partial runs
// goes straight to the back end, which answers for the draft.
describe("where a scenario's draft is checked before it runs", () => {
  const empty: ScenarioTab = { id: "s2", type: "scenario", scenarioId: "empty", draft: { name: "Empty", steps: [] }, saved: null };
  it.each([
    ["the run key", () => runOrStopScenario(empty), false, [{ title: "Can't run “Empty”", detail: "Add a step" }]],
    ["a start from the pane or the editor", () => runScenario(empty), true, []],
  ] as const)("%s", async (_road, start, sent, toasts) => {
    tabStore.setState({ tabs: [empty], activeId: empty.id });
    const calls = fakeBridge({ "scenario.run": () => ({ runId: "r1", name: "Empty", environment: null, total: 0, iterations: 1 }) });
    expect(await start()).toBe(sent);
    expect(calls.some((c) => c.method === "scenario.run")).toBe(sent);
    expect(toastStore.getState().toasts.map((t) => ({ title: t.title, detail: t.detail }))).toEqual(toasts);
  });

  it("the run key stops the tab's own run", async () => {
    tabStore.setState({ tabs: [empty], activeId: empty.id });
    const calls = fakeBridge({ "scenario.run": () => ({ runId: "r2", name: "Empty", environment: null, total: 0, iterations: 1 }), "runner.stop": () => null });
    await runScenario(empty);
    expect(await runOrStopScenario(empty)).toBe(false);
    expect(calls.filter((c) => c.method === "runner.stop").map((c) => c.params)).toEqual([{ runId: "r2" }]);
  });
});
