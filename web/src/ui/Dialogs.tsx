import { useEffect, useMemo, useRef, useState } from "react";
import type { TreeNode } from "../bridge/records";
import { badgeColor, badgeLabel, graphqlBadge } from "../lib/vocab";
import { closeModal, toggleExpanded } from "../state/layout";
import { folderChoices } from "../lib/importCatalog";
import { getTab, isRequestTab, moveItem, openRequestTab, saveRequestAs } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Button, Field, KeyCap, ModalDialog, TextInput } from "./controls";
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

// ------------------------------------------------------------ save as

// Saves a new request under a name into a folder of the collection; it starts
// at the folder of the tab's path, if it has one.
export function SaveAsDialog({ tabId }: { tabId: string }) {
  const tab = getTab(tabId);
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const choices = useMemo(() => folderChoices(tree), [tree]);
  const [name, setName] = useState(isRequestTab(tab) ? (tab.draft.name ?? "") : "");
  const [folder, setFolder] = useState(isRequestTab(tab) && tab.path ? parentOf(tab.path) : "");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!isRequestTab(tab)) closeModal();
  }, [tab]);
  const blank = name.trim() === "";
  const save = async () => {
    if (blank || busy) return;
    setBusy(true);
    const ok = await saveRequestAs(tabId, folder, name.trim());
    setBusy(false);
    if (!ok) return;
    if (folder) expandFolder(folder);
    closeModal();
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title="Save request"
      width={480}
      footer={
        <>
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" loading={busy} disabled={blank} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <Field label="Name">
        <TextInput
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
            e.preventDefault();
            void save();
          }}
        />
      </Field>
      <Field label="Folder">
        <select aria-label="Folder" value={folder} onChange={(e) => setFolder(e.target.value)}>
          {choices.map((c) => (
            <option key={c.path} value={c.path}>
              {c.label}
            </option>
          ))}
        </select>
      </Field>
    </ModalDialog>
  );
}

// A folder and its ancestors open in the tree, so that it shows.
function expandFolder(path: string) {
  const parts = path.split("/");
  for (let i = 1; i <= parts.length; i++) toggleExpanded(parts.slice(0, i).join("/"), true);
}

// ------------------------------------------------------------ move

// Whether moving the item at `path` into the folder `target` would put it
// into itself (the folder itself, or a folder inside it).
export const movesIntoItself = (path: string, target: string): boolean => target === path || target.startsWith(`${path}/`);

export const INTO_ITSELF = "A folder cannot be moved into itself.";

export function MoveDialog({ path, name }: { path: string; name: string }) {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const choices = useMemo(() => folderChoices(tree), [tree]);
  const here = parentOf(path);
  const [target, setTarget] = useState(here);
  const [busy, setBusy] = useState(false);
  const intoItself = movesIntoItself(path, target);
  const move = async () => {
    setBusy(true);
    const moved = await moveItem(path, target);
    setBusy(false);
    if (moved !== null && target) expandFolder(target);
    // Closes either way: a failure has shown its notice.
    closeModal();
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title={`Move “${name}”`}
      width={480}
      footer={
        <>
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" loading={busy} disabled={target === here || intoItself} onClick={() => void move()}>
            Move
          </Button>
        </>
      }
    >
      <Field label="Destination folder">
        <select aria-label="Destination folder" value={target} onChange={(e) => setTarget(e.target.value)} autoFocus>
          {choices.map((c) => (
            <option key={c.path} value={c.path}>
              {c.label}
            </option>
          ))}
        </select>
      </Field>
      {intoItself && (
        <p className="field-hint" role="status">
          {INTO_ITSELF}
        </p>
      )}
    </ModalDialog>
  );
}
