import * as RadixTooltip from "@radix-ui/react-tooltip";
import { lazy, Suspense, useEffect, useState } from "react";
import { errorText } from "../bridge/rpc";
import { SplitHandle } from "../editor/CodeEditor";
import { dialogSlot } from "../lib/vocab";
import { layoutStore, openModal, setLayout } from "../state/layout";
import { toggleCollectionRun } from "../state/runs";
import { send } from "../state/send";
import { stepZoom } from "../state/settings";
import { activate, activeTab, closeTab, isRequestTab, newRequest, saveTab, tabStore } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { EmptyState, Spinner } from "./controls";
import { useSlice } from "./hooks";
import { EditorStart } from "./EditorStart";
import { ModalSlot, QuestionDialog, Toasts } from "./Overlays";
import { isMac } from "./platform";
import { RequestTabView } from "./RequestTabView";
import { RunnerTabView } from "./RunnerTabView";
import { ScenarioTabView } from "./ScenarioTabView";
import { VariablesTabView } from "./VariablesTabView";
import { isVariablesTab } from "../state/variablesTab";
import { isLoadTestTab, toggleLoadRun } from "../state/loadTests";
import { LoadTestTabView } from "./LoadTestTabView";
import { isScenarioTab, runOrStopScenario } from "../state/scenarios";
import { Sidebar, SidebarRail } from "./Sidebar";
import { focusChosenTab, TabsBar } from "./TabsBar";
import "./a11y.css";
import "./consoleDrawer.css";
import { ServerView } from "./servers/ServerView";
import { isServerTab, startFromTab } from "../state/servers";
import { ToolTabView } from "./tools/ToolTabView";
import { AgentApprovalDialog } from "./AgentsPane";
import { LabGuide } from "./LabGuide";
import { Celebrations } from "./Celebrations";
import { UpdateNotice } from "./UpdateNotice";
import { ConsolePanel } from "./ConsolePanel";
import { courseStore, isBootcampOpen } from "../state/course";
import { toggleConsole } from "../state/console";
import { TitleBar } from "./TitleBar";
import { StartPage } from "./StartPage";

// The course screens are a chunk of their own, loaded the first time the course is opened.
const AcademyView = lazy(() => import("./AcademyView").then((m) => ({ default: m.AcademyView })));

function EditorArea() {
  const { tabs, activeId } = useSlice(tabStore, (s) => s);
  const tab = tabs.find((t) => t.id === activeId);
  if (!tab) return <EditorStart />;
  if (isRequestTab(tab)) return <RequestTabView key={tab.id} tab={tab} />;
  if (tab.type === "runner") return <RunnerTabView key={tab.id} tab={tab} />;
  if (isScenarioTab(tab)) return <ScenarioTabView key={tab.id} tab={tab} />;
  if (isVariablesTab(tab)) return <VariablesTabView key={tab.id} tab={tab} />;
  if (isLoadTestTab(tab)) return <LoadTestTabView key={tab.id} tab={tab} />;
  if (tab.type === "tool") return <ToolTabView key={tab.id} tab={tab} />;
  if (isServerTab(tab)) return <ServerView key={tab.id} tab={tab} />;
  return <EmptyState title="Not available yet" text="This tab opens in a later version of this window." />;
}

// The console drawer's height: dragging its divider up makes it taller, from 120 pixels up to
// 70 % of the window.
export function consoleHeightAfter(height: number, delta: number, windowHeight: number): number {
  return Math.max(120, Math.min(Math.floor(windowHeight * 0.7), Math.round(height - delta)));
}

function ConsoleDrawer() {
  const height = useSlice(layoutStore, (s) => s.consoleHeight);
  const shown = consoleHeightAfter(height, 0, window.innerHeight);
  return (
    <>
      <SplitHandle
        direction="vertical"
        subtle
        onResize={(delta) => setLayout({ consoleHeight: consoleHeightAfter(layoutStore.getState().consoleHeight, delta, window.innerHeight) })}
      />
      <div className="console-drawer" style={{ height: shown }}>
        <ConsolePanel />
      </div>
    </>
  );
}

