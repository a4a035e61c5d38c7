// The title bar's view of running work and of the active environment: the connected agents, the
// active load run, the running servers and the environment picker.
import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Bot, Check, ChevronDown, Layers, Server, Square, Unplug } from "lucide-react";
import { useEffect, useState } from "react";
import { kindInfo } from "../lib/servers";
import { agentsLabel, agentsTooltip, disconnectTooltip, loadIndicator } from "../lib/titleBar";
import { agentStore, disconnectAgent } from "../state/agents";
import { setLayout } from "../state/layout";
import { loadRunStore, stopLoadRun } from "../state/loadRuns";
import { openLoadTestTab } from "../state/loadTests";
import { openServerTab, serverStore, stopAllServers, stopServer } from "../state/servers";
import { setActiveEnvironment, workspaceNameFromPath, workspaceStore } from "../state/workspace";
import { IconButton, Tooltip } from "./controls";
import { openEnvironments } from "./EnvironmentsPane";
import { useSlice } from "./hooks";

export function AgentsIndicator() {
  const sessions = useSlice(agentStore, (s) => s.sessions);
  const waiting = useSlice(agentStore, (s) => s.pending.length);
  if (sessions.length === 0) return null;
  return (
    <div className="tb-indicator tb-agents">
      <Tooltip content={agentsTooltip(waiting)}>
        <button
          type="button"
          className="tb-chip"
          aria-label={waiting > 0 ? `${agentsLabel(sessions)}, ${waiting} waiting` : undefined}
          onClick={() => setLayout({ sidebarTab: "agents" })}
        >
          <Bot size={14} aria-hidden />
          <span className="tb-chip-text">{agentsLabel(sessions)}</span>
          {waiting > 0 && (
            <span className="tb-count" aria-hidden>
              {waiting}
            </span>
          )}
        </button>
      </Tooltip>
      <IconButton label="Disconnect agents" tooltip={disconnectTooltip(sessions)} onClick={() => void disconnectAgent(null)}>
        <Unplug size={14} aria-hidden />
      </IconButton>
    </div>
  );
}

// The time now, refreshed every second while `on`.
function useSecondTicker(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}

export function LoadTestIndicator() {
  const run = useSlice(loadRunStore, (s) => s.active);
  const openPath = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  // Counted from the start until the first snapshot; the snapshots then carry the time.
  const now = useSecondTicker(!!run && !run.snapshot);
  if (!run) return null;
  const view = loadIndicator(run, openPath, now);
  const open = () => {
    if (!view.here) return;
    setLayout({ sidebarTab: "loadtests" });
    void openLoadTestTab(run.testId);
  };
  return (
    <div className="tb-indicator tb-load">
      <Tooltip content={view.tooltip}>
        <button type="button" className="tb-chip" aria-disabled={!view.here || undefined} onClick={open}>
          <span className="tb-pulse" aria-hidden />
          <span className="tb-chip-text">{view.label}</span>
          <span className="tb-elapsed">{view.elapsed}</span>
        </button>
      </Tooltip>
      <IconButton label="Stop the load test" disabled={view.label === "Stopping"} onClick={() => void stopLoadRun()}>
        <Square size={12} aria-hidden />
      </IconButton>
    </div>
  );
}

