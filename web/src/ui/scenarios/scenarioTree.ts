// The saved scenarios of the open workspace as a tree, and what the sidebar's
// scenarios pane does with them: create, rename, duplicate, move, delete and
// run scenarios and folders. After a rename or a move every id that named the
// item (open tabs, "Run scenario" steps, kept values, open folders) follows it.
import { createStore } from "zustand/vanilla";
import { apiClient } from "../../bridge/api";
import { errorText } from "../../bridge/rpc";
import { retargetRequestSteps, retargetScenarioSteps, scenarioFromRequests, type Scenario } from "../../lib/scenario";
import {
  deleteFolderMessage,
  folderChainKeys,
  idRemapper,
  isUnder,
  moveRequest,
  remapKeys,
  remapOpenStates,
  scenarioCount,
  type ScenarioItem,
  type ScenarioNode,
} from "../../lib/scenarioTree";
import { confirmDialog, promptDialog } from "../../lib/vocab";
import { layoutStore, setLayout } from "../../state/layout";
import { runnableRequests, runStore, stopActiveRun } from "../../state/runs";
import { flattenScenarios, isScenarioTab, openScenarioTab, runScenario, scenarioStore, type ScenarioTab } from "../../state/scenarios";
import { pathChangedListeners, scenarioIdListeners, scenariosChangedListeners, tabStore } from "../../state/tabs";
import { notify } from "../../state/toasts";
import { workspaceStore } from "../../state/workspace";

export const scenarioTreeStore = createStore<{ tree: ScenarioNode[] }>(() => ({ tree: [] }));

const workspacePath = () => workspaceStore.getState().info?.path ?? null;

export async function refreshScenarios(): Promise<void> {
  const path = workspacePath();
  let tree: ScenarioNode[] = [];
  if (path) {
    try {
      const answer = await apiClient.scenarios();
      tree = answer;
    } catch {
      tree = [];
    }
    if (workspacePath() !== path) return;
  }
  scenarioTreeStore.setState({ tree });
  scenarioStore.setState({ list: flattenScenarios(tree) });
}

// Opens a folder and every folder above it.
export function expandScenarioFolder(folderId: string): void {
  const keys = folderChainKeys(folderId);
  if (!keys.length) return;
  const expanded = { ...layoutStore.getState().expanded };
  for (const key of keys) expanded[key] = true;
  layoutStore.setState({ expanded });
}

export const tabOfScenario = (id: string): ScenarioTab | undefined =>
  tabStore.getState().tabs.find((t): t is ScenarioTab => isScenarioTab(t) && t.scenarioId === id);

// The scenario tab whose run is the active one, when its scenario lies at or under `id`.
function runningTabUnder(id: string, folder: boolean): ScenarioTab | undefined {
  const { active } = runStore.getState();
  const tab = active ? tabStore.getState().tabs.find((t) => t.id === active) : undefined;
  if (!isScenarioTab(tab)) return undefined;
  return (folder ? isUnder(tab.scenarioId, id) : tab.scenarioId === id) ? tab : undefined;
}

// Every id that named the item takes its new id: tabs, "Run scenario" steps of
// drafts and saved copies, kept values, and for a folder the open states.
export function scenarioIdChanged(oldId: string, newId: string, folder: boolean): void {
  if (oldId === newId) return;
  const map = idRemapper(oldId, newId, folder);
  const tabs = tabStore.getState().tabs.map((t) => {
    if (!isScenarioTab(t)) return t;
    const to = map(t.scenarioId);
    const draft = retargetScenarioSteps(t.draft, map);
    const saved = t.saved ? retargetScenarioSteps(t.saved, map) : t.saved;
    if (to === null && draft === t.draft && saved === t.saved) return t;
    return { ...t, draft, saved, ...(to !== null ? { scenarioId: to, orphaned: false } : {}) };
  });
  tabStore.setState({ tabs });
  scenarioStore.setState({ values: remapKeys(scenarioStore.getState().values, map) });
  if (folder) layoutStore.setState({ expanded: remapOpenStates(layoutStore.getState().expanded, oldId, newId) });
}

