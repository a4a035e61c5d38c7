import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { layoutStore, openModal } from "../src/state/layout";
import { workspaceStore } from "../src/state/workspace";
import { MoveDialog } from "../src/ui/Dialogs";
import { MoveScenarioDialog } from "../src/ui/scenarios/MoveScenarioDialog";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const footerButtons = () =>
  within(screen.getByRole("dialog"))
    .getAllByRole("button")
    .map((b) => b.getAttribute("aria-label") ?? b.textContent);

describe("the move dialogs", () => {
  const shown = (dialog: ReactNode) => render(<RadixTooltip.Provider>{dialog}</RadixTooltip.Provider>);

  it.each([
    ["a request", () => <MoveDialog path="Users/list.yaml" name="List" />],
    ["a scenario", () => <MoveScenarioDialog item={{ id: "login", name: "Login", folder: false }} />],
  ])("for %s offer Move and the dialog's close button only", (_, dialog) => {
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    shown(dialog());
    expect(screen.getByRole("dialog", { name: /^Move “/ })).toBeTruthy();
    expect(footerButtons()).not.toContain("Cancel");
    expect(footerButtons()).toContain("Move");
  });
});

describe("a move into a folder two levels deep", () => {
  it("expands that folder and leaves its parent as it was", async () => {
    const folder = (path: string, name: string, children: unknown[] = []) => ({ kind: "folder", path, name, seq: 0, children });
    const tree = [
      folder("a", "a", [folder("a/b", "b")]),
      { kind: "request", path: "x.yaml", name: "X", seq: 1, method: "GET", requestKind: "http", children: [] },
    ];
    workspaceStore.setState({ info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
    layoutStore.setState({ expanded: {} });
    const calls = fakeBridge({ "item.move": () => "a/b/x.yaml", "workspace.tree": () => tree });
    openModal({ type: "move", path: "x.yaml", name: "X" } as never);
    render(
      <RadixTooltip.Provider>
        <MoveDialog path="x.yaml" name="X" />
      </RadixTooltip.Provider>,
    );
    fireEvent.change(screen.getByRole("combobox", { name: "Destination folder" }), { target: { value: "a/b" } });
    fireEvent.click(screen.getByRole("button", { name: "Move" }));
    await waitFor(() => expect(layoutStore.getState().modal.type).toBe("none"));
    expect(calls.find((c) => c.method === "item.move")?.params).toMatchObject({ path: "x.yaml", parent: "a/b" });
    expect(layoutStore.getState().expanded).toEqual({ "a/b": true });
  });
});
