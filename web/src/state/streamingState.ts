import { createStore } from "zustand/vanilla";
import { fileDefaults, type FileSettings } from "../lib/fileStream";
import { micDefaults, readMicOptions, writeMicOptions, type MicOptions, type MicRun } from "../lib/mic";

// What a tab's composer and gRPC stream source stream, kept for the tab's life so that
// leaving the tab and coming back finds the same choices and runs (memory only). It sits
// apart from the modules that run the streams, so that the connection's events (live.ts)
// and the recordings (streaming.ts) both reach it without importing each other.

// A tab's microphone options, its run as its panel shows it, and the error of the last one.
export interface MicState {
  options: MicOptions;
  run: MicRun | null;
  error: string | null;
}

// A periodic send running on the back end for the tab, on the connection it was started on.
export interface RepeatRun {
  everyMs: number;
  connId: string;
}

export interface StreamingState {
  // The composer sends binary data.
  binary: boolean;
  source: "hex" | "file" | "mic";
  file: FileSettings;
  mic: MicState;
  repeat: RepeatRun | null;
  // End a gRPC client stream once a file has been sent or a recording stops.
  endWhenDone: boolean;
}

const streamingDefaults: StreamingState = Object.freeze({
  binary: false,
  source: "hex",
  file: fileDefaults,
  mic: Object.freeze({ options: micDefaults, run: null, error: null }),
  repeat: null,
  endWhenDone: true,
});
export const streamingStates = createStore<Record<string, StreamingState>>(() => ({}));

// A tab's state starts from the defaults with the microphone options last stored in the web
// view ("tavrel.mic"); the same object is handed out while the stored record stays the same.
let fresh: { stored: string | null; state: StreamingState } | null = null;
function storedMicText(): string | null {
  try {
    return globalThis.localStorage?.getItem("tavrel.mic") ?? null;
  } catch {
    return null;
  }
}
function newStreamingState(): StreamingState {
  const stored = storedMicText();
  if (!fresh || fresh.stored !== stored)
    fresh = { stored, state: Object.freeze({ ...streamingDefaults, mic: Object.freeze({ options: readMicOptions(), run: null, error: null }) }) };
  return fresh.state;
}

export const streamingState = (tabId: string): StreamingState => streamingStates.getState()[tabId] ?? newStreamingState();
export function updateStreamingState(tabId: string, change: (state: StreamingState) => Partial<StreamingState>): void {
  const before = streamingState(tabId);
  streamingStates.setState({ [tabId]: { ...before, ...change(before) } });
}

// Changes the tab's microphone options and stores the whole record for the tabs to come; the
// error of the last run goes with the change.
export function setMicOptions(tabId: string, patch: Partial<MicOptions>): void {
  const next = { ...streamingState(tabId).mic.options, ...patch };
  updateStreamingState(tabId, (s) => ({ mic: { ...s.mic, options: next, error: null } }));
  writeMicOptions(next);
}

// The states of the tabs `keep` does not hold are dropped.
export function dropStreamingStates(keep: (tabId: string) => boolean): void {
  const all = streamingStates.getState();
  const gone = Object.keys(all).filter((id) => !keep(id));
  if (!gone.length) return;
  const rest = { ...all };
  for (const id of gone) delete rest[id];
  streamingStates.setState(rest, true);
}
