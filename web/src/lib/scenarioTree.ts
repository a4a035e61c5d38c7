// The saved scenarios as the sidebar shows them: a tree of folders and
// scenarios addressed by path-like ids ("checkout/pay"). Pure helpers for the
// pane: filtering, the rows in view, where a drag lands, the move the core is
// asked for, and how ids change after a rename or a move.

export interface ScenarioNode {
  id: string;
  name: string;
  folder?: boolean;
  children?: ScenarioNode[];
  steps?: number;
  seq?: number;
  error?: string;
}

// The item a move or a drag carries.
export interface ScenarioItem {
  id: string;
  name: string;
  folder: boolean;
}

export const scenarioDragType = "application/x-tv-scenario";

// The parent folder of an id: the part before its last "/", "" for the top level.
export function parentOfId(id: string): string {
  const at = id.lastIndexOf("/");
  return at < 0 ? "" : id.slice(0, at);
}

export const isUnder = (id: string, folder: string) => id === folder || id.startsWith(folder + "/");

// The layout memory key of a folder's open state.
export const openKey = (folderId: string) => `scenarios:${folderId}`;

// The keys that open a folder and every folder above it: a/b/c gives
// scenarios:a, scenarios:a/b and scenarios:a/b/c.
export function folderChainKeys(folderId: string): string[] {
  if (!folderId) return [];
  const parts = folderId.split("/");
  return parts.map((_, i) => openKey(parts.slice(0, i + 1).join("/")));
}

// The scenarios of a folder at any depth.
export function scenarioCount(node: ScenarioNode): number {
  return (node.children ?? []).reduce((n, c) => n + (c.folder ? scenarioCount(c) : 1), 0);
}

export function childrenOfFolder(tree: ScenarioNode[], folderId: string): ScenarioNode[] | null {
  if (!folderId) return tree;
  for (const node of tree) {
    if (!node.folder) continue;
    if (node.id === folderId) return node.children ?? [];
    if (folderId.startsWith(node.id + "/")) return childrenOfFolder(node.children ?? [], folderId);
  }
  return null;
}

export function findScenarioNode(tree: ScenarioNode[], id: string, folder: boolean): ScenarioNode | null {
  for (const node of tree) {
    if (node.id === id && !!node.folder === folder) return node;
    if (node.folder && id.startsWith(node.id + "/")) {
      const inner = findScenarioNode(node.children ?? [], id, folder);
      if (inner) return inner;
    }
  }
  return null;
}

// Case-insensitive: a scenario stays when its name holds the text; a folder
// whose name holds it stays whole; another folder keeps only the descendants
// that stay, and goes when none do.
export function filterScenarioTree(nodes: ScenarioNode[], filter: string): ScenarioNode[] {
  const needle = filter.toLowerCase();
  if (!needle) return nodes;
  const keep = (list: ScenarioNode[]): ScenarioNode[] =>
    list.flatMap((node) => {
      const hit = node.name.toLowerCase().includes(needle);
      if (!node.folder) return hit ? [node] : [];
      if (hit) return [node];
      const children = keep(node.children ?? []);
      return children.length ? [{ ...node, children }] : [];
    });
  return keep(nodes);
}

// The rows in view: an open folder's children follow it (every folder is open
// while filtering), and an open folder without content shows "Empty folder".
export type ScenarioRow = { node: ScenarioNode; depth: number; open: boolean } | { empty: string; depth: number };

export function scenarioRows(
  nodes: ScenarioNode[],
  isOpen: (folderId: string) => boolean,
  filtering: boolean,
  depth = 0,
  out: ScenarioRow[] = [],
): ScenarioRow[] {
  for (const node of nodes) {
    const open = !!node.folder && (filtering || isOpen(node.id));
    out.push({ node, depth, open });
    if (!open) continue;
    if ((node.children ?? []).length === 0) out.push({ empty: node.id, depth: depth + 1 });
    else scenarioRows(node.children!, isOpen, filtering, depth + 1, out);
  }
  return out;
}

// A row's tooltip: the error, or the name and the number of steps.
export function scenarioTooltip(node: ScenarioNode): string {
  if (node.error) return node.error;
  const steps = node.steps ?? 0;
  return `${node.name}\n${steps} ${steps === 1 ? "step" : "steps"}`;
}

export function deleteFolderMessage(name: string, scenarios: number): string {
  const inside = scenarios === 0 ? "" : scenarios === 1 ? " and the scenario in it" : ` and the ${scenarios} scenarios in it`;
  return `“${name}”${inside} will be moved to the trash.`;
}

// Where a drop on a row goes: the lower 70 % of a folder's row is inside it,
// anything else is just before the row.
export type DropSpot = { inside: string } | { before: ScenarioNode };

export function dropSpot(row: ScenarioNode, fraction: number): DropSpot {
  return row.folder && fraction >= 0.3 ? { inside: row.id } : { before: row };
}

