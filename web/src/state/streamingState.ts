import { createStore } from "zustand/vanilla";
import { fileDefaults, type FileSettings } from "../lib/fileStream";
import type { MicRun } from "../lib/mic";

// What a tab's composer and gRPC stream source stream, kept for the tab's life so that
// leaving the tab and coming back finds the same choices and runs (memory only). It sits
// apart from the modules that run the streams, so that the connection's events (live.ts)
// and the recordings (streaming.ts) both reach it without importing each other.

// A tab's microphone run as its panel shows it, and the error of the last one.
export interface MicState {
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

export const streamingDefaults: StreamingState = Object.freeze({
  binary: false,
  source: "hex",
  file: fileDefaults,
  mic: Object.freeze({ run: null, error: null }),
  repeat: null,
  endWhenDone: true,
});
export const streamingStates = createStore<Record<string, StreamingState>>(() => ({}));
export const streamingState = (tabId: string): StreamingState => streamingStates.getState()[tabId] ?? streamingDefaults;
export function updateStreamingState(tabId: string, change: (state: StreamingState) => Partial<StreamingState>): void {
  const before = streamingState(tabId);
  streamingStates.setState({ [tabId]: { ...before, ...change(before) } });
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