// The items at or under `id` are gone: their tabs keep their drafts as orphans, their values go.
function scenariosGone(id: string, folder: boolean): void {
  const gone = (sid: string) => (folder ? isUnder(sid, id) : sid === id);
  tabStore.setState({ tabs: tabStore.getState().tabs.map((t) => (isScenarioTab(t) && gone(t.scenarioId) ? { ...t, orphaned: true } : t)) });
  const values = scenarioStore.getState().values;
  scenarioStore.setState({ values: Object.fromEntries(Object.entries(values).filter(([sid]) => !gone(sid))) });
}

export async function createScenario(record: Scenario, folder = ""): Promise<string | null> {
  try {
    const id = await apiClient.createScenario(record, folder);
    expandScenarioFolder(folder);
    await refreshScenarios();
    await openScenarioTab(id);
    setLayout({ sidebarTab: "scenarios" });
    return id;
  } catch (error) {
    notify("error", "Could not create scenario", errorText(error));
    return null;
  }
}

export async function newScenario(folder = ""): Promise<void> {
  const name = await promptDialog({ title: "New scenario", value: "Scenario", confirmLabel: "Create" });
  if (name) await createScenario(scenarioFromRequests(name, []), folder);
}

// A top-level scenario with one request step per runnable request of the
// collection folder ("" for the whole collection), in collection order.
export async function scenarioFromCollectionFolder(folder: string, name: string): Promise<void> {
  const requests = runnableRequests(workspaceStore.getState().info?.tree ?? [], folder) ?? [];
  if (requests.length === 0) return void notify("info", "No requests to make steps of", `“${name}” has no requests a scenario can send.`);
  const chosen = await promptDialog({ title: "New scenario", value: name, confirmLabel: "Create" });
  if (chosen)
    await createScenario(
      scenarioFromRequests(
        chosen,
        requests.map((r) => r.path),
      ),
    );
}

export async function renameScenario(entry: ScenarioNode): Promise<void> {
  const name = await promptDialog({ title: "Rename scenario", value: entry.name, confirmLabel: "Rename" });
  if (!name || name === entry.name) return;
  try {
    const saved: Scenario = await apiClient.readScenario(entry.id);
    const id = await apiClient.saveScenario(entry.id, { ...saved, name });
    const newId = typeof id === "string" && id ? id : entry.id;
    scenarioIdChanged(entry.id, newId, false);
    // The open tab takes the new name too, so that saving it later keeps it.
    const tab = tabOfScenario(newId);
    if (tab)
      tabStore.setState({
        tabs: tabStore
          .getState()
          .tabs.map((t) => (t.id === tab.id ? { ...tab, draft: { ...tab.draft, name }, saved: tab.saved ? { ...tab.saved, name } : tab.saved } : t)),
      });
  } catch (error) {
    notify("error", "Could not rename scenario", errorText(error));
  }
  await refreshScenarios();
}

export async function duplicateScenario(entry: ScenarioNode): Promise<void> {
  try {
    const id = await apiClient.call("scenario.duplicate", { id: entry.id });
    await refreshScenarios();
    await openScenarioTab(id);
  } catch (error) {
    notify("error", "Could not duplicate scenario", errorText(error));
  }
}

export async function deleteScenario(entry: ScenarioNode): Promise<void> {
  const yes = await confirmDialog({ title: "Delete scenario?", message: `“${entry.name}” will be moved to the trash.`, confirmLabel: "Delete", danger: true });
  if (!yes) return;
  const running = runningTabUnder(entry.id, false);
  if (running) await stopActiveRun(running.id);
  try {
    await apiClient.deleteScenario(entry.id);
    scenariosGone(entry.id, false);
  } catch (error) {
    notify("error", "Could not delete scenario", errorText(error));
  }
  await refreshScenarios();
}