// The target folder and index a drop asks `moveScenarioItem` for; null for a
// drop of an item on itself.
export function dropRequest(tree: ScenarioNode[], item: ScenarioItem, spot: DropSpot): { target: string; index: number | null } | null {
  if ("inside" in spot) {
    if (item.folder && spot.inside === item.id) return null;
    return { target: spot.inside, index: null };
  }
  const row = spot.before;
  if (row.id === item.id && !!row.folder === item.folder) return null;
  const target = parentOfId(row.id);
  const siblings = childrenOfFolder(tree, target) ?? [];
  const index = siblings.findIndex((n) => n.id === row.id && !!n.folder === !!row.folder);
  return { target, index: index < 0 ? null : index };
}

// What "scenario.move" is asked, or null when the move changes nothing: a
// folder never goes into itself or below itself; within its own parent, an
// index at its place or just after it changes nothing, and one beyond its place
// counts without it (it leaves its old place first).
export function moveRequest(tree: ScenarioNode[], item: ScenarioItem, target: string, index: number | null): { parent: string; index: number | null } | null {
  if (item.folder && isUnder(target, item.id)) return null;
  if (target !== parentOfId(item.id)) return { parent: target, index };
  if (index === null) return null;
  const siblings = childrenOfFolder(tree, target) ?? [];
  const at = siblings.findIndex((n) => n.id === item.id && !!n.folder === item.folder);
  if (at < 0) return { parent: target, index };
  if (index === at || index === at + 1) return null;
  return { parent: target, index: index > at ? index - 1 : index };
}

// How ids follow a rename or a move: a scenario's exact id; for a folder,
// every id below it takes the new prefix. Answers null for ids it leaves alone.
export function idRemapper(oldId: string, newId: string, folder: boolean): (id: string) => string | null {
  if (!folder) return (id) => (id === oldId ? newId : null);
  return (id) => (isUnder(id, oldId) ? newId + id.slice(oldId.length) : null);
}

// The record with its keys mapped; keys the mapping leaves alone stay.
export function remapKeys<T>(record: Record<string, T>, mapping: (key: string) => string | null): Record<string, T> {
  let changed = false;
  const out: Record<string, T> = {};
  for (const [key, value] of Object.entries(record)) {
    const to = mapping(key);
    if (to !== null && to !== key) changed = true;
    out[to ?? key] = value;
  }
  return changed ? out : record;
}

// A folder's open states (layout memory keys "scenarios:<id>") after the folder changed id.
export function remapOpenStates(expanded: Record<string, boolean>, oldId: string, newId: string): Record<string, boolean> {
  const map = idRemapper(oldId, newId, true);
  const prefix = openKey("");
  return remapKeys(expanded, (key) => {
    if (!key.startsWith(prefix)) return null;
    const to = map(key.slice(prefix.length));
    return to === null ? null : prefix + to;
  });
}

// Whether moving the item into the folder `target` would put a folder into
// itself or into a folder inside it.
export const scenarioIntoItself = (item: ScenarioItem, target: string): boolean => item.folder && isUnder(target, item.id);

// The folders a "Move to…" can pick, in tree order with their depth: the top
// level first, then every folder (a folder being moved included: the dialog
// says why it cannot go there).
export function scenarioMoveTargets(tree: ScenarioNode[]): { id: string; name: string; depth: number }[] {
  const out = [{ id: "", name: "Scenarios (top level)", depth: 0 }];
  const walk = (nodes: ScenarioNode[], depth: number) => {
    for (const node of nodes) {
      if (!node.folder) continue;
      out.push({ id: node.id, name: node.name, depth });
      walk(node.children ?? [], depth + 1);
    }
  };
  walk(tree, 1);
  return out;
}

// Every folder of the tree with its depth (0 at the top), depth first.
export function scenarioFolders(tree: ScenarioNode[]): { id: string; name: string; depth: number }[] {
  const out: { id: string; name: string; depth: number }[] = [];
  const walk = (nodes: ScenarioNode[], depth: number) => {
    for (const node of nodes) {
      if (!node.folder) continue;
      out.push({ id: node.id, name: node.name, depth });
      walk(node.children ?? [], depth + 1);
    }
  };
  walk(tree, 0);
  return out;
}

// The names of the folders that hold the scenario `id`, from the top; empty when it is at the top
// or not in the tree.
export function folderTrail(id: string, tree: ScenarioNode[]): string[] {
  const find = (nodes: ScenarioNode[], trail: string[]): string[] | null => {
    for (const node of nodes) {
      if (!node.folder && node.id === id) return trail;
      if (node.folder) {
        const inner = find(node.children ?? [], [...trail, node.name]);
        if (inner) return inner;
      }
    }
    return null;
  };
  return find(tree, []) ?? [];
}
