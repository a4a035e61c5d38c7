// The "Go to" palette's list: options while something matches, a status saying so when nothing does.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import { workspaceStore } from "../src/state/workspace";
import { PaletteDialog } from "../src/ui/Palette";

const tree = [{ kind: "request", name: "Health", path: "health.yaml", method: "GET" }] as TreeNode[];

beforeEach(() => {
  workspaceStore.setState({
    info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "Demo" } as WorkspaceInfo["meta"] },
  });
});
afterEach(() => {
  cleanup();
  workspaceStore.setState({ info: null });
});

it("lists the matches as options, and says Nothing found as a status when none is left", () => {
  render(
    <RadixTooltip.Provider>
      <PaletteDialog />
    </RadixTooltip.Provider>,
  );
  const list = screen.getByRole("listbox", { name: "Results" });
  expect(list.querySelectorAll('[role="option"]').length).toBeGreaterThan(0);
  expect(screen.queryByRole("status")).toBeNull();
  fireEvent.change(screen.getByRole("textbox", { name: "Go to" }), { target: { value: "no such entry anywhere" } });
  expect(screen.queryByRole("listbox")).toBeNull();
  expect(screen.getByRole("status").textContent).toBe("Nothing found");
});
