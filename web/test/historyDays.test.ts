import { describe, expect, it } from "vitest";
import { groupByDay, shortUrl } from "../src/lib/historyDays";

describe("history day headings", () => {
  const now = new Date(2024, 2, 31, 0, 30).getTime(); // shortly after midnight, the day after a DST change in Europe
  const at = (d: number, h: number) => new Date(2024, 2, d, h).getTime();
  it("starts a heading wherever the day changes in the list's order", () => {
    const entries = [at(31, 0), at(30, 23), at(30, 1), at(28, 12), at(30, 2)].map((createdAt, id) => ({ id, createdAt }));
    const groups = groupByDay(entries, now);
    const expectedOld = new Date(at(28, 12)).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
    expect(groups.map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ["Today", [0]],
      ["Yesterday", [1, 2]],
      [expectedOld, [3]],
      ["Yesterday", [4]],
    ]);
  });

  it.each([
    ["https://api.test/a?b=1", "api.test/a?b=1"],
    ["HTTP://api.test", "api.test"],
    ["ws://api.test/socket", "ws://api.test/socket"],
  ])("lists %s as %s", (url, shown) => {
    expect(shortUrl(url)).toBe(shown);
  });
});
