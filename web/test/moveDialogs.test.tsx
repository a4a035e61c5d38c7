import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { workspaceStore } from "../src/state/workspace";
import { MoveDialog } from "../src/ui/Dialogs";
import { MoveScenarioDialog } from "../src/ui/scenarios/MoveScenarioDialog";

afterEach(cleanup);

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
