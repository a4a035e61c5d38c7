// AI agents: the setup commands shown to connect one, the approval
// countdown, and the merging of a loaded agent state with what events
// brought meanwhile. Pure.

export interface SetupEntry {
  label: string;
  command: string;
  note?: string;
}

export function quotedPath(path: string): string {
  return /[\s"]/.test(path) ? `"${path.replace(/"/g, '\\"')}"` : path;
}

export function agentSetupCommands(cliPath: string | null): SetupEntry[] {
  const plain = cliPath ?? "tavrel";
  const path = quotedPath(plain);
  return [
    { label: "Claude Code", command: `claude mcp add --scope user tavrel -- ${path} mcp` },
    { label: "Codex", command: `codex mcp add tavrel -- ${path} mcp` },
    { label: "Gemini CLI", command: `gemini mcp add --scope user tavrel ${path} mcp` },
    {
      label: "Cursor, Antigravity, Windsurf, VS Code…",
      command: JSON.stringify({ mcpServers: { tavrel: { command: plain, args: ["mcp"] } } }, null, 2),
      note: 'Add to the agent\'s MCP settings file (VS Code: under "servers" in .vscode/mcp.json).',
    },
  ];
}

// "Denied in m:ss" until the moment passes, then "Expired".
export function countdownText(expiresAt: number, now: number): string {
  const seconds = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  if (seconds === 0) return "Expired";
  return `Denied in ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

export function dangerWarning(kind: string): string {
  switch (kind) {
    case "delete":
      return "They go to the trash; the run history of a load test is deleted.";
    case "server":
      return "Other devices on your network will be able to reach it.";
    case "program":
      return "The program runs on your computer with your permissions: it can read your files and reach the network.";
    default:
      return "This reaches systems outside this computer and your private network.";
  }
}

export const MAX_ACTIVITY = 200;

// The loaded list, entries already held keeping their local copy, then the
// local entries the answer lacks; the last `limit`.
export function mergeById<T extends { id: string }>(loaded: T[], local: T[], limit = Infinity, drop: Set<string> = new Set()): T[] {
  const held = new Map(local.map((x) => [x.id, x]));
  const ids = new Set(loaded.map((x) => x.id));
  const merged = loaded
    .map((x) => held.get(x.id) ?? x)
    .concat(local.filter((x) => !ids.has(x.id)))
    .filter((x) => !drop.has(x.id));
  return merged.length > limit ? merged.slice(merged.length - limit) : merged;
}

export function upsertById<T extends { id: string }>(list: T[], entry: T, limit = Infinity): T[] {
  const at = list.findIndex((x) => x.id === entry.id);
  const next = at >= 0 ? list.map((x, i) => (i === at ? entry : x)) : list.concat([entry]);
  return next.length > limit ? next.slice(next.length - limit) : next;
}
