import { Bot, Check, Copy, Unplug } from "lucide-react";
import { useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText } from "../bridge/rpc";
import { agentSetupCommands, countdownText, dangerWarning, type SetupEntry } from "../lib/agents";
import { formatMs } from "../lib/format";
import { agentStore, answerAgent, disconnectAgent, expandFolders, followAgentEvent, followMode, type AgentActivity } from "../state/agents";
import { setLayout } from "../state/layout";
import { openLoadTestTab } from "../state/loadTests";
import { openScenarioTab } from "../state/scenarios";
import { openServerTab, refreshRunning } from "../state/servers";
import { activate, openRequestTab, openRunnerTab, tabStore } from "../state/tabs";
import { notify } from "../state/toasts";
import { adoptWorkspace, refreshVariables, reloadWorkspace, workspaceStore } from "../state/workspace";
import type { AgentEvent, OpenTarget } from "../wire/generated";
import { openEnvironments } from "./EnvironmentsPane";
import { settingsStore } from "../state/settings";
import { Button, EmptyState, IconButton, ModalDialog } from "./controls";
import { useSlice } from "./hooks";
import { copyText, windowCommand } from "./platform";

// A moment the core did not record (null) reads as nothing rather than "Invalid Date".
const time = (t: number | null) =>
  t === null || !Number.isFinite(t) ? null : new Date(t).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });

// The user counts as typing while the last key press was less than this long ago: what an agent
// opens then stays in the background, so the keys typed next do not land in it.
export const TYPING_MS = 2500;
let lastKeyAt = Number.NEGATIVE_INFINITY;
if (typeof window !== "undefined") window.addEventListener("keydown", () => (lastKeyAt = Date.now()), true);
export const userTyping = (now = Date.now()) => now - lastKeyAt < TYPING_MS;

// Opens a tab with an opener that always makes it active; in the background the tab that was
// active is chosen again.
async function openKeeping(open: () => Promise<unknown>, bring: boolean): Promise<void> {
  const before = tabStore.getState().activeId;
  await open();
  if (!bring && before !== null && tabStore.getState().tabs.some((t) => t.id === before)) activate(before);
}

// Shows what an activity or an agent's "show" concerned: its tab, made active when the user asked
// for it (explicit) or is not typing, and, when explicit, the sidebar on its pane.
export async function showTarget(target: OpenTarget, explicit = true): Promise<void> {
  const bring = explicit || !userTyping();
  const pane = (sidebarTab: string) => {
    if (explicit) setLayout({ sidebarTab });
  };
  switch (target.type) {
    case "request":
      expandFolders(target.path, false);
      pane("collection");
      await openRequestTab(target.path, bring);
      break;
    case "folder":
      expandFolders(target.path, true);
      pane("collection");
      break;
    case "loadTest":
      pane("loadtests");
      await openKeeping(() => openLoadTestTab(target.id), bring);
      break;
    case "scenario":
      pane("scenarios");
      await openScenarioTab(target.id, bring);
      break;
    case "server":
      pane("servers");
      await openKeeping(() => openServerTab(target.id), bring);
      break;
    case "runner":
      openRunnerTab(target.folder, target.name, bring);
      break;
    case "environments":
      if (explicit) openEnvironments();
      break;
  }
}

// An agent changed which workspace is open, or the open one: adopt the one now open (its tabs
// are restored as for any switch) or read the open one again.
export async function agentWorkspaceChanged(): Promise<void> {
  const current = await apiClient.currentWorkspace();
  const open = workspaceStore.getState().info?.path ?? null;
  if (current && current.path !== open) await adoptWorkspace(current);
  else if (current) await reloadWorkspace();
  await refreshVariables();
}

// What agents ask the window to do: show an item (always when explicit, else with follow mode),
// follow a workspace change, and ask for the user's attention when a question waits.
export function applyAgentShowEvent(event: AgentEvent): void {
  switch (event.type) {
    case "show":
      if (!event.explicit && !followMode()) return;
      void showTarget(event.target, event.explicit);
      if (event.target.type === "server") void refreshRunning().catch(() => {});
      break;
    case "workspaceChanged":
      agentWorkspaceChanged().catch((error) => notify("error", "Could not open workspace", errorText(error)));
      break;
    case "response":
    case "stream":
      void followAgentEvent(event, !userTyping());
      break;
    case "confirm":
      if (!document.hasFocus()) windowCommand("request_user_attention");
      break;
  }
}

let following = false;
export function startAgentFollow(): void {
  if (following) return;
  following = true;
  onApiEvent((e) => {
    if (e.type === "agent" && e.event) applyAgentShowEvent(e.event);
  });
}

function CopyBlock({ text }: { text: string }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(t);
  }, [copied]);
  return (
    <div className="copy-block">
      <pre className="tool-pre selectable">{text}</pre>
      <IconButton label="Copy" onClick={() => void copyText(text).then(() => setCopied(true))}>
        {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
      </IconButton>
    </div>
  );
}

export function AgentSetup({ compact }: { compact: boolean }) {
  const [cli, setCli] = useState<{ path: string | null; found: boolean } | null>(null);
  useEffect(() => {
    apiClient.appInfo().then(
      (info) => setCli({ path: info.cliPath, found: info.cliPath !== null }),
      () => setCli({ path: null, found: false }),
    );
  }, []);
  if (!cli) return null;
  const entries: SetupEntry[] = agentSetupCommands(cli.path);
  return (
    <div className="agent-setup">
      {!cli.found && <p className="faint">The tavrel command-line tool was not found next to the app; the commands assume it is on your PATH.</p>}
      {(compact ? entries.slice(0, 3) : entries).map((e) => (
        <div key={e.label} className="agent-setup-entry">
          <strong>{e.label}</strong>
          <CopyBlock text={e.command} />
          {e.note && <p className="faint">{e.note}</p>}
        </div>
      ))}
      <p className="faint">
        Then ask the agent, e.g. “map the APIs in this repo to Tavrel” or “run the Users folder in Tavrel”. Prompts: /mcp__tavrel__map_apis,
        /mcp__tavrel__test_apis.
      </p>
    </div>
  );
}

