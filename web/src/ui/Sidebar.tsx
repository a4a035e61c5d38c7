import { BookOpen, Bot, Folder, FolderTree, Gauge, History, Layers, Server, SquareTerminal, Workflow, Wrench, type LucideIcon } from "lucide-react";
import { createStore } from "zustand/vanilla";
import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type RefObject } from "react";
import { apiClient } from "../bridge/api";
import type { TreeNode } from "../bridge/records";
import { errorText } from "../bridge/rpc";
import type { FolderCreateParams, ItemRenameParams, PathParam } from "../wire/generated";
import { badgeColor, badgeLabel, confirmDialog, graphqlBadge, promptDialog } from "../lib/vocab";
import { layoutStore, openModal, setLayout, toggleExpanded } from "../state/layout";
import { defaultDraft, defaultNames, requestKindLabels } from "../state/requests";
import { activeTab, isRequestTab, moveItem, openRequestTab, openRunnerTab, pathDeleted, requestMoved, tabStore } from "../state/tabs";
import { notify } from "../state/toasts";
import { refreshTree, workspaceStore } from "../state/workspace";
import { ContextMenu, DropdownMenu, EmptyState, IconButton, TextInput, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { EnvironmentsPane } from "./EnvironmentsPane";
import { ScenariosPane } from "./ItemPanes";
import { LoadTestsPane } from "./LoadTestsPane";
import { isScenarioTab, scenarioFromFolder } from "../state/scenarios";
import { runStore } from "../state/runs";
import { loadTestFolder, loadTestRequest } from "../state/loadTests";
import { isHttpRequest } from "../lib/load";
import { AgentsPane } from "./AgentsPane";
import { unseenBadge } from "../lib/consoleLines";
import { agentStore } from "../state/agents";
import { consoleStore, toggleConsole } from "../state/console";
import { loadRunStore } from "../state/loadRuns";
import { serverStore } from "../state/servers";
import { isRowDeleteKey, modifierLabel } from "./platform";
import { HelpPane } from "./HelpPane";
import { ToolsPane } from "./tools/ToolTabView";
import { HistoryPane } from "./HistoryPane";
import { ServersPane } from "./servers/ServersPane";
import { mockFolder } from "./servers/MockDialogs";
import { childrenOf, filterTree, parentOf } from "./tree";

export const sidebarSections: { id: string; label: string; icon: LucideIcon; group?: boolean }[] = [
  { id: "collection", label: "Collection", icon: FolderTree },
  { id: "environments", label: "Environments", icon: Layers },
  { id: "scenarios", label: "Scenarios", icon: Workflow, group: true },
  { id: "loadtests", label: "Load tests", icon: Gauge },
  { id: "servers", label: "Servers", icon: Server },
  { id: "history", label: "History", icon: History, group: true },
  { id: "tools", label: "Tools", icon: Wrench },
  { id: "agents", label: "AI agents", icon: Bot, group: true },
  { id: "docs", label: "Docs", icon: BookOpen },
];

async function createRequest(parent: string, kind = "http") {
  // The prompt is titled with the kind's new-request name ("New request", "New MQTT client"), which it also offers.
  const title = defaultNames[kind] ?? defaultNames.http;
  const name = await promptDialog({ title, value: title, confirmLabel: "Create" });
  if (!name) return;
  try {
    const path = await apiClient.createRequest(parent, { ...defaultDraft(kind), name });
    if (parent) toggleExpanded(parent, true);
    await refreshTree();
    await openRequestTab(path);
  } catch (error) {
    notify("error", "Could not create request", errorText(error));
  }
}

async function createFolder(parent: string) {
  const name = await promptDialog({ title: "New folder", placeholder: "Folder name", confirmLabel: "Create" });
  if (!name) return;
  try {
    const path = await apiClient.call("folder.create", { parent, name } satisfies FolderCreateParams);
    if (parent) toggleExpanded(parent, true);
    toggleExpanded(path, true);
    await refreshTree();
  } catch (error) {
    notify("error", "Could not create folder", errorText(error));
  }
}

async function renameNode(node: TreeNode) {
  const folder = node.kind === "folder";
  const name = await promptDialog({ title: folder ? "Rename folder" : "Rename request", value: node.name, confirmLabel: "Rename" });
  if (!name || name === node.name) return;
  try {
    const path = await apiClient.call("item.rename", { path: node.path, name } satisfies ItemRenameParams);
    await requestMoved(node.path, path);
    if (folder && layoutStore.getState().expanded[node.path]) toggleExpanded(path, true);
    await refreshTree();
  } catch (error) {
    notify("error", "Could not rename", errorText(error));
  }
}

async function deleteNode(node: TreeNode) {
  const folder = node.kind === "folder";
  const yes = await confirmDialog({
    title: folder ? "Delete folder?" : "Delete request?",
    message: folder ? `“${node.name}” and everything in it will be moved to the trash.` : `“${node.name}” will be moved to the trash.`,
    confirmLabel: "Delete",
    danger: true,
  });
  if (!yes) return;
  try {
    await apiClient.deleteItem(node.path);
    pathDeleted(node.path);
    await refreshTree();
  } catch (error) {
    notify("error", "Could not delete", errorText(error));
  }
}

async function duplicateNode(node: TreeNode) {
  try {
    const path = await apiClient.call("item.duplicate", { path: node.path } satisfies PathParam);
    await refreshTree();
    if (node.kind === "request") await openRequestTab(path);
  } catch (error) {
    notify("error", "Could not duplicate", errorText(error));
  }
}

function newEntries(parent: string): MenuEntry[] {
  return [
    ...requestKindLabels.map(([kind, label]) => ({ label: `New ${label}`, onSelect: () => void createRequest(parent, kind) })),
    { label: "New folder", onSelect: () => void createFolder(parent) },
  ];
}

const tree = () => workspaceStore.getState().info?.tree ?? [];

// The "New" menu of the collection and the context menu of the tree's free area.
function collectionMenu(): MenuEntry[] {
  const name = workspaceStore.getState().info?.meta.name ?? "Collection";
  return [
    ...newEntries(""),
    { separator: true },
    { label: "Import…", onSelect: () => openModal({ type: "import" }) },
    { label: "Run…", onSelect: () => void openRunnerTab("", name) },
    { label: "New scenario…", onSelect: () => void scenarioFromFolder("", name) },
    { label: "Mock the collection…", onSelect: () => void mockFolder("", name) },
    { label: "Load test the collection…", onSelect: () => void loadTestFolder(tree(), "", name) },
  ];
}

function nodeMenu(node: TreeNode): MenuEntry[] {
  if (node.kind === "folder") {
    return [
      ...newEntries(node.path),
      { separator: true },
      { label: "Folder settings…", onSelect: () => openModal({ type: "folderSettings", path: node.path }) },
      { label: "Import into folder…", onSelect: () => openModal({ type: "import", parent: node.path }) },
      { label: "Run…", onSelect: () => void openRunnerTab(node.path, node.name) },
      { label: "New scenario…", onSelect: () => void scenarioFromFolder(node.path, node.name) },
      { label: "Mock this folder…", onSelect: () => void mockFolder(node.path, node.name) },
      ...(node.fromSpec ? [{ label: "Update from API spec…", onSelect: () => openModal({ type: "specUpdate", folder: node.path, name: node.name }) }] : []),
      { label: "Load test this folder…", onSelect: () => void loadTestFolder(tree(), node.path, node.name) },
      { label: "Rename…", onSelect: () => void renameNode(node) },
      { label: "Duplicate", onSelect: () => void duplicateNode(node) },
      { label: "Move to…", onSelect: () => openModal({ type: "move", path: node.path, name: node.name }) },
      { separator: true },
      { label: "Delete", danger: true, onSelect: () => void deleteNode(node) },
    ];
  }
  return [
    { label: "Open", onSelect: () => void openRequestTab(node.path) },
    { label: "Copy as cURL or code…", onSelect: () => void openRequestTab(node.path).then((id) => id && openModal({ type: "export", tabId: id })) },
    ...(isHttpRequest(node) && !node.error ? [{ label: "Load test…", onSelect: () => void loadTestRequest(node.path, node.name) }] : []),
    { label: "Rename…", onSelect: () => void renameNode(node) },
    { label: "Duplicate", onSelect: () => void duplicateNode(node) },
    { label: "Move to…", onSelect: () => openModal({ type: "move", path: node.path, name: node.name }) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteNode(node) },
  ];
}

const dragType = "application/x-tv-item";

function acceptDrag(e: DragEvent): boolean {
  if (!e.dataTransfer.types.includes(dragType)) return false;
  e.preventDefault();
  e.stopPropagation();
  e.dataTransfer.dropEffect = "move";
  return true;
}

// What a drag over the tree shows: the tree area lit while a node is over it, and the row under
// the pointer outlined (a drop inside a folder) or marked with a line at its top (a drop before it).
export const treeDrag = createStore<{ over: boolean; row: string | null; how: "inside" | "before" | null }>(() => ({ over: false, row: null, how: null }));
const endDrag = () => treeDrag.setState({ over: false, row: null, how: null });
function markDrop(row: string | null, how: "inside" | "before" | null): void {
  const now = treeDrag.getState();
  if (!now.over || now.row !== row || now.how !== how) treeDrag.setState({ over: true, row, how });
}

// Where a drop on a row puts the dragged node: into a folder when it lands on
// the lower 70 % of the folder's row, otherwise just before the row.
export function dropTarget(row: TreeNode, fraction: number): { into: string } | { before: string } {
  return row.kind === "folder" && fraction >= 0.3 ? { into: row.path } : { before: row.path };
}

// Moves the dragged node; nothing happens for a drop on itself, into itself
// or where it already is.
export function dropMove(tree: TreeNode[], dragged: string, target: { into: string } | { before: string }): { parent: string; index: number | null } | null {
  if ("into" in target) {
    const folder = target.into;
    if (folder === dragged || folder.startsWith(dragged + "/") || parentOf(dragged) === folder) return null;
    return { parent: folder, index: null };
  }
  const row = target.before;
  if (row === dragged) return null;
  const parent = parentOf(row);
  if (parent === dragged || parent.startsWith(dragged + "/")) return null;
  const siblings = childrenOf(tree, parent).filter((n) => n.path !== dragged);
  const index = siblings.findIndex((n) => n.path === row);
  return { parent, index: index < 0 ? null : index };
}

function dropOn(e: DragEvent, target: { into: string } | { before: string }): void {
  const path = e.dataTransfer.getData(dragType);
  if (!path) return;
  e.preventDefault();
  e.stopPropagation();
  const move = dropMove(workspaceStore.getState().info?.tree ?? [], path, target);
  if (!move) return;
  void moveItem(path, move.parent, move.index).then((moved) => {
    if (moved && move.parent) toggleExpanded(move.parent, true);
  });
}

function rowFraction(e: DragEvent): number {
  const box = e.currentTarget.getBoundingClientRect();
  return box.height > 0 ? (e.clientY - box.top) / box.height : 1;
}

// The rows the tree shows: open folders' children follow their folder (all folders are
// open while filtering); an open empty folder shows one "Empty folder" line.
export type VisibleRow = { node: TreeNode; depth: number } | { empty: string; depth: number };
export function visibleRows(nodes: TreeNode[], expanded: Record<string, boolean>, filtering: boolean, depth = 0, out: VisibleRow[] = []): VisibleRow[] {
  for (const node of nodes) {
    out.push({ node, depth });
    if (node.kind !== "folder" || !(filtering || expanded[node.path])) continue;
    if ((node.children ?? []).length === 0) out.push({ empty: node.path, depth: depth + 1 });
    else visibleRows(node.children!, expanded, filtering, depth + 1, out);
  }
  return out;
}

// A row holds no menus of its own: the tree's one context menu serves the row it was opened
// on, and "Item actions" opens that menu at the button. Rows are memoised on their node, so a
// keystroke in the filter draws only rows that changed.
const TreeRow = memo(function TreeRow({
  node,
  depth,
  open,
  selected,
  tabbable,
}: {
  node: TreeNode;
  depth: number;
  open: boolean;
  selected: boolean;
  tabbable: boolean;
}) {
  const folder = node.kind === "folder";
  const activate = () => (folder ? toggleExpanded(node.path) : void openRequestTab(node.path));
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") activate();
    else if (e.key === "F2") void renameNode(node);
    else if (isRowDeleteKey(e)) void deleteNode(node);
  };
  const badge = node.graphql ? graphqlBadge : { label: badgeLabel(node.method, node.requestKind), color: badgeColor(node.method, node.requestKind) };
  const drop = useSlice(treeDrag, (d) => (d.row === node.path ? d.how : null));
  return (
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={folder ? open : undefined}
      aria-selected={!folder && selected}
      tabIndex={tabbable ? 0 : -1}
      data-path={node.path}
      className={`tree-row ${!folder && selected ? "selected" : ""} ${drop ? `drop-${drop}` : ""}`}
      style={{ paddingLeft: depth === 0 ? 6 : 6 + depth * 14 }}
      onClick={activate}
      onKeyDown={onKey}
      draggable
      onDragStart={(e) => {
        e.dataTransfer.setData(dragType, node.path);
        e.dataTransfer.effectAllowed = "move";
      }}
      onDragOver={(e) => {
        if (acceptDrag(e)) markDrop(node.path, "into" in dropTarget(node, rowFraction(e)) ? "inside" : "before");
      }}
      onDragEnd={endDrag}
      onDrop={(e) => {
        endDrag();
        dropOn(e, dropTarget(node, rowFraction(e)));
      }}
    >
      {folder ? (
        <>
          <span className={`chevron ${open ? "open" : ""}`} aria-hidden>
            ▸
          </span>
          <Folder size={14} className="tree-folder-icon" aria-hidden />
        </>
      ) : (
        <span className="method-badge" style={{ color: badge.color }}>
          {badge.label}
        </span>
      )}
      <span
        className={`tree-name ${node.removedFromSpec ? "removed" : ""}`}
        title={node.removedFromSpec ? `${node.name} (no longer in the API spec)` : undefined}
      >
        {node.name}
      </span>
      {node.error && (
        <span className="tree-error" title={node.error}>
          ⚠
        </span>
      )}
      <span className="row-actions" onClick={(e) => e.stopPropagation()}>
        <button type="button" className="icon-btn" aria-label="Item actions" aria-haspopup="menu" tabIndex={-1} onClick={openMenuAtButton}>
          ⋯
        </button>
      </span>
    </div>
  );
});

