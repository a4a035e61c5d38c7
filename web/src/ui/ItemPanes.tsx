// The sidebar's scenarios pane: the workspace's scenarios in their folders,
// with a filter, menus, run and stop from the row, and moves by dragging.
import { AlertTriangle, Folder, Play, Square } from "lucide-react";
import { useMemo, useState, type DragEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import {
  dropRequest,
  dropSpot,
  filterScenarioTree,
  openKey,
  scenarioCount,
  scenarioDragType,
  scenarioRows,
  scenarioTooltip,
  type DropSpot,
  type ScenarioItem,
  type ScenarioNode,
} from "../lib/scenarioTree";
import { layoutStore, openModal, toggleExpanded } from "../state/layout";
import { runStore } from "../state/runs";
import { isScenarioTab, openScenarioTab } from "../state/scenarios";
import { tabStore } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { ContextMenu, DropdownMenu, EmptyState, TextInput, Tooltip, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { isRowDeleteKey } from "./platform";
import {
  deleteScenario,
  deleteScenarioFolder,
  duplicateScenario,
  moveScenarioItem,
  newScenario,
  newScenarioFolder,
  renameScenario,
  renameScenarioFolder,
  runOrStopFromPane,
  scenarioFromCollectionFolder,
  scenarioTreeStore,
  wireScenarioTree,
} from "./scenarios/scenarioTree";

// The tree follows the workspace from the start, shown or not: the scenario
// editor checks "Run scenario" steps against it.
wireScenarioTree();

// Secondary text dark enough to read on the sidebar's background.
const muted = { color: "var(--muted)" };

function paneMenu(): MenuEntry[] {
  const name = workspaceStore.getState().info?.meta?.name ?? "Collection";
  return [
    { label: "New scenario", onSelect: () => void newScenario("") },
    { label: "New folder", onSelect: () => void newScenarioFolder("") },
    { label: "Scenario from the collection…", onSelect: () => void scenarioFromCollectionFolder("", name) },
  ];
}

const itemOf = (node: ScenarioNode): ScenarioItem => ({ id: node.id, name: node.name, folder: !!node.folder });

function folderMenu(node: ScenarioNode): MenuEntry[] {
  return [
    { label: "New scenario", onSelect: () => void newScenario(node.id) },
    { label: "New folder", onSelect: () => void newScenarioFolder(node.id) },
    { separator: true },
    { label: "Rename…", onSelect: () => void renameScenarioFolder(node) },
    { label: "Move to…", onSelect: () => openModal({ type: "moveScenario", ...itemOf(node) }) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteScenarioFolder(node) },
  ];
}

interface RunState {
  running: boolean;
  cannotRun: boolean;
}

function scenarioMenu(node: ScenarioNode, run: RunState): MenuEntry[] {
  return [
    run.running
      ? { label: "Stop", onSelect: () => void runOrStopFromPane(node) }
      : { label: "Run", disabled: run.cannotRun, onSelect: () => void runOrStopFromPane(node) },
    { separator: true },
    { label: "Rename…", onSelect: () => void renameScenario(node) },
    { label: "Duplicate", onSelect: () => void duplicateScenario(node) },
    { label: "Move to…", onSelect: () => openModal({ type: "moveScenario", ...itemOf(node) }) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteScenario(node) },
  ];
}

// Whether this scenario runs, and whether another run (active or starting) keeps it from running.
function useRunState(node: ScenarioNode | null): RunState {
  const activeTab = useSlice(runStore, (s) => s.active);
  const starting = useSlice(runStore, (s) => s.starting !== null);
  const activeScenario = useSlice(tabStore, (s) => {
    const tab = activeTab ? s.tabs.find((t) => t.id === activeTab) : undefined;
    return isScenarioTab(tab) ? tab.scenarioId : null;
  });
  const running = !!node && !node.folder && activeScenario === node.id;
  return { running, cannotRun: !running && (!!node?.error || !!activeTab || starting) };
}

function readDragged(e: DragEvent): ScenarioItem | null {
  try {
    const value = JSON.parse(e.dataTransfer.getData(scenarioDragType)) as Partial<ScenarioItem>;
    return typeof value.id === "string" ? { id: value.id, name: String(value.name ?? ""), folder: !!value.folder } : null;
  } catch {
    return null;
  }
}

function drop(e: DragEvent, spot: DropSpot): void {
  const item = readDragged(e);
  if (!item) return;
  e.preventDefault();
  e.stopPropagation();
  const move = dropRequest(scenarioTreeStore.getState().tree, item, spot);
  if (move) void moveScenarioItem(item, move.target, move.index);
}

const rowFraction = (e: DragEvent) => {
  const box = e.currentTarget.getBoundingClientRect();
  return box.height > 0 ? (e.clientY - box.top) / box.height : 1;
};

// Opens the pane's context menu for the button's row, just under the button.
function openMenuAtButton(e: MouseEvent<HTMLButtonElement>): void {
  e.stopPropagation();
  const box = e.currentTarget.getBoundingClientRect();
  e.currentTarget
    .closest<HTMLElement>("[data-scenario-id]")
    ?.dispatchEvent(new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left, clientY: box.bottom, button: 2 }));
}

