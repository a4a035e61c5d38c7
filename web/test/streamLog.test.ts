import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStreamEvent, connect } from "../src/state/live";
import { appendBounded, MAX_LOG_BYTES, MAX_LOG_ENTRIES, type StreamLogEntry } from "../src/state/requests";
import { flushStreamLog, logEntry, queueStreamEntry } from "../src/state/streamLog";
import { getTab, leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { defaultDraft } from "../src/state/requests";
import { deferred, fakeBridge } from "./fakeBridge";

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  leaveWorkspace();
});

const entry = (text: string): StreamLogEntry => logEntry({ direction: "received", kind: "text", text });

describe("stream log", () => {
  it("keeps the newest 5000 entries; one oversized entry stays alone", () => {
    const many = Array.from({ length: 5001 }, (_, i) => entry(String(i)));
    const kept = appendBounded([], many);
    expect(kept).toHaveLength(5000);
    expect(kept[0].text).toBe("1");
    const huge = { ...entry(""), text: null, base64: "x".repeat(MAX_LOG_BYTES + 1) };
    expect(appendBounded([entry("a"), entry("b")], [huge])).toEqual([huge]);
  });

  it("applies queued entries in one batch 40 ms after the first, closing when asked", () => {
    vi.useFakeTimers();
    const id = newRequestTab(defaultDraft("websocket"));
    queueStreamEntry(id, entry("one"));
    vi.advanceTimersByTime(20);
    queueStreamEntry(id, entry("two"), true);
    expect((getTab(id) as RequestTab).stream.messages).toHaveLength(0);
    vi.advanceTimersByTime(20);
    const stream = (getTab(id) as RequestTab).stream;
    expect(stream.messages.map((m) => m.text)).toEqual(["one", "two"]);
    expect(stream.status).toBe("closed");
  });
});

describe("the notes of a connection attempt", () => {
  // The server greets before the answer to the connect arrives.
  it("names the address as the request holds it and says Connected after what came first, within the bound", async () => {
    vi.useFakeTimers();
    const answer = deferred<unknown>();
    const calls = fakeBridge({ "ws.connect": () => answer.promise, "vars.render": () => "ws://127.0.0.1:1/secret" });
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "{{chat}}" });
    const full = Array.from({ length: MAX_LOG_ENTRIES - 1 }, (_, i) => entry(`old ${i}`));
    updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, messages: full } }));
    const connecting = connect(id);
    await vi.waitFor(() => expect(calls.map((c) => c.method)).toContain("ws.connect"));
    expect(calls.map((c) => c.method)).toEqual(["ws.connect"]);
    const { connId } = (getTab(id) as RequestTab).stream;
    applyStreamEvent({
      type: "ws",
      connId: connId!,
      event: { type: "message", direction: "received", kind: "text", text: "welcome", base64: null, size: 7, timestamp: 1 },
    });
    answer.resolve({ meta: { status: 101, statusText: "Switching Protocols", headers: [] }, timing: { totalMs: 3 } });
    await connecting;
    flushStreamLog();
    const texts = (getTab(id) as RequestTab).stream.messages.map((m) => m.text);
    expect(texts).toHaveLength(MAX_LOG_ENTRIES);
    expect(texts.slice(-3)).toEqual(["Connecting to {{chat}}…", "welcome", "Connected · 101 Switching Protocols · 3 ms"]);
  });
});