// Opens the tree's context menu for the button's row, just under the button.
function openMenuAtButton(e: MouseEvent<HTMLButtonElement>): void {
  const box = e.currentTarget.getBoundingClientRect();
  const row = e.currentTarget.closest<HTMLElement>("[data-path]");
  row?.dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left, clientY: box.bottom, button: 2 }));
}

// Only the rows in view are drawn, so a collection of thousands filters and scrolls smoothly.
function TreeRows({
  rows,
  filtering,
  selectedPath,
  scroller,
}: {
  rows: VisibleRow[];
  filtering: boolean;
  selectedPath: string | null;
  scroller: RefObject<HTMLDivElement | null>;
}) {
  const expanded = useSlice(layoutStore, (s) => s.expanded);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 26,
    overscan: 20,
    initialRect: { width: 300, height: 800 },
  });
  // One row is the tree's Tab stop (the last one focused, else the selected one, else the first);
  // the arrow keys move between rows (Right into an open folder's first row, Left to the folder
  // holding the row); Enter opens and closes folders.
  const [focusPath, setFocusPath] = useState<string | null>(null);
  const wantFocus = useRef<string | null>(null);
  const nodeRows = rows.filter((r): r is { node: TreeNode; depth: number } => "node" in r);
  const has = (path: string | null) => path !== null && nodeRows.some((r) => r.node.path === path);
  const stop = has(focusPath) ? focusPath : has(selectedPath) ? selectedPath : (nodeRows[0]?.node.path ?? null);
  useEffect(() => {
    const path = wantFocus.current;
    if (path === null) return;
    const row = [...(scroller.current?.querySelectorAll<HTMLElement>('[role="treeitem"]') ?? [])].find((el) => el.dataset.path === path);
    if (!row) return;
    wantFocus.current = null;
    row.focus();
  });
  const moveTo = (path: string) => {
    setFocusPath(path);
    wantFocus.current = path;
    virtual.scrollToIndex(rows.findIndex((r) => "node" in r && r.node.path === path));
    const row = [...(scroller.current?.querySelectorAll<HTMLElement>('[role="treeitem"]') ?? [])].find((el) => el.dataset.path === path);
    if (row) {
      wantFocus.current = null;
      row.focus();
    }
  };
  const onKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const target = e.target as HTMLElement;
    if (target.getAttribute("role") !== "treeitem") return;
    const at = nodeRows.findIndex((r) => r.node.path === target.dataset.path);
    if (at < 0) return;
    const { node, depth } = nodeRows[at];
    const isOpen = node.kind === "folder" && (filtering || !!expanded[node.path]);
    let next: string | null = null;
    if (e.key === "ArrowDown") next = nodeRows[Math.min(at + 1, nodeRows.length - 1)].node.path;
    else if (e.key === "ArrowUp") next = nodeRows[Math.max(at - 1, 0)].node.path;
    else if (e.key === "Home") next = nodeRows[0].node.path;
    else if (e.key === "End") next = nodeRows[nodeRows.length - 1].node.path;
    else if (e.key === "ArrowRight") {
      if (isOpen && nodeRows[at + 1]?.depth === depth + 1) next = nodeRows[at + 1].node.path;
    } else if (e.key === "ArrowLeft") {
      if (depth > 0) next = parentOf(node.path);
    } else return;
    e.preventDefault();
    if (next !== null) moveTo(next);
  };
  return (
    <div
      style={{ height: virtual.getTotalSize(), position: "relative" }}
      onKeyDown={onKey}
      onFocus={(e) => {
        const path = (e.target as HTMLElement).dataset?.path;
        if (path !== undefined && path !== focusPath) setFocusPath(path);
      }}
    >
      {virtual.getVirtualItems().map((v) => {
        const row = rows[v.index];
        return (
          <div key={v.key} style={{ position: "absolute", top: 0, left: 0, right: 0, height: v.size, transform: `translateY(${v.start}px)` }}>
            {"empty" in row ? (
              <div className="tree-empty" style={{ paddingLeft: 6 + row.depth * 14 }}>
                Empty folder
              </div>
            ) : (
              <TreeRow
                node={row.node}
                depth={row.depth}
                open={row.node.kind === "folder" && (filtering || !!expanded[row.node.path])}
                selected={row.node.path === selectedPath}
                tabbable={row.node.path === stop}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

function CollectionPanel() {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const [filter, setFilter] = useState("");
  useSlice(tabStore, (s) => s.activeId);
  const active = activeTab();
  const selectedPath = isRequestTab(active) ? active.path : null;
  const shown = useMemo(() => filterTree(tree, filter), [tree, filter]);
  const filtering = filter.trim() !== "";
  const expanded = useSlice(layoutStore, (s) => s.expanded);
  const rows = useMemo(() => visibleRows(shown, expanded, filtering), [shown, expanded, filtering]);
  const scroller = useRef<HTMLDivElement>(null);
  // Lit straight on the element: a drag over the tree redraws no rows.
  useEffect(() => treeDrag.subscribe((d) => scroller.current?.classList.toggle("drag-over", d.over)), []);
  // The node the context menu was opened on; none for the tree's free area.
  const [menuNode, setMenuNode] = useState<TreeNode | null>(null);
  const pickMenuNode = (e: MouseEvent<HTMLDivElement>) => {
    const path = (e.target as HTMLElement).closest?.("[data-path]")?.getAttribute("data-path") ?? null;
    const row = path === null ? undefined : rows.find((r) => "node" in r && r.node.path === path);
    setMenuNode(row && "node" in row ? row.node : null);
  };
  return (
    <div className="collection-panel">
      <div className="collection-bar">
        <TextInput placeholder="Filter" aria-label="Filter requests" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <DropdownMenu
          trigger={
            <button type="button" className="btn btn-secondary btn-sm">
              New
            </button>
          }
          items={collectionMenu()}
        />
      </div>
      <ContextMenu items={menuNode ? nodeMenu(menuNode) : collectionMenu()}>
        <div
          className="tree"
          role="tree"
          aria-label="Collection"
          ref={scroller}
          onContextMenuCapture={pickMenuNode}
          onDragOver={(e) => {
            if (acceptDrag(e)) markDrop(null, null);
          }}
          onDragLeave={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) endDrag();
          }}
          onDrop={(e) => {
            endDrag();
            dropOn(e, { into: "" });
          }}
        >
          {shown.length === 0 ? (
            filtering ? (
              <div className="tree-empty">{`No requests match “${filter.trim()}”.`}</div>
            ) : (
              <EmptyState
                title="No requests yet"
                text="Create a request, or import an API from the catalog, Postman, OpenAPI or cURL."
                action={
                  <>
                    <button type="button" className="link-btn" onClick={() => void createRequest("", "http")}>
                      New request
                    </button>{" "}
                    <button type="button" className="link-btn" onClick={() => openModal({ type: "import" })}>
                      Import
                    </button>
                  </>
                }
              />
            )
          ) : (
            <TreeRows rows={rows} filtering={filtering} selectedPath={selectedPath} scroller={scroller} />
          )}
        </div>
      </ContextMenu>
    </div>
  );
}

export function Sidebar() {
  const section = useSlice(layoutStore, (s) => s.sidebarTab);
  // A section this version does not know shows the history.
  const known = sidebarSections.find((s) => s.id === section) ?? sidebarSections.find((s) => s.id === "history")!;
  return (
    <aside className="sidebar">
      <div className="sidebar-head">{known.label}</div>
      {section === "collection" ? (
        <CollectionPanel />
      ) : section === "scenarios" ? (
        <ScenariosPane />
      ) : section === "loadtests" ? (
        <LoadTestsPane />
      ) : section === "servers" ? (
        <ServersPane />
      ) : section === "environments" ? (
        <EnvironmentsPane />
      ) : section === "tools" ? (
        <ToolsPane />
      ) : section === "docs" ? (
        <HelpPane />
      ) : section === "agents" ? (
        <AgentsPane openSettings={() => openModal({ type: "settings" })} />
      ) : (
        <HistoryPane />
      )}
    </aside>
  );
}

export function SidebarRail() {
  const section = useSlice(layoutStore, (s) => s.sidebarTab);
  const consoleOpen = useSlice(layoutStore, (s) => s.consoleOpen);
  const unseen = useSlice(consoleStore, (s) => s.unseen);
  const agents = useSlice(agentStore, (s) => s.sessions.length);
  const servers = useSlice(serverStore, (s) => s.running.length);
  const loadRunning = useSlice(loadRunStore, (s) => s.active !== null);
  const activeRun = useSlice(runStore, (s) => s.active);
  const scenarioRunning = useSlice(tabStore, (s) => activeRun !== null && isScenarioTab(s.tabs.find((t) => t.id === activeRun)));
  const badge = (id: string) =>
    id === "agents" && agents > 0 ? (
      <span className="rail-dot" role="img" aria-label="An AI agent is connected" />
    ) : id === "loadtests" && loadRunning ? (
      <span className="rail-dot pulse-dot" role="img" aria-label="A load test is running" />
    ) : id === "scenarios" && scenarioRunning ? (
      <span className="rail-dot pulse-dot" role="img" aria-label="A scenario is running" />
    ) : id === "servers" && servers > 0 ? (
      <span className="rail-count">{servers}</span>
    ) : null;
  return (
    <nav className="rail" aria-label="Sidebar sections">
      {sidebarSections.map(({ id, label, icon: Icon, group }) => (
        <div key={id} className="rail-entry">
          {group && <div className="rail-sep" />}
          <IconButton
            label={label}
            side="right"
            size={32}
            className={`rail-btn ${section === id ? "active" : ""}`}
            aria-pressed={section === id}
            onClick={() => setLayout({ sidebarTab: id })}
          >
            <Icon size={18} strokeWidth={1.75} aria-hidden />
          </IconButton>
          {badge(id)}
        </div>
      ))}
      <div className="rail-entry rail-console">
        <IconButton
          label="Console"
          tooltip={`Console (${modifierLabel()}+J)`}
          side="right"
          size={32}
          className={`rail-btn ${consoleOpen ? "active" : ""}`}
          aria-pressed={consoleOpen}
          onClick={toggleConsole}
        >
          <SquareTerminal size={18} strokeWidth={1.75} aria-hidden />
        </IconButton>
        {unseen > 0 && (
          <span className="rail-count" role="img" aria-label={`${unseen} failed since the console was open`}>
            {unseenBadge(unseen)}
          </span>
        )}
      </div>
    </nav>
  );
}
