import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import { isLoadTestTab, type LoadTestRecord, type LoadTestTab } from "../src/state/loadTests";
import { tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { LoadTestTabView } from "../src/ui/LoadTestTabView";
import { fakeBridge } from "./fakeBridge";

const tree = [
  { kind: "request", path: "list.yaml", name: "List", seq: 0, method: "GET", requestKind: "http" },
  { kind: "request", path: "create.yaml", name: "Create", seq: 1, method: "POST", requestKind: "http" },
] as TreeNode[];

beforeEach(() => {
  fakeBridge({ "load.runs": () => [] });
  workspaceStore.setState({ info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "Demo" } } as unknown as WorkspaceInfo });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function show(test: Partial<LoadTestRecord>) {
  const draft = { name: "Shop", model: "virtualUsers", targets: [{ request: "list.yaml" }], stages: [{ durationSecs: 0, target: 10 }, { durationSecs: 60, target: 10 }], ...test } as LoadTestRecord;
  const tab: LoadTestTab = { id: "l1", type: "loadTest", testId: "shop", draft, saved: draft };
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  const Shown = () => (
    <RadixTooltip.Provider>
      <LoadTestTabView tab={tabStore.getState().tabs.find(isLoadTestTab)!} />
    </RadixTooltip.Provider>
  );
  const view = render(<Shown />);
  return { draft: () => tabStore.getState().tabs.find(isLoadTestTab)!.draft, rerender: () => view.rerender(<Shown />) };
}

const status = () => screen.getByTestId("load-status").textContent;
const startButton = () => screen.getByRole("button", { name: "Start" }) as HTMLButtonElement;

describe("load test editor", () => {
  it("shares follow the weights; switching one off gives it none", () => {
    const v = show({ targets: [{ request: "list.yaml" }, { request: "create.yaml", weight: 3 }] });
    expect(screen.getAllByRole("cell").map((c) => c.textContent).filter((t) => /%|–/.test(t ?? ""))).toEqual(["25%", "75%"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Send Create" }));
    v.rerender();
    expect(v.draft().targets[1]).toEqual({ request: "create.yaml", weight: 3, enabled: false });
    expect(screen.getAllByRole("cell").map((c) => c.textContent).filter((t) => /%|–/.test(t ?? ""))).toEqual(["100%", "–"]);
    expect(screen.getByText("1 of 2 included")).toBeTruthy();
  });

  it("Constant on an empty shape builds ten users for a minute", () => {
    const v = show({ stages: [] });
    expect(status()).toBe("Give a stage a duration");
    fireEvent.click(screen.getByRole("button", { name: "Constant" }));
    expect(v.draft().stages).toEqual([{ durationSecs: 0, target: 10 }, { durationSecs: 60, target: 10 }]);
  });

  it("typing a duration digit by digit scales the stages as they were before the first digit", () => {
    const v = show({ stages: [{ durationSecs: 10, target: 10 }, { durationSecs: 50, target: 10 }] });
    const field = () => screen.getByRole("textbox", { name: "Total duration in seconds" });
    fireEvent.focus(field());
    for (const text of ["1", "12", "120"]) {
      fireEvent.change(field(), { target: { value: text } });
      v.rerender();
    }
    expect(v.draft().stages).toEqual([{ durationSecs: 20, target: 10 }, { durationSecs: 100, target: 10 }]);
  });

  it.each<[string, Partial<LoadTestRecord>, string]>([
    ["6,000 users", { stages: [{ durationSecs: 30, target: 6000 }] }, "Up to 5,000 users"],
    ["a threshold on a request switched off", { targets: [{ request: "list.yaml" }, { request: "create.yaml", enabled: false }], thresholds: [{ metric: "p95", op: "<", value: 500, target: "create.yaml" } as never] }, "A threshold checks a request this test doesn't send"],
    ["a warm-up as long as the stages", { warmUpSecs: 60 }, "The warm-up must end before the run does"],
  ])("%s blocks Start and says why", (_what, test, problem) => {
    show(test);
    expect(status()).toBe(problem);
    expect(startButton().disabled).toBe(true);
  });

  it("with a request rate captures are kept, with a warning", () => {
    show({ model: "arrivalRate", targets: [{ request: "list.yaml", captures: [{ variable: "id", path: "$.id" }] }] });
    fireEvent.click(screen.getByRole("button", { name: "Captures of List" }));
    expect(screen.getByText(/With a request rate, every request is on its own/)).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "Variable 1 of List" }) as HTMLInputElement).value).toBe("id");
  });

  it("a new threshold takes the next metric; stopping early sets 10 s and back removes it", () => {
    const v = show({ thresholds: [{ metric: "p95", op: "<", value: 500 } as never] });
    fireEvent.click(screen.getByRole("button", { name: "Add threshold" }));
    v.rerender();
    expect(v.draft().thresholds![1]).toEqual({ metric: "errorRate", op: "<", value: 1 });
    fireEvent.click(screen.getAllByRole("button", { name: "Stop the run early when this threshold keeps failing" })[0]);
    v.rerender();
    expect(v.draft().thresholds![0].abortAfterSecs).toBe(10);
    fireEvent.click(screen.getAllByRole("button", { name: "Stop the run early when this threshold keeps failing" })[0]);
    expect("abortAfterSecs" in v.draft().thresholds![0]).toBe(false);
  });

  it("the run history shows the core's error plainly while it has no load runs", async () => {
    fakeBridge({});
    const v = show({});
    // jsdom has no width: the narrow layout shows one side at a time.
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    v.rerender();
    await screen.findByText(/Could not read the runs/);
    expect(document.querySelector(".runner-results-wrap, .runner-body")!.textContent).toContain("load.runs");
  });
});
