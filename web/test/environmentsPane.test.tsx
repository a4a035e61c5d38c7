import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { leaveWorkspace } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { EnvironmentsPane } from "../src/ui/EnvironmentsPane";

const env = (id: string, name: string) => ({ id, environment: { name, variables: [] } });

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({
    info: {
      path: "/ws",
      tree: [],
      environments: [env("local", "Local"), env("staging", "Staging EU")],
      activeEnvironment: null,
      meta: { name: "W", variables: [] },
    } as unknown as WorkspaceInfo,
  });
});
afterEach(cleanup);

const names = () => screen.getAllByRole("listitem").map((r) => r.querySelector(".item-open")?.textContent ?? r.textContent);

describe("the environments pane", () => {
  // The filter is taken as typed (ignoring case): a space is part of what a name must contain,
  // and any filter hides the workspace's and the global rows.
  it.each([
    ["no filter", "", ["Workspace variables", "Globals", "Environments", "Local", "Staging EU"], null],
    ["letters in another case", "LOC", ["Local"], null],
    ["a space inside a name", " eu", ["Staging EU"], null],
    ["a trailing space no name has", "Local ", [], "No environments match “Local ”."],
    ["only a space", " ", ["Staging EU"], null],
  ])("the filter, %s", (_what, typed, shown, empty) => {
    render(
      <RadixTooltip.Provider>
        <EnvironmentsPane />
      </RadixTooltip.Provider>,
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Filter environments" }), { target: { value: typed } });
    expect(screen.queryAllByRole("listitem").length ? names() : []).toEqual(shown);
    if (empty) expect(screen.getByText(empty)).toBeTruthy();
  });
});
