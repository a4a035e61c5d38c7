import { invokeCommand, isDesktop } from "../bridge/shell";
import { promptDialog } from "../lib/vocab";

export function isMac(): boolean {
  const nav = typeof navigator !== "undefined" ? `${navigator.platform} ${navigator.userAgent}` : "";
  return /Mac|iPhone|iPad/.test(nav);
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

export function openExternal(url: string): void {
  if (isDesktop) void invokeCommand("open_url", { url }).catch(() => {});
  else window.open(url, "_blank", "noopener");
}

// In the desktop program the shell's folder dialog answers; in a plain
// browser the user types the path.
export async function pickFolder(title: string): Promise<string | null> {
  if (isDesktop) {
    try {
      const chosen = await invokeCommand("pick_folder", { title, directory: true, multiple: false });
      return typeof chosen === "string" && chosen ? chosen : null;
    } catch {
      return null;
    }
  }
  const typed = await promptDialog({ title, message: "Enter an absolute folder path:", confirmLabel: "Open" });
  const path = typed?.trim() ?? "";
  return path === "" ? null : path;
}

// The shell's dialog picks folders and save paths only; a file to read is
// typed (or pasted) as its path.
export async function pickFile(title: string): Promise<string | null> {
  const typed = await promptDialog({ title, message: "Enter a file path:", confirmLabel: "Choose" });
  const path = typed?.trim() ?? "";
  return path === "" ? null : path;
}

export async function pickSavePath(title: string, defaultPath: string): Promise<string | null> {
  if (isDesktop) {
    try {
      const chosen = await invokeCommand("pick_save_path", { title, defaultPath });
      return typeof chosen === "string" && chosen ? chosen : null;
    } catch {
      return null;
    }
  }
  const typed = await promptDialog({ title, message: "Enter an absolute file path:", value: defaultPath, confirmLabel: "Save" });
  const path = typed?.trim() ?? "";
  return path === "" ? null : path;
}

export function quitApp(): void {
  if (isDesktop) void invokeCommand("quit").catch(() => {});
}

// The window of the desktop program: its own title bar draws these buttons
// (the system's are hidden). In a plain browser there is no window to act on.
export const hasWindowControls = (): boolean => isDesktop;

export function windowCommand(name: "minimize" | "toggle_maximize" | "close" | "start_dragging" | "request_user_attention"): void {
  if (isDesktop) void invokeCommand(name).catch(() => {});
}

export async function isMaximized(): Promise<boolean> {
  if (!isDesktop) return false;
  try {
    return (await invokeCommand("is_maximized")) === true;
  } catch {
    return false;
  }
}
