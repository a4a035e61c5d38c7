// Tabs of every kind come back after a restart: load tests, scenarios and variables by their
// keys, with an unsaved draft kept; a tab whose item is gone is dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { wireLoadTests } from "../src/state/loadTests";
import { wireScenarios } from "../src/state/scenarios";
import { leaveWorkspace, persistedForm, restoreTabs, tabStore, updateTab, type Tab } from "../src/state/tabs";
import { wireVariablesTabs } from "../src/state/variablesTab";
import { workspaceStore } from "../src/state/workspace";
import { fakeBridge } from "./fakeBridge";

const info = {
  path: "/ws",
  tree: [],
  environments: [{ id: "dev", environment: { name: "Dev", variables: [{ key: "host", value: "a" }] } }],
  activeEnvironment: null,
  meta: { name: "W", variables: [] },
} as unknown as WorkspaceInfo;

beforeEach(() => {
  fakeBridge({ "load.list": () => [] });
  wireLoadTests();
  wireScenarios();
  wireVariablesTabs();
  leaveWorkspace();
  workspaceStore.setState({ info });
});
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

const loadTest = { name: "Smoke", seq: 3, targets: [], stages: [] };
const scenario = { name: "Flow", seq: 1, steps: [] };

describe("restoring tabs", () => {
  it("rebuilds load-test, scenario and variables tabs by their keys, keeping an unsaved draft", async () => {
    fakeBridge({ "load.read": (p) => (p.id === "smoke" ? loadTest : Promise.reject({ code: "notFound", message: "gone" })), "scenario.read": () => scenario });
    const stored = {
      tabs: [
        { id: "l1", type: "loadTest", testId: "smoke", draft: { ...loadTest, seq: 0, name: "Smoke edited" } },
        { id: "l2", type: "loadTest", testId: "deleted" },
        { id: "s1", type: "scenario", scenarioId: "flow" },
        { id: "v1", type: "variables", scope: "environment", envId: "dev" },
        { id: "v2", type: "variables", scope: "environment", envId: "gone" },
      ],
      activeId: "s1",
    };
    localStorage.setItem("tv:tabs:/ws", JSON.stringify(stored));
    await restoreTabs("/ws");
    const { tabs, activeId } = tabStore.getState();
    expect(tabs.map((t) => t.id)).toEqual(["l1", "s1", "v1"]);
    expect(activeId).toBe("s1");
    expect(tabs[0]).toMatchObject({ testId: "smoke", draft: { name: "Smoke edited", seq: 3 }, saved: loadTest });
    expect(tabs[1]).toMatchObject({ scenarioId: "flow", draft: scenario });
    expect(tabs[2]).toMatchObject({ scope: "environment", envId: "dev", draft: { name: "Dev" } });
  });

  it("keeps only the keys, the draft when unsaved, and never a variables draft or a shown run", () => {
    const tabs = [
      { id: "l1", type: "loadTest", testId: "smoke", draft: loadTest, saved: loadTest, runId: "r1", pane: "results" },
      {
        id: "v1",
        type: "variables",
        scope: "workspace",
        envId: null,
        draft: { name: "x", variables: [{ key: "k", value: "secret" }] },
        saved: { name: "x", variables: [] },
      },
    ] as unknown as Tab[];
    tabStore.setState({ tabs, activeId: "l1" });
    updateTab("l1", { draft: { ...loadTest, name: "Edited" } });
    expect(persistedForm(tabStore.getState()).tabs).toEqual([
      { id: "l1", type: "loadTest", testId: "smoke", draft: { ...loadTest, name: "Edited" } },
      { id: "v1", type: "variables", scope: "workspace", envId: null },
    ]);
  });
});