function ScenarioRow({ node, depth, open, selected }: { node: ScenarioNode; depth: number; open: boolean; selected: boolean }) {
  const folder = !!node.folder;
  const run = useRunState(folder ? null : node);
  const [mark, setMark] = useState<"inside" | "before" | null>(null);
  const activate = () => (folder ? toggleExpanded(openKey(node.id)) : void openScenarioTab(node.id));
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") activate();
    else if (e.key === "F2") void (folder ? renameScenarioFolder(node) : renameScenario(node));
    else if (isRowDeleteKey(e)) void (folder ? deleteScenarioFolder(node) : deleteScenario(node));
  };
  const count = folder ? scenarioCount(node) : (node.steps ?? 0);
  const runTip = run.running ? "Stop" : run.cannotRun && !node.error ? "A run is in progress" : "Run";
  return (
    <div
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={folder ? open : undefined}
      aria-selected={!folder && selected}
      tabIndex={0}
      data-scenario-id={node.id}
      data-folder={folder ? "true" : "false"}
      title={folder ? node.error : scenarioTooltip(node)}
      className={`tree-row ${selected ? "selected" : ""}`}
      style={{
        paddingLeft: 6 + depth * 14,
        ...(mark === "inside"
          ? { outline: "1px solid var(--accent)", outlineOffset: -1 }
          : mark === "before"
            ? { boxShadow: "inset 0 2px 0 var(--accent)" }
            : {}),
      }}
      onClick={activate}
      onKeyDown={onKey}
      draggable
      onDragStart={(e) => {
        e.stopPropagation();
        e.dataTransfer.setData(scenarioDragType, JSON.stringify({ id: node.id, name: node.name, folder, steps: 0, seq: 0 }));
        e.dataTransfer.effectAllowed = "move";
      }}
      onDragOver={(e) => {
        if (!e.dataTransfer.types.includes(scenarioDragType)) return;
        e.preventDefault();
        e.stopPropagation();
        e.dataTransfer.dropEffect = "move";
        setMark("inside" in dropSpot(node, rowFraction(e)) ? "inside" : "before");
      }}
      onDragLeave={() => setMark(null)}
      onDrop={(e) => {
        setMark(null);
        drop(e, dropSpot(node, rowFraction(e)));
      }}
    >
      {folder && (
        <>
          <span className={`chevron ${open ? "open" : ""}`} aria-hidden>
            ▸
          </span>
          <Folder size={14} aria-hidden className="faint" />
        </>
      )}
      <span className="tree-name" style={{ flex: 1, minWidth: 0 }}>
        {node.name}
      </span>
      {node.error ? (
        <AlertTriangle size={14} className="tone-warning" role="img" aria-label={node.error} />
      ) : (
        (!folder || count > 0) && (
          <span className="tone-muted" style={{ fontSize: 11 }}>
            {count}
          </span>
        )
      )}
      <span style={{ display: "flex", gap: 2, alignItems: "center" }} onClick={(e) => e.stopPropagation()}>
        {!folder && (
          <Tooltip content={runTip}>
            <span tabIndex={run.cannotRun ? 0 : undefined}>
              <button
                type="button"
                className="icon-btn"
                aria-label={`${run.running ? "Stop" : "Run"} ${node.name}`}
                disabled={run.cannotRun}
                onClick={() => void runOrStopFromPane(node)}
              >
                {run.running ? <Square size={12} aria-hidden /> : <Play size={12} aria-hidden />}
              </button>
            </span>
          </Tooltip>
        )}
        <button type="button" className="icon-btn" aria-label={folder ? "Folder actions" : "Scenario actions"} aria-haspopup="menu" onClick={openMenuAtButton}>
          ⋯
        </button>
      </span>
    </div>
  );
}

