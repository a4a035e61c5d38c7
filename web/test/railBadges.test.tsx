import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { consoleStore } from "../src/state/console";
import { runStore } from "../src/state/runs";
import { tabStore } from "../src/state/tabs";
import { SidebarRail } from "../src/ui/Sidebar";

afterEach(() => {
  cleanup();
  runStore.setState({ active: null });
  consoleStore.setState({ unseen: 0 });
  tabStore.setState({ tabs: [], activeId: null });
});

const tabs = [
  { id: "scn", type: "scenario", scenarioId: "checkout", title: "Checkout" },
  { id: "run", type: "runner", folder: "", title: "Run" },
] as unknown as ReturnType<typeof tabStore.getState>["tabs"];

describe("sidebar rail", () => {
  it("marks Scenarios while the active run is a scenario tab's, not a collection run's", () => {
    act(() => tabStore.setState({ tabs, activeId: "scn" }));
    render(
      <RadixTooltip.Provider>
        <SidebarRail />
      </RadixTooltip.Provider>,
    );
    expect(screen.queryByRole("img", { name: "A scenario is running" })).toBeNull();
    act(() => runStore.setState({ active: "scn" }));
    expect(screen.getByRole("img", { name: "A scenario is running" })).toBeTruthy();
    act(() => runStore.setState({ active: "run" }));
    expect(screen.queryByRole("img", { name: "A scenario is running" })).toBeNull();
  });

  it.each([
    [2, "2"],
    [99, "99"],
    [100, "99+"],
  ])("counts %i failures since the console was open as %s on a badge with no colour of its own", (unseen, shown) => {
    act(() => consoleStore.setState({ unseen }));
    render(
      <RadixTooltip.Provider>
        <SidebarRail />
      </RadixTooltip.Provider>,
    );
    const badge = screen.getByRole("img", { name: `${unseen} failed since the console was open` });
    expect(badge.textContent).toBe(shown);
    expect(badge.className).toBe("rail-count");
  });
});
