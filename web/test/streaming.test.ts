import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent } from "../src/bridge/events";
import { dropStaleRepeats, sendStreamMessage, sseEventEntry, startRepeat } from "../src/state/live";
import { defaultDraft } from "../src/state/requests";
import { closeTab, getTab, leaveWorkspace, newRequestTab, tabStore, updateTab, type RequestTab } from "../src/state/tabs";
import { micDefaults, startMicCapture, type MicHandle } from "../src/lib/mic";
import { fileDefaults, type FileRun, type FileSettings } from "../src/lib/fileStream";
import { grpcCalls } from "../src/state/grpc";
import { toastStore } from "../src/state/toasts";
import { pickFile } from "../src/ui/platform";
import {
  composerLocked,
  pickStreamFile,
  setMicOptions,
  startFileStream,
  startMicStream,
  stopFileStream,
  stopMicStream,
  streamingState,
  streamingStates,
  updateStreamingState,
} from "../src/state/streaming";
import type { FileStreamEvent } from "../src/wire/generated";
import { deferred, fakeBridge } from "./fakeBridge";

// A file stream's reports as the back end writes them, every key given.
type Progress = Extract<FileStreamEvent, { type: "progress" }>;
const counters = (over: Partial<Progress> = {}) => ({ sent: 0, messages: 0, pass: 1, position: 0, total: 0, ...over });
const progress = (over: Partial<Progress> = {}): FileStreamEvent => ({ type: "progress", ...counters(over) });
const ended = (over: { stopped?: boolean; error?: string | null; progress?: Partial<Progress> } = {}): FileStreamEvent => ({
  type: "ended",
  progress: counters(over.progress),
  stopped: over.stopped ?? false,
  error: over.error ?? null,
});

vi.mock("../src/lib/mic", async (original) => ({ ...(await original<typeof import("../src/lib/mic")>()), startMicCapture: vi.fn() }));
vi.mock("../src/ui/platform", async (original) => ({ ...(await original<typeof import("../src/ui/platform")>()), pickFile: vi.fn() }));

beforeEach(() => {
  streamingStates.setState({}, true);
  grpcCalls.setState({}, true);
  toastStore.setState({ toasts: [] });
});

// A request tab of the kind with its connection open on `connId`.
function liveTab(connId: string, draft = defaultDraft("websocket")): string {
  const id = newRequestTab({ ...draft, url: "ws://127.0.0.1:9/" });
  updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId } }));
  return id;
}
// A gRPC tab whose client stream `callId` takes messages.
function grpcTab(callId: string): string {
  const id = newRequestTab({ ...defaultDraft("grpc"), url: "grpc://127.0.0.1:9", grpc: { ...defaultDraft("grpc").grpc, chunkField: "chunk" } as never });
  grpcCalls.setState({ [id]: { id: callId, state: "open", streaming: true, clientEnded: false, method: { clientStreaming: true }, messages: [] } as never });
  return id;
}
const fileRun = (over: Partial<FileRun> = {}): FileRun => ({
  status: "running",
  sent: 0,
  messages: 0,
  pass: 1,
  position: 0,
  total: 1000,
  startedAt: 0,
  endedAt: null,
  ...over,
});
const setFile = (tabId: string, patch: Partial<FileSettings>) => updateStreamingState(tabId, (s) => ({ file: { ...s.file, ...patch } }));
const runOf = (tabId: string) => streamingState(tabId).file.run;
const toasts = () => toastStore.getState().toasts.map((t) => [t.tone, t.title, t.detail ?? null]);

