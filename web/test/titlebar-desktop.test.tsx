import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// The desktop program's script bridge, in place before the front end loads
// (the mode is decided once, when the shell module loads).
const invoked = vi.hoisted(() => {
  const calls: string[] = [];
  (window as unknown as { __TAVREL_SHELL__: unknown }).__TAVREL_SHELL__ = {
    invoke: async (name: string) => {
      calls.push(name);
      return name === "plugin:window|is_maximized" ? true : null;
    },
    listen: async () => () => {},
  };
  return calls;
});

import { workspaceStore } from "../src/state/workspace";
import { TitleBar } from "../src/ui/TitleBar";

afterEach(cleanup);

describe("title bar in the desktop program", () => {
  it("window buttons call the window commands; the free area drags, a double click maximizes", async () => {
    workspaceStore.setState({ info: null, ready: true });
    render(
      <RadixTooltip.Provider>
        <TitleBar />
      </RadixTooltip.Provider>,
    );
    // Maximized windows offer Restore (asked at start and on every resize).
    const restore = await screen.findByRole("button", { name: "Restore" });
    expect(invoked).toContain("plugin:window|is_maximized");
    invoked.length = 0;

    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(restore);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(invoked).toEqual(["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"]);
    invoked.length = 0;

    fireEvent.mouseDown(screen.getByRole("button", { name: "Minimize" }), { button: 0, detail: 1 });
    expect(invoked).toEqual([]);
    const bar = screen.getByRole("banner");
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 2, detail: 1 });
    fireEvent.doubleClick(bar);
    expect(invoked).toEqual(["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
    expect(screen.getByText("Tavrel")).toBeTruthy();
    await act(async () => {});
  });
});
