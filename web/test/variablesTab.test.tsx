import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { hasUnsavedChanges, saveTab, tabStore } from "../src/state/tabs";
import { isVariablesTab, openVariablesTab, storedVariables, wireVariablesTabs } from "../src/state/variablesTab";
import { toastStore } from "../src/state/toasts";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { workspaceStore } from "../src/state/workspace";
import { tooltipOf } from "../src/ui/TabsBar";
import { VariablesTabView } from "../src/ui/VariablesTabView";
import { fakeBridge, flush } from "./fakeBridge";

const info = (
  environments = [
    {
      id: "dev",
      environment: {
        name: "Dev",
        variables: [
          { key: "base", value: "http://dev" },
          { key: "token", value: "s3cr3t", secret: true },
        ],
      },
    },
  ],
) =>
  ({
    path: "/ws",
    tree: [],
    environments,
    activeEnvironment: "dev",
    meta: { version: 1, id: "w", name: "Demo", variables: [{ key: "page", value: "1" }] },
  }) as unknown as WorkspaceInfo;

beforeEach(() => {
  wireVariablesTabs();
  tabStore.setState({ tabs: [], activeId: null });
  workspaceStore.setState({ info: info(), variables: [], recent: [], ready: true, appInfo: null });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function Shown() {
  const tab = tabStore.getState().tabs.find(isVariablesTab)!;
  return (
    <RadixTooltip.Provider>
      <VariablesTabView tab={tab} />
    </RadixTooltip.Provider>
  );
}

const current = () => tabStore.getState().tabs.find(isVariablesTab)!;

describe("variables tab", () => {
  it("edits an environment, keeps a secret masked until shown, and saves what the file holds", async () => {
    const calls = fakeBridge({
      "vars.local": () => [
        { scope: "environment", environmentId: "dev", key: "token", value: "from-script" },
        { scope: "environment", environmentId: "other", key: "elsewhere", value: "x" },
        { scope: "globals", environmentId: null, key: "g", value: "1" },
      ],
      "env.save": () => null,
      "workspace.current": () => info(),
      "vars.list": () => [],
    });
    openVariablesTab("environment", "dev");
    const view = render(<Shown />);
    await act(flush);
    expect(screen.getByTestId("variables-status").textContent).toContain("Active · 2 variables");
    // The secret, in the table and among the script values, stays hidden until asked for.
    expect(document.body.textContent).not.toContain("from-script");
    // Each value field is named by its placeholder, the secret one too.
    const values = screen.getAllByLabelText("Value") as HTMLInputElement[];
    expect(values.map((v) => v.type)).toContain("password");
    expect(document.querySelector('[aria-label^="Value of"]')).toBeNull();
    expect(screen.queryByText("elsewhere")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Show token" }));
    expect(document.body.textContent).toContain("from-script");

    // Make "base" secret and save: the file gets the flag, and no empty trailing row.
    fireEvent.click(screen.getAllByRole("button", { name: "Plain value (click to make secret)" })[0]);
    view.rerender(<Shown />);
    expect(hasUnsavedChanges(current())).toBe(true);
    expect(await saveTab(current().id)).toBe(true);
    expect(calls.find((c) => c.method === "env.save")!.params).toEqual({
      id: "dev",
      environment: {
        name: "Dev",
        variables: [
          { key: "base", value: "http://dev", secret: true },
          { key: "token", value: "s3cr3t", secret: true },
        ],
      },
    });
    expect(hasUnsavedChanges(current())).toBe(false);
  });

  it("a shown secret stays with its row: removing or moving rows reveals no other secret", async () => {
    fakeBridge({ "vars.local": () => [] });
    workspaceStore.setState({
      info: info([
        {
          id: "dev",
          environment: {
            name: "Dev",
            variables: [
              { key: "first", value: "one-secret", secret: true },
              { key: "second", value: "two-secret", secret: true },
              { key: "third", value: "three-secret", secret: true },
            ],
          },
        },
      ]),
    });
    openVariablesTab("environment", "dev");
    const view = render(<Shown />);
    await act(flush);
    const shownValues = () =>
      (screen.getAllByPlaceholderText("Value") as HTMLInputElement[]).filter((v) => v.type !== "password").map((v) => v.value || v.textContent);
    fireEvent.click(screen.getAllByRole("button", { name: "Show value" })[1]);
    view.rerender(<Shown />);
    expect(shownValues().join()).toContain("two-secret");
    // Removing the row above moves "third" into the second place; it stays masked.
    fireEvent.click(screen.getAllByRole("button", { name: "Remove row" })[0]);
    view.rerender(<Shown />);
    expect(current().draft.variables.map((v) => v.key)).toEqual(["second", "third"]);
    expect(shownValues().join()).toContain("two-secret");
    expect(shownValues().join()).not.toContain("three-secret");
    // Removing the shown row itself leaves every other secret masked.
    fireEvent.click(screen.getAllByRole("button", { name: "Remove row" })[0]);
    view.rerender(<Shown />);
    expect(current().draft.variables.map((v) => v.key)).toEqual(["third"]);
    expect(screen.getAllByRole("button", { name: "Show value" })).toHaveLength(1);
    expect(document.body.textContent).not.toContain("three-secret");
    // A secret row offers the toggle even while its value is empty.
    fireEvent.change(screen.getByDisplayValue("three-secret"), { target: { value: "" } });
    view.rerender(<Shown />);
    expect(current().draft.variables[0]).toMatchObject({ key: "third", value: "", secret: true });
    expect(screen.getAllByRole("button", { name: "Show value" })).toHaveLength(1);
  });

  it("globals: no save button, never unsaved, and the empty text without values", async () => {
    fakeBridge({ "vars.local": () => [] });
    openVariablesTab("globals");
    render(<Shown />);
    await act(flush);
    expect(screen.queryByRole("button", { name: /^Save/ })).toBeNull();
    expect(hasUnsavedChanges(current())).toBe(false);
    expect(screen.getByText(/No global values yet/)).toBeTruthy();
  });

  it("clears one script value, and says so when clearing fails", async () => {
    const calls = fakeBridge({
      "vars.local": () => [{ scope: "workspace", environmentId: null, key: "page", value: "7" }],
      "vars.clearLocal": (p) => {
        if (p.key === null) throw { code: "io", message: "disk full", networkKind: null };
        return null;
      },
      "vars.list": () => [],
    });
    openVariablesTab("workspace");
    render(<Shown />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Clear page" }));
    await act(flush);
    expect(calls.find((c) => c.method === "vars.clearLocal")!.params).toEqual({ scope: "workspace", environmentId: null, key: "page" });
    fireEvent.click(screen.getByRole("button", { name: "Clear all" }));
    await act(flush);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "Could not clear", detail: "disk full" });
  });

  it("the header switches the active environment, duplicates and deletes it; the secret switch explains itself", async () => {
    const calls = fakeBridge({
      "vars.local": () => [],
      "vars.list": () => [],
      "env.setActive": () => null,
      "env.create": () => "dev-copy",
      "env.delete": () => null,
      "env.list": () => info().environments,
      "workspace.current": () => info(),
    });
    openVariablesTab("environment", "dev");
    const view = render(<Shown />);
    await act(flush);
    // Active: a click uses no environment; then "Set active" makes it the active one again.
    fireEvent.click(screen.getByRole("button", { name: "Active" }));
    await act(flush);
    expect(calls.filter((c) => c.method === "env.setActive").map((c) => c.params)).toEqual([{ id: null }]);
    view.rerender(<Shown />);
    expect(screen.getByTestId("variables-status").textContent).toContain("Not active · ");
    fireEvent.click(screen.getByRole("button", { name: "Set active" }));
    await act(flush);
    expect(calls.filter((c) => c.method === "env.setActive").at(-1)!.params).toEqual({ id: "dev" });

    // Duplicate copies the saved environment under "{name} copy".
    fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
    await act(flush);
    expect(calls.find((c) => c.method === "env.create")!.params).toEqual({
      environment: { name: "Dev copy", variables: info().environments[0].environment.variables },
    });

    // Delete asks first; declining sends nothing, confirming deletes.
    view.rerender(<Shown />);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(dialogSlot.getState().current).toMatchObject({ title: "Delete environment?", danger: true });
    act(() => answerDialog(dialogSlot.getState().current!, false));
    await act(flush);
    expect(calls.some((c) => c.method === "env.delete")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    act(() => answerDialog(dialogSlot.getState().current!, true));
    await act(flush);
    expect(calls.find((c) => c.method === "env.delete")!.params).toEqual({ id: "dev" });
  });

  it.each([
    ["Plain value (click to make secret)", "Plain: saved in the workspace file"],
    ["Stored as secret (click to make plain)", "Secret: kept on this computer only, never written to workspace files"],
  ])("the secret switch %j has the tooltip %j", async (label, tooltip) => {
    fakeBridge({ "vars.local": () => [] });
    openVariablesTab("environment", "dev");
    render(<Shown />);
    await act(flush);
    const button = screen.getAllByRole("button", { name: label })[0];
    act(() => {
      fireEvent.pointerMove(button);
      fireEvent.focus(button);
    });
    expect((await screen.findAllByText(tooltip)).length).toBeGreaterThan(0);
  });

  it("workspace variables and globals have no environment actions", async () => {
    fakeBridge({ "vars.local": () => [] });
    for (const scope of ["workspace", "globals"] as const) {
      openVariablesTab(scope);
      tabStore.setState({ activeId: tabStore.getState().tabs.at(-1)!.id });
      const tab = tabStore.getState().tabs.at(-1) as never;
      const view = render(
        <RadixTooltip.Provider>
          <VariablesTabView tab={tab} />
        </RadixTooltip.Provider>,
      );
      await act(flush);
      for (const name of ["Active", "Set active", "Duplicate", "Delete"]) expect(screen.queryByRole("button", { name })).toBeNull();
      view.unmount();
    }
  });

  it("an environment deleted on disk leaves its tab orphaned; one tab per scope", () => {
    const id = openVariablesTab("environment", "dev");
    expect(openVariablesTab("environment", "dev")).toBe(id);
    act(() => workspaceStore.setState({ info: info([]) }));
    expect(current().orphaned).toBe(true);
    expect(openVariablesTab("environment", "gone")).toBeNull();
  });

  it.each([
    [[{ key: " ", value: "x" }], []],
    [[{ key: "a", value: "1", enabled: true, secret: false }], [{ key: "a", value: "1" }]],
    [[{ key: "a", value: "1", enabled: false, secret: true }], [{ key: "a", value: "1", enabled: false, secret: true }]],
  ])("stores %j as %j", (rows, stored) => expect(storedVariables(rows)).toEqual(stored));
});

describe("tab tooltips name the file behind the tab", () => {
  it.each([
    [{ type: "variables", scope: "environment", envId: "dev" }, "Environment · environments/dev.yaml"],
    [{ type: "variables", scope: "workspace", envId: null }, "Workspace variables · tavrel.yaml"],
    [{ type: "variables", scope: "globals", envId: null }, "Globals · values scripts set, kept on this computer"],
    [{ type: "scenario", scenarioId: "auth/sign-in" }, "Scenario · scenarios/auth/sign-in.yaml"],
    [{ type: "loadTest", testId: "shop" }, "Load test · loadtests/shop.yaml"],
    [{ type: "server", serverId: "orders-mock" }, "Server · servers/orders-mock.yaml"],
  ])("%j", (tab, tooltip) => expect(tooltipOf({ id: "t", draft: {}, saved: null, ...tab } as never)).toBe(tooltip));
});

describe("the variables tab's sentences, in the ordinary text colour", () => {
  const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".faint, [class*='tone-']")).toBeNull();

  it("draws the intro, the secret note, the script values' note and an empty value plainly", async () => {
    fakeBridge({ "vars.local": () => [{ scope: "environment", environmentId: "dev", key: "blank", value: "" }] });
    openVariablesTab("environment", "dev");
    render(<Shown />);
    await screen.findByText(/^Current values from scripts\./);
    plain(/^Use \{\{name\}\} in URLs, headers, bodies and auth\./);
    plain("Secret values stay on this computer and are never written to workspace files.");
    plain(/^Current values from scripts\./);
    plain("empty");
  });

  it("draws the globals' empty note plainly", async () => {
    fakeBridge({ "vars.local": () => [] });
    openVariablesTab("globals");
    render(<Shown />);
    await flush();
    plain(/^No global values yet\./);
  });
});