describe("composer lock while something streams", () => {
  it("holds while a file streams on the connection and lifts on its end event", () => {
    leaveWorkspace();
    const [t1, t2] = [liveTab("c1"), liveTab("c2")];
    setFile(t1, { run: fileRun() });
    expect(composerLocked(t1)).toBe(true);
    expect(composerLocked(t2)).toBe(false);
    dispatchEvent({ type: "fileStream", connId: "c1", event: progress({ sent: 500, messages: 5, position: 500, total: 1000 }) });
    expect(runOf(t1)).toMatchObject({ status: "running", sent: 500, messages: 5 });
    expect(composerLocked(t1)).toBe(true);
    dispatchEvent({ type: "fileStream", connId: "c1", event: ended({ stopped: true, progress: { sent: 600, messages: 6, total: 1000 } }) });
    expect(runOf(t1)).toMatchObject({ status: "stopped", sent: 600 });
    expect(composerLocked(t1)).toBe(false);
  });

  it.each([
    ["error", ended({ stopped: true, error: "broken pipe" }), "error"],
    ["done", ended(), "done"],
  ])("an end event with %s unlocks", (_name, event, status) => {
    leaveWorkspace();
    const id = liveTab("c1");
    setFile(id, { run: fileRun({ total: 10 }) });
    dispatchEvent({ type: "fileStream", connId: "c1", event });
    expect(runOf(id)?.status).toBe(status);
    expect(composerLocked(id)).toBe(false);
  });

  it("ignores events of connections without a run", () => {
    leaveWorkspace();
    dispatchEvent({ type: "fileStream", connId: "other", event: progress({ sent: 1 }) });
    expect(streamingStates.getState()).toEqual({});
  });

  it("holds while the tab records, without a connection id too", () => {
    updateStreamingState("t1", (s) => ({ mic: { ...s.mic, run: { status: "recording", startedAt: 0, bytes: 0, messages: 0, level: 0 }, error: null } }));
    expect(composerLocked("t1")).toBe(true);
    expect(composerLocked("t2")).toBe(false);
    updateStreamingState("t1", (s) => ({ mic: { ...s.mic, run: null, error: "The microphone stopped (unplugged, or access was turned off)." } }));
    expect(composerLocked("t1")).toBe(false);
  });

  it("holds while a periodic send runs for the tab", () => {
    updateStreamingState("t1", () => ({ repeat: { everyMs: 1000, connId: "c1" } }));
    expect(composerLocked("t1")).toBe(true);
    expect(composerLocked("t2")).toBe(false);
  });
});

describe("a file stream's run is its tab's", () => {
  // The events of a stream reach the tab whose connection or gRPC call has the id and which has a
  // run; the other tabs' runs stay as they are.
  it.each([
    ["a connection", () => liveTab("c1"), "c1"],
    ["a gRPC call", () => grpcTab("call-1"), "call-1"],
  ])("an event of %s goes to its tab only", (_name, makeTab, streamId) => {
    leaveWorkspace();
    const other = liveTab("c9");
    const id = makeTab();
    for (const tab of [id, other]) setFile(tab, { run: fileRun() });
    dispatchEvent({ type: "fileStream", connId: streamId, event: progress({ sent: 300, messages: 3, position: 300, total: 1000 }) });
    expect(runOf(id)).toMatchObject({ status: "running", sent: 300, messages: 3 });
    expect(runOf(other)).toEqual(fileRun());
  });

  it("an event for a connection whose tab has no run does nothing to that tab", () => {
    leaveWorkspace();
    const idle = liveTab("c1");
    const busy = grpcTab("call-1");
    setFile(busy, { run: fileRun() });
    dispatchEvent({ type: "fileStream", connId: "c1", event: ended({ progress: { sent: 1000, total: 1000 } }) });
    expect(streamingStates.getState()[idle]).toBeUndefined();
    expect(runOf(busy)).toEqual(fileRun());
    // Of two tabs with the id, the first in the row without a run, the event is the other's.
    const same = liveTab("call-1");
    updateTab<RequestTab>(same, (t) => ({ stream: { ...t.stream, status: "closed" } }));
    tabStore.setState({ tabs: [getTab(same)!, ...tabStore.getState().tabs.filter((t) => t.id !== same)] });
    dispatchEvent({ type: "fileStream", connId: "call-1", event: progress({ sent: 200, messages: 2, position: 200, total: 1000 }) });
    expect(streamingStates.getState()[same]).toBeUndefined();
    expect(runOf(busy)).toMatchObject({ status: "running", sent: 200, messages: 2 });
  });

  it("goes when its tab closes, also while the back end still answers its start; another tab's stays", async () => {
    leaveWorkspace();
    const answer = deferred<{ total: number }>();
    const calls = fakeBridge({ "fileStream.start": () => answer.promise });
    const [gone, kept] = [liveTab("c1"), liveTab("c2")];
    setFile(gone, { path: "/data/a.bin", info: { name: "a.bin", size: 4000 } });
    setFile(kept, { run: fileRun() });
    const started = startFileStream(gone);
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    expect(runOf(gone)?.status).toBe("running");
    await closeTab(gone, true);
    answer.resolve({ total: 4000 });
    await started;
    dispatchEvent({ type: "fileStream", connId: "c1", event: progress({ sent: 5 }) });
    expect(Object.keys(streamingStates.getState())).toEqual([kept]);
    expect(runOf(kept)).toEqual(fileRun());
  });

  it("a done stream of a gRPC tab ends the call's client side when the tab asks for that", async () => {
    leaveWorkspace();
    const calls = fakeBridge({ "grpc.end": () => null });
    const [ends, stays] = [grpcTab("call-1"), grpcTab("call-2")];
    grpcCalls.setState({
      [ends]: { id: "call-1", state: "open", streaming: true, clientEnded: false, method: { clientStreaming: true }, messages: [] } as never,
      [stays]: { id: "call-2", state: "open", streaming: true, clientEnded: false, method: { clientStreaming: true }, messages: [] } as never,
    });
    for (const tab of [ends, stays]) setFile(tab, { run: fileRun() });
    updateStreamingState(stays, () => ({ endWhenDone: false }));
    for (const connId of ["call-1", "call-2"]) dispatchEvent({ type: "fileStream", connId, event: ended({ progress: { sent: 1000, total: 1000 } }) });
    await vi.waitFor(() => expect(calls).toEqual([{ method: "grpc.end", params: { sessionId: "call-1" } }]));
    expect([runOf(ends)?.status, runOf(stays)?.status]).toEqual(["done", "done"]);
  });
});

