import { apiClient } from "../bridge/api";
import type { TreeNode } from "../bridge/records";
import { errorText } from "../bridge/rpc";
import { httpRequestPaths, requestNameFromPath, shapeStages, type Stage, type Target, type Threshold } from "../lib/load";
import { confirmDialog, newId, promptDialog } from "../lib/vocab";
import { setLayout } from "./layout";
import { activate, getTab, itemSavers, tabStore, updateTab, type ItemTab } from "./tabs";
import { notify } from "./toasts";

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

export type LoadTestTab = ItemTab & { type: "loadTest"; testId: string; draft: LoadTestRecord; saved: LoadTestRecord | null; pane?: "settings" | "results" };

export const isLoadTestTab = (tab: unknown): tab is LoadTestTab => !!tab && (tab as ItemTab).type === "loadTest";

// A new test: ten users for a minute over the given requests.
export const newLoadTestRecord = (name: string, requests: string[]): LoadTestRecord => ({
  name,
  seq: 0,
  model: "virtualUsers",
  targets: requests.map((request) => ({ request })),
  stages: shapeStages("constant", 10, 60),
});

export async function openLoadTestTab(id: string): Promise<void> {
  const existing = tabStore.getState().tabs.find((t) => isLoadTestTab(t) && t.testId === id);
  if (existing) return activate(existing.id);
  try {
    const saved = (await apiClient.readLoadTest(id)) as LoadTestRecord;
    const tab: LoadTestTab = { id: newId(), type: "loadTest", testId: id, draft: structuredClone(saved), saved };
    tabStore.setState({ tabs: [...tabStore.getState().tabs, tab], activeId: tab.id });
  } catch (error) {
    notify("error", "Could not open load test", errorText(error));
  }
}

export async function createLoadTest(test: LoadTestRecord): Promise<string | null> {
  try {
    const id = (await apiClient.createLoadTest(test)) as string;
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
  try {
    const id = (await apiClient.saveLoadTest(tab.testId, tab.draft)) as string | null;
    updateTab<LoadTestTab>(tabId, { saved: structuredClone(tab.draft), orphaned: false, ...(typeof id === "string" && id ? { testId: id } : {}) });
    return true;
  } catch (error) {
    notify("error", "Could not save load test", errorText(error));
    return false;
  }
}

let wired = false;
export function wireLoadTests(): void {
  if (wired) return;
  wired = true;
  itemSavers.set("loadTest", saveLoadTestTab);
}

// Starts a run of the test as edited. The live view of a run follows the "load" events once
// the core runs load tests; until then a failure is shown as the core answers it.
export async function startLoadRun(testId: string, test: LoadTestRecord): Promise<boolean> {
  const start = (confirmed: boolean) => apiClient.startLoadTest(testId, test, confirmed);
  try {
    try {
      await start(false);
    } catch (error) {
      if ((error as { code?: string })?.code !== "confirmTarget") throw error;
      const yes = await confirmDialog({ title: "Send load to another host?", message: errorText(error), confirmLabel: "Run load test", danger: true });
      if (!yes) return false;
      await start(true);
    }
    return true;
  } catch (error) {
    notify("error", `Could not start “${test.name}”`, errorText(error));
    return false;
  }
}
