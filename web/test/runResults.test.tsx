import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { runStore, zeroCounts, type RunRecord, type RunResult } from "../src/state/runs";
import { RunResultsView } from "../src/ui/RunResults";
import type { StepInfo } from "../src/wire/generated";
import { runResult, runSummary, stepInfo } from "./runFixtures";
import { giveElementsASize } from "./screenHelpers";

afterEach(cleanup);

beforeAll(giveElementsASize);

const step = (over: Partial<RunResult>): RunResult => runResult({ seq: 0, name: "Login", path: "login", ...over });

function show(results: RunResult[], over: Partial<RunRecord> = {}, scenario = true) {
  const record: RunRecord = {
    runId: "r",
    name: "flow",
    environment: null,
    total: results.length,
    iterations: 1,
    startedAt: Date.now(),
    results,
    received: results.length,
    counts: zeroCounts(),
    summary: runSummary({ requests: results.length, durationMs: 12, passed: true }),
    stopping: false,
    ...over,
  };
  runStore.setState({ runs: { t: record }, filter: {} });
  render(
    <RadixTooltip.Provider>
      <RunResultsView tabId="t" scenario={scenario} />
    </RadixTooltip.Provider>,
  );
}

describe("run results", () => {
  it("shows a secret saved value (the core's mask) faint, in the row and the opened result, with no button to reveal it", () => {
    show([
      step({
        step: stepInfo("request", {
          saved: [
            { key: "token", value: "••••••", secret: true },
            { key: "user", value: "ann" },
          ],
        }),
      }),
    ]);
    expect(screen.getByTitle("Values this step saved").textContent).toBe("token = •••••• · user = ann");
    fireEvent.click(screen.getByText("Login"));
    const secret = screen.getByTitle("Secret");
    expect([secret.textContent, secret.classList.contains("faint")]).toEqual(["••••••", true]);
    expect(screen.queryByRole("button", { name: "Show value" })).toBeNull();
  });

  it("titles one iteration Steps, counting no structural rows; two iterations by number", () => {
    show([step({ name: "check", step: stepInfo("if") }), step({ name: "a" }), step({ name: "b" })]);
    expect(screen.getByRole("button", { name: /Steps · 2 steps/ })).toBeTruthy();
    cleanup();
    show([step({ iteration: 0 }), step({ iteration: 1, passed: false })], { iterations: 2 }, false);
    expect(screen.getByRole("button", { name: /Iteration 1 · 1 request$/ })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Iteration 2 · 1 request · 1 failed/ })).toBeTruthy();
  });

  it("labels a step that is not a request by its kind's name, and a round by none", () => {
    const kinds: [StepInfo["kind"], string | null][] = [
      ["parallel", "At the same time"],
      ["scenario", "Run scenario"],
      ["set", "Set values"],
      ["ask", "Ask for a value"],
      ["stop", "Stop"],
      ["wait", "Wait"],
      ["round", null],
    ];
    show(kinds.map(([kind], i) => step({ name: `n${i}`, passed: false, step: stepInfo(kind) })));
    const badges = kinds.map((_, i) => screen.getByText(`n${i}`).closest(".run-row-line")!.querySelector(".method-badge")?.textContent ?? null);
    expect(badges).toEqual(kinds.map(([, label]) => label));
  });

  it("says how many results were not kept, and that nothing failed", () => {
    show([step({})], { received: 12000 }, false);
    expect(document.body.textContent).toContain("11,999 more results aren't listed: a run keeps the first 10,000");
    fireEvent.click(screen.getByRole("button", { name: "Failed" }));
    expect(screen.getByText("Nothing failed.")).toBeTruthy();
  });

  it("opens the groups of a new run by the first rule again, whatever the user toggled in the run before", () => {
    const results = [0, 1, 2, 3].map((iteration) => step({ iteration, name: `r${iteration}` }));
    show(results, { iterations: 4 }, false);
    const first = () => screen.getByRole("button", { name: /^Iteration 1 / });
    // Four finished groups without failures start closed.
    expect(first().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(first());
    expect(first().getAttribute("aria-expanded")).toBe("true");
    act(() => runStore.setState({ runs: { t: { ...runStore.getState().runs.t!, runId: "r2" } } }));
    expect(first().getAttribute("aria-expanded")).toBe("false");
  });

  it("offers no Request and Response views for a result without details", () => {
    show([step({ seq: 0, method: "GET", url: "http://x/" })], {}, false);
    fireEvent.click(screen.getByText("Login"));
    expect(screen.queryByRole("button", { name: "Response" })).toBeNull();
  });

  it("shows 300 rows of a long group, then all of them drawn only in view", () => {
    show(
      Array.from({ length: 5000 }, (_, i) => step({ name: `r${i}` })),
      {},
      false,
    );
    const scroller = document.querySelector(".run-groups") as HTMLElement;
    act(() => {
      scroller.scrollTop = 300 * 30;
      fireEvent.scroll(scroller);
    });
    fireEvent.click(screen.getByRole("button", { name: "Show all 5000" }));
    act(() => {
      scroller.scrollTop = 4000 * 30;
      fireEvent.scroll(scroller);
    });
    expect(screen.getByText("r4000")).toBeTruthy();
    const drawn = document.querySelectorAll(".run-row").length;
    expect(drawn).toBeGreaterThan(10);
    expect(drawn).toBeLessThan(200);
  });
});
