// The openers of load-test, scenario and server tabs: two quick opens give one tab, and an answer
// that comes after the workspace changed opens nothing. Saving such a tab: a blank name is asked
// for first, a failure says "Could not save", and edits typed while the save runs stay.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { openLoadTestTab, wireLoadTests, type LoadTestTab } from "../src/state/loadTests";
import { openScenarioTab, wireScenarios } from "../src/state/scenarios";
import { openServerTab } from "../src/state/servers";
import { getTab, leaveWorkspace, saveTab, tabStore, updateTab } from "../src/state/tabs";
import { openVariablesTab, wireVariablesTabs, type VariablesTab } from "../src/state/variablesTab";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const info = (path: string) => ({ path, tree: [], environments: [], activeEnvironment: null, meta: { name: path } }) as unknown as WorkspaceInfo;
const toastTitles = () => toastStore.getState().toasts.map((t) => t.title);

beforeEach(() => {
  wireLoadTests();
  wireScenarios();
  leaveWorkspace();
  workspaceStore.setState({ info: info("/ws") });
  toastStore.setState({ toasts: [] });
});
afterEach(() => vi.unstubAllGlobals());

const openers: [string, string, (id: string) => Promise<string | null>][] = [
  ["load test", "load.read", openLoadTestTab],
  ["scenario", "scenario.read", (id) => openScenarioTab(id)],
  ["server", "server.read", openServerTab],
];

describe.each(openers)("opening a %s tab", (_kind, method, open) => {
  it("twice in quick succession gives one tab", async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    fakeBridge({ [method]: () => answers[n++].promise, "scenario.values": () => [] });
    const first = open("a");
    const second = open("a");
    await flush();
    answers[0].resolve({ name: "A", seq: 1 });
    answers[1].resolve({ name: "A", seq: 1 });
    const ids = await Promise.all([first, second]);
    expect(tabStore.getState().tabs).toHaveLength(1);
    expect(ids).toEqual([tabStore.getState().tabs[0].id, tabStore.getState().tabs[0].id]);
  });

  it("opens nothing when the answer comes after the workspace changed", async () => {
    const answer = deferred<unknown>();
    fakeBridge({ [method]: () => answer.promise, "scenario.values": () => [] });
    const opening = open("a");
    await flush();
    leaveWorkspace();
    workspaceStore.setState({ info: info("/other") });
    answer.resolve({ name: "A of the old workspace", seq: 1 });
    expect(await opening).toBeNull();
    expect(tabStore.getState().tabs).toEqual([]);
  });
});

describe("saving a load test tab", () => {
  const opened = async (handlers: Record<string, (p: Record<string, unknown>) => unknown>) => {
    fakeBridge({ "load.read": () => ({ name: "Spike", seq: 1, targets: [], stages: [] }), ...handlers });
    return (await openLoadTestTab("spike"))!;
  };

  it("asks for a name first when it is blank, and sends nothing", async () => {
    const saves: unknown[] = [];
    const id = await opened({ "load.save": (p) => saves.push(p) });
    updateTab<LoadTestTab>(id, (t) => ({ draft: { ...t.draft, name: "  " } }));
    expect(await saveTab(id)).toBe(false);
    expect(toastTitles()).toEqual(["Give the load test a name first"]);
    expect(saves).toEqual([]);
  });

  it('says "Could not save" when the save fails and keeps the draft', async () => {
    const id = await opened({
      "load.save": () => {
        throw { code: "io", message: "disk full", networkKind: null };
      },
    });
    updateTab<LoadTestTab>(id, (t) => ({ draft: { ...t.draft, name: "Spike 2" } }));
    expect(await saveTab(id)).toBe(false);
    expect(toastTitles()).toEqual(["Could not save"]);
    expect((getTab(id) as LoadTestTab).draft.name).toBe("Spike 2");
  });

  it("keeps what was typed while the save ran", async () => {
    const done = deferred<unknown>();
    const id = await opened({ "load.save": () => done.promise });
    updateTab<LoadTestTab>(id, (t) => ({ draft: { ...t.draft, name: "Spike 2" } }));
    const saving = saveTab(id);
    await flush();
    updateTab<LoadTestTab>(id, (t) => ({ draft: { ...t.draft, name: "Spike 3" } }));
    done.resolve("spike");
    expect(await saving).toBe(true);
    const tab = getTab(id) as LoadTestTab;
    expect([tab.saved?.name, tab.draft.name]).toEqual(["Spike 2", "Spike 3"]);
  });
});

describe("saving the workspace variables tab", () => {
  it("keeps the rows typed while the save ran", async () => {
    wireVariablesTabs();
    const done = deferred<unknown>();
    let meta: Record<string, unknown> = { name: "/ws", variables: [{ key: "host", value: "a" }] };
    const save = async (p: Record<string, unknown>) => {
      await done.promise;
      meta = p.meta as Record<string, unknown>;
    };
    fakeBridge({ "workspace.saveMeta": save, "workspace.reload": () => ({ ...info("/ws"), meta }), "vars.list": () => [] });
    workspaceStore.setState({ info: { ...info("/ws"), meta } as unknown as WorkspaceInfo });
    const id = openVariablesTab("workspace")!;
    const typed = (value: string) => updateTab<VariablesTab>(id, (t) => ({ draft: { ...t.draft, variables: [{ key: "host", value }] } }));
    typed("b");
    const saving = saveTab(id);
    await flush();
    typed("bc");
    done.resolve(null);
    expect(await saving).toBe(true);
    const tab = getTab(id) as VariablesTab;
    expect([tab.saved?.variables[0].value, tab.draft.variables[0].value]).toEqual(["b", "bc"]);
  });
});
