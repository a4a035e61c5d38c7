import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { errorText, toRpcError } from "../bridge/rpc";
import { scenarioFromRequests, scenarioProblem, type RequestInfo, type Scenario, type ScenarioInfo } from "../lib/scenario";
import { listRequests } from "../lib/load";
import { newId, promptDialog } from "../lib/vocab";
import { setLayout } from "./layout";
import { onRunFinished, recordRun, runnableRequests, runStore, stopActiveRun } from "./runs";
import {
  getTab,
  itemSavers,
  itemTabKinds,
  openItemTab,
  saveOrRecreate,
  scenarioIdListeners,
  scenariosChangedListeners,
  tabStore,
  updateTab,
  workspaceEpoch,
  type ItemTab,
} from "./tabs";
import { notify } from "./toasts";
import { workspaceStore } from "./workspace";

export interface LastValue {
  key: string;
  value: string;
  secret?: boolean;
  kind?: string;
}

export interface SavedScenario extends ScenarioInfo {
  trail: string;
}

export const scenarioStore = createStore<{ values: Record<string, LastValue[]>; list: SavedScenario[] }>(() => ({ values: {}, list: [] }));

export type ScenarioTab = ItemTab & {
  type: "scenario";
  scenarioId: string;
  draft: Scenario & { name?: string };
  saved: Scenario | null;
  section?: string;
  pane?: "settings" | "results";
  // Which steps are opened in the editor, by path.
  open?: Record<string, boolean>;
  // For the tab's latest run: where the steps it reported are now, after later edits.
  ranAt?: { runId: string; paths: [string, string][] };
};

interface ListNode {
  id: string;
  name: string;
  folder?: boolean;
  children?: ListNode[];
}

// The saved scenarios with their folder trails, in tree order.
export function flattenScenarios(nodes: ListNode[], trail: string[] = []): SavedScenario[] {
  return nodes.flatMap((n) => (n.folder ? flattenScenarios(n.children ?? [], [...trail, n.name]) : [{ id: n.id, name: n.name, trail: trail.join(" / ") }]));
}

export async function loadScenarioList(): Promise<void> {
  try {
    const answer = await apiClient.scenarios();
    scenarioStore.setState({ list: flattenScenarios(answer) });
  } catch {
    // Without the list a run-scenario step offers only the scenario it names.
  }
}

export const isScenarioTab = (tab: unknown): tab is ScenarioTab => !!tab && (tab as ItemTab).type === "scenario";

export function requestsByPath(): Map<string, RequestInfo> {
  return new Map(listRequests(workspaceStore.getState().info?.tree ?? []).map((r) => [r.path, { name: r.name, error: r.error }]));
}

export async function openScenarioTab(id: string, activateIt = true): Promise<string | null> {
  const fresh = !tabStore.getState().tabs.some((t) => isScenarioTab(t) && t.scenarioId === id);
  const tabId = await openItemTab(
    (t) => isScenarioTab(t) && t.scenarioId === id,
    async () => {
      const saved: Scenario = await apiClient.readScenario(id);
      return { id: newId(), type: "scenario", scenarioId: id, draft: structuredClone(saved), saved } satisfies ScenarioTab;
    },
    "Could not open scenario",
    activateIt,
  );
  if (tabId && fresh) void loadScenarioValues(id);
  return tabId;
}

export async function loadScenarioValues(id: string): Promise<void> {
  const epoch = workspaceEpoch();
  const workspace = workspaceStore.getState().info?.path;
  try {
    const values = await apiClient.scenarioValues(id);
    // An answer for the workspace that was open before belongs to none of today's scenarios.
    if (workspaceEpoch() !== epoch || workspaceStore.getState().info?.path !== workspace) return;
    scenarioStore.setState({ values: { ...scenarioStore.getState().values, [id]: values } });
  } catch {
    // Values of the last run are a convenience: without them the section shows none.
  }
}

export async function clearScenarioValues(id: string, key: string | null): Promise<void> {
  try {
    await apiClient.clearScenarioValues(id, key);
    await loadScenarioValues(id);
  } catch (error) {
    notify("error", "Could not clear the values", errorText(error));
  }
}

// The folder a scenario lies in: its id up to the last "/".
const folderOf = (id: string) => (id.includes("/") ? id.slice(0, id.lastIndexOf("/")) : "");

// Writes a scenario whose file is gone anew, in its folder; when the folder is gone too, at the top.
async function recreateScenario(id: string, scenario: Scenario): Promise<unknown> {
  const folder = folderOf(id);
  try {
    return await apiClient.createScenario(scenario, folder);
  } catch (error) {
    if (!folder || toRpcError(error).code !== "notFound") throw error;
    return await apiClient.createScenario(scenario);
  }
}