export async function newScenarioFolder(parent = ""): Promise<void> {
  const name = await promptDialog({ title: "New folder", placeholder: "Folder name", confirmLabel: "Create" });
  if (!name) return;
  try {
    const id = await apiClient.call("scenario.createFolder", { parent, name });
    expandScenarioFolder(id);
  } catch (error) {
    notify("error", "Could not create folder", errorText(error));
  }
  await refreshScenarios();
}

export async function renameScenarioFolder(entry: ScenarioNode): Promise<void> {
  const name = await promptDialog({ title: "Rename folder", value: entry.name, confirmLabel: "Rename" });
  if (!name || name === entry.name) return;
  try {
    const id = await apiClient.call("scenario.renameFolder", { id: entry.id, name });
    if (typeof id === "string" && id) scenarioIdChanged(entry.id, id, true);
  } catch (error) {
    notify("error", "Could not rename folder", errorText(error));
  }
  await refreshScenarios();
}

export async function deleteScenarioFolder(entry: ScenarioNode): Promise<void> {
  const yes = await confirmDialog({
    title: "Delete folder?",
    message: deleteFolderMessage(entry.name, scenarioCount(entry)),
    confirmLabel: "Delete",
    danger: true,
  });
  if (!yes) return;
  const running = runningTabUnder(entry.id, true);
  if (running) await stopActiveRun(running.id);
  try {
    await apiClient.deleteScenarioFolder(entry.id);
    scenariosGone(entry.id, true);
  } catch (error) {
    notify("error", "Could not delete folder", errorText(error));
  }
  await refreshScenarios();
}

// Moves a scenario or folder into `target` ("" is the top level), at `index`
// among its children or at the end; answers the item's new id, or null when
// nothing moved.
export async function moveScenarioItem(item: ScenarioItem, target: string, index: number | null = null): Promise<string | null> {
  const move = moveRequest(scenarioTreeStore.getState().tree, item, target, index);
  if (!move) return null;
  let id: string;
  try {
    id = await apiClient.call("scenario.move", { id: item.id, folder: item.folder, parent: move.parent, index: move.index });
  } catch (error) {
    notify("error", "Could not move", errorText(error));
    return null;
  }
  if (typeof id === "string" && id) scenarioIdChanged(item.id, id, item.folder);
  expandScenarioFolder(move.parent);
  await refreshScenarios();
  return id;
}

// The row's run button: stops this scenario's run, or opens its tab and runs it.
export async function runOrStopFromPane(entry: ScenarioNode): Promise<void> {
  const running = runningTabUnder(entry.id, false);
  if (running) return stopActiveRun(running.id);
  await openScenarioTab(entry.id);
  const tab = tabOfScenario(entry.id);
  if (tab) await runScenario(tab);
}

let wired = false;
export function wireScenarioTree(): void {
  if (wired) return;
  wired = true;
  scenariosChangedListeners.add(() => void refreshScenarios());
  // A saved scenario that got a new id (re-created after its file went): steps of other scenarios follow.
  scenarioIdListeners.add((oldId, newId) => scenarioIdChanged(oldId, newId, false));
  // Requests and folders of the collection that move or get a new name: request steps follow.
  pathChangedListeners.add((oldPath, newPath) => {
    const tabs = tabStore.getState().tabs;
    const next = tabs.map((t) => {
      if (!isScenarioTab(t)) return t;
      const draft = retargetRequestSteps(t.draft, oldPath, newPath);
      const saved = t.saved ? retargetRequestSteps(t.saved, oldPath, newPath) : t.saved;
      return draft === t.draft && saved === t.saved ? t : { ...t, draft, saved };
    });
    if (next.some((t, i) => t !== tabs[i])) tabStore.setState({ tabs: next });
  });
}
