import { describe, expect, it } from "vitest";
import { compareText, diffViews, highlightRanges, showMatchText } from "../src/lib/textTools";

describe("JSON compare", () => {
  it("writes the shown differences one per line", () => {
    expect(
      compareText([
        { kind: "added", path: "$.b", left: null, right: "2" },
        { kind: "removed", path: "$.c", left: '"x"', right: null },
        { kind: "changed", path: "$.a[0]", left: "1", right: "3" },
      ]),
    ).toBe('+ $.b: 2\n- $.c: "x"\n~ $.a[0]: 1 → 3');
  });

  const cases: [string, { added: number; removed: number; changed: number }, string, string[], string][] = [
    ["every kind", { added: 1, removed: 2, changed: 3 }, "removed", ["All 6", "Changed 3", "Added 1", "Removed 2"], "removed"],
    ["a kind with none is left out and the choice falls back", { added: 2, removed: 0, changed: 0 }, "removed", ["All 2", "Added 2"], "all"],
  ];
  it.each(cases)("filter tabs: %s", (_name, counts, view, labels, chosen) => {
    const got = diffViews(counts, counts.added + counts.removed + counts.changed, view as never);
    expect(got.tabs.map((t) => t.label)).toEqual(labels);
    expect(got.view).toBe(chosen);
  });
});

describe("regex highlight", () => {
  const cases: [string, [number, number][], number, [number, number, number][]][] = [
    [
      "in order, alternating",
      [
        [0, 2],
        [4, 6],
        [7, 8],
      ],
      10,
      [
        [0, 2, 0],
        [4, 6, 1],
        [7, 8, 0],
      ],
    ],
    [
      "an overlapping match is shortened",
      [
        [0, 4],
        [2, 6],
      ],
      10,
      [
        [0, 4, 0],
        [4, 6, 1],
      ],
    ],
    [
      "a match inside the previous one disappears",
      [
        [0, 6],
        [2, 4],
        [7, 9],
      ],
      10,
      [
        [0, 6, 0],
        [7, 9, 0],
      ],
    ],
    [
      "empty matches leave no mark",
      [
        [0, 0],
        [1, 1],
        [1, 3],
      ],
      10,
      [[1, 3, 0]],
    ],
    [
      "ranges past a shortened text are clamped",
      [
        [0, 2],
        [8, 12],
      ],
      9,
      [
        [0, 2, 0],
        [8, 9, 1],
      ],
    ],
  ];
  it.each(cases)("%s", (_name, matches, length, expected) => {
    expect(
      highlightRanges(
        matches.map(([start, end]) => ({ start, end })),
        length,
      ),
    ).toEqual(expected.map(([from, to, tone]) => ({ from, to, tone })));
  });

  it.each([
    ["", "(empty)"],
    ["a\r\n\tb", "a\\r\\n\\tb"],
  ])("shows %j as %j", (text, shown) => {
    expect(showMatchText(text)).toBe(shown);
  });
});
