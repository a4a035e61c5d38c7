import { askToQuit } from "./ui/quitQuestion";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { onApiEvent } from "./bridge/events";
import { applyStoredAppearance, followTheme, settingsStore } from "./state/settings";
import { hasUnsavedChanges, isRequestTab, tabStore } from "./state/tabs";
import { notifyUnexpected } from "./state/toasts";
import { refreshVariables } from "./state/workspace";
import { handleWorkspaceChanged } from "./state/reconcile";
import { App } from "./ui/App";
import { startLiveConnections } from "./state/live";
import { registerSendHandler } from "./state/send";
import { grpcSendHandler, startGrpcCalls } from "./state/grpc";
import { startMcpSessions } from "./state/mcp";
import { wireRunStore } from "./state/runs";
import { openScenarioTab, wireScenarios } from "./state/scenarios";
import { wireVariablesTabs } from "./state/variablesTab";
import { wireLoadRuns } from "./state/loadRuns";
import { wireLoadTests } from "./state/loadTests";
import { wireServers } from "./state/servers";
import { startToolRuns } from "./state/toolRuns";
import { startAgents } from "./state/agents";
import { startAgentFollow } from "./ui/AgentsPane";
import { startCourse } from "./state/course";
import { startFrontEnd } from "./state/startup";
import { suppressPageContextMenu } from "./ui/pageContextMenu";
import "./ui/LivePane";
import "./styles.css";

// Before anything renders: unhandled failures become a notification, the
// theme follows the system, and the stored appearance applies.
window.addEventListener("unhandledrejection", (event) => notifyUnexpected(event.reason));
followTheme();
applyStoredAppearance();
startLiveConnections();
startGrpcCalls();
startMcpSessions();
wireRunStore(openScenarioTab);
wireScenarios();
wireVariablesTabs();
wireLoadTests();
wireServers();
startToolRuns();
startAgents();
startAgentFollow();
startCourse();
wireLoadRuns();
registerSendHandler("grpc", grpcSendHandler);

// The page's own context menu only where text can be edited or selected.
suppressPageContextMenu(document);

// While unsaved work exists the page asks the web view not to unload.
window.addEventListener("beforeunload", (event) => {
  if (tabStore.getState().tabs.some((t) => hasUnsavedChanges(t) && !(isRequestTab(t) && !t.saved))) event.preventDefault();
});

onApiEvent((event) => {
  switch (event.type) {
    case "settingsChanged":
      settingsStore.setState({ settings: event.settings });
      break;
    case "variablesChanged":
      void refreshVariables();
      break;
    case "workspaceChanged":
      handleWorkspaceChanged(Array.isArray(event.paths) ? (event.paths as string[]) : []);
      break;
    case "quitRequested":
      void askToQuit(Number(event.running ?? 0), event.loadTest === true);
      break;
    case "openUrl": {
      const url = String(event.url ?? "");
      if (/^https?:\/\//i.test(url)) window.open(url, "_blank", "noopener");
      break;
    }
  }
});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App start={startFrontEnd} />
  </StrictMode>,
);
