// The front end's start, once the page has loaded: the settings, the workspace state, the
// agents' state and the course load together (only the first two can stop the start); then the
// console and the updates start without being waited for; then the open workspace's tabs return.
import { errorText } from "../bridge/rpc";
import { loadAgentState } from "./agents";
import { startConsole } from "./console";
import { initCourse } from "./course";
import { loadSettings } from "./settings";
import { followWorkspace, restoreTabs } from "./tabs";
import { initUpdates } from "./updates";
import { loadInitialState, workspaceStore } from "./workspace";

export async function startFrontEnd(): Promise<void> {
  await Promise.all([loadSettings(), loadInitialState(), loadAgentState(), initCourse()]);
  startConsole();
  void initUpdates().catch((error) => console.info("updates unavailable", errorText(error)));
  const path = workspaceStore.getState().info?.path;
  followWorkspace();
  if (path) await restoreTabs(path);
}