describe("starting, stopping and choosing a tab's file stream", () => {
  afterEach(() => vi.unstubAllGlobals());
  const chosen: Partial<FileSettings> = { path: "/data/a.bin", info: { name: "a.bin", size: 4000 } };

  it("starts with the settings made whole, and the back end's total replaces the planned one", async () => {
    leaveWorkspace();
    const calls = fakeBridge({ "fileStream.start": () => ({ total: 3990 }) });
    const id = liveTab("c1");
    setFile(id, { ...chosen, chunkSize: 100.7, intervalMs: 20.2, offset: 10.9, length: null, repeat: true });
    await startFileStream(id);
    expect(calls).toEqual([
      {
        method: "fileStream.start",
        params: { connId: "c1", path: "/data/a.bin", chunkSize: 100, intervalMs: 20, offset: 10, length: null, repeat: true, message: { type: "binary" } },
      },
    ]);
    expect(runOf(id)).toMatchObject({ status: "running", sent: 0, messages: 0, pass: 1, position: 0, total: 3990, endedAt: null, error: null });
    // A second start while the first runs sends nothing.
    await startFileStream(id);
    expect(calls).toHaveLength(1);
  });

  it("a start the back end refuses clears the run and says why", async () => {
    leaveWorkspace();
    fakeBridge({
      "fileStream.start": () => {
        throw { code: "notFound", message: "no such file", networkKind: null };
      },
    });
    const id = liveTab("c1");
    setFile(id, { ...chosen, run: fileRun({ status: "done" }) });
    await startFileStream(id);
    expect(runOf(id)).toBeNull();
    expect(toasts()).toEqual([["error", "Can't start the stream", "no such file"]]);
  });

  it.each([
    ["without a file", (id: string) => setFile(id, { info: { name: "a.bin", size: 4000 } }), []],
    [
      "without an open connection",
      (id: string) => (setFile(id, chosen), updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "closed" } }))),
      [],
    ],
    ["with a start byte past the end", (id: string) => setFile(id, { ...chosen, offset: 4000 }), [["info", "Nothing to send after the start byte", null]]],
  ])("does not start %s", async (_name, arrange, want) => {
    leaveWorkspace();
    const calls = fakeBridge({ "fileStream.start": () => ({ total: 1 }) });
    const id = liveTab("c1");
    arrange(id);
    await startFileStream(id);
    expect([calls, runOf(id), toasts()]).toEqual([[], null, want]);
  });

  it.each([
    ["an open connection", (id: string) => id, "c1"],
    ["a closed connection", (id: string) => (updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "closed" } })), id), "c1"],
  ])("stops by the id of %s", async (_name, arrange, want) => {
    leaveWorkspace();
    const calls = fakeBridge({ "fileStream.stop": () => null });
    stopFileStream(arrange(liveTab("c1")));
    await vi.waitFor(() => expect(calls).toEqual([{ method: "fileStream.stop", params: { connId: want } }]));
  });

  it("choosing a file sets it, clears the last run and paces a WAV file in real time", async () => {
    leaveWorkspace();
    const wav = { encoding: "pcm", channels: 1, bitsPerSample: 16, sampleRate: 16000, byteRate: 32000, blockAlign: 2, dataOffset: 44, dataSize: 32000 };
    fakeBridge({ "fileStream.info": () => ({ name: "a.wav", size: 32044, wav }) });
    vi.mocked(pickFile).mockResolvedValue("/data/a.wav");
    const id = liveTab("c1");
    setFile(id, { ...chosen, run: fileRun({ status: "stopped" }) });
    await pickStreamFile(id);
    expect(vi.mocked(pickFile)).toHaveBeenCalledWith("Choose a file to stream");
    expect(streamingState(id).file).toEqual({
      ...fileDefaults,
      path: "/data/a.wav",
      info: { name: "a.wav", size: 32044, wav },
      chunkSize: 640,
      intervalMs: 20,
      offset: 44,
      length: 32000,
    });
  });
});

