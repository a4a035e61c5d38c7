// The update client: the updater's status from the desktop shell, the
// version the user put off, and restarting into an update.
import { createStore } from "zustand/vanilla";
import { invokeCommand, isDesktop, shellBridge } from "../bridge/shell";
import { restartBlockers, restartQuestion, type UpdateInfo } from "../lib/updates";
import { confirmDialog } from "../lib/vocab";
import { agentStore } from "./agents";
import { courseStore } from "./course";
import { loadRunStore } from "./loadRuns";
import { serverStore } from "./servers";
import { hasUnsavedChanges, isRequestTab, tabStore } from "./tabs";

const DISMISSED_KEY = "tv:update-dismissed";

function storedDismissed(): string | null {
  try {
    return localStorage.getItem(DISMISSED_KEY);
  } catch {
    return null;
  }
}

export const updateStore = createStore<{ info: UpdateInfo | null; dismissed: string | null }>(() => ({ info: null, dismissed: storedDismissed() }));

let started = false;
export async function initUpdates(): Promise<void> {
  const shell = shellBridge();
  if (!isDesktop || !shell || started) return;
  started = true;
  await shell.listen("tv:update", (payload) => updateStore.setState({ info: payload as UpdateInfo }));
  updateStore.setState({ info: (await invokeCommand("update_info")) as UpdateInfo });
}

export const checkForUpdate = () => invokeCommand("update_check");
export const downloadUpdate = () => invokeCommand("update_download");

export function dismissUpdate(version: string): void {
  updateStore.setState({ dismissed: version });
  try {
    localStorage.setItem(DISMISSED_KEY, version);
  } catch {
    // the notice comes back after a restart
  }
}

export function currentRestartBlockers(): string[] {
  const unsaved = tabStore.getState().tabs.filter((t) => hasUnsavedChanges(t) && (!isRequestTab(t) || !!t.path)).length;
  const lab = courseStore.getState().lab;
  return restartBlockers({
    servers: serverStore.getState().running.length,
    loadTest: loadRunStore.getState().active !== null,
    unsaved,
    lab: lab !== null && !lab.finished,
    agents: agentStore.getState().sessions.length > 0,
  });
}

export async function restartToUpdate(): Promise<boolean> {
  const blockers = currentRestartBlockers();
  if (blockers.length > 0) {
    const ok = await confirmDialog({ title: "Restart to update?", message: restartQuestion(blockers), confirmLabel: "Restart and update", danger: true });
    if (!ok) return false;
  }
  await invokeCommand("update_install");
  return true;
}
