import { apiClient } from "../bridge/api";
import type { TreeNode } from "../bridge/records";
import { errorText } from "../bridge/rpc";
import type { IdParam, LoadTestEntry as LoadListEntry } from "../wire/generated";
import { httpRequestPaths, requestNameFromPath, shapeStages, type Stage, type Target, type Threshold } from "../lib/load";
import { createStore } from "zustand/vanilla";
import { confirmDialog, newId, promptDialog } from "../lib/vocab";
import { bumpHistory, loadRunStore, moveRunMemory, runOfTest, savedTests, startLoadRun, stopLoadRun, waitForRunEnd } from "./loadRuns";
import { setLayout } from "./layout";
import {
  getTab,
  itemSavers,
  itemTabKinds,
  loadTestIdListeners,
  loadTestsChangedListeners,
  openItemTab,
  saveOrRecreate,
  tabStore,
  updateTab,
  type ItemTab,
} from "./tabs";
import { notify } from "./toasts";
import { workspaceStore } from "./workspace";

// The saved load test as the editor writes it; keys holding their defaults are left out.
export interface LoadTestRecord {
  name: string;
  seq?: number;
  model?: "virtualUsers" | "arrivalRate";
  targets: (Target & { captures?: { variable: string; from?: string; path: string }[] })[];
  stages: Stage[];
  thinkTimeMs?: number;
  thinkTimeMaxMs?: number | null;
  warmUpSecs?: number;
  maxInFlight?: number;
  keepAlive?: boolean;
  timeoutMs?: number | null;
  httpVersion?: string | null;
  thresholds?: Threshold[];
  dataFile?: string;
  docs?: string;
  [key: string]: unknown;
}

export type LoadTestTab = ItemTab & {
  type: "loadTest";
  testId: string;
  draft: LoadTestRecord;
  saved: LoadTestRecord | null;
  pane?: "settings" | "results";
  runId?: string | null;
};

export const isLoadTestTab = (tab: unknown): tab is LoadTestTab => !!tab && (tab as ItemTab).type === "loadTest";

// A new test over the given requests: ten users ramped up, held and ramped down over a
// minute, checked against a p95 under 500 ms and an error rate under 1 %.
export const newLoadTestRecord = (name: string, requests: string[]): LoadTestRecord => ({
  name,
  seq: 0,
  model: "virtualUsers",
  targets: requests.map((request) => ({ request })),
  stages: shapeStages("ramp", 10, 60),
  thresholds: [
    { metric: "p95", op: "<", value: 500 },
    { metric: "errorRate", op: "<", value: 1 },
  ] as Threshold[],
});

export async function openLoadTestTab(id: string): Promise<string | null> {
  return openItemTab(
    (t) => isLoadTestTab(t) && t.testId === id,
    async () => {
      const saved: LoadTestRecord = await apiClient.readLoadTest(id);
      return { id: newId(), type: "loadTest", testId: id, draft: structuredClone(saved), saved } satisfies LoadTestTab;
    },
    "Could not open load test",
  );
}

export async function createLoadTest(test: LoadTestRecord): Promise<string | null> {
  try {
    const id = await apiClient.createLoadTest(test);
    await refreshLoadTests();
    setLayout({ sidebarTab: "loadtests" });
    await openLoadTestTab(id);
    return id;
  } catch (error) {
    notify("error", "Could not create load test", errorText(error));
    return null;
  }
}

export async function newLoadTest(): Promise<void> {
  const name = await promptDialog({ title: "New load test", value: "Load test", confirmLabel: "Create" });
  if (name && name.trim()) await createLoadTest(newLoadTestRecord(name.trim(), []));
}

export async function loadTestRequest(path: string, name?: string): Promise<void> {
  await createLoadTest(newLoadTestRecord(`${name || requestNameFromPath(path)} load test`, [path]));
}

export async function loadTestFolder(tree: TreeNode[], folder: string, name: string): Promise<void> {
  const paths = httpRequestPaths(tree, folder);
  if (paths.length === 0)
    return void notify("info", "No HTTP requests to load test", `“${name}” has no HTTP requests (WebSocket, TCP and other kinds can't be load tested).`);
  await createLoadTest(newLoadTestRecord(`${name} load test`, paths));
}

async function saveLoadTestTab(tabId: string): Promise<boolean> {
  const tab = getTab(tabId);
  if (!isLoadTestTab(tab)) return false;
  if (!tab.draft.name?.trim()) {
    notify("info", "Give the load test a name first");
    return false;
  }
  const sent = structuredClone(tab.draft);
  let answer: unknown;
  try {
    answer = await saveOrRecreate(
      tab,
      () => apiClient.saveLoadTest(tab.testId, sent),
      () => apiClient.createLoadTest(sent),
    );
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  const id = typeof answer === "string" && answer ? answer : tab.testId;
  // What was typed while the save ran stays in the draft.
  updateTab<LoadTestTab>(tabId, { saved: sent, orphaned: false, testId: id });
  for (const listener of loadTestIdListeners) listener(tab.testId, id);
  return true;
}

let wired = false;
export function wireLoadTests(): void {
  if (wired) return;
  wired = true;
  itemSavers.set("loadTest", saveLoadTestTab);
  itemTabKinds.set("loadTest", {
    keys: ["testId"],
    restore: async (entry) => {
      const testId = String(entry.testId ?? "");
      const saved: LoadTestRecord = await apiClient.readLoadTest(testId);
      const kept = entry.draft as LoadTestRecord | undefined;
      const draft = kept && typeof kept === "object" ? { ...kept, seq: saved.seq } : structuredClone(saved);
      return { id: entry.id, type: "loadTest", testId, draft, saved } satisfies LoadTestTab;
    },
  });
  loadTestsChangedListeners.add(() => void refreshLoadTests());
  loadTestIdListeners.add(followId);
}

// ------------------------------------------------------------ the pane's list

export type LoadTestEntry = LoadListEntry;

export const loadTestList = createStore<{ saved: LoadTestEntry[] }>(() => ({ saved: [] }));

export async function refreshLoadTests(): Promise<void> {
  const path = workspaceStore.getState().info?.path ?? null;
  if (!path) return void loadTestList.setState({ saved: [] });
  let saved: LoadTestEntry[] = [];
  try {
    saved = await apiClient.loadTests();
  } catch {
    saved = [];
  }
  if ((workspaceStore.getState().info?.path ?? null) !== path) return;
  savedTests.clear();
  for (const t of saved) savedTests.set(t.id, t);
  loadTestList.setState({ saved });
}

function followId(oldId: string, newId: string): void {
  if (oldId === newId) return;
  tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (isLoadTestTab(t) && t.testId === oldId ? { ...t, testId: newId } : t)) });
  moveRunMemory(oldId, newId);
}

