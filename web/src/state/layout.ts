import { createStore } from "zustand/vanilla";
import { readStored, writeStored } from "../lib/storage";

export interface Modal {
  type: string;
  [key: string]: unknown;
}

export interface LayoutMemory {
  sidebarTab: string;
  sidebarWidth: number;
  split: number;
  layout: "side" | "stacked";
  serverSplit: number;
  loadSplit: number;
  consoleOpen: boolean;
  consoleHeight: number;
  expanded: Record<string, boolean>;
}

export interface LayoutState extends LayoutMemory {
  modal: Modal;
}

export const layoutDefaults: LayoutMemory = {
  sidebarTab: "collection",
  sidebarWidth: 280,
  split: 0.5,
  layout: "side",
  serverSplit: 0.5,
  loadSplit: 0.42,
  consoleOpen: false,
  consoleHeight: 260,
  expanded: {},
};

const STORAGE_KEY = "tv:ui";

function readLayout(): LayoutMemory {
  const stored = readStored<Partial<LayoutMemory> | null>(STORAGE_KEY, null);
  const base = { ...layoutDefaults };
  if (!stored || typeof stored !== "object") return base;
  const merged = { ...base, ...stored };
  if (typeof merged.expanded !== "object" || merged.expanded === null) merged.expanded = {};
  return merged;
}

export const layoutStore = createStore<LayoutState>(() => ({ ...readLayout(), modal: { type: "none" } }));

// The remembered fields are written whole after every change; the open
// dialog is not remembered.
layoutStore.subscribe((state, previous) => {
  const { modal: _modal, ...memory } = state;
  const { modal: _old, ...before } = previous;
  if (JSON.stringify(memory) !== JSON.stringify(before)) writeStored(STORAGE_KEY, memory);
});

// The dialog types the frame can show; the modal slot takes no other, so a
// dialog that cannot appear never holds the slot (and the shortcuts with it).
// (Other screens add their type here together with their dialog.)
export const shownModalTypes: ReadonlySet<string> = new Set([
  "saveAs",
  "move",
  "palette",
  "shortcuts",
  "settings",
  "import",
  "cookies",
  "export",
  "workspaceSettings",
  "folderSettings",
  "specUpdate",
  "moveScenario",
]);

export function openModal(modal: Modal): boolean {
  if (!shownModalTypes.has(modal.type)) {
    console.warn(`no dialog of type ${modal.type}`);
    return false;
  }
  layoutStore.setState({ modal });
  return true;
}

export function closeModal(): void {
  layoutStore.setState({ modal: { type: "none" } });
}

export function toggleExpanded(key: string, value?: boolean): void {
  const expanded = { ...layoutStore.getState().expanded };
  expanded[key] = value ?? !expanded[key];
  layoutStore.setState({ expanded });
}

export function setLayout(patch: Partial<LayoutMemory>): void {
  layoutStore.setState(patch);
}
