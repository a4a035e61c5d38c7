import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { afterEach, describe, expect, it } from "vitest";
import type { Variable } from "../src/bridge/records";
import type { Scenario } from "../src/lib/scenario";
import { workspaceStore } from "../src/state/workspace";
import { ScenarioSteps, type StepsContext } from "../src/ui/ScenarioSteps";

afterEach(cleanup);

const draft: Scenario = {
  name: "Checkout",
  variables: [{ key: "shop", value: "http://127.0.0.1:1" }],
  steps: [
    { type: "request", request: "login.yaml", outputs: [{ variable: "tokenOut", from: "json", path: "$.token" }] },
    { type: "set", name: "Prepare", values: [{ key: "auth", value: "{{tokenOut.id}}/{{nope}}" }] },
  ],
};

function ctx(): StepsContext {
  return {
    draft,
    scenarioId: "checkout",
    change: () => {},
    requests: [{ path: "login.yaml", name: "Log in", kind: "http" } as StepsContext["requests"][number]],
    scenarios: [],
    outcomes: {},
    runId: null,
    run: () => {},
    blocked: null,
    open: { "steps/1": true },
    setOpen: () => {},
  };
}

describe("scenario values in a step's fields", () => {
  it("completes a step output before the workspace's names and draws it as known", () => {
    workspaceStore.setState({ variables: [{ key: "TOKEN_ENV", value: "x" }] as Variable[] });
    const { container } = render(
      <RadixTooltip.Provider>
        <ScenarioSteps ctx={ctx()} />
      </RadixTooltip.Provider>,
    );
    const known = [...container.querySelectorAll(".var-ok")].map((e) => e.textContent);
    const missing = [...container.querySelectorAll(".var-bad")].map((e) => e.textContent);
    expect(known).toContain("{{tokenOut.id}}");
    expect(missing).toContain("{{nope}}");
    const input = screen.getAllByRole("textbox").find((i) => (i as HTMLInputElement).value.startsWith("{{tokenOut")) as HTMLInputElement;
    fireEvent.change(input, { target: { value: "{{tok" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["{}tokenOut", "{}TOKEN_ENV"]);
  });
});
