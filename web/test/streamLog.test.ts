import { afterEach, describe, expect, it, vi } from "vitest";
import { appendBounded, MAX_LOG_BYTES, type StreamLogEntry } from "../src/state/requests";
import { logEntry, queueStreamEntry } from "../src/state/streamLog";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import { defaultDraft } from "../src/state/requests";

afterEach(() => {
  vi.useRealTimers();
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
