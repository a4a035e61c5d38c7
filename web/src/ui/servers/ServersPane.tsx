// The sidebar's servers: filter, create one of each kind, start or stop, rename, duplicate,
// delete and reorder by dragging.
import { AlertTriangle, Play, Square } from "lucide-react";
import { useState, type DragEvent, type KeyboardEvent } from "react";
import { apiClient } from "../../bridge/api";
import { errorText } from "../../bridge/rpc";
import type { ServerEntry } from "../../wire/generated";
import { asDraft, filterServers, kindInfo, serverKinds, type ServerDraft } from "../../lib/servers";
import { orderAfterDrop } from "../../state/loadTests";
import {
  createServer,
  deleteServer,
  duplicateServer,
  isServerTab,
  openServerTab,
  renameServer,
  reorderServers,
  runningOf,
  serverStore,
  startServer,
  stopServer,
} from "../../state/servers";
import { tabStore } from "../../state/tabs";
import { notify } from "../../state/toasts";
import { Banner, ContextMenu, DropdownMenu, EmptyState, TextInput, type MenuEntry } from "../controls";
import { useSlice } from "../hooks";
import { copyText, isRowDeleteKey } from "../platform";
import { MockFromOpenApiDialog, openApiDialog } from "./MockDialogs";

const DRAG_TYPE = "application/x-tv-server";

export function newServerMenu(): MenuEntry[] {
  return [
    ...serverKinds.map((k) => ({ label: k.label, icon: <k.icon size={13} aria-hidden />, onSelect: () => void createServer(k.kind) })),
    { separator: true as const },
    { label: "Mock from OpenAPI…", onSelect: () => openApiDialog.setState({ open: true }) },
  ];
}

export function ServersPane() {
  const saved = useSlice(serverStore, (s) => s.saved);
  const listError = useSlice(serverStore, (s) => s.listError);
  const [filter, setFilter] = useState("");
  const shown = filterServers(saved, filter);
  const newButton = (
    <button type="button" className="btn btn-secondary btn-sm">
      New server
    </button>
  );
  return (
    <div className="item-pane">
      <div className="collection-bar">
        <TextInput placeholder="Filter" aria-label="Filter servers" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <DropdownMenu items={newServerMenu()} trigger={newButton} />
      </div>
      {listError && <Banner tone="danger">{`Could not list servers: ${listError}`}</Banner>}
      {shown.length === 0 ? (
        listError ? null : filter.trim() ? (
          <div className="tree-empty">{`No servers match “${filter}”.`}</div>
        ) : (
          <EmptyState
            title="No servers yet"
            text="Mock an API, or listen for TCP, UDP, WebSocket or DNS traffic. Servers are saved in the workspace."
            action={
              <DropdownMenu
                items={newServerMenu()}
                trigger={
                  <button type="button" className="link-btn">
                    New server
                  </button>
                }
              />
            }
          />
        )
      ) : (
        <div className="tree" role="tree" aria-label="Servers">
          {shown.map((entry) => (
            <ServerRow key={entry.id} entry={entry} ids={saved.map((s) => s.id)} />
          ))}
        </div>
      )}
      <MockFromOpenApiDialog />
    </div>
  );
}

async function startEntry(entry: ServerEntry): Promise<void> {
  const tab = tabStore.getState().tabs.find((t) => isServerTab(t) && t.serverId === entry.id);
  let server: ServerDraft;
  if (tab && isServerTab(tab)) server = tab.draft;
  else {
    try {
      server = asDraft(await apiClient.call("server.read", { id: entry.id }));
    } catch (error) {
      return void notify("error", `Could not start "${entry.name}"`, errorText(error));
    }
  }
  await startServer(entry.id, server);
}

function ServerRow({ entry, ids }: { entry: ServerEntry; ids: string[] }) {
  const running = useSlice(serverStore, (s) => runningOf(s, entry.id));
  const selected = useSlice(tabStore, (s) => {
    const tab = s.tabs.find((t) => t.id === s.activeId);
    return isServerTab(tab) && tab.serverId === entry.id;
  });
  const [dropMark, setDropMark] = useState(false);
  const info = kindInfo(entry.kind);
  const startOrStop = () => void (running ? stopServer(running.runId) : startEntry(entry));
  const menu: MenuEntry[] = [
    running
      ? { label: "Stop", onSelect: () => void stopServer(running.runId) }
      : { label: "Start", disabled: !!entry.error, onSelect: () => void startEntry(entry) },
    ...(running ? [{ label: "Copy address", onSelect: () => void copyText(running.url) }] : []),
    { separator: true },
    { label: "Rename…", onSelect: () => void renameServer(entry) },
    { label: "Duplicate", onSelect: () => void duplicateServer(entry) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => void deleteServer(entry) },
  ];
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter") void openServerTab(entry.id);
    else if (e.key === "F2") void renameServer(entry);
    else if (isRowDeleteKey(e)) void deleteServer(entry);
  };
  const onDrop = (e: DragEvent) => {
    setDropMark(false);
    const dragged = e.dataTransfer.getData(DRAG_TYPE);
    if (!dragged) return;
    e.preventDefault();
    const next = orderAfterDrop(ids, dragged, entry.id);
    if (next !== ids) void reorderServers(next);
  };
  return (
    <ContextMenu items={menu}>
      <div
        role="treeitem"
        aria-level={1}
        aria-selected={selected}
        tabIndex={0}
        className={`tree-row server-row ${selected ? "selected" : ""} ${dropMark ? "drop-before" : ""}`}
        onClick={() => void openServerTab(entry.id)}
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
        <span className="kind-badge" style={{ color: info.color }}>
          {info.short}
        </span>
        <span className="tree-name" title={entry.name}>
          {entry.name}
        </span>
        {entry.error ? (
          <span title={entry.error}>
            <AlertTriangle size={14} className="tone-warning" aria-label={entry.error} />
          </span>
        ) : (
          <span className={running ? "tone-success server-port" : "server-port"}>{`:${running ? running.port : entry.port}`}</span>
        )}
        <span className="load-row-actions" onClick={(e) => e.stopPropagation()}>
          <button
            type="button"
            className="icon-btn"
            aria-label={`${running ? "Stop" : "Start"} ${entry.name}`}
            title={running ? "Stop" : "Start"}
            disabled={!!entry.error}
            onClick={startOrStop}
          >
            {running ? <Square size={12} aria-hidden /> : <Play size={12} aria-hidden />}
            {running && <span className="steady-dot" aria-hidden />}
          </button>
          <DropdownMenu
            items={menu}
            trigger={
              <button type="button" className="icon-btn" aria-label="Server actions">
                ⋯
              </button>
            }
          />
        </span>
      </div>
    </ContextMenu>
  );
}
