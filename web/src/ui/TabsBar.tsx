import { FolderCog, Globe, Layers, Wrench, type LucideIcon } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";
import { modelOf } from "../lib/load";
import { kindInfo } from "../lib/servers";
import { isLoadTestTab } from "../state/loadTests";
import { loadRunStore, type ActiveLoadRun } from "../state/loadRuns";
import { isServerTab, runningOf, serverStore, type ServerStoreState } from "../state/servers";
import { isVariablesTab } from "../state/variablesTab";
import { workspaceStore } from "../state/workspace";
import { badgeColor, badgeLabel, graphqlBadge } from "../lib/vocab";
import { requestKindLabels } from "../state/requests";
import { activate, closeOtherTabs, closeTab, hasUnsavedChanges, isRequestTab, newRequest, tabStore, tabTitle, type Tab } from "../state/tabs";
import { ContextMenu, DropdownMenu } from "./controls";
import { useSlice } from "./hooks";
import { runStore } from "../state/runs";
import { modifierLabel } from "./platform";
import { useScrollStrip } from "./scrollStrip";
import { paletteIcons } from "./Palette";
import "./layout-fit.css";
import "./tabs-glyphs.css";

const scopeIcons = { environment: Layers, workspace: FolderCog, globals: Globe } as const;

function TabIcon({ tab }: { tab: Tab }) {
  if (isRequestTab(tab)) {
    const gql = (tab.draft.kind ?? "http") === "http" && tab.draft.body?.type === "graphql";
    const label = gql ? graphqlBadge.label : badgeLabel(tab.draft.method, tab.draft.kind);
    const color = gql ? graphqlBadge.color : badgeColor(tab.draft.method, tab.draft.kind);
    return (
      <span className="method-badge" style={{ color }}>
        {label}
      </span>
    );
  }
  if (isServerTab(tab)) {
    const kind = kindInfo(tab.draft.kind);
    return (
      <span className="method-badge" style={{ color: kind.color }}>
        {kind.short}
      </span>
    );
  }
  if (isLoadTestTab(tab)) return <span className="method-badge">{modelOf(tab.draft.model).short}</span>;
  let Icon: LucideIcon = Wrench;
  if (tab.type === "runner") Icon = paletteIcons.runner;
  else if (tab.type === "scenario") Icon = paletteIcons.scenario;
  else if (isVariablesTab(tab)) Icon = scopeIcons[tab.scope];
  else if (tab.type === "tool") Icon = paletteIcons[`tool:${tab.tool}`] ?? Wrench;
  return (
    <span className="tab-icon" data-kind={tab.type}>
      <Icon size={13} aria-hidden />
    </span>
  );
}

// The live dot: steady while a request waits or streams, or while a server runs in this
// workspace; pulsing while the run of a load test, runner or scenario tab is under way.
export function liveOf(
  tab: Tab,
  activeRun: string | null,
  activeLoad: ActiveLoadRun | null,
  servers: ServerStoreState,
  workspacePath: string | null,
): "steady" | "pulse" | null {
  if (isRequestTab(tab)) return tab.response.status === "loading" || tab.stream.status === "open" ? "steady" : null;
  if (isServerTab(tab)) return runningOf(servers, tab.serverId) ? "steady" : null;
  if (isLoadTestTab(tab)) return activeLoad && activeLoad.testId === tab.testId && activeLoad.workspacePath === workspacePath ? "pulse" : null;
  if (tab.type === "runner" || tab.type === "scenario") return tab.id === activeRun ? "pulse" : null;
  return null;
}

export function tooltipOf(tab: Tab): string {
  if (isRequestTab(tab)) return tab.path ?? "Unsaved request";
  if (tab.type === "runner") return tab.folder ? `Run · requests/${tab.folder}` : "Run · the whole collection";
  if (tab.type === "tool") return tabTitle(tab);
  if (tab.type === "scenario") return `Scenario · scenarios/${String(tab.scenarioId)}.yaml`;
  if (tab.type === "loadTest") return `Load test · loadtests/${String(tab.testId)}.yaml`;
  if (isServerTab(tab)) return `Server · servers/${tab.serverId}.yaml`;
  if (tab.type === "variables") {
    if (tab.scope === "environment") return `Environment · environments/${String(tab.envId)}.yaml`;
    if (tab.scope === "workspace") return "Workspace variables · tavrel.yaml";
    return "Globals · values scripts set, kept on this computer";
  }
  return tabTitle(tab);
}

