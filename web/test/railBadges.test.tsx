import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { runStore } from "../src/state/runs";
import { tabStore } from "../src/state/tabs";
import { SidebarRail } from "../src/ui/Sidebar";

afterEach(() => {
  cleanup();
  runStore.setState({ active: null });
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
});
