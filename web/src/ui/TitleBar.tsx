import { Cookie, ChevronDown, Copy, Keyboard, Minus, Settings2, Square, X } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import { errorText } from "../bridge/rpc";
import { openModal } from "../state/layout";
import { notify } from "../state/toasts";
import { closeWorkspace, openOrCreateWorkspace, workspaceStore } from "../state/workspace";
import { DropdownMenu, IconButton, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { hasWindowControls, isMac, isMaximized, pickFolder, windowCommand } from "./platform";

export async function openWorkspaceAt(path: string): Promise<void> {
  try {
    await openOrCreateWorkspace(path);
  } catch (error) {
    notify("error", "Could not open workspace", errorText(error));
  }
}

export async function chooseWorkspaceFolder(title = "Open workspace folder"): Promise<void> {
  const path = await pickFolder(title);
  if (path) await openWorkspaceAt(path);
}

async function leaveToStart(): Promise<void> {
  try {
    await closeWorkspace();
  } catch (error) {
    notify("error", "Could not close workspace", errorText(error));
  }
}

const MAX_RECENT = 6;

export function workspaceMenu(openPath: string, recent: { name: string; path: string }[]): MenuEntry[] {
  const others = recent.filter((r) => r.path !== openPath).slice(0, MAX_RECENT);
  return [
    { label: "Workspace settings…", onSelect: () => openModal({ type: "workspaceSettings" }) },
    { label: "Open workspace…", onSelect: () => void chooseWorkspaceFolder() },
    ...others.map((r) => ({ label: r.name, onSelect: () => void openWorkspaceAt(r.path) })),
    { separator: true },
    { label: "Close workspace", onSelect: () => void leaveToStart() },
  ];
}

function WorkspaceMenu() {
  const info = useSlice(workspaceStore, (s) => s.info);
  const recent = useSlice(workspaceStore, (s) => s.recent);
  if (!info) return <span className="titlebar-name">Tavrel</span>;
  return (
    <DropdownMenu
      trigger={
        <button type="button" className="titlebar-workspace" title={info.path} aria-label={`Workspace ${info.meta.name}`}>
          <span className="titlebar-name">{info.meta.name}</span>
          <ChevronDown size={14} aria-hidden />
        </button>
      }
      items={workspaceMenu(info.path, recent)}
    />
  );
}

function WindowButtons() {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    let live = true;
    const check = () => void isMaximized().then((m) => live && setMaximized(m));
    check();
    window.addEventListener("resize", check);
    return () => {
      live = false;
      window.removeEventListener("resize", check);
    };
  }, []);
  return (
    <div className="window-buttons">
      <IconButton label="Minimize" size={30} onClick={() => windowCommand("minimize")}>
        <Minus size={15} aria-hidden />
      </IconButton>
      <IconButton label={maximized ? "Restore" : "Maximize"} size={30} onClick={() => windowCommand("toggle_maximize")}>
        {maximized ? <Copy size={13} aria-hidden /> : <Square size={13} aria-hidden />}
      </IconButton>
      <IconButton label="Close" size={30} className="window-close" onClick={() => windowCommand("close")}>
        <X size={15} aria-hidden />
      </IconButton>
    </div>
  );
}

// Anything in the bar that is not a control drags the window.
const onControl = (e: MouseEvent) => !!(e.target as HTMLElement).closest("button, a, input, select, [role=menu], [role=menuitem]");

export function TitleBar() {
  const open = useSlice(workspaceStore, (s) => !!s.info);
  const mac = isMac();
  const buttons = hasWindowControls() && !mac;
  return (
    <header
      className={`titlebar ${mac ? "mac" : ""}`}
      data-drag-region
      onMouseDown={(e) => {
        if (e.button === 0 && e.detail === 1 && !onControl(e)) windowCommand("start_dragging");
      }}
      onDoubleClick={(e) => {
        if (!onControl(e)) windowCommand("toggle_maximize");
      }}
    >
      <img className="titlebar-icon" src="/icon.png" alt="" draggable={false} />
      <WorkspaceMenu />
      <div className="titlebar-fill" />
      {open && (
        <IconButton label="Cookies" onClick={() => openModal({ type: "cookies" })}>
          <Cookie size={15} aria-hidden />
        </IconButton>
      )}
      <IconButton label="Settings" onClick={() => openModal({ type: "settings" })}>
        <Settings2 size={16} aria-hidden />
      </IconButton>
      {open && (
        <IconButton label="Keyboard shortcuts" onClick={() => openModal({ type: "shortcuts" })}>
          <Keyboard size={15} aria-hidden />
        </IconButton>
      )}
      {buttons && <WindowButtons />}
    </header>
  );
}
