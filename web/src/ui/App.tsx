import * as RadixTooltip from "@radix-ui/react-tooltip";
import { useEffect, useState } from "react";
import { errorText } from "../bridge/rpc";
import { SplitHandle } from "../editor/CodeEditor";
import { formatAgo } from "../lib/format";
import { dialogSlot } from "../lib/vocab";
import { layoutStore, openModal, setLayout } from "../state/layout";
import { runStore, stopActiveRun, toggleCollectionRun } from "../state/runs";
import { send } from "../state/send";
import { stepZoom } from "../state/settings";
import { activate, activeTab, closeTab, isRequestTab, newRequest, saveTab, tabStore } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Button, EmptyState, Spinner } from "./controls";
import { useSlice } from "./hooks";
import { ModalSlot, QuestionDialog, Toasts } from "./Overlays";
import { isMac } from "./platform";
import { RequestTabView } from "./RequestTabView";
import { RunnerTabView } from "./RunnerTabView";
import { ScenarioTabView } from "./ScenarioTabView";
import { VariablesTabView } from "./VariablesTabView";
import { isVariablesTab } from "../state/variablesTab";
import { isLoadTestTab } from "../state/loadTests";
import { LoadTestTabView } from "./LoadTestTabView";
import { isScenarioTab, runScenario } from "../state/scenarios";
import { Sidebar, SidebarRail } from "./Sidebar";
import { TabsBar } from "./TabsBar";
import { ToolTabView } from "./tools/ToolTabView";
import { chooseWorkspaceFolder, openWorkspaceAt, TitleBar } from "./TitleBar";

function StartPage() {
  const recent = useSlice(workspaceStore, (s) => s.recent);
  return (
    <main className="start-page">
      <h1>Tavrel</h1>
      <p>Open a folder of requests, or make a new workspace in an empty folder.</p>
      <Button variant="primary" onClick={() => void chooseWorkspaceFolder("Open a workspace folder")}>
        Open folder…
      </Button>
      {recent.length > 0 && (
        <section className="recent">
          <h2>Recent</h2>
          {recent.map((r) => (
            <button
              key={r.path}
              type="button"
              className="recent-row"
              onClick={() => void openWorkspaceAt(r.path)}
            >
              <span className="recent-name">{r.name}</span>
              <span className="recent-path">{r.path}</span>
              <span className="recent-when">{formatAgo(typeof r.openedAt === "number" ? r.openedAt : Date.parse(r.openedAt))}</span>
            </button>
          ))}
        </section>
      )}
    </main>
  );
}

function EditorArea() {
  const { tabs, activeId } = useSlice(tabStore, (s) => s);
  const tab = tabs.find((t) => t.id === activeId);
  if (!tab)
    return (
      <EmptyState
        title="No tab open"
        text="Open a request from the collection, or start a new one."
        action={<Button onClick={() => newRequest()}>New request</Button>}
      />
    );
  if (isRequestTab(tab)) return <RequestTabView key={tab.id} tab={tab} />;
  if (tab.type === "runner") return <RunnerTabView key={tab.id} tab={tab} />;
  if (isScenarioTab(tab)) return <ScenarioTabView key={tab.id} tab={tab} />;
  if (isVariablesTab(tab)) return <VariablesTabView key={tab.id} tab={tab} />;
  if (isLoadTestTab(tab)) return <LoadTestTabView key={tab.id} tab={tab} />;
  if (tab.type === "tool") return <ToolTabView key={tab.id} tab={tab} />;
  return <EmptyState title="Not available yet" text="This tab opens in a later version of this window." />;
}

function Workbench() {
  const width = useSlice(layoutStore, (s) => s.sidebarWidth);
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
      <div className="main-area">
        <TabsBar />
        <div className="editor-area">
          <EditorArea />
        </div>
      </div>
    </div>
  );
}

function useShortcuts() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = isMac() ? e.metaKey : e.ctrlKey;
      if (mod && !e.altKey) {
        if (e.key === "=" || e.key === "+") return void (e.preventDefault(), stepZoom(1));
        if (e.key === "-" || e.key === "_") return void (e.preventDefault(), stepZoom(-1));
        if (e.key === "0") return void (e.preventDefault(), stepZoom(0));
      }
      if (!workspaceStore.getState().info) return;
      if (dialogSlot.getState().current) return;
      const modal = layoutStore.getState().modal.type !== "none";
      const { tabs, activeId } = tabStore.getState();
      if (e.ctrlKey && e.key === "Tab") {
        if (tabs.length < 2) return;
        e.preventDefault();
        const i = tabs.findIndex((t) => t.id === activeId);
        const next = (i + (e.shiftKey ? -1 : 1) + tabs.length) % tabs.length;
        activate(tabs[next].id);
        return;
      }
      if (!mod || e.altKey || modal) return;
      const key = e.key.toLowerCase();
      const tab = activeTab();
      const act: Record<string, () => void> = {
        enter: () => {
          if (tab && isRequestTab(tab)) void send(tab.id);
          else if (tab?.type === "runner") void toggleCollectionRun(tab);
          else if (isScenarioTab(tab)) void (runStore.getState().active === tab.id ? stopActiveRun(tab.id) : runScenario(tab));
        },
        s: () => {
          if (tab) void saveTab(tab.id);
        },
        n: () => void newRequest(),
        w: () => {
          if (tab) void closeTab(tab.id);
        },
        k: () => openModal({ type: "palette" }),
        p: () => openModal({ type: "palette" }),
        e: () => setLayout({ sidebarTab: "environments" }),
        j: () => setLayout({ consoleOpen: !layoutStore.getState().consoleOpen }),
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
          {open ? <Workbench /> : <StartPage />}
        </div>
      )}
      <ModalSlot />
      <QuestionDialog />
      <Toasts />
    </RadixTooltip.Provider>
  );
}
