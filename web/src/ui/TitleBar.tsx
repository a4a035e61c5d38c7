import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown, Cookie, Copy, GraduationCap, Keyboard, Minus, Monitor, Moon, Settings2, Square, Sun, X } from "lucide-react";
import { useEffect, useState, type MouseEvent } from "react";
import { errorText } from "../bridge/rpc";
import { nextTheme, settingsLabel, themeTooltip } from "../lib/titleBar";
import { availableUpdateVersion } from "../lib/updates";
import { courseStore, setMode, showAcademy } from "../state/course";
import { openModal } from "../state/layout";
import { saveSettings, settingsStore } from "../state/settings";
import { notify } from "../state/toasts";
import { updateStore } from "../state/updates";
import { confirmLeaveWorkspace } from "../state/variablesTab";
import { closeWorkspace, openOrCreateWorkspace, workspaceStore } from "../state/workspace";
import { IconButton, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { hasWindowControls, isMac, isMaximized, pickFolder, windowCommand } from "./platform";
import { AgentsIndicator, EnvironmentPicker, LoadTestIndicator, RunningServersMenu } from "./TitleIndicators";
import "./titlebar.css";

export async function openWorkspaceAt(path: string): Promise<void> {
  // Leaving a workspace drops the drafts of its variables tabs: ask first.
  if (!(await confirmLeaveWorkspace())) return;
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
  if (!(await confirmLeaveWorkspace())) return;
  try {
    await closeWorkspace();
  } catch (error) {
    notify("error", "Could not close workspace", errorText(error));
  }
}

const MAX_RECENT = 6;

// The entries under the Training Bootcamp entry: settings, opening, the recent workspaces other
// than the open one and the Bootcamp, and closing.
export function workspaceMenu(openPath: string, recent: { name: string; path: string }[], bootcampPath: string | null = null): MenuEntry[] {
  const others = recent.filter((r) => r.path !== openPath && r.path !== bootcampPath).slice(0, MAX_RECENT);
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
  const bootcampPath = useSlice(courseStore, (s) => s.bootcampPath);
  const level = useSlice(courseStore, (s) => s.progress?.level ?? null);
  if (!info) return <span className="titlebar-name">Tavrel</span>;
  const bootcamp = bootcampPath !== null && info.path === bootcampPath;
  return (
    <Dropdown.Root modal={false}>
      <Dropdown.Trigger asChild>
        <button type="button" className={`titlebar-workspace ${bootcamp ? "bootcamp" : ""}`} title={info.path} aria-label={`Workspace ${info.meta.name}`}>
          {bootcamp && <GraduationCap size={14} aria-hidden />}
          <span className="titlebar-name">{info.meta.name}</span>
          <ChevronDown size={14} aria-hidden />
        </button>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu" align="start" collisionPadding={8} sideOffset={4}>
          <Dropdown.CheckboxItem className="menu-item" checked={bootcamp} onSelect={() => void showAcademy()}>
            <span className="menu-icon">
              <Dropdown.ItemIndicator>
                <Check size={13} aria-hidden />
              </Dropdown.ItemIndicator>
            </span>
            <span className="menu-label">Training Bootcamp</span>
            {level !== null && <span className="badge tone-muted tb-pill">Lvl {level}</span>}
          </Dropdown.CheckboxItem>
          <Dropdown.Separator className="menu-sep" />
          {workspaceMenu(info.path, recent, bootcampPath).map((e, i) =>
            e.separator ? (
              <Dropdown.Separator key={`s${i}`} className="menu-sep" />
            ) : (
              <Dropdown.Item key={`${i}:${e.label}`} className="menu-item" onSelect={() => e.onSelect()}>
                <span className="menu-icon" />
                <span className="menu-label">{e.label}</span>
              </Dropdown.Item>
            ),
          )}
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

// Workbench or Academy, only while the Bootcamp is the open workspace.
function ModeSwitch() {
  const mode = useSlice(courseStore, (s) => s.mode);
  const labRunning = useSlice(courseStore, (s) => !!s.lab && !s.lab.finished);
  const path = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  const bootcampPath = useSlice(courseStore, (s) => s.bootcampPath);
  if (path === null || path !== bootcampPath) return null;
  const labDot = mode === "academy" && labRunning;
  return (
    <div className="segmented tb-mode" role="group" aria-label="Workbench or Academy">
      <button
        type="button"
        aria-pressed={mode === "workbench"}
        aria-label={labDot ? "Workbench (a lab is running)" : undefined}
        className={mode === "workbench" ? "on" : ""}
        onClick={() => void setMode("workbench")}
      >
        Workbench
        {labDot && <span className="tb-lab-dot" aria-hidden />}
      </button>
      <button type="button" aria-pressed={mode === "academy"} className={mode === "academy" ? "on" : ""} onClick={() => void setMode("academy")}>
        Academy
      </button>
    </div>
  );
}

function ThemeButton() {
  const settings = useSlice(settingsStore, (s) => s.settings);
  const theme = settings?.theme ?? "system";
  const cycle = () => {
    if (!settings) return;
    saveSettings({ ...settings, theme: nextTheme(theme) }).catch((error) => notify("error", "Could not save the settings", errorText(error)));
  };
  return (
    <IconButton label={themeTooltip(theme)} onClick={cycle}>
      {theme === "dark" ? <Moon size={15} aria-hidden /> : theme === "light" ? <Sun size={15} aria-hidden /> : <Monitor size={15} aria-hidden />}
    </IconButton>
  );
}

function SettingsButton() {
  const info = useSlice(updateStore, (s) => s.info);
  const mode = useSlice(settingsStore, (s) => s.settings?.updates?.mode ?? null);
  const version = mode === "off" ? null : availableUpdateVersion(info);
  return (
    <IconButton label={settingsLabel(version)} className="tb-settings" onClick={() => openModal({ type: "settings" })}>
      <Settings2 size={16} aria-hidden />
      {version && <span className="tb-update-dot" aria-hidden />}
    </IconButton>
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
const onControl = (e: MouseEvent) => !!(e.target as HTMLElement).closest("button, a, input, select, [role=menu], [role=menuitem], [role=group]");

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
        if (!onControl(e)) windowCommand("internal_toggle_maximize");
      }}
    >
      <img className="titlebar-icon" src="/icon.png" alt="" draggable={false} />
      <WorkspaceMenu />
      {open && <ModeSwitch />}
      <div className="titlebar-fill" />
      {open && (
        <div className="tb-right">
          <AgentsIndicator />
          <LoadTestIndicator />
          <RunningServersMenu />
          <EnvironmentPicker />
          <span className="tb-divider" role="separator" aria-orientation="vertical" />
          <IconButton label="Cookies" onClick={() => openModal({ type: "cookies" })}>
            <Cookie size={15} aria-hidden />
          </IconButton>
          <ThemeButton />
          <IconButton label="Keyboard shortcuts" onClick={() => openModal({ type: "shortcuts" })}>
            <Keyboard size={15} aria-hidden />
          </IconButton>
          <SettingsButton />
        </div>
      )}
      {buttons && <WindowButtons />}
    </header>
  );
}
