import { apiClient } from "../bridge/api";
import type { LocalValue, WorkspaceInfo } from "../bridge/records";
import type { Variable } from "../wire/generated";
import { errorText, toRpcError } from "../bridge/rpc";
import { confirmDialog, newId } from "../lib/vocab";
import { activate, getTab, hasUnsavedChanges, itemSavers, itemTabKinds, sameContent, tabStore, updateTab, type ItemTab } from "./tabs";
import { notify } from "./toasts";
import { refreshEnvironments, refreshVariables, reloadWorkspace, workspaceStore } from "./workspace";

export type VariablesScope = "environment" | "workspace" | "globals";

export type VariablesTab = ItemTab & {
  type: "variables";
  scope: VariablesScope;
  envId: string | null;
  draft: { name: string; variables: Variable[] };
  saved: { name: string; variables: Variable[] } | null;
};

export const isVariablesTab = (tab: unknown): tab is VariablesTab => !!tab && (tab as ItemTab).type === "variables";

export const globalsName = "Globals";
export const workspaceVariablesName = "Workspace variables";

function currentRecord(scope: VariablesScope, envId: string | null, info: WorkspaceInfo | null): { name: string; variables: Variable[] } | null {
  if (scope === "globals") return { name: globalsName, variables: [] };
  if (scope === "workspace") return info ? { name: workspaceVariablesName, variables: info.meta.variables ?? [] } : null;
  const env = info?.environments.find((e) => e.id === envId);
  return env ? { name: env.environment.name, variables: env.environment.variables ?? [] } : null;
}

// Opens (or shows again) the tab of an environment, the workspace variables or the globals.
export function openVariablesTab(scope: VariablesScope, envId: string | null = null): string | null {
  const existing = tabStore.getState().tabs.find((t) => isVariablesTab(t) && t.scope === scope && t.envId === (scope === "environment" ? envId : null));
  if (existing) {
    activate(existing.id);
    return existing.id;
  }
  const record = currentRecord(scope, envId, workspaceStore.getState().info);
  if (!record) return null;
  const tab: VariablesTab = {
    id: newId(),
    type: "variables",
    scope,
    envId: scope === "environment" ? envId : null,
    draft: structuredClone(record),
    saved: record,
  };
  tabStore.setState({ tabs: [...tabStore.getState().tabs, tab], activeId: tab.id });
  return tab.id;
}

// Counts rows with a key that is not blank.
export const variableCount = (variables: Variable[]) => variables.filter((v) => v.key.trim() !== "").length;

// What a save writes: rows without a key are dropped; off and plain are left out.
export function storedVariables(variables: Variable[]): Variable[] {
  return variables
    .filter((v) => v.key.trim() !== "")
    .map((v) => ({ key: v.key, value: v.value, ...(v.enabled === false ? { enabled: false } : {}), ...(v.secret ? { secret: true } : {}) }));
}

type VariablesRecord = VariablesTab["draft"];

// Saves the tab's record and answers the environment id it is saved under: a renamed environment
// gets a new id (its file is renamed), and one whose file is gone is written again.
async function writeEnvironment(tab: VariablesTab, record: VariablesRecord): Promise<string> {
  try {
    return await apiClient.saveEnvironment(tab.envId ?? "", record);
  } catch (error) {
    if (!tab.orphaned || toRpcError(error).code !== "notFound") throw error;
    return await apiClient.createEnvironment(record);
  }
}

