import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { isDesktop, shellBridge } from "../bridge/shell";
import { readStored, writeStored } from "../lib/storage";
import type * as wire from "../wire/generated";
import { notify } from "./toasts";

// The application settings as the core keeps them ("settings.get", "settings.save").
export type Settings = wire.Settings;
export type Appearance = wire.Appearance;

export const settingsStore = createStore<{ settings: Settings | null }>(() => ({ settings: null }));

export const zoomLevels = [50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200];

export function nextZoom(current: number, direction: -1 | 0 | 1): number {
  if (direction === 0) return 100;
  if (direction > 0) return zoomLevels.find((z) => z > current) ?? current;
  const below = zoomLevels.filter((z) => z < current);
  return below.length ? below[below.length - 1] : current;
}

export const offeredUiFonts = [
  "Inter",
  "SF Pro Text",
  "Helvetica Neue",
  "Avenir Next",
  "Segoe UI",
  "Segoe UI Variable Text",
  "Arial",
  "Verdana",
  "Tahoma",
  "Roboto",
  "Open Sans",
  "Noto Sans",
  "IBM Plex Sans",
  "Source Sans 3",
  "Ubuntu",
  "Cantarell",
];
export const offeredCodeFonts = [
  "JetBrains Mono",
  "Fira Code",
  "Cascadia Code",
  "Cascadia Mono",
  "Consolas",
  "SF Mono",
  "Menlo",
  "Monaco",
  "Source Code Pro",
  "IBM Plex Mono",
  "Roboto Mono",
  "Hack",
  "Iosevka",
  "Ubuntu Mono",
  "DejaVu Sans Mono",
  "Courier New",
];

const FONT_SAMPLE = "mmmmmmmmmmlliiWW@#0123456789abcdefghijklmnopqrstuvwxyz";

// Whether a font is installed: a sample drawn in it (with a generic family behind it) measures
// differently from the sample in the generic family alone. A name that is empty once made safe,
// or a page that cannot draw, counts as installed.
export function fontInstalled(name: string, canvas: HTMLCanvasElement = document.createElement("canvas")): boolean {
  const safe = safeFontName(name);
  if (safe === null) return true;
  let g: CanvasRenderingContext2D | null = null;
  try {
    g = canvas.getContext("2d");
  } catch {
    g = null;
  }
  if (!g) return true;
  for (const generic of ["monospace", "serif", "sans-serif"]) {
    g.font = `72px ${generic}`;
    const alone = g.measureText(FONT_SAMPLE).width;
    g.font = `72px ${safe}, ${generic}`;
    if (g.measureText(FONT_SAMPLE).width !== alone) return true;
  }
  return false;
}

export function safeFontName(name: string | null | undefined): string | null {
  const cleaned = (name ?? "").replace(/["'\\;,{}<>]/g, "").trim();
  return cleaned === "" ? null : `"${cleaned}"`;
}

export function applyZoom(zoom: number | null | undefined): void {
  const value = Math.min(200, Math.max(50, Math.round(zoom ?? 100)));
  if (isDesktop) {
    void Promise.resolve(shellBridge()?.setZoom?.(value / 100)).catch(() => {});
  } else if (typeof document !== "undefined") {
    document.documentElement.style.setProperty("zoom", value === 100 ? "" : String(value / 100));
  }
}

export function applyFonts(a: Partial<Appearance>): void {
  if (typeof document === "undefined") return;
  const style = document.documentElement.style;
  const ui = safeFontName(a.uiFont);
  const code = safeFontName(a.codeFont);
  if (ui) style.setProperty("--ui-font-pick", ui);
  else style.removeProperty("--ui-font-pick");
  if (code) style.setProperty("--code-font-pick", code);
  else style.removeProperty("--code-font-pick");
  const size = Math.min(32, Math.max(8, a.codeFontSize ?? 13));
  style.setProperty("--code-size", `${size}px`);
  if (a.ligatures) style.setProperty("--code-ligatures", "normal");
  else style.removeProperty("--code-ligatures");
}

export function applyStoredAppearance(): void {
  const stored = readStored<Partial<Appearance> | null>("tv:appearance", null);
  if (stored && typeof stored === "object") {
    applyZoom(stored.zoom);
    applyFonts(stored);
  }
}

settingsStore.subscribe((state, previous) => {
  const next = state.settings?.appearance;
  const before = previous.settings?.appearance;
  if (!next || JSON.stringify(next) === JSON.stringify(before)) return;
  if (next.zoom !== before?.zoom) applyZoom(next.zoom);
  const fontKeys: (keyof Appearance)[] = ["uiFont", "codeFont", "codeFontSize", "ligatures"];
  if (!before || fontKeys.some((k) => next[k] !== before[k])) applyFonts(next);
  writeStored("tv:appearance", next);
});

// The theme of the settings on the page's root element; "system" follows the system's scheme.
const darkScheme = typeof window === "undefined" ? undefined : window.matchMedia?.("(prefers-color-scheme: dark)");

export function applyTheme(): void {
  const theme = settingsStore.getState().settings?.theme ?? "system";
  const dark = theme === "dark" || (theme === "system" && !!darkScheme?.matches);
  document.documentElement.classList.toggle("dark", dark);
}

export function followTheme(): void {
  applyTheme();
  darkScheme?.addEventListener?.("change", applyTheme);
  settingsStore.subscribe(applyTheme);
}

export async function loadSettings(): Promise<void> {
  const settings = await apiClient.getSettings();
  settingsStore.setState({ settings });
}

export async function saveSettings(settings: Settings): Promise<void> {
  await apiClient.saveSettings(settings);
  settingsStore.setState({ settings });
}

let zoomTimer: ReturnType<typeof setTimeout> | undefined;

export function stepZoom(direction: -1 | 0 | 1): void {
  const settings = settingsStore.getState().settings;
  if (settings) setZoom(nextZoom(settings.appearance.zoom, direction));
}

// Sets the zoom at once (the screen follows) and saves it once no further change has come for 300 ms.
export function setZoom(zoom: number): void {
  // Saving before the settings are read would write the defaults over them.
  const settings = settingsStore.getState().settings;
  if (!settings) return;
  const updated = { ...settings, appearance: { ...settings.appearance, zoom } };
  settingsStore.setState({ settings: updated });
  clearTimeout(zoomTimer);
  zoomTimer = setTimeout(() => {
    const latest = settingsStore.getState().settings;
    if (!latest) return;
    apiClient.saveSettings(latest).catch((error) => notify("error", "Could not save the zoom", errorText(error)));
  }, 300);
}
