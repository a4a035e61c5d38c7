import { Check, MoreHorizontal, Plus } from "lucide-react";
import { useState, type KeyboardEvent } from "react";
import { apiClient } from "../bridge/api";
import type { EnvironmentEntry } from "../wire/generated";
import { errorText } from "../bridge/rpc";
import { confirmDialog } from "../lib/vocab";
import { setLayout } from "../state/layout";
import { closeTab, hasUnsavedChanges, tabStore } from "../state/tabs";
import { notify } from "../state/toasts";
import { isVariablesTab, openVariablesTab, type VariablesScope } from "../state/variablesTab";
import { refreshEnvironments, setActiveEnvironment, workspaceStore } from "../state/workspace";
import { ContextMenu, DropdownMenu, EmptyState, IconButton, TextInput, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { isRowDeleteKey } from "./platform";

const varTab = (scope: VariablesScope, envId: string | null = null) =>
  tabStore.getState().tabs.find((t) => isVariablesTab(t) && t.scope === scope && t.envId === envId);

export async function createEnvironment(from: EnvironmentEntry | null = null): Promise<void> {
  const environment = from
    ? { name: `${from.environment.name} copy`, variables: from.environment.variables ?? [] }
    : { name: "New environment", variables: [] };
  try {
    const id = await apiClient.createEnvironment(environment);
    await refreshEnvironments();
    setLayout({ sidebarTab: "environments" });
    openVariablesTab("environment", id);
  } catch (error) {
    notify("error", "Could not create environment", errorText(error));
  }
}

// Shows the environments in the sidebar with the tab of the environment asked for when it is
// listed, else of the active one, else of the first; without environments, the workspace variables.
export function openEnvironments(id: string | null = null): void {
  const info = workspaceStore.getState().info;
  if (!info) return;
  setLayout({ sidebarTab: "environments" });
  const listed = (envId: string | null) => !!envId && info.environments.some((e) => e.id === envId);
  const pick = [id, info.activeEnvironment ?? null, info.environments[0]?.id ?? null].find(listed);
  if (pick) openVariablesTab("environment", pick);
  else openVariablesTab("workspace");
}

export async function deleteEnvironment(entry: EnvironmentEntry): Promise<void> {
  const ok = await confirmDialog({
    title: "Delete environment?",
    message: `“${entry.environment.name}” will be moved to the trash.`,
    confirmLabel: "Delete",
    danger: true,
  });
  if (!ok) return;
  try {
    await apiClient.deleteEnvironment(entry.id);
    const tab = varTab("environment", entry.id);
    if (tab) await closeTab(tab.id, true);
    await refreshEnvironments();
  } catch (error) {
    notify("error", "Could not delete", errorText(error));
  }
}

export async function toggleActiveEnvironment(id: string): Promise<void> {
  const active = workspaceStore.getState().info?.activeEnvironment;
  try {
    await setActiveEnvironment(active === id ? null : id);
  } catch (error) {
    notify("error", "Could not switch the environment", errorText(error));
  }
}

// The workspace's variables, the globals and the environments, with the active one ticked.
export function EnvironmentsPane() {
  const info = useSlice(workspaceStore, (s) => s.info);
  const { tabs, activeId } = useSlice(tabStore, (s) => s);
  const [filter, setFilter] = useState("");
  if (!info) return <EmptyState title="No workspace open" />;
  const needle = filter.toLowerCase();
  const shown = info.environments.filter((e) => e.environment.name.toLowerCase().includes(needle));
  const tabOf = (scope: VariablesScope, envId: string | null = null) => tabs.find((t) => isVariablesTab(t) && t.scope === scope && t.envId === envId);
  const rowClass = (scope: VariablesScope, envId: string | null = null) => {
    const tab = tabOf(scope, envId);
    return `item-row env-row ${tab && tab.id === activeId ? "selected" : ""}`;
  };
  const unsaved = (scope: VariablesScope, envId: string | null = null) => {
    const tab = tabOf(scope, envId);
    return tab && hasUnsavedChanges(tab) ? <span className="unsaved-dot" role="img" aria-label="Unsaved changes" /> : null;
  };
  const menu = (e: EnvironmentEntry): MenuEntry[] => [
    { label: "Open", onSelect: () => openVariablesTab("environment", e.id) },
    { label: info.activeEnvironment === e.id ? "Use no environment" : "Set active", onSelect: () => void toggleActiveEnvironment(e.id) },
    { separator: true },
    { label: "Duplicate", onSelect: () => void createEnvironment(e) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteEnvironment(e) },
  ];
  const onRowKey = (e: KeyboardEvent, entry: EnvironmentEntry) => {
    if (isRowDeleteKey(e)) {
      e.preventDefault();
      void deleteEnvironment(entry);
    }
  };
  return (
    <div className="env-pane">
      <div className="pane-top">
        <TextInput aria-label="Filter environments" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <IconButton label="New environment" onClick={() => void createEnvironment()}>
          <Plus size={16} aria-hidden />
        </IconButton>
      </div>
      <ul className="item-list" aria-label="Environments and variables">
        {needle === "" && (
          <>
            <li className={rowClass("workspace")}>
              <button type="button" className="link-btn item-open" onClick={() => openVariablesTab("workspace")}>
                Workspace variables
              </button>
              {unsaved("workspace")}
              <span className="faint">{info.meta.variables?.length ?? 0}</span>
            </li>
            <li className={rowClass("globals")}>
              <button type="button" className="link-btn item-open" onClick={() => openVariablesTab("globals")}>
                Globals
              </button>
            </li>
            <li className="item-heading">Environments</li>
          </>
        )}
        {shown.map((e) => {
          const active = info.activeEnvironment === e.id;
          const tab = tabOf("environment", e.id);
          const name = (isVariablesTab(tab) && tab.draft.name) || e.environment.name;
          return (
            <ContextMenu key={e.id} items={menu(e)}>
              <li className={rowClass("environment", e.id)}>
                <button
                  type="button"
                  role="checkbox"
                  aria-checked={active}
                  className={`env-tick ${active ? "on" : ""}`}
                  aria-label={active ? `${name} is active. Use no environment` : `Set ${name} active`}
                  title={active ? "Active. Click to use no environment" : "Set active"}
                  onClick={() => void toggleActiveEnvironment(e.id)}
                >
                  {active && <Check size={11} aria-hidden />}
                </button>
                <button
                  type="button"
                  className={`link-btn item-open ${active ? "strong" : ""}`}
                  title={active ? `${name} (active)` : name}
                  onClick={() => openVariablesTab("environment", e.id)}
                  onKeyDown={(k) => onRowKey(k, e)}
                >
                  {name}
                </button>
                {unsaved("environment", e.id)}
                <span className="faint">{e.environment.variables?.length ?? 0}</span>
                <DropdownMenu
                  align="end"
                  items={menu(e)}
                  trigger={
                    <IconButton label="Environment actions">
                      <MoreHorizontal size={15} aria-hidden />
                    </IconButton>
                  }
                />
              </li>
            </ContextMenu>
          );
        })}
      </ul>
      {shown.length === 0 &&
        (needle !== "" ? (
          <p className="faint pane-note">No environments match “{filter}”.</p>
        ) : (
          <p className="faint pane-note">
            No environments yet. Keep what differs between Local, Staging and Production in one each, and switch in the title bar.{" "}
            <button type="button" className="link-btn" onClick={() => void createEnvironment()}>
              New environment
            </button>
          </p>
        ))}
    </div>
  );
}