describe("a recording", () => {
  it("keeps the time it was started at while the microphone opens", async () => {
    leaveWorkspace();
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
    updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId: "c1" } }));
    let clock = 1_000;
    const now = vi.spyOn(Date, "now").mockImplementation(() => clock);
    let opened: (h: MicHandle) => void = () => {};
    vi.mocked(startMicCapture).mockImplementation(() => new Promise<MicHandle>((ok) => (opened = ok)));
    try {
      const started = startMicStream(id);
      await vi.waitFor(() => expect(streamingState(id).mic.run?.status).toBe("starting"));
      clock = 4_000;
      opened({ stop: async () => {} });
      await started;
      expect(streamingState(id).mic.run).toMatchObject({ status: "recording", startedAt: 1_000 });
    } finally {
      now.mockRestore();
      await stopMicStream(id, null);
    }
  });
});

describe("a tab's microphone options", () => {
  afterEach(() => localStorage.removeItem("tavrel.mic"));
  it("start from the stored record, are the tab's own, and a recording takes the tab's", async () => {
    leaveWorkspace();
    localStorage.setItem("tavrel.mic", JSON.stringify({ format: "mulaw", sampleRate: 8000 }));
    const first = liveTab("c1");
    expect(streamingState(first).mic.options).toMatchObject({ format: "mulaw", sampleRate: 8000, chunkMs: 20, channels: 1 });
    setMicOptions(first, { chunkMs: 40 });
    // Every change writes the whole record, for the tabs to come.
    expect(JSON.parse(localStorage.getItem("tavrel.mic")!)).toEqual({ ...micDefaults, format: "mulaw", sampleRate: 8000, chunkMs: 40 });
    const second = liveTab("c2");
    expect(streamingState(second).mic.options.chunkMs).toBe(40);
    setMicOptions(second, { format: "alaw", chunkMs: 100 });
    expect(streamingState(first).mic.options).toMatchObject({ format: "mulaw", chunkMs: 40 });
    fakeBridge({ "ws.send": () => null });
    vi.mocked(startMicCapture).mockResolvedValue({ stop: async () => {} });
    await startMicStream(first);
    expect(vi.mocked(startMicCapture).mock.lastCall?.[0]).toMatchObject({ format: "mulaw", chunkMs: 40 });
    await stopMicStream(first, null);
  });

  it("clear the last run's error when they change", () => {
    leaveWorkspace();
    const id = liveTab("c1");
    updateStreamingState(id, (s) => ({ mic: { ...s.mic, error: "No microphone found. Connect one, or pick another in the list." } }));
    setMicOptions(id, { echoCancellation: false });
    expect(streamingState(id).mic).toMatchObject({ error: null, options: { echoCancellation: false } });
  });
});

describe("a tab's microphone error and periodic send", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("are its streaming state's and go with the tab; another tab's stay", async () => {
    leaveWorkspace();
    fakeBridge({ "ws.repeat": () => null });
    const denied = "Microphone access was denied.";
    vi.mocked(startMicCapture).mockRejectedValue(new Error(denied));
    const ids = ["c1", "c2"].map((connId) => {
      const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
      updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId } }));
      return id;
    });
    for (const id of ids) {
      await startMicStream(id);
      await startRepeat(id, 250, { name: "", text: "tick" });
    }
    await closeTab(ids[1], true);
    expect(Object.keys(streamingStates.getState())).toEqual([ids[0]]);
    expect(streamingState(ids[0])).toMatchObject({ mic: { run: null, error: denied }, repeat: { everyMs: 250, connId: "c1" } });
    expect(composerLocked(ids[0])).toBe(true);
  });
});

