// The console drawer's copy of the back end's console: lines fed by
// "console" events (added together at most every 60 ms) after one
// "console.list", and the failures that came while the drawer was closed.
import { createStore } from "zustand/vanilla";
import { onApiEvent } from "../bridge/events";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { appendLines, isFailure, mergeLoaded } from "../lib/consoleLines";
import type { ConsoleRecord } from "../wire/generated";
import { layoutStore, setLayout } from "./layout";
import { notify } from "./toasts";

export const consoleStore = createStore<{ lines: ConsoleRecord[]; unseen: number }>(() => ({ lines: [], unseen: 0 }));

const FLUSH_MS = 60;
let waiting: ConsoleRecord[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let clears = 0;

export function flushConsole(): void {
  timer = null;
  const incoming = waiting;
  waiting = [];
  const s = consoleStore.getState();
  const { lines, added } = appendLines(s.lines, incoming);
  if (added.length === 0) return;
  const open = layoutStore.getState().consoleOpen;
  consoleStore.setState({ lines, unseen: open ? s.unseen : s.unseen + added.filter(isFailure).length });
}

export function applyConsoleEvent(event: { type: string; line?: ConsoleRecord }): void {
  if (event.type === "cleared") {
    clears += 1;
    waiting = [];
    consoleStore.setState({ lines: [], unseen: 0 });
    return;
  }
  if (!event.line) return;
  waiting.push(event.line);
  if (timer === null) timer = setTimeout(flushConsole, FLUSH_MS);
}

export async function loadConsole(): Promise<void> {
  const before = clears;
  try {
    const loaded = await apiClient.call("console.list");
    if (clears !== before) return;
    consoleStore.setState((s) => ({ lines: mergeLoaded(loaded, s.lines) }));
  } catch (error) {
    // The drawer fills from events.
    console.info("console unavailable", errorText(error));
  }
}

let started = false;
export function startConsole(): void {
  if (started) return;
  started = true;
  onApiEvent((e) => {
    if (e.type === "console") applyConsoleEvent(e.event as { type: string; line?: ConsoleRecord });
  });
  layoutStore.subscribe((s, prev) => {
    if (s.consoleOpen && !prev.consoleOpen) consoleStore.setState({ unseen: 0 });
  });
  void loadConsole();
}

export function toggleConsole(): void {
  setLayout({ consoleOpen: !layoutStore.getState().consoleOpen });
}

export async function clearConsole(): Promise<void> {
  try {
    await apiClient.call("console.clear");
  } catch (error) {
    notify("error", "Could not clear the console", errorText(error));
  }
}

export const consoleDetails = (id: number) => apiClient.call("console.details", { id });
