import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent } from "../src/bridge/events";
import { dropStaleRepeats, sendStreamMessage, sseEventEntry, startRepeat } from "../src/state/live";
import { defaultDraft } from "../src/state/requests";
import { closeTab, getTab, leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { startMicCapture, type MicHandle } from "../src/lib/mic";
import {
  composerLocked,
  fileRuns,
  startFileRun,
  startMicStream,
  stopMicStream,
  streamingState,
  streamingStates,
  updateStreamingState,
} from "../src/state/streaming";
import type { FileStreamEvent } from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";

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

beforeEach(() => {
  fileRuns.setState({}, true);
  streamingStates.setState({}, true);
});

describe("composer lock while something streams", () => {
  it("holds while a file streams on the connection and lifts on its end event", () => {
    startFileRun("c1", 1000);
    expect(composerLocked("t1", "c1")).toBe(true);
    expect(composerLocked("t2", "c2")).toBe(false);
    dispatchEvent({ type: "fileStream", connId: "c1", event: progress({ sent: 500, messages: 5, position: 500, total: 1000 }) });
    expect(fileRuns.getState().c1).toMatchObject({ status: "running", sent: 500, messages: 5 });
    expect(composerLocked("t1", "c1")).toBe(true);
    dispatchEvent({ type: "fileStream", connId: "c1", event: ended({ stopped: true, progress: { sent: 600, messages: 6, total: 1000 } }) });
    expect(fileRuns.getState().c1).toMatchObject({ status: "stopped", sent: 600 });
    expect(composerLocked("t1", "c1")).toBe(false);
  });

  it.each([
    ["error", ended({ stopped: true, error: "broken pipe" }), "error"],
    ["done", ended(), "done"],
  ])("an end event with %s unlocks", (_name, event, status) => {
    startFileRun("c1", 10);
    dispatchEvent({ type: "fileStream", connId: "c1", event });
    expect(fileRuns.getState().c1.status).toBe(status);
    expect(composerLocked("t1", "c1")).toBe(false);
  });

  it("ignores events of connections without a run", () => {
    dispatchEvent({ type: "fileStream", connId: "other", event: progress({ sent: 1 }) });
    expect(fileRuns.getState().other).toBeUndefined();
  });

  it("holds while the tab records, without a connection id too", () => {
    updateStreamingState("t1", () => ({ mic: { run: { status: "recording", startedAt: 0, bytes: 0, messages: 0, level: 0 }, error: null } }));
    expect(composerLocked("t1", null)).toBe(true);
    expect(composerLocked("t2", null)).toBe(false);
    updateStreamingState("t1", () => ({ mic: { run: null, error: "The microphone stopped (unplugged, or access was turned off)." } }));
    expect(composerLocked("t1", null)).toBe(false);
  });

  it("holds while a periodic send runs for the tab", () => {
    updateStreamingState("t1", () => ({ repeat: { everyMs: 1000, connId: "c1" } }));
    expect(composerLocked("t1", "c1")).toBe(true);
    expect(composerLocked("t2", "c2")).toBe(false);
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
    expect(composerLocked(ids[0], "c1")).toBe(true);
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
