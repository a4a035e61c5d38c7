import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { tabStore, type RunnerTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { RunnerTabView } from "../src/ui/RunnerTabView";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the collection runner's pane", () => {
  it("is kept in the tab: the narrow layout opens again on the pane last chosen", () => {
    fakeBridge({});
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    const tab: RunnerTab = { id: "r1", type: "runner", folder: "", name: "W" };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    const shown = () =>
      render(
        <RadixTooltip.Provider>
          <RunnerTabView tab={tabStore.getState().tabs[0] as RunnerTab} />
        </RadixTooltip.Provider>,
      );
    // jsdom lays out nothing, so the tab is as narrow as can be: one pane at a time.
    const first = shown();
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    expect((tabStore.getState().tabs[0] as RunnerTab).pane).toBe("results");
    first.unmount();
    shown();
    expect(screen.getByRole("button", { name: "Results" }).getAttribute("aria-pressed")).toBe("true");
  });
});
