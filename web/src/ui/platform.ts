import { invokeCommand, isDesktop } from "../bridge/shell";
import { promptDialog } from "../lib/vocab";

export function isMac(): boolean {
  const nav = typeof navigator !== "undefined" ? `${navigator.platform} ${navigator.userAgent}` : "";
  return /Mac|iPhone|iPad/.test(nav);
}

// The command key of a shortcut: Cmd on Apple platforms, Ctrl elsewhere.
function hasModKey(e: { metaKey: boolean; ctrlKey: boolean }): boolean {
  return isMac() ? e.metaKey : e.ctrlKey;
}

// The keys that delete a focused row of a sidebar list: Delete, or Backspace with the command key.
export function isRowDeleteKey(e: { key: string; metaKey: boolean; ctrlKey: boolean }): boolean {
  return e.key === "Delete" || (e.key === "Backspace" && hasModKey(e));
}

export function modifierLabel(): string {
  return isMac() ? "⌘" : "Ctrl";
}

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    document.execCommand("copy");
    area.remove();
  }
}

// The opener takes the address and the program to open it with: none, the system's default.
export function openExternal(url: string): void {
  if (isDesktop) void invokeCommand("plugin:opener|open_url", { url, with: null }).catch(() => {});
  else window.open(url, "_blank", "noopener");
}

// A file type offered by the desktop's file dialogs: its name and its
// extensions without the dot ("*" for any file).
export interface FileFilter {
  name: string;
  extensions: string[];
}

// The shell's dialog plug-in answers the chosen path, or null when the user
// cancelled. A refused or failed call counts as no choice.
async function shellDialog(command: "plugin:dialog|open" | "plugin:dialog|save", options: Record<string, unknown>): Promise<string | null> {
  try {
    const chosen = await invokeCommand(command, { options });
    return typeof chosen === "string" && chosen !== "" ? chosen : null;
  } catch {
    return null;
  }
}

async function typedPath(title: string, message: string, value = ""): Promise<string | null> {
  const typed = await promptDialog({ title, message, value });
  const path = typed?.trim() ?? "";
  return path === "" ? null : path;
}

// In the desktop program the shell's folder dialog answers; in a plain
// browser the user types the path.
export async function pickFolder(title: string): Promise<string | null> {
  if (isDesktop) return shellDialog("plugin:dialog|open", { title, directory: true, multiple: false });
  return typedPath(title, "Enter an absolute folder path:");
}

// The file dialog offers the given extensions (without the dot) as
// "Supported files", next to "All files". In a plain browser the back end
// still needs a path it can read, so the user types it.
export async function pickFile(title: string, extensions?: string[]): Promise<string | null> {
  if (isDesktop) {
    const options: Record<string, unknown> = { title, directory: false, multiple: false };
    if (extensions && extensions.length > 0)
      options.filters = [
        { name: "Supported files", extensions },
        { name: "All files", extensions: ["*"] },
      ] satisfies FileFilter[];
    return shellDialog("plugin:dialog|open", options);
  }
  return typedPath(title, "Enter an absolute file path:");
}

export async function pickSavePath(title: string, defaultPath: string, filters: FileFilter[] = []): Promise<string | null> {
  if (isDesktop) {
    const options: Record<string, unknown> = { title, defaultPath };
    if (filters.length > 0) options.filters = filters;
    return shellDialog("plugin:dialog|save", options);
  }
  return typedPath(title, "Enter an absolute file path:", defaultPath);
}

export function quitApp(): void {
  if (isDesktop) void invokeCommand("quit").catch(() => {});
}

// The window of the desktop program: its own title bar draws these buttons
// (the system's are hidden). In a plain browser there is no window to act on.
export const hasWindowControls = (): boolean => isDesktop;

// The shell's window commands, named "plugin:window|<name>". The title bar's
// double click is the window's internal maximize toggle.
export type WindowCommand = "minimize" | "toggle_maximize" | "internal_toggle_maximize" | "close" | "start_dragging" | "request_user_attention";

export function windowCommand(name: WindowCommand): void {
  if (isDesktop) void invokeCommand(`plugin:window|${name}`).catch(() => {});
}

export async function isMaximized(): Promise<boolean> {
  if (!isDesktop) return false;
  try {
    return (await invokeCommand("plugin:window|is_maximized")) === true;
  } catch {
    return false;
  }
}
