// The entries of the "Go to" palette: three fixed actions, then every request
// of the collection (depth first), every saved server, load test, scenario and
// tool of the open workspace, each with the text the search matches.
import type { TreeNode } from "../bridge/records";
import { formatDuration, modelOf } from "./load";
import { kindInfo } from "./servers";
import { badgeColor, badgeLabel, graphqlBadge } from "./vocab";

// A badge shows its label, or the named icon when there is one.
export interface PaletteBadge {
  label: string;
  color: string;
  icon?: string;
}

export interface PaletteEntry {
  key: string;
  badge: PaletteBadge;
  name: string;
  trail: string;
  terms: string;
  open: () => void;
}

export const PALETTE_LIMIT = 100;

export interface PaletteSources {
  tree: TreeNode[];
  servers: { id: string; name: string; kind: string; port: number }[];
  loadTests: { id: string; name: string; model?: string; durationSecs?: number; targets?: number }[];
  scenarios: PaletteScenarioNode[];
  tools: { id: string; label: string }[];
}

export interface PaletteScenarioNode {
  id: string;
  name: string;
  folder?: boolean;
  children?: PaletteScenarioNode[];
  steps?: number;
}

export interface PaletteActions {
  runCollection: () => void;
  newScenario: () => void;
  openAcademy: () => void;
  openRequest: (path: string) => void;
  openServer: (id: string) => void;
  openLoadTest: (id: string) => void;
  openScenario: (id: string) => void;
  openTool: (id: string) => void;
}

const ACCENT = "var(--accent)";
const MUTED = "var(--muted)";

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

export function paletteEntries(src: PaletteSources, act: PaletteActions): PaletteEntry[] {
  const out: PaletteEntry[] = [
    {
      key: "fixed:runner",
      badge: { label: "RUN", color: ACCENT, icon: "runner" },
      name: "Run collection",
      trail: "Runner",
      terms: "runner run collection tests",
      open: act.runCollection,
    },
    {
      key: "fixed:scenario",
      badge: { label: "FLOW", color: ACCENT, icon: "scenario" },
      name: "New scenario",
      trail: "Scenarios",
      terms: "scenario flow steps chain new create",
      open: act.newScenario,
    },
    {
      key: "fixed:academy",
      badge: { label: "LEARN", color: ACCENT, icon: "course" },
      name: "Open the Academy",
      trail: "Training Bootcamp",
      terms: "academy bootcamp learn course lessons training tutorial",
      open: act.openAcademy,
    },
  ];
  const requests = (nodes: TreeNode[], folders: string[]) => {
    for (const node of nodes) {
      if (node.kind === "folder") {
        requests(node.children ?? [], [...folders, node.name]);
        continue;
      }
      const badge = node.graphql ? graphqlBadge : { label: badgeLabel(node.method, node.requestKind), color: badgeColor(node.method, node.requestKind) };
      out.push({
        key: `request:${node.path}`,
        badge,
        name: node.name,
        trail: folders.join(" / "),
        terms: node.method ?? "",
        open: () => act.openRequest(node.path),
      });
    }
  };
  requests(src.tree, []);
  for (const s of src.servers) {
    const kind = kindInfo(s.kind);
    out.push({
      key: `server:${s.id}`,
      badge: { label: kind.short, color: kind.color },
      name: s.name,
      trail: `Server · :${s.port}`,
      terms: "server",
      open: () => act.openServer(s.id),
    });
  }
  for (const t of src.loadTests) {
    out.push({
      key: `load:${t.id}`,
      badge: { label: modelOf(t.model).short, color: ACCENT },
      name: t.name,
      trail: `Load test · ${formatDuration(t.durationSecs ?? 0)} · ${plural(t.targets ?? 0, "request")}`,
      terms: "load test",
      open: () => act.openLoadTest(t.id),
    });
  }
  const scenarios = (nodes: PaletteScenarioNode[], folders: string[]) => {
    for (const node of nodes) {
      if (node.folder) {
        scenarios(node.children ?? [], [...folders, node.name]);
        continue;
      }
      const where = folders.join(" / ");
      out.push({
        key: `scenario:${node.id}`,
        badge: { label: "FLOW", color: ACCENT, icon: "scenario" },
        name: node.name,
        trail: `Scenario${where ? ` in ${where}` : ""} · ${plural(node.steps ?? 0, "step")}`,
        terms: `scenario flow steps ${where}`,
        open: () => act.openScenario(node.id),
      });
    }
  };
  scenarios(src.scenarios, []);
  for (const tool of src.tools) {
    out.push({
      key: `tool:${tool.id}`,
      badge: { label: "TOOL", color: MUTED, icon: `tool:${tool.id}` },
      name: tool.label,
      trail: "Tool",
      terms: "tool",
      open: () => act.openTool(tool.id),
    });
  }
  return out;
}

// The lower-cased search text of each entry, made once per entry.
const searchText = new WeakMap<PaletteEntry, string>();

// An entry is listed when every word of the query occurs in its search terms,
// trail and name; at most the first PALETTE_LIMIT are.
export function filterEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
  const out: PaletteEntry[] = [];
  for (const e of entries) {
    let text = searchText.get(e);
    if (text === undefined) {
      text = `${e.terms} ${e.trail} ${e.name}`.toLowerCase();
      searchText.set(e, text);
    }
    if (words.every((w) => text.includes(w))) out.push(e);
    if (out.length === PALETTE_LIMIT) break;
  }
  return out;
}
