// Saving a server, load test or scenario tab tells the id listeners the old and the new id, and
// what named the old id follows: running servers and their logs, the run memory of a load test,
// and "Run scenario" steps of other scenario tabs.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { serverKey } from "../src/lib/servers";
import { loadRunStore } from "../src/state/loadRuns";
import { openLoadTestTab, wireLoadTests } from "../src/state/loadTests";
import { openScenarioTab, wireScenarios, type ScenarioTab } from "../src/state/scenarios";
import { openServerTab, serverStore, wireServers } from "../src/state/servers";
import { getTab, leaveWorkspace, loadTestIdListeners, saveTab, scenarioIdListeners, serverIdListeners, updateTab, type ItemTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { wireScenarioTree } from "../src/ui/scenarios/scenarioTree";
import { fakeBridge } from "./fakeBridge";

const info = { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "ws" } } as unknown as WorkspaceInfo;
const notFound = () => {
  throw { code: "notFound", message: "gone", networkKind: null };
};

beforeEach(() => {
  wireServers();
  wireLoadTests();
  wireScenarios();
  wireScenarioTree();
  leaveWorkspace();
  workspaceStore.setState({ info });
  serverStore.setState({ running: [], logs: {}, busy: {} });
  loadRunStore.setState({ active: null, last: {}, compare: {}, historyVersion: {} });
});
afterEach(() => vi.unstubAllGlobals());

type Listeners = Set<(oldId: string, newId: string) => void>;
const kinds: [string, Listeners, Record<string, (p: Record<string, unknown>) => unknown>, (id: string) => Promise<string | null>][] = [
  ["server", serverIdListeners, { "server.read": () => ({ name: "Old", kind: "http", seq: 1 }), "server.list": () => [] }, openServerTab],
  ["load test", loadTestIdListeners, { "load.read": () => ({ name: "Old", seq: 1, targets: [], stages: [] }), "load.list": () => [] }, openLoadTestTab],
  ["scenario", scenarioIdListeners, { "scenario.read": () => ({ name: "Old", seq: 1, steps: [] }), "scenario.values": () => [] }, (id) => openScenarioTab(id)],
];
const saveMethod: Record<string, string> = { server: "server.save", "load test": "load.save", scenario: "scenario.save" };

describe.each(kinds)("saving a %s tab", (kind, listeners, reads, open) => {
  const told: [string, string][] = [];
  const listener = (oldId: string, newId: string) => void told.push([oldId, newId]);
  beforeEach(() => {
    told.length = 0;
    listeners.add(listener);
  });
  afterEach(() => void listeners.delete(listener));

  it.each([
    ["a new id when the name changed", "renamed", ["old", "renamed"]],
    ["the same id when it stayed", "old", ["old", "old"]],
  ])("tells the id listeners %s", async (_what, answered, pair) => {
    fakeBridge({ ...reads, [saveMethod[kind]]: () => answered });
    const id = (await open("old"))!;
    updateTab<ItemTab>(id, (t) => ({ draft: { ...t.draft, name: "Renamed" } }));
    expect(await saveTab(id)).toBe(true);
    expect(told).toEqual([pair]);
    // The tab already holds the new id when the listeners hear of it.
    const keyOf = { server: "serverId", "load test": "testId", scenario: "scenarioId" }[kind]!;
    expect((getTab(id) as ItemTab | undefined)?.[keyOf]).toBe(answered);
  });

  it("tells nothing when the save fails", async () => {
    fakeBridge({ ...reads, [saveMethod[kind]]: notFound });
    const id = (await open("old"))!;
    expect(await saveTab(id)).toBe(false);
    expect(told).toEqual([]);
  });
});

describe("what follows a new id", () => {
  it('other scenarios\' "Run scenario" steps follow an orphaned scenario re-created under a new id', async () => {
    const login = { name: "Login", seq: 1, steps: [{ id: "s1", type: "wait", delayMs: 10 }] };
    const checkout = { name: "Checkout", seq: 1, steps: [{ id: "s2", type: "scenario", scenario: "flows/login" }] };
    const creates: unknown[] = [];
    fakeBridge({
      "scenario.read": (p) => structuredClone(p.id === "flows/login" ? login : checkout),
      "scenario.values": () => [],
      "scenario.save": notFound,
      // The folder went with the file: the scenario comes back at the top.
      "scenario.create": (p) => {
        creates.push(p.folder);
        return p.folder ? notFound() : "login";
      },
      "scenario.list": () => [],
    });
    const loginTab = (await openScenarioTab("flows/login"))!;
    const checkoutTab = (await openScenarioTab("checkout"))!;
    updateTab<ScenarioTab>(loginTab, { orphaned: true });
    expect(await saveTab(loginTab)).toBe(true);
    expect(creates).toEqual(["flows", ""]);
    expect((getTab(loginTab) as ScenarioTab).scenarioId).toBe("login");
    const other = getTab(checkoutTab) as ScenarioTab;
    expect(other.draft.steps[0]).toMatchObject({ type: "scenario", scenario: "login" });
    expect(other.saved?.steps[0]).toMatchObject({ type: "scenario", scenario: "login" });
  });

  it("a running server and its log follow a server saved under a new name", async () => {
    fakeBridge({ "server.read": () => ({ name: "Old", kind: "http", seq: 1 }), "server.save": () => "renamed", "server.list": () => [] });
    const id = (await openServerTab("old"))!;
    const entry = { seq: 1 } as never;
    serverStore.setState({
      running: [{ runId: "r1", serverId: "old", workspacePath: "/ws" } as never],
      logs: { [serverKey("/ws", "old")]: [entry] },
    });
    updateTab<ItemTab>(id, (t) => ({ draft: { ...t.draft, name: "Renamed" } }));
    expect(await saveTab(id)).toBe(true);
    const { running, logs } = serverStore.getState();
    expect(running.map((r) => r.serverId)).toEqual(["renamed"]);
    expect(logs).toEqual({ [serverKey("/ws", "renamed")]: [entry] });
  });

  it("the last run of a load test follows a test saved under a new name", async () => {
    fakeBridge({ "load.read": () => ({ name: "Old", seq: 1, targets: [], stages: [] }), "load.save": () => "renamed", "load.list": () => [] });
    const id = (await openLoadTestTab("old"))!;
    const last = { runId: "run-1", summary: {} as never };
    loadRunStore.setState({ last: { old: last } });
    updateTab<ItemTab>(id, (t) => ({ draft: { ...t.draft, name: "Renamed" } }));
    expect(await saveTab(id)).toBe(true);
    expect(loadRunStore.getState().last).toEqual({ renamed: last });
  });
});