export function RunningServersMenu() {
  const running = useSlice(serverStore, (s) => s.running);
  const openPath = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  if (running.length === 0) return null;
  const show = (serverId: string) => {
    setLayout({ sidebarTab: "servers" });
    void openServerTab(serverId);
  };
  return (
    <Dropdown.Root modal={false}>
      <Dropdown.Trigger asChild>
        <button type="button" className="tb-chip tb-servers">
          <Server size={14} aria-hidden />
          <span className="tb-chip-text">{running.length} running</span>
          <ChevronDown size={13} aria-hidden />
        </button>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu tb-servers-menu" align="end" collisionPadding={8} sideOffset={4}>
          <Dropdown.Label className="menu-heading">Running servers</Dropdown.Label>
          {running.map((r) => {
            const here = r.workspacePath === openPath;
            const workspace = r.workspaceName || workspaceNameFromPath(r.workspacePath);
            const kind = kindInfo(r.kind);
            return (
              <div key={r.runId} className="tb-server-row">
                <Dropdown.Item
                  className="menu-item tb-server-open"
                  disabled={!here}
                  title={here ? "Open" : `In workspace “${workspace}”`}
                  onSelect={() => show(r.serverId)}
                >
                  <span className="badge tone-muted tb-kind" title={kind.label}>
                    {kind.short}
                  </span>
                  <span className="tb-server-name">{r.name}</span>
                  <span className="tb-server-url">
                    {r.url}
                    {here ? "" : ` · ${workspace}`}
                  </span>
                </Dropdown.Item>
                <Dropdown.Item className="menu-item tb-server-stop" title="Stop" aria-label={`Stop ${r.name}`} onSelect={() => void stopServer(r.runId)}>
                  <Square size={11} aria-hidden />
                </Dropdown.Item>
              </div>
            );
          })}
          <Dropdown.Separator className="menu-sep" />
          <Dropdown.Item className="menu-item" onSelect={() => void stopAllServers()}>
            <span className="menu-icon">
              <Square size={11} aria-hidden />
            </span>
            <span className="menu-label">Stop all</span>
          </Dropdown.Item>
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

const NO_ENVIRONMENT = "";

export function EnvironmentPicker() {
  const environments = useSlice(workspaceStore, (s) => s.info?.environments ?? null);
  const active = useSlice(workspaceStore, (s) => s.info?.activeEnvironment ?? null);
  if (!environments) return null;
  const current = environments.find((e) => e.id === active) ?? null;
  // A failed switch is left to the page's handler of unexpected failures.
  const choose = (id: string) => void setActiveEnvironment(id === NO_ENVIRONMENT ? null : id);
  const label = current ? current.environment.name : "No environment";
  return (
    <Dropdown.Root modal={false}>
      <Dropdown.Trigger asChild>
        <button type="button" className={`tb-chip tb-env ${current ? "" : "none"}`}>
          <Layers size={14} aria-hidden />
          <span className="tb-chip-text">{label}</span>
          <ChevronDown size={13} aria-hidden />
        </button>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu tb-env-menu" align="end" collisionPadding={8} sideOffset={4}>
          <Dropdown.RadioGroup value={current?.id ?? NO_ENVIRONMENT} onValueChange={choose}>
            <Dropdown.RadioItem className="menu-item" value={NO_ENVIRONMENT}>
              <span className="menu-icon">
                <Dropdown.ItemIndicator>
                  <Check size={13} aria-hidden />
                </Dropdown.ItemIndicator>
              </span>
              <span className="menu-label">No environment</span>
            </Dropdown.RadioItem>
            {environments.map((e) => {
              const count = e.environment.variables?.length ?? 0;
              return (
                <Dropdown.RadioItem
                  key={e.id}
                  className="menu-item"
                  value={e.id}
                  aria-label={`${e.environment.name}, ${count} ${count === 1 ? "variable" : "variables"}`}
                >
                  <span className="menu-icon">
                    <Dropdown.ItemIndicator>
                      <Check size={13} aria-hidden />
                    </Dropdown.ItemIndicator>
                  </span>
                  <span className="menu-label tb-env-name">{e.environment.name}</span>
                  <span className="menu-shortcut" aria-hidden>
                    {count}
                  </span>
                </Dropdown.RadioItem>
              );
            })}
          </Dropdown.RadioGroup>
          <Dropdown.Item className="menu-item" onSelect={() => openEnvironments()}>
            <span className="menu-icon" />
            <span className="menu-label">Manage environments…</span>
          </Dropdown.Item>
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}
