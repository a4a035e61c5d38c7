import { apiClient } from "../bridge/api";
import type { LocalValue, WorkspaceInfo } from "../bridge/records";
import type { Variable } from "../wire/generated";
import { errorText } from "../bridge/rpc";
import { newId } from "../lib/vocab";
import { activate, getTab, itemSavers, itemTabKinds, tabStore, updateTab, type ItemTab } from "./tabs";
import { notify } from "./toasts";
import { refreshVariables, workspaceStore } from "./workspace";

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

async function saveVariablesTab(tabId: string): Promise<boolean> {
  const tab = getTab(tabId);
  if (!isVariablesTab(tab) || tab.scope === "globals") return false;
  const info = workspaceStore.getState().info;
  if (!info) return false;
  const variables = storedVariables(tab.draft.variables);
  try {
    if (tab.scope === "workspace") await apiClient.saveWorkspaceMeta({ ...info.meta, variables });
    else await apiClient.saveEnvironment(tab.envId!, { name: tab.draft.name.trim() || "Environment", variables });
  } catch (error) {
    notify("error", "Could not save", errorText(error));
    return false;
  }
  const draft = { name: tab.draft.name, variables };
  updateTab<VariablesTab>(tabId, { draft, saved: structuredClone(draft), orphaned: false });
  try {
    workspaceStore.setState({ info: (await apiClient.currentWorkspace()) as WorkspaceInfo });
  } catch {
    // The tree and environments follow with the next change event.
  }
  await refreshVariables();
  return true;
}

// The values scripts set for a tab's scope (for an environment, only that one's).
export function localValuesOf(values: LocalValue[], scope: VariablesScope, envId: string | null): LocalValue[] {
  return values.filter((v) => v.scope === scope && (scope !== "environment" || v.environmentId === envId));
}

export async function loadLocalValues(): Promise<LocalValue[]> {
  try {
    const values = (await apiClient.localValues()) as LocalValue[];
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

// Environments deleted on disk leave their tab orphaned until saved again.
export function followEnvironments(info: WorkspaceInfo | null): void {
  if (!info) return;
  const ids = new Set(info.environments.map((e) => e.id));
  for (const t of tabStore.getState().tabs)
    if (isVariablesTab(t) && t.scope === "environment" && !!t.orphaned !== !ids.has(t.envId!)) updateTab<VariablesTab>(t.id, { orphaned: !ids.has(t.envId!) });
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
