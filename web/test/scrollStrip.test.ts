import { describe, expect, it } from "vitest";
import { scrollIntoStrip } from "../src/ui/scrollStrip";

// A strip 300 px wide at x = 100 and a tab inside it, laid out as if the strip had scrolled by
// `scrollLeft`: the tab's box moves left as the strip scrolls right.
function fixture(tabStart: number, tabWidth: number, scrollLeft = 0) {
  const strip = { scrollLeft, getBoundingClientRect: () => ({ left: 100, right: 400, width: 300 }) } as unknown as HTMLElement;
  const tab = {
    getBoundingClientRect: () => {
      const left = 100 + tabStart - strip.scrollLeft;
      return { left, right: left + tabWidth, width: tabWidth };
    },
  } as unknown as HTMLElement;
  return { strip, tab };
}

describe("scrollIntoStrip", () => {
  // [what, tab's start in the strip's content, its width, scroll before, scroll after]
  const cases: [string, number, number, number, number][] = [
    ["a tab in view stays put", 100, 80, 0, 0],
    ["a tab past the end comes in, clear of the end's fade", 600, 80, 0, 600 + 80 - 300 + 24],
    ["a tab before the start comes in, clear of the start's fade", 40, 80, 200, 40 - 24],
    ["a tab under the end's fade comes clear of it", 210, 80, 0, 210 + 80 - 300 + 24],
    ["a tab nearly as wide as the strip gets what room there is", 500, 290, 0, 500 - 5],
    ["a tab wider than the strip shows its start", 500, 360, 0, 500],
    ["a tab wider than the strip, scrolled past its start, shows its start", 500, 360, 620, 500],
  ];
  it.each(cases)("%s", (_what, start, width, before, after) => {
    const { strip, tab } = fixture(start, width, before);
    scrollIntoStrip(strip, tab);
    expect(strip.scrollLeft).toBe(after);
  });
});