async function saveScenarioTab(tabId: string): Promise<boolean> {
  const tab = getTab(tabId);
  if (!isScenarioTab(tab)) return false;
  if (!tab.draft.name?.trim()) {
    notify("info", "Give the scenario a name first");
    return false;
  }
  const sent = structuredClone(tab.draft);
  let answer: unknown;
  try {
    answer = await saveOrRecreate(
      tab,
      () => apiClient.saveScenario(tab.scenarioId, sent),
      () => recreateScenario(tab.scenarioId, sent),
    );
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  const id = typeof answer === "string" && answer ? answer : tab.scenarioId;
  // What was typed while the save ran stays in the draft.
  updateTab<ScenarioTab>(tabId, { saved: sent, orphaned: false, scenarioId: id });
  for (const listener of scenarioIdListeners) listener(tab.scenarioId, id);
  return true;
}

// Why the tab cannot start a run now: its own run, another tab's run, or another tab's start.
export function runBlockerOf(tabId: string): string | null {
  const { active, starting, runs } = runStore.getState();
  if (active === tabId) return "This scenario is running";
  if (active) return `“${runs[active]?.name || "Another run"}” is running. One run at a time.`;
  if (starting && starting !== tabId) return "A run is starting";
  return null;
}

// Answers whether a run started. A run whose start answers after the workspace changed or the
// tab closed is stopped: nobody would see it.
export async function runScenario(tab: ScenarioTab, options: { to?: string; only?: string } = {}): Promise<boolean> {
  const { active, starting } = runStore.getState();
  if (starting) return false;
  if (active) {
    notify("info", "A run is in progress", `Stop “${runStore.getState().runs[active]?.name || "Another run"}” first: one run at a time.`);
    return false;
  }
  runStore.setState({ starting: tab.id });
  const epoch = workspaceEpoch();
  const workspace = workspaceStore.getState().info?.path;
  try {
    const answer = await apiClient.runScenario(tab.scenarioId, tab.draft, options);
    if (workspaceEpoch() !== epoch || workspaceStore.getState().info?.path !== workspace || !getTab(tab.id)) {
      void apiClient.stopRun(answer.runId).catch(() => {});
      return false;
    }
    recordRun(tab.id, answer);
    return true;
  } catch (error) {
    notify("error", `Could not run “${tab.draft.name}”`, errorText(error));
    return false;
  } finally {
    runStore.setState({ starting: null });
  }
}

// The tab's run key: stops the tab's own run, or checks the draft first and runs it.
export async function runOrStopScenario(tab: ScenarioTab): Promise<boolean> {
  if (runStore.getState().active === tab.id) {
    await stopActiveRun(tab.id);
    return false;
  }
  const problem = scenarioProblem(tab.draft, requestsByPath(), scenarioStore.getState().list, tab.scenarioId);
  if (problem) {
    notify("info", `Can't run “${tab.draft.name}”`, problem);
    return false;
  }
  return runScenario(tab);
}

let wired = false;
export function wireScenarios(): void {
  if (wired) return;
  wired = true;
  itemSavers.set("scenario", saveScenarioTab);
  itemTabKinds.set("scenario", {
    keys: ["scenarioId"],
    restore: async (entry) => {
      const scenarioId = String(entry.scenarioId ?? "");
      const saved: Scenario = await apiClient.readScenario(scenarioId);
      const kept = entry.draft as ScenarioTab["draft"] | undefined;
      const draft = kept && typeof kept === "object" ? { ...kept, seq: saved.seq } : structuredClone(saved);
      return { id: entry.id, type: "scenario", scenarioId, draft, saved } satisfies ScenarioTab;
    },
  });
  onRunFinished((tabId) => {
    const tab = getTab(tabId);
    if (isScenarioTab(tab)) void loadScenarioValues(tab.scenarioId);
  });
}

export async function createScenarioAndOpen(scenario: Scenario, folder = ""): Promise<string | null> {
  try {
    const id = await apiClient.createScenario(scenario, folder);
    // The scenarios pane lists the new one at once.
    for (const refresh of scenariosChangedListeners) refresh();
    await openScenarioTab(id);
    setLayout({ sidebarTab: "scenarios" });
    return id;
  } catch (error) {
    notify("error", "Could not create scenario", errorText(error));
    return null;
  }
}

// A new top-level scenario with one request step per runnable request of the folder
// ("" for the whole collection), in collection order.
export async function scenarioFromFolder(folder: string, name: string): Promise<void> {
  const requests = runnableRequests(workspaceStore.getState().info?.tree ?? [], folder) ?? [];
  if (requests.length === 0) return void notify("info", "No requests to make steps of", `“${name}” has no requests a scenario can send.`);
  const chosen = await promptDialog({ title: "New scenario", value: name, confirmLabel: "Create" });
  if (chosen)
    await createScenarioAndOpen(
      scenarioFromRequests(
        chosen,
        requests.map((r) => r.path),
      ),
    );
}
