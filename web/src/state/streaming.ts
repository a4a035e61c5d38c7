import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText } from "../bridge/rpc";
import { bytesToSend, checkFileStream, streamPlan, wavPacing, type FileInfo, type FileRun } from "../lib/fileStream";
import { bytesToBase64, startMicCapture, type MicHandle } from "../lib/mic";
import { pickFile } from "../ui/platform";
import { grpcCalls, grpcEndStream } from "./grpc";
import { binaryAddress, binaryTarget, disconnecting, outgoingTarget } from "./live";
import { requestKindOf } from "./requests";
import { getTab, isRequestTab, tabStore, type RequestTab } from "./tabs";
import { notify } from "./toasts";
import type { FileStreamEvent } from "../wire/generated";
import { dropStreamingStates, streamingState, updateStreamingState, type MicState } from "./streamingState";

// What runs over a tab's live connection besides single sends: file streams
// (fed by the "fileStream" events) and microphone recordings. Their runs are
// fields of the tab's streaming state. While any of them or a periodic send
// runs, the composer keeps its format, source and saved messages as they are.

export { dropStreamingStates, setMicOptions, streamingState, streamingStates, updateStreamingState } from "./streamingState";
export type { MicState, RepeatRun, StreamingState } from "./streamingState";

const setMic = (tabId: string, change: (state: MicState) => Partial<MicState>) => updateStreamingState(tabId, (s) => ({ mic: { ...s.mic, ...change(s.mic) } }));

// ------------------------------------------------------------ file streams

// A closed tab's state has gone with it: what arrives for it afterwards is dropped.
function setFileRun(tabId: string, change: (run: FileRun | null) => FileRun | null): void {
  if (!isRequestTab(getTab(tabId))) return;
  updateStreamingState(tabId, (s) => ({ file: { ...s.file, run: change(s.file.run) } }));
}

// Chooses the file a tab streams; a WAV file is paced in real time, 20 ms a message.
export async function pickStreamFile(tabId: string): Promise<void> {
  const path = await pickFile("Choose a file to stream");
  if (!path) return;
  try {
    const info: FileInfo = await apiClient.fileStreamInfo(path);
    const pacing = info.wav && info.wav.byteRate > 0 ? wavPacing(info.wav, 20) : { offset: 0, length: null };
    if (isRequestTab(getTab(tabId))) updateStreamingState(tabId, (s) => ({ file: { ...s.file, path, info, ...pacing, run: null } }));
  } catch (error) {
    notify("error", "Can't stream that file", errorText(error));
  }
}

export async function startFileStream(tabId: string): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  const connId = outgoingTarget(tab);
  const f = streamingState(tabId).file;
  if (!connId || !f.path) return;
  const problem = checkFileStream(requestKindOf(tab.draft), f, tab.draft.socket);
  if (problem) {
    notify("info", problem);
    return;
  }
  // A blank event, topic or chunk field would send the file nowhere useful: say what is missing.
  const address = await binaryTarget(tab);
  if (typeof address === "string") {
    notify("info", address);
    return;
  }
  const now = getTab(tabId);
  if (!isRequestTab(now) || outgoingTarget(now) !== connId || streamingState(tabId).file.run?.status === "running") return;
  const plan = streamPlan(f);
  setFileRun(tabId, () => ({
    status: "running",
    sent: 0,
    messages: 0,
    pass: 1,
    position: 0,
    total: bytesToSend(f),
    startedAt: Date.now(),
    endedAt: null,
    error: null,
  }));
  try {
    const { total } = await apiClient.fileStreamStart({
      connId,
      path: f.path,
      chunkSize: plan.size,
      intervalMs: plan.interval,
      offset: Math.max(0, Math.floor(f.offset)),
      length: f.length === null ? null : Math.max(1, Math.floor(f.length)),
      repeat: f.repeat,
      message: address.message,
    });
    // The back end's total of one pass replaces the planned one.
    if (Number.isFinite(total)) setFileRun(tabId, (run) => run && { ...run, total });
  } catch (error) {
    setFileRun(tabId, () => null);
    notify("error", "Can't start the stream", errorText(error));
  }
}

// Stops the tab's stream. Once nothing more can be sent the stream still has its id: a gRPC
// call's own (its client side may have ended, by the file's end among others), else the
// connection's. The end event settles the run, so a failure here says nothing new.
export function stopFileStream(tabId: string): void {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  const id = outgoingTarget(tab) ?? (requestKindOf(tab.draft) === "grpc" ? grpcCalls.getState()[tabId]?.id : tab.stream.connId);
  if (id) void apiClient.fileStreamStop(id).catch(() => {});
}

// The request tab a stream's events belong to: the one with a file run whose connection,
// or whose gRPC call, has the id.
function tabOfFileStream(connId: string): RequestTab | undefined {
  const calls = grpcCalls.getState();
  return tabStore
    .getState()
    .tabs.find((t): t is RequestTab => isRequestTab(t) && (t.stream.connId === connId || calls[t.id]?.id === connId) && streamingState(t.id).file.run !== null);
}

export function applyFileStreamEvent(connId: string, e: FileStreamEvent): void {
  const tab = tabOfFileStream(connId);
  if (!tab) return;
  const run = streamingState(tab.id).file.run!;
  const { sent, messages, pass, position, total } = e.type === "progress" ? e : e.progress;
  const next: FileRun = { ...run, sent, messages, pass, position, total };
  if (e.type !== "progress") {
    next.status = e.error ? "error" : e.stopped ? "stopped" : "done";
    next.error = e.error;
    next.endedAt = Date.now();
  }
  setFileRun(tab.id, () => next);
  // A file sent whole into a gRPC client stream ends the stream when its tab asks for that.
  if (e.type !== "progress" && next.status === "done" && requestKindOf(tab.draft) === "grpc" && streamingState(tab.id).endWhenDone) void grpcEndStream(tab.id);
}

onApiEvent((event) => {
  if (event.type === "fileStream") applyFileStreamEvent(event.connId, event.event);
});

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
      streamingState(tabId).mic.options,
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

// True while the tab streams a file, records, or runs a periodic send.
export function composerLocked(tabId: string): boolean {
  const state = streamingState(tabId);
  return state.file.run?.status === "running" || state.mic.run !== null || state.repeat !== null;
}
