import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { insertSteps, newStep } from "../src/lib/scenario";
import { runStore } from "../src/state/runs";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { isScenarioTab, openScenarioTab, scenarioFromFolder, wireScenarios } from "../src/state/scenarios";
import { toastStore } from "../src/state/toasts";
import { saveTab, tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { ScenarioTabView } from "../src/ui/ScenarioTabView";
import { fakeBridge, flush } from "./fakeBridge";

afterEach(cleanup);
beforeEach(() => {
  wireScenarios();
  tabStore.setState({ tabs: [], activeId: null });
  runStore.setState({ settings: {}, data: {}, runs: {}, filter: {}, active: null, starting: null });
  workspaceStore.setState({
    info: {
      path: "/ws",
      meta: { name: "ws" },
      environments: [],
      activeEnvironment: null,
      tree: [{ kind: "request", path: "login.yaml", name: "Login", seq: 0, method: "POST", requestKind: "http", children: [] }],
    } as never,
  });
});

function Shown() {
  const tab = tabStore.getState().tabs.find(isScenarioTab)!;
  return (
    <RadixTooltip.Provider>
      <ScenarioTabView tab={tab} />
    </RadixTooltip.Provider>
  );
}

describe("scenario tab", () => {
  it("edits steps, saves through scenario.save and runs through scenario.run", async () => {
    const calls = fakeBridge({
      "scenario.read": () => ({ name: "Sign in", seq: 0, steps: [{ type: "request", request: "login.yaml" }] }),
      "scenario.values": () => [{ key: "token", value: "abc-secret", secret: true }, { key: "note", value: "" }],
      "scenario.save": () => null,
      "scenario.run": () => ({ runId: "r9", name: "Sign in", total: 2, iterations: 1 }),
    });
    await openScenarioTab("auth/sign-in");
    await flush();
    const view = render(<Shown />);
    expect(screen.getByTestId("scenario-status").textContent).toContain("1 step");
    // A new wait step, then moved above the request.
    const tab = tabStore.getState().tabs.find(isScenarioTab)!;
    act(() => tabStore.setState({ tabs: [{ ...tab, draft: insertSteps(tab.draft, "steps", 1, [newStep("wait")]) as never }] }));
    view.rerender(<Shown />);
    fireEvent.click(screen.getByRole("button", { name: "Move Wait 1000 ms up" }));
    view.rerender(<Shown />);
    expect(tabStore.getState().tabs.find(isScenarioTab)!.draft.steps.map((s) => s.type)).toEqual(["wait", "request"]);

    expect(await saveTab(tabStore.getState().tabs[0].id)).toBe(true);
    expect(calls.find((c) => c.method === "scenario.save")!.params).toMatchObject({ id: "auth/sign-in", scenario: { steps: [{ type: "wait" }, { type: "request" }] } });

    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await flush();
    await flush();
    expect(calls.find((c) => c.method === "scenario.run")!.params).toMatchObject({ id: "auth/sign-in" });
    expect(runStore.getState().runs[tabStore.getState().tabs[0].id]?.runId).toBe("r9");

    // The values of the last run: the secret one masked, the empty one said so.
    view.rerender(<Shown />);
    fireEvent.click(screen.getByRole("button", { name: /^Variables/ }));
    expect(document.body.textContent).not.toContain("abc-secret");
    expect(screen.getByText("empty")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Show value" }));
    expect(document.body.textContent).toContain("abc-secret");
  });

  it("a scenario that cannot run says why and keeps Run disabled", async () => {
    fakeBridge({ "scenario.read": () => ({ name: "Empty", seq: 0, steps: [] }), "scenario.values": () => [] });
    await openScenarioTab("empty");
    render(<Shown />);
    expect(screen.getByTestId("scenario-status").textContent).toContain("Add a step");
    expect((screen.getByRole("button", { name: "Run" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("makes a scenario of a folder's runnable requests, or says there are none", async () => {
    const calls = fakeBridge({ "scenario.create": () => "from-api", "scenario.read": () => ({ name: "From api", seq: 0, steps: [] }), "scenario.values": () => [] });
    workspaceStore.setState({
      info: {
        ...workspaceStore.getState().info!,
        tree: [
          {
            kind: "folder", path: "api", name: "api", seq: 0,
            children: [
              { kind: "request", path: "api/a.yaml", name: "a", seq: 0, requestKind: "http", children: [] },
              { kind: "request", path: "api/t.yaml", name: "t", seq: 0, requestKind: "tcp", children: [] },
              { kind: "request", path: "api/b.yaml", name: "b", seq: 0, requestKind: "websocket", children: [] },
            ],
          },
          { kind: "folder", path: "empty", name: "empty", seq: 0, children: [] },
        ],
      } as never,
    });
    const made = scenarioFromFolder("api", "api");
    await flush();
    answerDialog(dialogSlot.getState().current!, "From api");
    await made;
    expect(calls.find((c) => c.method === "scenario.create")!.params).toEqual({
      scenario: { name: "From api", seq: 0, steps: [{ type: "request", request: "api/a.yaml" }, { type: "request", request: "api/b.yaml" }] },
      folder: "",
    });
    expect(tabStore.getState().tabs.some(isScenarioTab)).toBe(true);
    await scenarioFromFolder("empty", "empty");
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "No requests to make steps of", detail: "“empty” has no requests a scenario can send." });
  });
});