// The context menu of a row: the row's own entries; on the free area, the pane's.
function MenuFor({ node, children }: { node: ScenarioNode | null; children: ReactNode }) {
  const run = useRunState(node);
  const items = !node ? paneMenu() : node.folder ? folderMenu(node) : scenarioMenu(node, run);
  return <ContextMenu items={items}>{children}</ContextMenu>;
}

export function ScenariosPane() {
  const tree = useSlice(scenarioTreeStore, (s) => s.tree);
  const expanded = useSlice(layoutStore, (s) => s.expanded);
  const [filter, setFilter] = useState("");
  const [dragOver, setDragOver] = useState(false);
  const [menuNode, setMenuNode] = useState<ScenarioNode | null>(null);
  const selectedId = useSlice(tabStore, (s) => {
    const tab = s.tabs.find((t) => t.id === s.activeId);
    return isScenarioTab(tab) ? tab.scenarioId : null;
  });
  const filtering = filter !== "";
  const shown = useMemo(() => filterScenarioTree(tree, filter), [tree, filter]);
  const rows = useMemo(() => scenarioRows(shown, (id) => !!expanded[openKey(id)], filtering), [shown, expanded, filtering]);
  const pickMenuNode = (e: MouseEvent<HTMLDivElement>) => {
    const row = (e.target as HTMLElement).closest?.("[data-scenario-id]");
    const id = row?.getAttribute("data-scenario-id") ?? null;
    const folder = row?.getAttribute("data-folder") === "true";
    const found = id === null ? undefined : rows.find((r) => "node" in r && r.node.id === id && !!r.node.folder === folder);
    setMenuNode(found && "node" in found ? found.node : null);
  };
  return (
    <div className="item-pane">
      <div className="collection-bar">
        <TextInput placeholder="Filter" aria-label="Filter scenarios" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <DropdownMenu
          items={paneMenu()}
          trigger={
            <button type="button" className="btn btn-secondary btn-sm" aria-label="New scenario">
              New
            </button>
          }
        />
      </div>
      <MenuFor node={menuNode}>
        <div
          className="tree"
          // The empty state holds a link, which a tree may not: the list is a tree once it has rows.
          role={rows.length ? "tree" : undefined}
          aria-label={rows.length ? "Scenarios" : undefined}
          style={dragOver ? { background: "var(--accent-soft)" } : undefined}
          onContextMenuCapture={pickMenuNode}
          onDragOver={(e) => {
            if (!e.dataTransfer.types.includes(scenarioDragType)) return;
            e.preventDefault();
            e.dataTransfer.dropEffect = "move";
            setDragOver(true);
          }}
          onDragLeave={(e) => {
            if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragOver(false);
          }}
          onDrop={(e) => {
            setDragOver(false);
            drop(e, { inside: "" });
          }}
        >
          {rows.length === 0 ? (
            filtering ? (
              <div className="tree-empty" style={muted}>{`No scenarios match “${filter}”.`}</div>
            ) : (
              <EmptyState
                title="No scenarios yet"
                text={
                  <>
                    Run saved requests one after the other as steps: pass a value from one response to the next request, check what comes back, branch and loop.
                    Scenarios are saved in the workspace, in folders if you like.
                    <span className="faint" style={{ display: "block", marginTop: 6 }}>
                      Tip: right-click a folder of the collection and choose “New scenario…”.
                    </span>
                  </>
                }
                action={
                  <button type="button" className="link-btn" onClick={() => void newScenario("")}>
                    New scenario
                  </button>
                }
              />
            )
          ) : (
            rows.map((row) =>
              "empty" in row ? (
                <div key={`empty:${row.empty}`} className="tree-empty" style={{ ...muted, paddingLeft: 6 + row.depth * 14 }}>
                  Empty folder
                </div>
              ) : (
                <ScenarioRow
                  key={`${row.node.folder ? "f" : "s"}:${row.node.id}`}
                  node={row.node}
                  depth={row.depth}
                  open={row.open}
                  selected={!row.node.folder && row.node.id === selectedId}
                />
              ),
            )
          )}
        </div>
      </MenuFor>
    </div>
  );
}