export async function renameLoadTest(entry: LoadTestEntry): Promise<void> {
  const name = (await promptDialog({ title: "Rename load test", value: entry.name, confirmLabel: "Rename" }))?.trim();
  if (!name || name === entry.name) return;
  try {
    const test: LoadTestRecord = await apiClient.readLoadTest(entry.id);
    const id = await apiClient.saveLoadTest(entry.id, { ...test, name });
    if (typeof id === "string" && id) for (const listener of loadTestIdListeners) listener(entry.id, id);
    tabStore.setState({
      tabs: tabStore
        .getState()
        .tabs.map((t) =>
          isLoadTestTab(t) && t.testId === (id || entry.id) ? { ...t, draft: { ...t.draft, name }, saved: t.saved ? { ...t.saved, name } : t.saved } : t,
        ),
    });
  } catch (error) {
    notify("error", "Could not rename load test", errorText(error));
  }
  await refreshLoadTests();
}

export async function duplicateLoadTest(entry: LoadTestEntry): Promise<void> {
  try {
    const id = await apiClient.call("load.duplicate", { id: entry.id } satisfies IdParam);
    await refreshLoadTests();
    await openLoadTestTab(id);
  } catch (error) {
    notify("error", "Could not duplicate load test", errorText(error));
  }
}

export async function deleteLoadTest(entry: LoadTestEntry): Promise<void> {
  const running = runOfTest(loadRunStore.getState(), entry.id);
  const yes = await confirmDialog({
    title: "Delete load test?",
    message: `“${entry.name}” will be moved to the trash${running ? " and stopped" : ""}. Its run history is deleted.`,
    confirmLabel: "Delete",
    danger: true,
  });
  if (!yes) return;
  if (running) {
    await stopLoadRun();
    await waitForRunEnd(running.runId);
  }
  try {
    await apiClient.deleteLoadTest(entry.id);
    tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (isLoadTestTab(t) && t.testId === entry.id ? { ...t, orphaned: true } : t)) });
    const { [entry.id]: _, ...last } = loadRunStore.getState().last;
    loadRunStore.setState({ last });
    bumpHistory(entry.id);
  } catch (error) {
    notify("error", "Could not delete load test", errorText(error));
  }
  await refreshLoadTests();
}

export async function reorderLoadTests(ids: string[]): Promise<void> {
  const byId = new Map(loadTestList.getState().saved.map((t) => [t.id, t]));
  loadTestList.setState({ saved: ids.map((id) => byId.get(id)).filter((t): t is LoadTestEntry => !!t) });
  try {
    await apiClient.reorderLoadTests(ids);
  } catch (error) {
    notify("error", "Could not reorder", errorText(error));
  }
  await refreshLoadTests();
}

// The order after dropping `dragged` before `target`; dropping a row on itself changes nothing.
export function orderAfterDrop(ids: string[], dragged: string, target: string): string[] {
  if (dragged === target || !ids.includes(dragged) || !ids.includes(target)) return ids;
  const rest = ids.filter((id) => id !== dragged);
  rest.splice(rest.indexOf(target), 0, dragged);
  return rest;
}

// Runs a test from the pane: the open tab's draft when it has one, else the saved test.
export async function runLoadTestEntry(entry: LoadTestEntry): Promise<void> {
  const tab = tabStore.getState().tabs.find((t): t is LoadTestTab => isLoadTestTab(t) && t.testId === entry.id);
  let test: LoadTestRecord;
  if (tab) {
    updateTab<LoadTestTab>(tab.id, { runId: null });
    test = tab.draft;
  } else {
    try {
      test = await apiClient.readLoadTest(entry.id);
    } catch (error) {
      return void notify("error", `Could not start “${entry.name}”`, errorText(error));
    }
  }
  await startLoadRun(entry.id, test);
}

// The run key of a load-test tab: stops the test's run while it runs, else forgets the run the
// tab shows and starts a new one with the tab's settings.
export async function toggleLoadRun(tab: LoadTestTab): Promise<void> {
  if (runOfTest(loadRunStore.getState(), tab.testId)) return stopLoadRun();
  updateTab<LoadTestTab>(tab.id, { pane: "results", runId: null });
  await startLoadRun(tab.testId, tab.draft);
}
