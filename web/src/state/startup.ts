// The front end's start, once the page has loaded: the settings, the workspace state, the
// agents' state and the course load together (only the first two can stop the start); then the
// console and the updates start without being waited for; then the open workspace's tabs return.
// From then on, and once right away, the window follows the open workspace's path: the servers,
// the load tests with their run and the scenarios are read again for it.
import { errorText } from "../bridge/rpc";
import { refreshScenarios } from "../ui/scenarios/scenarioTree";
import { loadAgentState } from "./agents";
import { startConsole } from "./console";
import { initCourse } from "./course";
import { resetRunMemory, resyncActiveRun } from "./loadRuns";
import { refreshLoadTests } from "./loadTests";
import { scenarioStore } from "./scenarios";
import { autoStartServers, refreshRunning, refreshServers } from "./servers";
import { loadSettings } from "./settings";
import { followWorkspace, restoreTabs } from "./tabs";
import { initUpdates } from "./updates";
import { loadInitialState, workspaceStore } from "./workspace";

const openPath = () => workspaceStore.getState().info?.path ?? null;

// What the window reads again for the workspace at `path` (none: no workspace open). The three
// groups start together; within each, a step after "then" waits for the ones before it and is
// left out when another workspace has been opened meanwhile (that one's own pass does it).
export async function enterWorkspacePath(path: string | null): Promise<void> {
  const still = () => openPath() === path;
  await Promise.all([
    (async () => {
      await Promise.all([refreshServers(), refreshRunning()]);
      if (path && still()) await autoStartServers();
    })(),
    (async () => {
      resetRunMemory();
      await refreshLoadTests();
      if (still()) await resyncActiveRun();
    })(),
    (async () => {
      scenarioStore.setState({ values: {} });
      await refreshScenarios();
    })(),
  ]);
}

let unfollowPath: (() => void) | null = null;

// Reads for the path open now, then again whenever it changes; the returned function stops it.
export function followWorkspacePath(): () => void {
  unfollowPath?.();
  let lastPath = openPath();
  void enterWorkspacePath(lastPath);
  const unsubscribe = workspaceStore.subscribe(() => {
    const path = openPath();
    if (path === lastPath) return;
    lastPath = path;
    void enterWorkspacePath(path);
  });
  unfollowPath = () => {
    unsubscribe();
    unfollowPath = null;
  };
  return unfollowPath;
}

// Stops following the path (tests start the front end more than once).
export const stopFollowingWorkspacePath = () => unfollowPath?.();

export async function startFrontEnd(): Promise<void> {
  await Promise.all([loadSettings(), loadInitialState(), loadAgentState(), initCourse()]);
  startConsole();
  void initUpdates().catch((error) => console.info("updates unavailable", errorText(error)));
  const path = openPath();
  followWorkspace();
  followWorkspacePath();
  if (path) await restoreTabs(path);
}