describe("a recording of a tab that closes", () => {
  it("keeps the tab's state while it stops, then takes it along", async () => {
    leaveWorkspace();
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
    updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId: "c1" } }));
    let stopped: () => void = () => {};
    const stop = vi.fn(() => new Promise<void>((ok) => (stopped = ok)));
    vi.mocked(startMicCapture).mockResolvedValue({ stop });
    await startMicStream(id);
    expect(streamingState(id).mic.run?.status).toBe("recording");
    await closeTab(id, true);
    await vi.waitFor(() => expect(stop).toHaveBeenCalled());
    expect(streamingStates.getState()[id]?.mic.run?.status).toBe("stopping");
    stopped();
    await vi.waitFor(() => expect(streamingStates.getState()).toEqual({}));
  });
});

describe("server-sent events in the live log", () => {
  it.each([
    ["every field", { event: "tick", data: "a\nb", id: "7", retry: 1500 }, { kind: "tick", text: "a\nb", size: 3, eventId: "7" }],
    ["data only", { event: "message", data: "plain", id: null, retry: null }, { kind: "message", text: "plain", size: 5 }],
  ])("reads the nested fields of an event with %s and its timestamp", (_name, fields, want) => {
    const entry = sseEventEntry({ type: "event", event: fields, timestamp: 1797659606676.5 });
    expect(entry).toMatchObject({ direction: "received", timestamp: 1797659606676.5, ...want });
    if (!("eventId" in want)) expect(entry).not.toHaveProperty("eventId");
  });
});

describe("a periodic send lasts as long as its connection", () => {
  const stream = (id: string) => (getTab(id) as RequestTab).stream;
  it.each([
    ["the connection closes", (id: string) => updateTab<RequestTab>(id, { stream: { ...stream(id), status: "closed" } })],
    ["the tab connects anew", (id: string) => updateTab<RequestTab>(id, { stream: { ...stream(id), connId: "c2" } })],
    ["the tab closes", (id: string) => void closeTab(id, true)],
  ])("ends when %s; it stays while the same connection is open", (_name, change) => {
    leaveWorkspace();
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:1" });
    updateTab<RequestTab>(id, { stream: { ...stream(id), status: "open", connId: "c1" } });
    updateStreamingState(id, () => ({ repeat: { everyMs: 1000, connId: "c1" } }));
    dropStaleRepeats();
    expect(streamingState(id).repeat).toEqual({ everyMs: 1000, connId: "c1" });
    change(id);
    dropStaleRepeats();
    expect(streamingState(id).repeat).toBeNull();
  });
});

describe("binary messages go out as the records the back end reads", () => {
  afterEach(() => vi.unstubAllGlobals());
  const stream = (id: string) => (getTab(id) as RequestTab).stream;
  // "48 69" is "Hi": "SGk=" in Base64. A Socket.IO event's arguments are JSON text (its bytes are
  // the attachment), and a content left out is never sent as null.
  it.each([
    [
      "a Socket.IO event",
      { ...defaultDraft("socketio"), socketio: { event: "chat", ack: true } },
      "socket.send",
      { type: "emit", event: "chat", args: "", base64: "SGk=", ack: true },
    ],
    [
      "an MQTT publish",
      { ...defaultDraft("mqtt"), mqtt: { keepAliveSecs: 60, topic: "t/1", qos: 1, retain: false } },
      "socket.send",
      { type: "publish", topic: "t/1", base64: "SGk=", qos: 1, retain: false },
    ],
    ["a WebSocket frame", defaultDraft("websocket"), "ws.send", { type: "binary", base64: "SGk=" }],
  ])("%s", async (_name, draft, method, message) => {
    leaveWorkspace();
    const calls = fakeBridge({ [method]: () => null });
    const id = newRequestTab({ ...draft, url: "ws://127.0.0.1:1" });
    updateTab<RequestTab>(id, { stream: { ...stream(id), status: "open", connId: "c1" } });
    await sendStreamMessage(id, "48 69", true);
    expect(calls).toEqual([{ method, params: { connId: "c1", message } }]);
  });
});
