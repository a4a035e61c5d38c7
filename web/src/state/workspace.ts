import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import type { AppInfo, RecentWorkspace, Variable, WorkspaceInfo } from "../bridge/records";
import { RpcError, toRpcError } from "../bridge/rpc";
import type { Catalogue } from "../lib/variables";
import { confirmDialog } from "../lib/vocab";

export interface WorkspaceState {
  appInfo: AppInfo | null;
  info: WorkspaceInfo | null;
  variables: Variable[];
  recent: RecentWorkspace[];
  ready: boolean;
}

export const workspaceStore = createStore<WorkspaceState>(() => ({
  appInfo: null,
  info: null,
  variables: [],
  recent: [],
  ready: false,
}));

const currentPath = () => workspaceStore.getState().info?.path ?? null;

// Applies `apply` only when the workspace that was open when the call started
// is still the open one; a late answer for another workspace is dropped.
// With no workspace open there is nothing to refresh (a change event of the
// workspace just closed can still arrive).
async function forSameWorkspace<T>(call: () => Promise<T>, apply: (value: T) => void): Promise<void> {
  const path = currentPath();
  if (path === null) return;
  const value = await call();
  if (currentPath() === path) apply(value);
}

export async function refreshVariables(): Promise<void> {
  await forSameWorkspace(
    async () => {
      try {
        return (await apiClient.variables()) ?? [];
      } catch {
        return [];
      }
    },
    (variables) => workspaceStore.setState({ variables: Array.isArray(variables) ? variables : [] }),
  );
}

export async function loadInitialState(): Promise<void> {
  const [appInfo, info, recent] = await Promise.all([
    apiClient.appInfo(),
    apiClient.currentWorkspace().catch(() => null),
    apiClient.recentWorkspaces().catch(() => []),
  ]);
  workspaceStore.setState({ appInfo, info: info ?? null, recent: recent ?? [], ready: true });
  if (info) await refreshVariables();
}

export async function loadRecent(): Promise<void> {
  try {
    const recent = await apiClient.recentWorkspaces();
    workspaceStore.setState({ recent: recent ?? [] });
  } catch {
    // Keep the previous list.
  }
}

// Takes a folder off the recent list, then reads the list again from the back end.
export async function removeRecentWorkspace(path: string): Promise<void> {
  await apiClient.removeRecent(path);
  await loadRecent();
}

export async function adoptWorkspace(info: WorkspaceInfo): Promise<void> {
  workspaceStore.setState({ info });
  await loadRecent();
  await refreshVariables();
}

// A workspace folder is named by its full path: a relative one would be taken
// from wherever the program happened to start.
export function isAbsolutePath(path: string): boolean {
  return path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path) || path.startsWith("\\\\");
}

function checkFolderPath(path: string): void {
  if (!isAbsolutePath(path))
    throw new RpcError(
      "invalidInput",
      `“${path}” is not a full folder path. Enter the whole path from the top, such as /home/you/api-requests (or C:\\Users\\you\\api-requests on Windows).`,
      null,
    );
}

export async function openWorkspace(path: string): Promise<void> {
  checkFolderPath(path);
  const info = await apiClient.openWorkspace(path);
  await adoptWorkspace(info);
}

export function workspaceNameFromPath(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : "My Workspace";
}

export async function openOrCreateWorkspace(path: string): Promise<boolean> {
  try {
    await openWorkspace(path);
    return true;
  } catch (error) {
    if (toRpcError(error).code !== "notAWorkspace") throw error;
    const yes = await confirmDialog({
      title: "Create a workspace here?",
      message: `“${path}” is not a Tavrel workspace yet. Create one in this folder? Existing files are left untouched.`,
      confirmLabel: "Create workspace",
    });
    if (!yes) return false;
    await createWorkspace(path, workspaceNameFromPath(path));
    return true;
  }
}

export async function createWorkspace(path: string, name: string): Promise<void> {
  checkFolderPath(path);
  const info = await apiClient.createWorkspace(path, name);
  await adoptWorkspace(info);
}

export async function closeWorkspace(): Promise<void> {
  await apiClient.closeWorkspace();
  workspaceStore.setState({ info: null, variables: [] });
  await loadRecent();
}

export async function refreshTree(): Promise<void> {
  await forSameWorkspace(
    () => apiClient.tree(),
    (tree) => {
      const info = workspaceStore.getState().info;
      if (info) workspaceStore.setState({ info: { ...info, tree } });
    },
  );
}

export async function reloadWorkspace(): Promise<void> {
  await forSameWorkspace(
    () => apiClient.reloadWorkspace(),
    (info) => workspaceStore.setState({ info }),
  );
  await refreshVariables();
}

// Each refresh is numbered: an answer overtaken by a later refresh is dropped, so that a list
// read before a rename cannot land after the list read once it was done.
let environmentsAsked = 0;

export async function refreshEnvironments(): Promise<void> {
  const asked = ++environmentsAsked;
  await forSameWorkspace(
    () => apiClient.listEnvironments(),
    (environments) => {
      const info = workspaceStore.getState().info;
      if (!info || asked !== environmentsAsked) return;
      const active = environments.some((e) => e.id === info.activeEnvironment) ? info.activeEnvironment : null;
      workspaceStore.setState({ info: { ...info, environments, activeEnvironment: active } });
    },
  );
  await refreshVariables();
}

export async function setActiveEnvironment(id: string | null): Promise<void> {
  await apiClient.setActiveEnvironment(id);
  const info = workspaceStore.getState().info;
  if (info) workspaceStore.setState({ info: { ...info, activeEnvironment: id } });
  await refreshVariables();
}

export function knownVariableNames(state: WorkspaceState = workspaceStore.getState()): string[] {
  return [...state.variables.map((v) => v.key), ...(state.appInfo?.dynamicVariables ?? [])];
}

// The dynamic values' descriptions, by name.
export function dynamicCatalogByName(state: WorkspaceState = workspaceStore.getState()): Map<string, Catalogue> {
  return new Map((state.appInfo?.dynamicCatalog ?? []).map((c) => [c.name, c]));
}
