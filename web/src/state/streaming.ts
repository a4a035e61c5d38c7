import { createStore } from "zustand/vanilla";
import { onApiEvent } from "../bridge/events";
import type { FileProgress } from "../lib/fileStream";
import { repeats } from "./live";

// What runs over a tab's live connection besides single sends: file
// streams (by connection id, fed by the "fileStream" events) and microphone
// recordings (by tab id). While any of them or a periodic send runs, the
// composer keeps its format, source and saved messages as they are.

export interface FileRun extends FileProgress {
  repeat: boolean;
  error?: string | null;
}

export const fileRuns = createStore<Record<string, FileRun>>(() => ({}));
export const micRecordings = createStore<Record<string, true>>(() => ({}));

export function startFileRun(connId: string, total: number, repeat = false, now = Date.now()): void {
  fileRuns.setState({ [connId]: { status: "running", sent: 0, messages: 0, pass: 1, position: 0, total, startedAt: now, endedAt: null, repeat } });
}

export function clearFileRun(connId: string): void {
  const { [connId]: _gone, ...rest } = fileRuns.getState();
  fileRuns.setState(rest, true);
}

// The back end's total of one pass replaces the planned one.
export function setFileRunTotal(connId: string, total: number): void {
  const run = fileRuns.getState()[connId];
  if (run && Number.isFinite(total)) fileRuns.setState({ [connId]: { ...run, total } });
}

export function setRecording(tabId: string, recording: boolean): void {
  if (recording) {
    micRecordings.setState({ [tabId]: true });
    return;
  }
  const { [tabId]: _gone, ...rest } = micRecordings.getState();
  micRecordings.setState(rest, true);
}

export function applyFileStreamEvent(connId: string, raw: unknown): void {
  const run = fileRuns.getState()[connId];
  if (!run) return;
  const e = (raw ?? {}) as Record<string, unknown>;
  const progress = ((e.type === "progress" ? e : e.progress) ?? {}) as Record<string, unknown>;
  const next: FileRun = {
    ...run,
    sent: Number(progress.sent ?? run.sent),
    messages: Number(progress.messages ?? run.messages),
    pass: Number(progress.pass ?? run.pass),
    position: Number(progress.position ?? run.position),
    total: Number(progress.total ?? run.total),
  };
  if (e.type !== "progress") {
    next.status = e.error ? "error" : e.stopped ? "stopped" : "done";
    next.error = (e.error as string) ?? null;
    next.endedAt = Date.now();
  }
  fileRuns.setState({ [connId]: next });
}

onApiEvent((event) => {
  if (event.type === "fileStream") applyFileStreamEvent(String(event.connId), event.event);
});

// True while a file streams on the connection, the tab records, or a
// periodic send runs for the tab.
export function composerLocked(tabId: string, connId: string | null): boolean {
  if (connId && fileRuns.getState()[connId]?.status === "running") return true;
  if (micRecordings.getState()[tabId]) return true;
  return repeats.getState()[tabId] !== undefined;
}
