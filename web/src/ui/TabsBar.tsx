import { useRef, type KeyboardEvent } from "react";
import { modelOf } from "../lib/load";
import { badgeColor, badgeLabel, graphqlBadge } from "../lib/vocab";
import { requestKindLabels } from "../state/requests";
import { activate, closeOtherTabs, closeTab, hasUnsavedChanges, isRequestTab, newRequest, tabStore, tabTitle, type Tab } from "../state/tabs";
import { ContextMenu, DropdownMenu } from "./controls";
import { useSlice } from "./hooks";
import { runStore } from "../state/runs";
import { modifierLabel } from "./platform";
import { useScrollStrip } from "./scrollStrip";
import "./layout-fit.css";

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
  if (tab.type === "loadTest") return <span className="method-badge">{modelOf(tab.draft.model as string | undefined).short}</span>;
  return <span className="tab-icon">▤</span>;
}

export function tooltipOf(tab: Tab): string {
  if (isRequestTab(tab)) return tab.path ?? "Unsaved request";
  if (tab.type === "runner") return tab.folder ? `Run · requests/${tab.folder}` : "Run · the whole collection";
  if (tab.type === "tool") return tabTitle(tab);
  if (tab.type === "scenario") return `Scenario · scenarios/${String(tab.scenarioId)}.yaml`;
  if (tab.type === "loadTest") return `Load test · loadtests/${String(tab.testId)}.yaml`;
  if (tab.type === "variables") {
    if (tab.scope === "environment") return `Environment · environments/${String(tab.envId)}.yaml`;
    if (tab.scope === "workspace") return "Workspace variables · tavrel.yaml";
    return "Globals · values scripts set, kept on this computer";
  }
  return tabTitle(tab);
}

export function TabsBar() {
  const { tabs, activeId } = useSlice(tabStore, (s) => s);
  const activeRun = useSlice(runStore, (s) => s.active);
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

  return (
    <div className="tabs-bar">
      <div className="tabs-list" role="tablist" aria-label="Open tabs" ref={list}>
        {tabs.map((tab, i) => {
          const dirty = hasUnsavedChanges(tab) && !(isRequestTab(tab) && !tab.saved && !tab.path);
          const live = (isRequestTab(tab) && (tab.response.status === "loading" || tab.stream.status === "open")) || tab.id === activeRun;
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
                aria-selected={tab.id === activeId}
                tabIndex={tab.id === focusable ? 0 : -1}
                title={tooltipOf(tab)}
                className={`editor-tab ${tab.id === activeId ? "active" : ""}`}
                onClick={() => activate(tab.id)}
                onAuxClick={(e) => {
                  if (e.button === 1) void closeTab(tab.id);
                }}
                onKeyDown={(e) => onKey(e, i)}
              >
                <TabIcon tab={tab} />
                <span className={`tab-label ${unsaved ? "italic" : ""}`}>{tabTitle(tab)}</span>
                {live && <span className="live-dot" aria-hidden />}
                <button
                  type="button"
                  className={`tab-close ${dirty ? "dirty" : ""}`}
                  aria-label="Close tab"
                  onClick={(e) => {
                    e.stopPropagation();
                    void closeTab(tab.id);
                  }}
                >
                  <span className="x">×</span>
                  <span className="dot">●</span>
                </button>
              </div>
            </ContextMenu>
          );
        })}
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
