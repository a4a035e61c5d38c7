import { createStore } from "zustand/vanilla";
import { onApiEvent } from "../bridge/events";
import { errorText } from "../bridge/rpc";
import type { FileProgress } from "../lib/fileStream";
import { bytesToBase64, readMicOptions, startMicCapture, type MicHandle } from "../lib/mic";
import { grpcCalls, grpcEndStream } from "./grpc";
import { binaryAddress, disconnecting, outgoingTarget } from "./live";
import { requestKindOf } from "./requests";
import { getTab, isRequestTab, tabStore } from "./tabs";
import { notify } from "./toasts";
import type { FileStreamEvent } from "../wire/generated";
import { dropStreamingStates, streamingState, updateStreamingState, type MicState } from "./streamingState";

// What runs over a tab's live connection besides single sends: file
// streams (by connection id, fed by the "fileStream" events) and microphone
// recordings (by tab id). While any of them or a periodic send runs, the
// composer keeps its format, source and saved messages as they are.

export interface FileRun extends FileProgress {
  repeat: boolean;
  error?: string | null;
}

export const fileRuns = createStore<Record<string, FileRun>>(() => ({}));

export { dropStreamingStates, streamingDefaults, streamingState, streamingStates, updateStreamingState } from "./streamingState";
export type { MicState, RepeatRun, StreamingState } from "./streamingState";

const setMic = (tabId: string, change: (state: MicState) => Partial<MicState>) => updateStreamingState(tabId, (s) => ({ mic: { ...s.mic, ...change(s.mic) } }));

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

// ------------------------------------------------------------ microphone recordings

// A running recording of a tab: where its bytes go and its sends, one after the other.
interface Recording {
  target: string;
  stopping: boolean;
  dropped: boolean;
  queue: Promise<unknown>;
  started: Promise<MicHandle | null>;
}
const recordings = new Map<string, Recording>();

export const isRecording = (tabId: string) => recordings.has(tabId);

export async function startMicStream(tabId: string): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab) || recordings.has(tabId)) return;
  const target = outgoingTarget(tab);
  if (!target) return;
  let settle: (handle: MicHandle | null) => void = () => {};
  const rec: Recording = { target, stopping: false, dropped: false, queue: Promise.resolve(), started: new Promise((ok) => (settle = ok)) };
  recordings.set(tabId, rec);
  const address = await binaryAddress(tab);
  if (typeof address === "string") {
    recordings.delete(tabId);
    settle(null);
    notify("info", address);
    return;
  }
  const now = getTab(tabId);
  if (recordings.get(tabId) !== rec || rec.stopping || !isRequestTab(now) || outgoingTarget(now) !== target) {
    if (recordings.get(tabId) === rec) recordings.delete(tabId);
    settle(null);
    return;
  }
  setMic(tabId, () => ({ run: { status: "starting", startedAt: Date.now(), bytes: 0, messages: 0, level: 0 }, error: null }));
  let counts = { bytes: 0, messages: 0 };
  try {
    const handle = await startMicCapture(
      readMicOptions(),
      (bytes) => {
        if (rec.dropped) return;
        const base64 = bytesToBase64(bytes);
        rec.queue = rec.queue.then(() =>
          address(base64).then(
            () => (counts = { bytes: counts.bytes + bytes.length, messages: counts.messages + 1 }),
            (error) => {
              rec.dropped = true;
              void stopMicStream(tabId, `Sending stopped: ${errorText(error)}`);
            },
          ),
        );
      },
      (level) => setMic(tabId, (m) => ({ run: m.run ? { ...m.run, level, ...counts } : null })),
      (text) => void stopMicStream(tabId, text),
    );
    settle(handle);
    if (!rec.stopping) setMic(tabId, (m) => ({ run: m.run ? { ...m.run, status: "recording" } : null }));
  } catch (error) {
    settle(null);
    if (recordings.get(tabId) === rec) recordings.delete(tabId);
    setMic(tabId, () => ({ run: null, error: error instanceof Error ? error.message : String(error) }));
  }
}

// Stops a tab's recording: the capture ends (its last bytes go out), the queued sends are
// awaited, and a gRPC client stream is ended when the tab asks for that and still streams
// to the same call. `error` is null for a stop by the user or by a lost connection.
export async function stopMicStream(tabId: string, error: string | null): Promise<void> {
  const rec = recordings.get(tabId);
  if (!rec || rec.stopping) return;
  rec.stopping = true;
  setMic(tabId, (m) => ({ error, run: m.run ? { ...m.run, status: "stopping" } : null }));
  const handle = await rec.started;
  await handle?.stop().catch(() => {});
  await rec.queue;
  if (recordings.get(tabId) === rec) recordings.delete(tabId);
  const tab = getTab(tabId);
  if (!error && isRequestTab(tab) && requestKindOf(tab.draft) === "grpc" && streamingState(tabId).endWhenDone && outgoingTarget(tab) === rec.target)
    await grpcEndStream(tabId);
  setMic(tabId, () => ({ run: null }));
  // A tab closed while its recording stopped takes its state along now.
  dropClosed();
}

// A recording lasts while its tab exists and still sends to the same place: a closed tab,
// a closed connection, a new connection or an ended gRPC stream stops it without an error.
function stopStrayRecordings(): void {
  for (const [tabId, rec] of recordings) {
    if (rec.stopping) continue;
    const tab = getTab(tabId);
    if (!isRequestTab(tab) || outgoingTarget(tab) !== rec.target) void stopMicStream(tabId, null);
  }
}

// The streaming states of closed tabs go with them, once their recordings have stopped.
function dropClosed(): void {
  const open = new Set(tabStore.getState().tabs.map((t) => t.id));
  dropStreamingStates((id) => open.has(id) || recordings.has(id));
}

tabStore.subscribe(() => {
  stopStrayRecordings();
  dropClosed();
});
grpcCalls.subscribe(stopStrayRecordings);
disconnecting.add((tabId) => void stopMicStream(tabId, null));

export function applyFileStreamEvent(connId: string, e: FileStreamEvent): void {
  const run = fileRuns.getState()[connId];
  if (!run) return;
  const { sent, messages, pass, position, total } = e.type === "progress" ? e : e.progress;
  const next: FileRun = { ...run, sent, messages, pass, position, total };
  if (e.type === "ended") {
    next.status = e.error ? "error" : e.stopped ? "stopped" : "done";
    next.error = e.error;
    next.endedAt = Date.now();
  }
  fileRuns.setState({ [connId]: next });
  // A file sent whole into a gRPC client stream ends the stream when its tab asks for that.
  if (next.status === "done") {
    const tabId = Object.keys(grpcCalls.getState()).find((id) => grpcCalls.getState()[id].id === connId);
    if (tabId && streamingState(tabId).endWhenDone) void grpcEndStream(tabId);
  }
}

onApiEvent((event) => {
  if (event.type === "fileStream") applyFileStreamEvent(event.connId, event.event);
});

// True while a file streams on the connection, the tab records, or a
// periodic send runs for the tab.
export function composerLocked(tabId: string, connId: string | null): boolean {
  if (connId && fileRuns.getState()[connId]?.status === "running") return true;
  const state = streamingState(tabId);
  return state.mic.run !== null || state.repeat !== null;
}