async function saveVariablesTab(tabId: string): Promise<boolean> {
  const tab = getTab(tabId);
  if (!isVariablesTab(tab)) return false;
  if (tab.scope === "globals") return true;
  const info = workspaceStore.getState().info;
  if (!info) return false;
  const record: VariablesRecord = { name: tab.draft.name.trim() || "Untitled", variables: storedVariables(tab.draft.variables) };
  const draftAtStart = tab.draft;
  let envId = tab.envId;
  try {
    if (tab.scope === "workspace") await apiClient.saveWorkspaceMeta({ ...info.meta, variables: record.variables });
    else envId = await writeEnvironment(tab, record);
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  // The tab follows the id before anything reads the environments again, so that neither this
  // refresh nor the file watcher's report of the rename takes the old id for a deleted file.
  updateTab<VariablesTab>(tabId, (cur) => ({
    envId,
    saved: record,
    orphaned: false,
    ...(cur.draft === draftAtStart ? { draft: structuredClone(record) } : {}),
  }));
  // The core moves the active mark along with a rename; so does the store.
  const now = workspaceStore.getState().info;
  if (now && envId !== tab.envId && now.activeEnvironment === tab.envId) workspaceStore.setState({ info: { ...now, activeEnvironment: envId } });
  try {
    if (tab.scope === "workspace") await reloadWorkspace();
    else await refreshEnvironments();
  } catch {
    // The environments follow with the next change event.
  }
  return true;
}

// The values scripts set for a tab's scope (for an environment, only that one's).
export function localValuesOf(values: LocalValue[], scope: VariablesScope, envId: string | null): LocalValue[] {
  return values.filter((v) => v.scope === scope && (scope !== "environment" || v.environmentId === envId));
}

export async function loadLocalValues(): Promise<LocalValue[]> {
  try {
    const values = await apiClient.localValues();
    return Array.isArray(values) ? values : [];
  } catch {
    return [];
  }
}

export async function clearLocalValues(scope: VariablesScope, envId: string | null, key: string | null): Promise<boolean> {
  try {
    await apiClient.clearLocalValues(scope, scope === "environment" ? envId : null, key);
  } catch (error) {
    notify("error", "Could not clear", errorText(error));
    return false;
  }
  await refreshVariables();
  return true;
}

// The variables tabs follow the workspace's environments and settings: a tab whose environment is
// gone is orphaned; one whose record changed (or that was orphaned) takes the record as its saved
// copy, and as its draft too when it has no unsaved changes.
export function followEnvironments(info: WorkspaceInfo | null): void {
  if (!info) return;
  for (const t of tabStore.getState().tabs) {
    if (!isVariablesTab(t) || t.scope === "globals") continue;
    const record = currentRecord(t.scope, t.envId, info);
    if (!record) {
      if (!t.orphaned) updateTab<VariablesTab>(t.id, { orphaned: true });
      continue;
    }
    if (!t.orphaned && t.saved && sameContent("variables", record, t.saved)) continue;
    updateTab<VariablesTab>(t.id, (cur) => ({
      saved: record,
      orphaned: false,
      ...(hasUnsavedChanges(cur) ? {} : { draft: structuredClone(record) }),
    }));
  }
}

let wired = false;
export function wireVariablesTabs(): void {
  if (wired) return;
  wired = true;
  itemSavers.set("variables", saveVariablesTab);
  itemTabKinds.set("variables", {
    keys: ["scope", "envId"],
    restore: async (entry) => {
      const scope = entry.scope as VariablesScope;
      const envId = scope === "environment" ? String(entry.envId ?? "") : null;
      const record = currentRecord(scope, envId, workspaceStore.getState().info);
      if (!record) return null;
      return { id: entry.id, type: "variables", scope, envId, draft: structuredClone(record), saved: record } satisfies VariablesTab;
    },
  });
  workspaceStore.subscribe((s, before) => {
    if (s.info !== before.info) followEnvironments(s.info);
  });
}

// Before the open workspace changes: variables tabs keep no draft across it, so their unsaved
// changes are asked about; answers whether to go on.
export async function confirmLeaveWorkspace(): Promise<boolean> {
  const names = tabStore
    .getState()
    .tabs.filter((t): t is VariablesTab => isVariablesTab(t) && hasUnsavedChanges(t))
    .map((t) => `"${t.draft.name || "Untitled"}"`);
  if (names.length === 0) return true;
  return confirmDialog({
    title: "Discard unsaved changes?",
    message: `${names.join(", ")} ${names.length === 1 ? "has" : "have"} changes that are not saved. Unsaved variables are not kept when the workspace closes.`,
    confirmLabel: "Discard",
    danger: true,
  });
}
