import { useState, type KeyboardEvent } from "react";
import { apiClient } from "../bridge/api";
import type { TreeNode } from "../bridge/records";
import { errorText } from "../bridge/rpc";
import { badgeColor, badgeLabel, confirmDialog, graphqlBadge, promptDialog } from "../lib/vocab";
import { layoutStore, openModal, setLayout, toggleExpanded } from "../state/layout";
import { defaultDraft, defaultNames, requestKindLabels } from "../state/requests";
import { activeTab, isRequestTab, openRequestTab, pathDeleted, requestMoved, tabStore } from "../state/tabs";
import { notify } from "../state/toasts";
import { refreshTree, workspaceStore } from "../state/workspace";
import { ContextMenu, DropdownMenu, EmptyState, TextInput, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { filterTree, parentOf } from "./tree";

export const sidebarSections: { id: string; label: string; group?: boolean }[] = [
  { id: "collection", label: "Collection" },
  { id: "environments", label: "Environments" },
  { id: "scenarios", label: "Scenarios", group: true },
  { id: "loadtests", label: "Load tests" },
  { id: "servers", label: "Servers" },
  { id: "history", label: "History", group: true },
  { id: "tools", label: "Tools" },
  { id: "agents", label: "AI agents", group: true },
  { id: "docs", label: "Docs" },
];

async function createRequest(parent: string, kind = "http") {
  const label = requestKindLabels.find(([k]) => k === kind)?.[1] ?? "HTTP request";
  const name = await promptDialog({ title: `New ${label}`, value: defaultNames[kind] ?? "New request", confirmLabel: "Create" });
  if (!name) return;
  try {
    const path = (await apiClient.createRequest(parent, { ...defaultDraft(kind), name })) as string;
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
    const path = (await apiClient.createFolder(parent, name)) as string;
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
    const path = (await apiClient.renameItem(node.path, name)) as string;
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
    const path = (await apiClient.duplicateItem(node.path)) as string;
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

function nodeMenu(node: TreeNode): MenuEntry[] {
  if (node.kind === "folder") {
    return [
      ...newEntries(node.path),
      { separator: true },
      { label: "Folder settings…", onSelect: () => openModal({ type: "folderSettings", path: node.path }) },
      { label: "Rename…", onSelect: () => void renameNode(node) },
      { label: "Duplicate", onSelect: () => void duplicateNode(node) },
      { label: "Move to…", onSelect: () => openModal({ type: "move", path: node.path, name: node.name }) },
      { separator: true },
      { label: "Delete", danger: true, onSelect: () => void deleteNode(node) },
    ];
  }
  return [
    { label: "Open", onSelect: () => void openRequestTab(node.path) },
    { label: "Rename…", onSelect: () => void renameNode(node) },
    { label: "Duplicate", onSelect: () => void duplicateNode(node) },
    { label: "Move to…", onSelect: () => openModal({ type: "move", path: node.path, name: node.name }) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteNode(node) },
  ];
}

function TreeRow({ node, depth, filtering, selectedPath }: { node: TreeNode; depth: number; filtering: boolean; selectedPath: string | null }) {
  const expanded = useSlice(layoutStore, (s) => !!s.expanded[node.path]);
  const open = filtering || expanded;
  const folder = node.kind === "folder";
  const activate = () => (folder ? toggleExpanded(node.path) : void openRequestTab(node.path));
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") activate();
    else if (e.key === "F2") void renameNode(node);
    else if (e.key === "Delete" || ((e.metaKey || e.ctrlKey) && e.key === "Backspace")) void deleteNode(node);
  };
  const badge = node.graphql ? graphqlBadge : { label: badgeLabel(node.method, node.requestKind), color: badgeColor(node.method, node.requestKind) };
  return (
    <>
      <ContextMenu items={nodeMenu(node)}>
        <div
          role="treeitem"
          aria-expanded={folder ? open : undefined}
          aria-selected={!folder && node.path === selectedPath}
          tabIndex={0}
          className={`tree-row ${!folder && node.path === selectedPath ? "selected" : ""}`}
          style={{ paddingLeft: depth === 0 ? 6 : 6 + depth * 14 }}
          onClick={activate}
          onKeyDown={onKey}
          draggable
          onDragStart={(e) => e.dataTransfer.setData("application/x-tv-item", node.path)}
        >
          {folder ? (
            <span className={`chevron ${open ? "open" : ""}`}>▸</span>
          ) : (
            <span className="method-badge" style={{ color: badge.color }}>
              {badge.label}
            </span>
          )}
          <span className={`tree-name ${node.removedFromSpec ? "removed" : ""}`} title={node.removedFromSpec ? `${node.name} (no longer in the API spec)` : undefined}>
            {node.name}
          </span>
          {node.error && (
            <span className="tree-error" title={node.error}>
              ⚠
            </span>
          )}
          <span className="row-actions" onClick={(e) => e.stopPropagation()}>
            <DropdownMenu
              trigger={
                <button type="button" className="icon-btn" aria-label="Item actions">
                  ⋯
                </button>
              }
              items={nodeMenu(node)}
            />
          </span>
        </div>
      </ContextMenu>
      {folder && open && (
        <div role="group">
          {(node.children ?? []).length === 0 ? (
            <div className="tree-empty" style={{ paddingLeft: 6 + (depth + 1) * 14 }}>
              Empty folder
            </div>
          ) : (
            node.children!.map((child) => <TreeRow key={child.path} node={child} depth={depth + 1} filtering={filtering} selectedPath={selectedPath} />)
          )}
        </div>
      )}
    </>
  );
}

function CollectionPanel() {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const [filter, setFilter] = useState("");
  useSlice(tabStore, (s) => s.activeId);
  const active = activeTab();
  const selectedPath = isRequestTab(active) ? active.path : null;
  const shown = filterTree(tree, filter);
  const filtering = filter.trim() !== "";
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
          items={[...newEntries(""), { separator: true }, { label: "Import…", onSelect: () => openModal({ type: "import", parent: "", tab: null }) }]}
        />
      </div>
      <ContextMenu items={newEntries("")}>
        <div
          className="tree"
          role="tree"
          aria-label="Collection"
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => {
            const path = e.dataTransfer.getData("application/x-tv-item");
            if (!path || parentOf(path) === "") return;
            void apiClient
              .moveItem(path, "", null)
              .then(() => refreshTree())
              .catch((error) => notify("error", "Could not move", errorText(error)));
          }}
        >
          {shown.length === 0 ? (
            filtering ? (
              <div className="tree-empty">{`No requests match “${filter.trim()}”.`}</div>
            ) : (
              <EmptyState title="No requests yet" text="Create a request, or import an API from the catalog, Postman, OpenAPI or cURL." />
            )
          ) : (
            shown.map((node) => <TreeRow key={node.path} node={node} depth={0} filtering={filtering} selectedPath={selectedPath} />)
          )}
        </div>
      </ContextMenu>
    </div>
  );
}

export function Sidebar() {
  const section = useSlice(layoutStore, (s) => s.sidebarTab);
  const known = sidebarSections.find((s) => s.id === section);
  return (
    <aside className="sidebar">
      <div className="sidebar-head">{(known ?? sidebarSections[5]).label}</div>
      {section === "collection" ? <CollectionPanel /> : <EmptyState title={known?.label ?? "History"} text="Coming to this window soon." />}
    </aside>
  );
}

export function SidebarRail() {
  const section = useSlice(layoutStore, (s) => s.sidebarTab);
  return (
    <nav className="rail" aria-label="Sidebar sections">
      {sidebarSections.map((s) => (
        <div key={s.id}>
          {s.group && <div className="rail-sep" />}
          <button
            type="button"
            className={`rail-btn ${section === s.id ? "active" : ""}`}
            aria-pressed={section === s.id}
            title={s.label}
            onClick={() => setLayout({ sidebarTab: s.id })}
          >
            {s.label.slice(0, 2)}
          </button>
        </div>
      ))}
    </nav>
  );
}
