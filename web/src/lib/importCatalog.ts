// The import dialog's rules: the API catalog's categories, search, counts and
// order, the "Import into" choices, and the words of an import summary. Pure.
import type { TreeNode } from "../bridge/records";

export const catalogCategories = [
  ["ai", "AI"],
  ["cloud", "Cloud"],
  ["devTools", "Developer tools"],
  ["monitoring", "Monitoring"],
  ["data", "Databases & search"],
  ["messaging", "Messaging & email"],
  ["productivity", "Productivity"],
  ["payments", "Payments"],
  ["commerce", "Commerce"],
  ["marketing", "CRM & marketing"],
  ["identity", "Identity"],
  ["media", "Maps & media"],
] as const;

export const categoryLabel = (id: string) => (id === "all" ? "All" : (catalogCategories.find(([c]) => c === id)?.[1] ?? id));

export interface CatalogEntryLike {
  id: string;
  name: string;
  description: string;
  category: string;
  format: string;
  website?: string;
  source: { type: string; of?: string; url?: string; reason?: string };
  license?: { name: string; url?: string };
}

const words = (query: string) =>
  query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== "");
const haystack = (e: CatalogEntryLike) => [e.name, e.id, e.description, categoryLabel(e.category)].join(" ").toLowerCase();

export function catalogMatches(e: CatalogEntryLike, query: string, category: string): boolean {
  const text = haystack(e);
  return (category === "all" || e.category === category) && words(query).every((w) => text.includes(w));
}

export function catalogCounts(entries: CatalogEntryLike[], query: string): Record<string, number> {
  const counts: Record<string, number> = { all: 0 };
  for (const [c] of catalogCategories) counts[c] = 0;
  for (const e of entries) {
    if (!catalogMatches(e, query, "all")) continue;
    counts.all! += 1;
    counts[e.category] = (counts[e.category] ?? 0) + 1;
  }
  return counts;
}

const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

export function catalogList<T extends CatalogEntryLike>(entries: T[], query: string, category: string): T[] {
  const phrase = words(query).join(" ");
  const score = (e: T) => {
    if (phrase === "") return 0;
    const name = e.name.toLowerCase();
    if (name.startsWith(phrase) || e.id === phrase) return 0;
    return name.includes(phrase) ? 1 : 2;
  };
  return entries
    .filter((e) => catalogMatches(e, query, category))
    .map((e) => ({ e, s: score(e) }))
    .sort((a, b) => a.s - b.s || (fold(a.e.name) < fold(b.e.name) ? -1 : fold(a.e.name) > fold(b.e.name) ? 1 : 0))
    .map((x) => x.e);
}

export function entryTags(e: CatalogEntryLike): string[] {
  const tags = [e.format, e.source.type === "compatible" ? "OpenAI-compatible" : "", e.source.type === "link" ? "Link only" : ""];
  const out: string[] = [];
  for (const t of tags) if (t !== "" && !out.some((o) => o.toLowerCase() === t.toLowerCase())) out.push(t);
  return out;
}

export function noMatchText(query: string, category: string): string {
  const q = query.trim();
  const what = q === "" ? "this category" : `“${q}”`;
  return `No API matches ${what}${category === "all" ? "" : ` in ${categoryLabel(category)}`}.`;
}

export const requestCount = (n: number) => `${n.toLocaleString("en-US")} ${n === 1 ? "request" : "requests"}`;

export function summaryLine(s: { requests: number; folders: number; environments: number; workspaceVariables: number }): string {
  let line = `${s.requests} requests · ${s.folders} folders`;
  if (s.environments > 0) line += ` · ${s.environments} environment`;
  if (s.workspaceVariables > 0) line += ` · ${s.workspaceVariables} workspace variable${s.workspaceVariables === 1 ? "" : "s"}`;
  return line;
}

export const hostOf = (url: string) => {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
};

// "Workspace root" and every folder, in tree order, indented two spaces a level.
export function folderChoices(tree: TreeNode[]): { path: string; label: string }[] {
  const out = [{ path: "", label: "Workspace root" }];
  const walk = (nodes: TreeNode[], depth: number) => {
    for (const n of nodes) {
      if (n.kind !== "folder") continue;
      out.push({ path: n.path, label: `${"\u00a0\u00a0".repeat(depth)}${n.name}` });
      walk(n.children, depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

// Whether a preview opens the group picker instead of importing at once.
export const needsGroupPicker = (p: { groups: unknown[]; operations: number }) => p.groups.length > 1 && p.operations > 300;
