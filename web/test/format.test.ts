import { describe, expect, it } from "vitest";
import { cutChars, formatAgo, formatBytes, formatMs, formatClock, statusTone, utf8Length } from "../src/lib/format";
import { badgeColor, badgeLabel, confirmDialog, dialogSlot, newId, promptDialog, answerDialog } from "../src/lib/vocab";

describe("formatters", () => {
  const now = Date.UTC(2024, 5, 1, 12, 0, 0);
  const table: [string, () => string, string][] = [
    ["bytes none", () => formatBytes(undefined), "–"],
    ["bytes small", () => formatBytes(1023), "1023 B"],
    ["bytes first KB", () => formatBytes(1024), "1.00 KB"],
    ["bytes KB two decimals", () => formatBytes(1536), "1.50 KB"],
    ["bytes KB last two decimals", () => formatBytes(9.5 * 1024), "9.50 KB"],
    ["bytes KB first one decimal", () => formatBytes(10 * 1024), "10.0 KB"],
    ["bytes KB last one decimal", () => formatBytes(99.5 * 1024), "99.5 KB"],
    ["bytes KB first none", () => formatBytes(100 * 1024), "100 KB"],
    ["bytes last KB", () => formatBytes(1023 * 1024), "1023 KB"],
    ["bytes first MB", () => formatBytes(1024 * 1024), "1.00 MB"],
    ["bytes KB one decimal", () => formatBytes(20 * 1024), "20.0 KB"],
    ["bytes KB none", () => formatBytes(500 * 1024), "500 KB"],
    ["bytes MB", () => formatBytes(2 * 1024 * 1024), "2.00 MB"],
    ["bytes GB stays GB", () => formatBytes(5000 * 1024 ** 3), "5000 GB"],
    ["utf8 length", () => String(utf8Length("aé€😀")), "10"],
    ["cut at n characters", () => cutChars("abcdef", 3), "abc"],
    ["cut keeps n characters whole", () => cutChars("ab😀😀", 3), "ab😀"],
    ["cut of a text at n", () => cutChars("ab😀", 3), "ab😀"],
    ["ms none", () => formatMs(null), "–"],
    ["ms below 1", () => formatMs(0.5), "0.50 ms"],
    ["ms first whole", () => formatMs(1), "1 ms"],
    ["ms whole", () => formatMs(12.4), "12 ms"],
    ["ms last whole", () => formatMs(999), "999 ms"],
    ["ms first seconds", () => formatMs(1000), "1.00 s"],
    ["ms seconds", () => formatMs(1500), "1.50 s"],
    ["ms seconds one decimal", () => formatMs(12345), "12.3 s"],
    ["ms first minute", () => formatMs(60000), "1m 0s"],
    ["ms minutes", () => formatMs(125000), "2m 5s"],
    ["ago last just now", () => formatAgo(now - 59_999, now), "just now"],
    ["ago first minute", () => formatAgo(now - 60_000, now), "1 min ago"],
    ["ago last minutes", () => formatAgo(now - 3_599_999, now), "59 min ago"],
    ["ago first hour", () => formatAgo(now - 3_600_000, now), "1 h ago"],
    ["ago last hours", () => formatAgo(now - 86_399_999, now), "23 h ago"],
    ["clock", () => formatClock(new Date(2024, 0, 1, 12, 4, 9, 7)), "12:04:09.007"],
    ["tone 503", () => statusTone(503), "danger"],
    ["tone 500", () => statusTone(500), "danger"],
    ["tone 499", () => statusTone(499), "warning"],
    ["tone 404", () => statusTone(404), "warning"],
    ["tone 400", () => statusTone(400), "warning"],
    ["tone 399", () => statusTone(399), "info"],
    ["tone 301", () => statusTone(301), "info"],
    ["tone 300", () => statusTone(300), "info"],
    ["tone 299", () => statusTone(299), "success"],
    ["tone 200", () => statusTone(200), "success"],
    ["tone 199", () => statusTone(199), "muted"],
    ["tone 101", () => statusTone(101), "muted"],
    ["badge PROPFIND", () => badgeLabel("PROPFIND", "http"), "PROP…"],
    ["badge websocket", () => badgeLabel("POST", "websocket"), "WS"],
    ["badge DELETE", () => badgeLabel("delete", "http"), "DEL"],
    ["badge OPTIONS", () => badgeLabel("OPTIONS", "http"), "OPT"],
    ["badge PATCH", () => badgeLabel("patch", "http"), "PTCH"],
    ["badge of five letters", () => badgeLabel("PURGE", "http"), "PURGE"],
    ["badge of six letters", () => badgeLabel("SEARCH", "http"), "SEAR…"],
    ["badge no method", () => badgeLabel(undefined, "http"), "GET"],
    ["colour no method", () => badgeColor(undefined, "http"), "var(--muted)"],
    ["colour post", () => badgeColor("post", "http"), "var(--m-post)"],
    ...(
      [
        ["websocket", "WS", "ws"],
        ["sse", "SSE", "sse"],
        ["tcp", "TCP", "tcp"],
        ["udp", "UDP", "udp"],
        ["dns", "DNS", "dns"],
        ["mqtt", "MQTT", "mqtt"],
        ["grpc", "gRPC", "grpc"],
        ["socketio", "SIO", "socketio"],
        ["mcp", "MCP", "mcp"],
      ] as const
    ).flatMap(([kind, label, colour]): [string, () => string, string][] => [
      [`kind badge ${kind}`, () => badgeLabel("GET", kind), label],
      [`kind colour ${kind}`, () => badgeColor("GET", kind), `var(--m-${colour})`],
    ]),
  ];
  for (const [name, run, want] of table) it(name, () => expect(run()).toBe(want));

  it("reads a day or more ago as a date", () => {
    expect(formatAgo(now - 86_400_000, now)).not.toMatch(/ago|just now/);
  });

  it("gives distinct ids", () => expect(newId()).not.toBe(newId()));
});

describe("dialog slot", () => {
  it("a newer question settles the older with no; blank prompts answer null", async () => {
    const first = confirmDialog({ title: "Sure?", message: "m" });
    const second = promptDialog({ title: "Name" });
    await expect(first).resolves.toBe(false);
    const q = dialogSlot.getState().current!;
    expect(q.kind).toBe("prompt");
    answerDialog(q, "   ");
    await expect(second).resolves.toBeNull();
    expect(dialogSlot.getState().current).toBeNull();
  });
});
