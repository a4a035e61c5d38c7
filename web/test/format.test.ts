import { describe, expect, it } from "vitest";
import { cutChars, formatBytes, formatMs, formatClock, statusTone, utf8Length } from "../src/lib/format";
import { badgeColor, badgeLabel, confirmDialog, dialogSlot, newId, promptDialog, answerDialog } from "../src/lib/vocab";

describe("formatters", () => {
  const table: [string, () => string, string][] = [
    ["bytes none", () => formatBytes(undefined), "–"],
    ["bytes small", () => formatBytes(1023), "1023 B"],
    ["bytes KB two decimals", () => formatBytes(1536), "1.50 KB"],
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
    ["ms whole", () => formatMs(12.4), "12 ms"],
    ["ms seconds", () => formatMs(1500), "1.50 s"],
    ["ms seconds one decimal", () => formatMs(12345), "12.3 s"],
    ["ms minutes", () => formatMs(125000), "2m 5s"],
    ["clock", () => formatClock(new Date(2024, 0, 1, 12, 4, 9, 7)), "12:04:09.007"],
    ["tone 503", () => statusTone(503), "danger"],
    ["tone 404", () => statusTone(404), "warning"],
    ["tone 301", () => statusTone(301), "info"],
    ["tone 200", () => statusTone(200), "success"],
    ["tone 101", () => statusTone(101), "muted"],
    ["badge PROPFIND", () => badgeLabel("PROPFIND", "http"), "PROP…"],
    ["badge websocket", () => badgeLabel("POST", "websocket"), "WS"],
    ["badge DELETE", () => badgeLabel("delete", "http"), "DEL"],
    ["badge no method", () => badgeLabel(undefined, "http"), "GET"],
    ["colour no method", () => badgeColor(undefined, "http"), "var(--muted)"],
    ["colour post", () => badgeColor("post", "http"), "var(--m-post)"],
  ];
  for (const [name, run, want] of table) it(name, () => expect(run()).toBe(want));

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
