// JSON compare counts every difference the answer counted, also past the listed ones of a cut answer.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { JsonCompareTool } from "../src/ui/tools/TextTools";
import { deferred, fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const changed = (path: string) => ({ path, kind: "changed", left: "1", right: "2" });

describe("JSON compare", () => {
  it.each([
    ["a cut answer", { differences: [changed("$.a"), changed("$.b")], added: 1500, removed: 0, changed: 500, cut: true }, "2000 differences", "All 2000", true],
    ["a whole answer", { differences: [changed("$.a")], added: 0, removed: 0, changed: 1, cut: false }, "1 difference", "All 1", false],
  ])("with %s, heads the list with the counted total", (_what, value, heading, allTab, note) => {
    fakeBridge({ "tools.jsonDiff": () => deferred().promise });
    const tab: ToolTab = {
      id: "j1",
      type: "tool",
      tool: "jsonCompare",
      state: { left: '{"a":1}', right: '{"a":2}', rev: 1, out: { rev: 1, value, error: null } },
    };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <JsonCompareTool tabId={tab.id} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByText(heading)).toBeTruthy();
    expect(screen.getByRole("button", { name: allTab })).toBeTruthy();
    expect(screen.queryByText(`Showing the first ${value.differences.length} differences.`) !== null).toBe(note);
  });
});