function Workbench() {
  const width = useSlice(layoutStore, (s) => s.sidebarWidth);
  const consoleOpen = useSlice(layoutStore, (s) => s.consoleOpen);
  const name = useSlice(workspaceStore, (s) => s.info?.meta.name ?? "Workbench");
  return (
    <div className="workbench">
      <SidebarRail />
      <div className="sidebar-wrap" style={{ width }}>
        <Sidebar />
      </div>
      <SplitHandle
        direction="horizontal"
        subtle
        onResize={(delta) => setLayout({ sidebarWidth: Math.min(560, Math.max(200, layoutStore.getState().sidebarWidth + delta)) })}
      />
      <main className="main-area" aria-labelledby="workbench-title">
        <h1 id="workbench-title" className="sr-only">
          {name}
        </h1>
        <TabsBar />
        <div className="editor-area">
          <EditorArea />
        </div>
        {consoleOpen && <ConsoleDrawer />}
      </main>
      <LabGuide />
    </div>
  );
}

// The course view stands in for the workbench (the shortcuts are the workbench's).
const courseShown = () => courseStore.getState().mode === "academy" && isBootcampOpen();

function useShortcuts() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      if (mod && !e.altKey) {
        if (e.key === "=" || e.key === "+") return void (e.preventDefault(), stepZoom(1));
        if (e.key === "-" || e.key === "_") return void (e.preventDefault(), stepZoom(-1));
        if (e.key === "0") return void (e.preventDefault(), stepZoom(0));
      }
      if (!workspaceStore.getState().info || courseShown()) return;
      if (dialogSlot.getState().current) return;
      const modalType = layoutStore.getState().modal.type;
      const modal = modalType !== "none";
      // Another dialog on the screen (an agent's approval request) holds the keys as well.
      if (document.querySelectorAll('[role="dialog"], [role="alertdialog"]').length > (modal ? 1 : 0)) return;
      const { tabs, activeId } = tabStore.getState();
      if (e.ctrlKey && e.key === "Tab") {
        if (tabs.length < 2) return;
        e.preventDefault();
        const i = tabs.findIndex((t) => t.id === activeId);
        const next = (i + (e.shiftKey ? -1 : 1) + tabs.length) % tabs.length;
        activate(tabs[next].id);
        return;
      }
      if (!mod || e.altKey) return;
      const key = e.key.toLowerCase();
      if (modal && !(modalType === "palette" && (key === "k" || key === "p"))) return;
      const tab = activeTab();
      const act: Record<string, () => void> = {
        enter: () => {
          if (tab && isRequestTab(tab)) void send(tab.id);
          else if (isServerTab(tab)) void startFromTab(tab);
          else if (isLoadTestTab(tab)) void toggleLoadRun(tab);
          else if (e.repeat) return;
          else if (tab?.type === "runner") void toggleCollectionRun(tab);
          else if (isScenarioTab(tab)) void runOrStopScenario(tab);
        },
        s: () => {
          if (tab) void saveTab(tab.id);
        },
        n: () => void newRequest(),
        w: () => {
          if (tab)
            void closeTab(tab.id).then((closed) => {
              if (closed) focusChosenTab();
            });
        },
        k: () => openModal({ type: "palette" }),
        p: () => openModal({ type: "palette" }),
        e: () => setLayout({ sidebarTab: "environments" }),
        j: () => toggleConsole(),
        ",": () => openModal({ type: "settings" }),
        l: () => document.querySelector<HTMLInputElement>('input[aria-label="URL"]')?.focus(),
      };
      const run = act[key];
      if (run) {
        e.preventDefault();
        run();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
}

export function App({ start }: { start: () => Promise<void> }) {
  const ready = useSlice(workspaceStore, (s) => s.ready);
  const open = useSlice(workspaceStore, (s) => !!s.info);
  const academy = useSlice(courseStore, (s) => s.mode === "academy");
  const [failure, setFailure] = useState<string | null>(null);
  useShortcuts();
  useEffect(() => {
    start().catch((error) => setFailure(errorText(error)));
  }, [start]);
  if (failure !== null) {
    return (
      <main className="startup-error">
        <h1>Tavrel could not start</h1>
        <pre className="selectable">{failure}</pre>
      </main>
    );
  }
  return (
    <RadixTooltip.Provider delayDuration={450}>
      {!ready ? (
        <div className="boot">
          <Spinner />
        </div>
      ) : (
        <div className="frame">
          <TitleBar />
          {open ? (
            academy && isBootcampOpen() ? (
              <Suspense fallback={<Spinner />}>
                <AcademyView />
              </Suspense>
            ) : (
              <Workbench />
            )
          ) : (
            <StartPage />
          )}
        </div>
      )}
      <ModalSlot />
      <QuestionDialog />
      <AgentApprovalDialog />
      <Toasts />
      <Celebrations />
      <UpdateNotice />
    </RadixTooltip.Provider>
  );
}
