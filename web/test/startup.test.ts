// The front end's start order: the settings, the workspace state, the agents' state and the
// course are asked for together; the console starts only once the settings and the workspace
// state have answered, and a failure of those two stops the start before it. (The console
// starts once for the page, so the failure is tried first.) The window then reads the servers,
// the load tests with their run and the scenarios for the open workspace's path: the first time
// once that start has answered (with or without a workspace open), and again on each change.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { loadRunStore } from "../src/state/loadRuns";
import { scenarioStore } from "../src/state/scenarios";
import { serverStore } from "../src/state/servers";
import { followWorkspacePath, startFrontEnd, stopFollowingWorkspacePath } from "../src/state/startup";
import { workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush, type Handler } from "./fakeBridge";

const settings = { appearance: { zoom: 1 } };
const workspace = (path: string) => ({ path, tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } }) as unknown as WorkspaceInfo;
const server = { id: "s1", name: "Mock API", kind: "http" };
const loadTest = { id: "t1", name: "Soak", durationSecs: 30 };
const scenario = { type: "scenario", id: "c1", name: "Checkout" };

// The calls the window makes for the open workspace's path, in the order they are asked.
const FOLLOWED = new Set(["server.list", "server.running", "server.autoStart", "load.list", "load.active", "scenario.list"]);
const followed = (calls: { method: string }[]) => calls.map((c) => c.method).filter((m) => FOLLOWED.has(m));

const startHandlers = (path: string | null, held: Promise<unknown>): Record<string, Handler> => ({
  "settings.get": () => held.then(() => settings),
  "app.info": () => ({ version: "1.0.0" }),
  "workspace.current": () => (path ? workspace(path) : null),
  "workspace.recent": () => [],
  "variable.list": () => [],
  "agent.state": () => ({ sessions: [], pending: [], activity: [] }),
  "academy.workspace": () => ({ path: null }),
  "academy.lab": () => null,
  "academy.progress": () => null,
  "console.list": () => [],
});
const workspaceHandlers: Record<string, Handler> = {
  "server.list": () => [server],
  "server.running": () => [],
  "server.autoStart": () => ({ started: [], errors: [] }),
  "load.list": () => [loadTest],
  "load.active": () => null,
  "scenario.list": () => [scenario],
};

beforeEach(() => workspaceStore.setState({ info: null, ready: false }));
afterEach(() => {
  stopFollowingWorkspacePath();
  vi.unstubAllGlobals();
});

describe("start-up", () => {
  it("does not start the console when the settings cannot be read", async () => {
    const calls = fakeBridge({
      "settings.get": () => Promise.reject({ code: "io", message: "settings unreadable", networkKind: null }),
      "app.info": () => ({ version: "1.0.0" }),
      "workspace.current": () => null,
      "workspace.recent": () => [],
    });
    await expect(startFrontEnd()).rejects.toMatchObject({ message: "settings unreadable" });
    await flush();
    expect(calls.map((c) => c.method)).not.toContain("console.list");
    expect(followed(calls)).toEqual([]);
  });

  it("asks for settings, workspace, agents and course together, then starts the console and reads what runs with no workspace open", async () => {
    const answer = deferred<unknown>();
    const calls = fakeBridge({ ...startHandlers(null, answer.promise), ...workspaceHandlers });
    const started = startFrontEnd();
    await flush();
    const first = calls.map((c) => c.method);
    expect(first).toEqual(expect.arrayContaining(["settings.get", "app.info", "agent.state", "academy.workspace", "academy.lab", "academy.progress"]));
    expect(first).not.toContain("console.list");
    expect(followed(calls)).toEqual([]);
    answer.resolve(null);
    await started;
    await flush();
    await flush();
    // No workspace: nothing of one is listed or started, but what runs and the load run are asked.
    expect(calls.map((c) => c.method).slice(first.length)).toEqual(["console.list", "server.running", "load.active"]);
  });

  it("with a workspace open, reads its servers, load tests and scenarios once the start answered, each group's last step after the others", async () => {
    const answer = deferred<unknown>();
    const running = deferred<unknown>();
    const listed = deferred<unknown>();
    const calls = fakeBridge({
      ...startHandlers("/ws/a", answer.promise),
      ...workspaceHandlers,
      "server.running": () => running.promise.then(() => []),
      "load.list": () => listed.promise.then(() => [loadTest]),
    });
    const started = startFrontEnd();
    await flush();
    await flush();
    expect(followed(calls)).toEqual([]);
    answer.resolve(null);
    await started;
    await flush();
    expect(followed(calls)).toEqual(["server.list", "server.running", "load.list", "scenario.list"]);
    // The auto-start waits for the running list, the load run's resync for the load tests.
    running.resolve(null);
    await flush();
    await flush();
    expect(followed(calls).slice(4)).toEqual(["server.autoStart"]);
    listed.resolve(null);
    await flush();
    await flush();
    expect(followed(calls).slice(4)).toEqual(["server.autoStart", "load.active"]);
    expect(serverStore.getState().saved.map((s) => s.id)).toEqual(["s1"]);
    expect(scenarioStore.getState().list.map((s) => s.id)).toEqual(["c1"]);
  });
});

describe("following the open workspace's path", () => {
  it("reads everything again when another workspace opens, and only what runs when it closes", async () => {
    workspaceStore.setState({ info: workspace("/ws/a"), ready: true });
    const calls = fakeBridge(workspaceHandlers);
    followWorkspacePath();
    await flush();
    await flush();
    calls.length = 0;
    loadRunStore.setState({ last: { t1: { runId: "old", summary: {} as never } }, historyVersion: { t1: 2 } });
    scenarioStore.setState({ values: { c1: [] } });

    workspaceStore.setState({ info: workspace("/ws/b") });
    // The run memory and the scenario values of the workspace left go at once.
    expect(loadRunStore.getState().last).toEqual({});
    expect(loadRunStore.getState().historyVersion).toEqual({});
    expect(scenarioStore.getState().values).toEqual({});
    await flush();
    await flush();
    const again = followed(calls);
    expect(again.slice(0, 4)).toEqual(["server.list", "server.running", "load.list", "scenario.list"]);
    expect(again.slice(4).sort()).toEqual(["load.active", "server.autoStart"]);

    calls.length = 0;
    workspaceStore.setState({ info: null });
    await flush();
    await flush();
    expect(followed(calls)).toEqual(["server.running", "load.active"]);
    expect(serverStore.getState().saved).toEqual([]);
    expect(scenarioStore.getState().list).toEqual([]);

    // A state change that keeps the path asks nothing.
    calls.length = 0;
    workspaceStore.setState({ recent: [] });
    await flush();
    expect(followed(calls)).toEqual([]);
  });

  it("leaves the auto-start to the newer workspace when the path changes before the running list answered", async () => {
    workspaceStore.setState({ info: workspace("/ws/a"), ready: true });
    const held = deferred<unknown>();
    let first = true;
    const calls = fakeBridge({
      ...workspaceHandlers,
      "server.running": () => {
        if (!first) return [];
        first = false;
        return held.promise.then(() => []);
      },
    });
    followWorkspacePath();
    await flush();
    workspaceStore.setState({ info: workspace("/ws/b") });
    await flush();
    await flush();
    held.resolve(null);
    await flush();
    await flush();
    expect(followed(calls).filter((m) => m === "server.autoStart")).toHaveLength(1);
  });
});
