// The console drawer's copy of the back end's lines: merging, the cap,
// unseen failures while closed, clearing against a late "console.list", and
// filtering.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appendLines, countText, filterLines, isFailure, mergeLoaded, timingText, unseenBadge } from "../src/lib/consoleLines";
import { applyConsoleEvent, consoleStore, flushConsole, loadConsole } from "../src/state/console";
import { layoutStore, setLayout } from "../src/state/layout";
import type { ConsoleRecord } from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";

const exchange = (id: number, status: number | null, extra: Partial<{ error: string; url: string; method: string }> = {}): ConsoleRecord => ({
  id,
  at: 0,
  source: "user",
  request: null,
  item: {
    type: "exchange",
    protocol: "HTTP",
    method: extra.method ?? "GET",
    url: extra.url ?? `http://x/${id}`,
    status,
    statusText: null,
    error: extra.error ?? null,
    durationMs: 1,
    size: 10,
    origin: null,
  },
});
const log = (id: number, level: "log" | "error", message: string, request: string | null = null): ConsoleRecord => ({
  id,
  at: 0,
  source: "runner",
  request,
  item: { type: "log", level, message },
});

describe("console lines", () => {
  it("appends only lines newer than the last kept one, and keeps the newest 5000", () => {
    const kept = [exchange(1, 200), exchange(2, 200)];
    expect(appendLines(kept, [exchange(2, 200)]).lines).toBe(kept);
    expect(appendLines(kept, [exchange(3, 200), exchange(3, 200), exchange(1, 200)]).lines.map((l) => l.id)).toEqual([1, 2, 3]);
    const many = Array.from({ length: 6000 }, (_, i) => exchange(i + 1, 200));
    const capped = appendLines([], many).lines;
    expect(capped).toHaveLength(5000);
    expect(capped[0]!.id).toBe(1001);
    expect(appendLines([exchange(5, 200)], [exchange(3, 200)]).added).toEqual([]);
  });

  it.each([
    [399, false],
    [400, true],
  ])("a response with status %d is a failure: %s", (status, failed) => {
    expect(isFailure(exchange(1, status))).toBe(failed);
  });

  it("lists a line delivered by both the list and an event once", () => {
    expect(mergeLoaded([exchange(1, 200), exchange(2, 200)], [exchange(2, 200), exchange(3, 200)]).map((l) => l.id)).toEqual([1, 2, 3]);
    // The merge keeps the newest 5000 too.
    const loaded = Array.from({ length: 5000 }, (_, i) => exchange(i + 1, 200));
    expect(mergeLoaded(loaded, []).map((l) => l.id)).toEqual(loaded.map((l) => l.id));
    const merged = mergeLoaded(loaded, [exchange(5001, 200)]);
    expect(merged).toHaveLength(5000);
    expect([merged[0]!.id, merged[4999]!.id]).toEqual([2, 5001]);
  });

  const lines = [
    exchange(1, 200),
    exchange(2, 404, { url: "http://api/users" }),
    exchange(3, null, { error: "Connection refused" }),
    log(4, "log", "token refreshed", "Login"),
    log(5, "error", "boom"),
  ];
  it.each([
    ["all", "", [1, 2, 3, 4, 5]],
    ["requests", "", [1, 2, 3]],
    ["logs", "", [4, 5]],
    ["errors", "", [2, 3, 5]],
    ["all", "404", [2]],
    ["all", " REFRESHED ", [4]],
    ["all", "login", [4]],
    ["errors", "refused", [3]],
  ] as const)("filter %s, search %j", (filter, search, ids) => {
    expect(filterLines(lines, filter, search).map((l) => l.id)).toEqual(ids);
  });

  it("words counts, badges and timings", () => {
    expect(countText(1, 1)).toBe("1 line");
    expect(countText(5, 5)).toBe("5 lines");
    expect(countText(2, 5)).toBe("2 of 5");
    expect(unseenBadge(150)).toBe("99+");
    expect(unseenBadge(100)).toBe("99+");
    expect(unseenBadge(99)).toBe("99");
    const t = { redirectMs: 0, dnsMs: 2, connectMs: null, tlsMs: 0, ttfbMs: 10, downloadMs: 1, totalMs: 13 };
    expect(timingText(t, (ms) => `${ms} ms`)).toBe("DNS 2 ms · first byte 10 ms · download 1 ms · total 13 ms");
  });
});

describe("console store", () => {
  beforeEach(() => {
    consoleStore.setState({ lines: [], unseen: 0 });
    setLayout({ consoleOpen: false });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("counts failures that arrive while closed, in one batch", () => {
    for (const l of [exchange(1, 500), exchange(2, 200), exchange(3, null, { error: "refused" })]) applyConsoleEvent({ type: "line", line: l });
    flushConsole();
    expect(consoleStore.getState().lines).toHaveLength(3);
    expect(consoleStore.getState().unseen).toBe(2);
    setLayout({ consoleOpen: true });
    applyConsoleEvent({ type: "line", line: exchange(4, 503) });
    flushConsole();
    expect(consoleStore.getState().unseen).toBe(2);
    expect(layoutStore.getState().consoleOpen).toBe(true);
  });

  it("drops a list that started before a clear", async () => {
    let answer!: (v: unknown) => void;
    fakeBridge({ "console.list": () => new Promise((ok) => (answer = ok)) });
    const loading = loadConsole();
    await new Promise((r) => setTimeout(r, 0));
    applyConsoleEvent({ type: "cleared" });
    answer([exchange(1, 200)]);
    await loading;
    expect(consoleStore.getState().lines).toEqual([]);
  });
});
