// What the title bar's indicators say: the connected agents, the active load run, the theme
// button and the settings button. Pure.
import { formatDuration } from "./load";

export function agentsLabel(sessions: { client: string }[]): string {
  return sessions.length === 1 ? sessions[0].client : `${sessions.length} agents`;
}

export const agentsTooltip = (waiting: number) => (waiting > 0 ? "Waiting for your answer" : "Show what the agent does");

export function disconnectTooltip(sessions: { client: string }[]): string {
  return sessions.length === 1 ? `Disconnect ${sessions[0].client}` : "Disconnect every agent";
}

export type Theme = "system" | "dark" | "light";

const themeCycle: Record<Theme, Theme> = { system: "dark", dark: "light", light: "system" };
export const nextTheme = (theme: Theme): Theme => themeCycle[theme] ?? "system";
export const themeTooltip = (theme: Theme) => `Theme: ${theme === "system" ? "match system" : theme}`;

export const settingsLabel = (version: string | null) => (version ? `Settings (Tavrel ${version} is available)` : "Settings");

export interface LoadRunView {
  name: string;
  workspacePath: string;
  startedAt: number;
  stopping: boolean;
  snapshot: { elapsedMs: number; phase?: string | null } | null;
}

// The load-test indicator: its word, the elapsed time (from the last snapshot, else counted from
// the start), its tooltip, and whether a click opens the test (only in the run's own workspace).
export function loadIndicator(run: LoadRunView, openPath: string | null, now: number): { label: string; elapsed: string; tooltip: string; here: boolean } {
  const stopping = run.stopping || run.snapshot?.phase === "stopping";
  const elapsedMs = run.snapshot ? run.snapshot.elapsedMs : Math.max(0, now - run.startedAt);
  const here = openPath !== null && run.workspacePath === openPath;
  return {
    label: stopping ? "Stopping" : "Load test",
    elapsed: formatDuration(elapsedMs / 1000),
    tooltip: here ? `Open “${run.name}”` : `“${run.name}” runs in another workspace`,
    here,
  };
}