// Puts the focus on the chosen tab (the first when none is chosen), or on "New tab" when no tab
// is left: where the keyboard goes on after a tab is closed.
export function focusChosenTab() {
  requestAnimationFrame(() => {
    const bar = document.querySelector(".tabs-bar");
    const tab =
      bar?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]') ??
      bar?.querySelector<HTMLElement>('[role="tab"]') ??
      bar?.querySelector<HTMLElement>(".tabs-new");
    tab?.focus();
  });
}

export function TabsBar() {
  const { tabs, activeId } = useSlice(tabStore, (s) => s);
  const activeRun = useSlice(runStore, (s) => s.active);
  const activeLoad = useSlice(loadRunStore, (s) => s.active);
  const servers = useSlice(serverStore, (s) => s);
  const workspacePath = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  const list = useRef<HTMLDivElement>(null);
  const focusable = activeId ?? tabs[0]?.id;
  const mod = modifierLabel();
  // A tab just opened or chosen is scrolled into view (tabs.length: it may be the same id reused).
  useScrollStrip(list, `${activeId ?? ""}:${tabs.length}`);

  const onKey = (e: KeyboardEvent, index: number) => {
    const buttons = list.current?.querySelectorAll<HTMLElement>('[role="tab"]');
    if (!buttons?.length) return;
    let target = -1;
    if (e.key === "ArrowRight") target = (index + 1) % buttons.length;
    else if (e.key === "ArrowLeft") target = (index - 1 + buttons.length) % buttons.length;
    else if (e.key === "Home") target = 0;
    else if (e.key === "End") target = buttons.length - 1;
    else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      activate(tabs[index].id);
      return;
    }
    if (target >= 0) {
      e.preventDefault();
      buttons[target].focus();
    }
  };

  // The close buttons stand outside the tab list (a tab holds nothing interactive); each is drawn
  // right after its tab. Only the chosen tab's close button is in the tab order.
  return (
    <div className="tabs-bar">
      <div className="tabs-list" ref={list}>
        <div role="tablist" aria-label="Open tabs" className="tabs-tablist">
          {tabs.map((tab, i) => {
            const live = liveOf(tab, activeRun, activeLoad, servers, workspacePath);
            const unsaved = isRequestTab(tab) && !tab.path;
            return (
              <ContextMenu
                key={tab.id}
                items={[
                  { label: "Close", shortcut: `${mod}+W`, onSelect: () => void closeTab(tab.id) },
                  { label: "Close others", onSelect: () => void closeOtherTabs(tab.id) },
                ]}
              >
                <div
                  role="tab"
                  id={`open-tab-${tab.id}`}
                  aria-selected={tab.id === activeId}
                  tabIndex={tab.id === focusable ? 0 : -1}
                  title={tooltipOf(tab)}
                  className={`editor-tab ${tab.id === activeId ? "active" : ""}`}
                  style={{ order: 2 * i }}
                  onClick={() => activate(tab.id)}
                  onAuxClick={(e) => {
                    if (e.button === 1) void closeTab(tab.id);
                  }}
                  onKeyDown={(e) => onKey(e, i)}
                >
                  <TabIcon tab={tab} />
                  <span className={`tab-label ${unsaved ? "italic" : ""}`}>{tabTitle(tab)}</span>
                  {live && <span className={`live-dot ${live === "pulse" ? "pulse" : ""}`} data-live={live} aria-hidden />}
                </div>
              </ContextMenu>
            );
          })}
        </div>
        <div className="tab-closes">
          {tabs.map((tab, i) => {
            // An unsaved request counts as changed, as every tab with edits not yet saved.
            const dirty = hasUnsavedChanges(tab);
            return (
              <button
                key={tab.id}
                type="button"
                className={`tab-close ${dirty ? "dirty" : ""} ${tab.id === activeId ? "active" : ""}`}
                aria-label="Close tab"
                aria-describedby={`open-tab-${tab.id}`}
                data-strip-chosen={tab.id === activeId ? "" : undefined}
                tabIndex={tab.id === focusable ? 0 : -1}
                style={{ order: 2 * i + 1 }}
                onClick={() => {
                  void closeTab(tab.id).then((closed) => {
                    if (closed) focusChosenTab();
                  });
                }}
              >
                <span className="x">×</span>
                <span className="dot">●</span>
              </button>
            );
          })}
        </div>
      </div>
      <DropdownMenu
        align="end"
        trigger={
          <button type="button" className="icon-btn tabs-new" aria-label="New tab">
            +
          </button>
        }
        items={requestKindLabels.map(([kind, label], i) => ({
          label,
          shortcut: i === 0 ? `${mod}+N` : undefined,
          onSelect: () => void newRequest(kind),
        }))}
      />
    </div>
  );
}