const statusMark: Record<AgentActivity["status"], [string, string]> = {
  running: ["…", "Running"],
  done: ["✓", "Done"],
  failed: ["✕", "Failed"],
  denied: ["⊘", "Not allowed"],
};

// The sidebar's AI agents pane.
export function AgentsPane({ openSettings }: { openSettings: () => void }) {
  const sessions = useSlice(agentStore, (s) => s.sessions);
  const activity = useSlice(agentStore, (s) => s.activity);
  const enabled = useSlice(settingsStore, (s) => (s.settings as { agents?: { enabled?: boolean } } | null)?.agents?.enabled !== false);
  return (
    <div className="agents-pane">
      {sessions.length > 0 && (
        <ul className="item-list agent-sessions">
          {sessions.map((s) => (
            <li key={s.id} className="item-row">
              <span className="pulse-dot" aria-hidden="true" />
              <span>{s.client}</span>
              {time(s.connectedAt) && <span className="faint">since {time(s.connectedAt)}</span>}
              <IconButton label={`Disconnect ${s.client}`} onClick={() => void disconnectAgent(s.id)}>
                <Unplug size={14} aria-hidden />
              </IconButton>
            </li>
          ))}
        </ul>
      )}
      {activity.length > 0 ? (
        <ul className="item-list agent-activity">
          {[...activity].reverse().map((a) => (
            <li key={a.id}>
              <button
                type="button"
                className="link-btn item-open agent-activity"
                disabled={!a.target}
                onClick={() => {
                  if (a.target) void showTarget(a.target);
                }}
              >
                <span title={statusMark[a.status][1]} aria-label={statusMark[a.status][1]}>
                  {statusMark[a.status][0]}
                </span>
                <span>{a.title}</span>
                {a.detail && <span className="faint clamp-2">{a.detail}</span>}
                <span className="faint">
                  {a.client}
                  {time(a.startedAt) && ` · ${time(a.startedAt)}`}
                  {a.durationMs !== null && a.durationMs !== undefined && ` · ${formatMs(a.durationMs)}`}
                </span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <>
          <EmptyState
            icon={<Bot size={20} aria-hidden />}
            title="No AI agent activity yet"
            text={enabled ? "Connect an agent below; what it does shows up here." : "Agents ask to be allowed the first time they act."}
          />
          <AgentSetup compact />
          <Button onClick={openSettings}>AI agent settings…</Button>
        </>
      )}
    </div>
  );
}

// An item of the question is shown whole, every line of it: a script an agent wrote keeps its
// lines as preformatted text, wrapped so that nothing hides beside the dialog.
function ApprovalItem({ text }: { text: string }) {
  if (!text.includes("\n")) return <li>{text}</li>;
  return (
    <li>
      <pre className="tool-pre approval-text selectable">{text}</pre>
    </li>
  );
}

// The first waiting approval question, as a dialog that only an answer closes.
export function AgentApprovalDialog() {
  const pending = useSlice(agentStore, (s) => s.pending);
  const request = pending[0];
  const [now, setNow] = useState(Date.now());
  const [armed, setArmed] = useState(false);
  const requestId = request?.id;
  useEffect(() => {
    if (requestId === undefined) return;
    setArmed(false);
    const guard = setTimeout(() => setArmed(true), 700);
    return () => clearTimeout(guard);
  }, [requestId]);
  useEffect(() => {
    if (requestId === undefined) return;
    setNow(Date.now());
    const tick = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(tick);
  }, [requestId]);
  if (!request) return null;
  const others = pending.length - 1;
  return (
    <ModalDialog
      open
      width={500}
      dismissOnOutside={false}
      onClose={() => void answerAgent(request.id, false)}
      title={request.title}
      titleIcon={<Bot size={16} aria-hidden />}
      description={request.message}
      footer={
        <div className="agent-approval-foot">
          <span className="faint" data-testid="approval-countdown">
            {/* Without a moment to expire at, the question waits for an answer: no countdown. */}
            {[request.expiresAt === null ? null : countdownText(request.expiresAt, now), others > 0 ? `${others} more waiting` : null]
              .filter((part) => part !== null)
              .join(" · ")}
          </span>
          <Button
            autoFocus
            onClick={() => void answerAgent(request.id, false)}
            // A hasty Enter, as the dialog appears, answers nothing; a click on Deny works at once.
            onKeyDown={(e) => {
              if (e.key === "Enter" && !armed) e.preventDefault();
            }}
          >
            Deny
          </Button>
          {request.sessionOption && (
            <Button disabled={!armed} onClick={() => void answerAgent(request.id, true, true)}>
              Allow for this session
            </Button>
          )}
          <Button variant={request.danger ? "danger" : "primary"} disabled={!armed} onClick={() => void answerAgent(request.id, true)}>
            {request.confirmLabel}
          </Button>
        </div>
      }
    >
      <div className="agent-approval">
        <p>Asked by {request.client}, an AI agent</p>
        {request.items.length > 0 && (
          <ul>
            {request.items.map((i, n) => (
              <ApprovalItem key={`${request.id}-${n}`} text={i} />
            ))}
          </ul>
        )}
        {request.danger && (
          <p className="banner tone-warning" role="note">
            {dangerWarning(request.kind)}
          </p>
        )}
      </div>
    </ModalDialog>
  );
}
