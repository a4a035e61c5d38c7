import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { TreeNode } from "../bridge/records";
import { badgeColor, badgeLabel, graphqlBadge } from "../lib/vocab";
import { closeModal, toggleExpanded } from "../state/layout";
import { moveItem, openRequestTab } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Button, KeyCap, ModalDialog, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { modifierLabel } from "./platform";
import { parentOf } from "./tree";

// ------------------------------------------------------------ Go to

export interface PaletteEntry {
  key: string;
  badge: { label: string; color: string };
  name: string;
  trail: string;
  terms: string;
  open: () => void;
}

export const PALETTE_LIMIT = 100;

// Every request of the tree, depth first, with the names of its folders as
// trail and its method as search term.
export function requestEntries(tree: TreeNode[], open: (path: string) => void): PaletteEntry[] {
  const out: PaletteEntry[] = [];
  const walk = (nodes: TreeNode[], folders: string[]) => {
    for (const node of nodes) {
      if (node.kind === "folder") {
        walk(node.children ?? [], [...folders, node.name]);
        continue;
      }
      const badge = node.graphql ? graphqlBadge : { label: badgeLabel(node.method, node.requestKind), color: badgeColor(node.method, node.requestKind) };
      out.push({ key: node.path, badge, name: node.name, trail: folders.join(" / "), terms: node.method ?? "", open: () => open(node.path) });
    }
  };
  walk(tree, []);
  return out;
}

// Every word of the query must occur in the entry's terms, trail and name.
// The lower-cased search text of each entry, made once per entry.
const searchText = new WeakMap<PaletteEntry, string>();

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

export function PaletteDialog() {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const all = useMemo(() => requestEntries(tree, (path) => void openRequestTab(path)), [tree]);
  const shown = useMemo(() => filterEntries(all, query), [all, query]);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  const choose = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    closeModal();
    entry.open();
  };
  return (
    <ModalDialog open onClose={closeModal} title="Go to" width={600}>
      <TextInput
        autoFocus
        aria-label="Go to"
        placeholder="Search requests, load tests, servers and tools…"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSelected(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") {
            e.preventDefault();
            setSelected((i) => Math.min(i + 1, shown.length - 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setSelected((i) => Math.max(i - 1, 0));
          } else if (e.key === "Enter" && !e.nativeEvent.isComposing) {
            e.preventDefault();
            choose(shown[selected]);
          }
        }}
      />
      <div className="palette-list" role="listbox" aria-label="Results" ref={list}>
        {shown.length === 0 ? (
          <div className="palette-none">Nothing found</div>
        ) : (
          shown.map((entry, i) => (
            <div
              key={entry.key}
              role="option"
              aria-selected={i === selected}
              data-index={i}
              className={`palette-row ${i === selected ? "selected" : ""}`}
              onMouseMove={() => setSelected(i)}
              onClick={() => choose(entry)}
            >
              <span className="method-badge" style={{ color: entry.badge.color }}>
                {entry.badge.label}
              </span>
              <span className="palette-name">{entry.name}</span>
              <span className="palette-trail">{entry.trail}</span>
            </div>
          ))
        )}
      </div>
    </ModalDialog>
  );
}

// ------------------------------------------------------------ shortcuts

// (The console and the settings dialog add their keys here when they come.)
export function shortcutRows(mod: string): [string, string[]][] {
  return [
    ["Send request, connect, start a server, load test or run", [mod, "Enter"]],
    ["Save request", [mod, "S"]],
    ["New request", [mod, "N"]],
    ["Close tab", [mod, "W"]],
    ["Go to request, load test, server or tool", [mod, "K"]],
    ["Focus URL", [mod, "L"]],
    ["Next / previous tab", ["Ctrl", "Tab"]],
    ["Environments", [mod, "E"]],
    ["Search in editor / response", [mod, "F"]],
    ["Zoom in / out", [mod, "+", "−"]],
    ["Reset zoom", [mod, "0"]],
  ];
}

export function ShortcutsDialog() {
  return (
    <ModalDialog open onClose={closeModal} title="Keyboard shortcuts" width={460}>
      <table className="shortcuts">
        <tbody>
          {shortcutRows(modifierLabel()).map(([label, keys]) => (
            <tr key={label}>
              <td>{label}</td>
              <td className="keys">
                {keys.map((k) => (
                  <KeyCap key={k}>{k}</KeyCap>
                ))}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </ModalDialog>
  );
}

// ------------------------------------------------------------ move

// The folders an item can move into: the root and every folder of the tree,
// in tree order, except the item itself and what lies inside it.
export function moveTargets(tree: TreeNode[], path: string): { path: string; label: string; depth: number }[] {
  const out = [{ path: "", label: "Workspace root", depth: 0 }];
  const walk = (nodes: TreeNode[], depth: number) => {
    for (const node of nodes) {
      if (node.kind !== "folder" || node.path === path) continue;
      out.push({ path: node.path, label: node.name, depth });
      walk(node.children ?? [], depth + 1);
    }
  };
  walk(tree, 1);
  return out;
}

export function MoveDialog({ path, name }: { path: string; name: string }) {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const targets = moveTargets(tree, path);
  const here = parentOf(path);
  const [target, setTarget] = useState(here);
  const [busy, setBusy] = useState(false);
  const move = async () => {
    setBusy(true);
    const moved = await moveItem(path, target);
    setBusy(false);
    if (moved === null) return;
    if (target) toggleExpanded(target, true);
    closeModal();
  };
  const option = (t: { path: string; label: string; depth: number }): ReactNode => (
    <option key={t.path} value={t.path}>
      {"\u00a0\u00a0".repeat(Math.max(0, t.depth - 1)) + t.label}
    </option>
  );
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title={`Move “${name}”`}
      footer={
        <>
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" loading={busy} disabled={target === here} onClick={() => void move()}>
            Move
          </Button>
        </>
      }
    >
      <select aria-label="Move into" value={target} onChange={(e) => setTarget(e.target.value)} autoFocus>
        {targets.map(option)}
      </select>
    </ModalDialog>
  );
}
