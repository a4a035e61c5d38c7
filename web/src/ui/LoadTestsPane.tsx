// The sidebar's load tests: filter, create, run or stop, rename, duplicate,
// delete, and reorder by dragging.
import { AlertTriangle, Play, Square } from "lucide-react";
import { useState, type DragEvent, type KeyboardEvent } from "react";
import { formatDuration, modelOf } from "../lib/load";
import { loadRunStore, runOfTest, stopLoadRun } from "../state/loadRuns";
import {
  deleteLoadTest,
  duplicateLoadTest,
  isLoadTestTab,
  loadTestFolder,
  loadTestList,
  newLoadTest,
  openLoadTestTab,
  orderAfterDrop,
  renameLoadTest,
  reorderLoadTests,
  runLoadTestEntry,
  type LoadTestEntry,
} from "../state/loadTests";
import { tabStore } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Badge, ContextMenu, DropdownMenu, EmptyState, TextInput, Tooltip, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { isRowDeleteKey } from "./platform";

const DRAG_TYPE = "application/x-tv-loadtest";

export function LoadTestsPane() {
  const saved = useSlice(loadTestList, (s) => s.saved);
  const [filter, setFilter] = useState("");
  const workspace = useSlice(workspaceStore, (s) => s.info);
  const needle = filter.toLowerCase();
  const shown = saved.filter((t) => t.name.toLowerCase().includes(needle));
  const newMenu: MenuEntry[] = [
    { label: "New load test", onSelect: () => void newLoadTest() },
    { label: "Load test the collection…", onSelect: () => void loadTestFolder(workspace?.tree ?? [], "", workspace?.meta?.name ?? "Collection") },
  ];
  return (
    <div className="item-pane">
      <div className="collection-bar">
        <TextInput placeholder="Filter" aria-label="Filter load tests" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <DropdownMenu
          items={newMenu}
          trigger={
            <button type="button" className="btn btn-secondary btn-sm" aria-label="New load test">
              New
            </button>
          }
        />
      </div>
      {shown.length === 0 ? (
        needle ? (
          <div className="tree-empty">{`No load tests match “${filter}”.`}</div>
        ) : (
          <EmptyState
            title="No load tests yet"
            text={
              <>
                Pick saved requests, choose virtual users or a request rate, and see honest latency percentiles, errors and throughput while it runs. Load tests
                are saved in the workspace.
                <span className="faint load-pane-tip" style={{ display: "block", marginTop: 6 }}>
                  Tip: right-click a request or folder and choose “Load test…”.
                </span>
              </>
            }
            action={
              <button type="button" className="link-btn" onClick={() => void newLoadTest()}>
                New load test
              </button>
            }
          />
        )
      ) : (
        <div className="tree" role="tree" aria-label="Load tests">
          {shown.map((entry) => (
            <LoadTestRow key={entry.id} entry={entry} ids={saved.map((t) => t.id)} />
          ))}
        </div>
      )}
    </div>
  );
}

function LoadTestRow({ entry, ids }: { entry: LoadTestEntry; ids: string[] }) {
  const running = useSlice(loadRunStore, (s) => runOfTest(s, entry.id));
  const other = useSlice(loadRunStore, (s) => (s.active && !runOfTest(s, entry.id) ? s.active.name : null));
  const starting = useSlice(loadRunStore, (s) => s.starting !== null);
  const selected = useSlice(tabStore, (s) => {
    const tab = s.tabs.find((t) => t.id === s.activeId);
    return isLoadTestTab(tab) && tab.testId === entry.id;
  });
  const [dropMark, setDropMark] = useState(false);
  const model = modelOf(entry.model);
  const count = entry.targets ?? 0;
  const duration = formatDuration(entry.durationSecs ?? 0);
  const cannotRun = !!entry.error || !!other || starting;
  const runOrStop = () => void (running ? stopLoadRun() : runLoadTestEntry(entry));
  const menu: MenuEntry[] = [
    running
      ? { label: "Stop", onSelect: () => void stopLoadRun() }
      : { label: other ? `Run (“${other}” is running)` : "Run", disabled: cannotRun, onSelect: () => void runLoadTestEntry(entry) },
    { separator: true },
    { label: "Rename…", onSelect: () => void renameLoadTest(entry) },
    { label: "Duplicate", onSelect: () => void duplicateLoadTest(entry) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteLoadTest(entry) },
  ];
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") void openLoadTestTab(entry.id);
    else if (e.key === "F2") void renameLoadTest(entry);
    else if (isRowDeleteKey(e)) void deleteLoadTest(entry);
  };
  const onDrop = (e: DragEvent) => {
    setDropMark(false);
    const dragged = e.dataTransfer.getData(DRAG_TYPE);
    if (!dragged) return;
    e.preventDefault();
    const next = orderAfterDrop(ids, dragged, entry.id);
    if (next !== ids) void reorderLoadTests(next);
  };
  const tip = entry.error ?? `${entry.name}\n${duration} · ${count} ${count === 1 ? "request" : "requests"} · ${model.label.toLowerCase()}`;
  return (
    <ContextMenu items={menu}>
      <div
        role="treeitem"
        aria-level={1}
        aria-selected={selected}
        tabIndex={0}
        title={tip}
        className={`tree-row load-row ${selected ? "selected" : ""} ${dropMark ? "drop-before" : ""}`}
        onClick={() => void openLoadTestTab(entry.id)}
        onKeyDown={onKey}
        draggable
        onDragStart={(e) => {
          e.dataTransfer.setData(DRAG_TYPE, entry.id);
          e.dataTransfer.effectAllowed = "move";
        }}
        onDragOver={(e) => {
          if (!e.dataTransfer.types.includes(DRAG_TYPE)) return;
          e.preventDefault();
          setDropMark(true);
        }}
        onDragLeave={() => setDropMark(false)}
        onDrop={onDrop}
      >
        <Badge>{model.short}</Badge>
        <span className="tree-name">{entry.name}</span>
        {entry.error ? (
          <AlertTriangle size={14} className="tone-warning" aria-hidden data-testid="load-row-error" />
        ) : (
          <span className="tone-muted load-row-meta">
            {duration} · {count}
          </span>
        )}
        <span className="load-row-actions" onClick={(e) => e.stopPropagation()}>
          <Tooltip content={running ? "Stop" : other ? `“${other}” is running` : "Run"}>
            <span tabIndex={cannotRun && !running ? 0 : undefined}>
              <button
                type="button"
                className="icon-btn"
                aria-label={`${running ? "Stop" : "Run"} ${entry.name}`}
                disabled={!running && cannotRun}
                onClick={runOrStop}
              >
                {running ? <Square size={12} aria-hidden /> : <Play size={12} aria-hidden />}
                {running && <span className="pulse-dot" aria-hidden />}
              </button>
            </span>
          </Tooltip>
          <DropdownMenu
            items={menu}
            trigger={
              <button type="button" className="icon-btn" aria-label="Load test actions">
                ⋯
              </button>
            }
          />
        </span>
      </div>
    </ContextMenu>
  );
}
