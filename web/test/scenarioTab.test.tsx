import { EditorView } from "@codemirror/view";
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, createEvent, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { insertSteps, newStep, type Scenario } from "../src/lib/scenario";
import { runStore, type RunRecord, type RunResult } from "../src/state/runs";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { isScenarioTab, loadScenarioValues, openScenarioTab, scenarioFromFolder, scenarioStore, wireScenarios, type ScenarioTab } from "../src/state/scenarios";
import { toastStore } from "../src/state/toasts";
import { saveTab, scenariosChangedListeners, tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { ScenarioTabView } from "../src/ui/ScenarioTabView";
import { scenarioTreeStore } from "../src/ui/scenarios/scenarioTree";
import { deferred, fakeBridge, flush } from "./fakeBridge";
import { runResult, stepInfo } from "./runFixtures";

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

// Native drag and drop as the browser delivers it: the data set on dragstart is read on drop.
function transfer(): DataTransfer {
  const data = new Map<string, string>();
  return {
    setData: (t: string, v: string) => void data.set(t, v),
    getData: (t: string) => data.get(t) ?? "",
    get types() {
      return [...data.keys()];
    },
    effectAllowed: "all",
    dropEffect: "move",
  } as unknown as DataTransfer;
}

function rowAt(path: string): HTMLElement {
  const row = document.querySelector<HTMLElement>(`li[data-path="${path}"]`)!;
  row.getBoundingClientRect = () => ({ top: 100, height: 40, bottom: 140, left: 0, right: 300, width: 300, x: 0, y: 100, toJSON: () => ({}) });
  return row;
}

function dropOn(target: HTMLElement, dataTransfer: DataTransfer, half: "upper" | "lower" | null) {
  // jsdom has no DragEvent, so the pointer's height is put on the plain event.
  const clientY = half === "upper" ? 105 : 135;
  for (const make of [createEvent.dragOver, createEvent.drop]) {
    const event = make(target, { dataTransfer });
    Object.defineProperty(event, "clientY", { value: clientY });
    fireEvent(target, event);
  }
}

function dragStep(from: string, onto: string, half: "upper" | "lower") {
  const dataTransfer = transfer();
  fireEvent.dragStart(rowAt(from).querySelector(".drag-handle")!, { dataTransfer });
  dropOn(rowAt(onto), dataTransfer, half);
}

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
      "scenario.values": () => [
        { key: "token", value: "••••••", secret: true },
        { key: "note", value: "" },
      ],
      "scenario.save": () => null,
      "scenario.run": () => ({ runId: "r9", name: "Sign in", total: 2, iterations: 1 }),
    });
    await openScenarioTab("auth/sign-in");
    await flush();
    const view = render(<Shown />);
    expect(screen.getByTestId("scenario-status").textContent).toContain("1 step");
    // A new wait step, then dragged onto the upper half of the request's row.
    const tab = tabStore.getState().tabs.find(isScenarioTab)!;
    act(() => tabStore.setState({ tabs: [{ ...tab, draft: insertSteps(tab.draft, "steps", 1, [newStep("wait")]) as never }] }));
    view.rerender(<Shown />);
    dragStep("steps/1", "steps/0", "upper");
    view.rerender(<Shown />);
    expect(
      tabStore
        .getState()
        .tabs.find(isScenarioTab)!
        .draft.steps.map((s) => s.type),
    ).toEqual(["wait", "request"]);

    expect(await saveTab(tabStore.getState().tabs[0].id)).toBe(true);
    expect(calls.find((c) => c.method === "scenario.save")!.params).toMatchObject({
      id: "auth/sign-in",
      scenario: { steps: [{ type: "wait" }, { type: "request" }] },
    });

    fireEvent.click(screen.getByRole("button", { name: "Run" }));
    await flush();
    await flush();
    expect(calls.find((c) => c.method === "scenario.run")!.params).toMatchObject({ id: "auth/sign-in" });
    expect(runStore.getState().runs[tabStore.getState().tabs[0].id]?.runId).toBe("r9");

    // The values of the last run: the secret one masked, the empty one said so.
    // Running switched the narrow layout (jsdom has no width) to the results.
    view.rerender(<Shown />);
    fireEvent.click(screen.getByRole("button", { name: "Scenario" }));
    view.rerender(<Shown />);
    fireEvent.click(screen.getByRole("button", { name: /^Variables/ }));
    view.rerender(<Shown />);
    expect(screen.getByText("empty")).toBeTruthy();
    // A secret value shows faint, titled Secret, with nothing to reveal.
    const secret = screen.getByTitle("Secret");
    expect([secret.textContent, secret.classList.contains("faint")]).toEqual(["••••••", true]);
    expect(screen.queryByRole("button", { name: "Show value" })).toBeNull();
  });

  it("Run in the wide layout leaves the pane as it was", async () => {
    const wide = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(1400);
    try {
      const calls = fakeBridge({
        "scenario.read": () => ({ name: "Sign in", seq: 0, steps: [{ type: "request", request: "login.yaml" }] }),
        "scenario.values": () => [],
        "scenario.run": () => ({ runId: "r8", name: "Sign in", total: 1, iterations: 1 }),
      });
      await openScenarioTab("auth/sign-in");
      await flush();
      render(<Shown />);
      fireEvent.click(screen.getByRole("button", { name: "Run" }));
      await flush();
      await flush();
      expect(calls.some((c) => c.method === "scenario.run")).toBe(true);
      expect(tabStore.getState().tabs.find(isScenarioTab)!.pane).toBeUndefined();
    } finally {
      wide.mockRestore();
    }
  });

  it('heads an else-if branch "Else if" and labels its list by its condition', async () => {
    fakeBridge({
      "scenario.read": () => ({
        name: "Branches",
        seq: 0,
        steps: [
          {
            type: "if",
            when: { rules: [{ value: "a", op: "exists" }] },
            steps: [],
            elseIf: [{ when: { rules: [{ value: "status", op: "equals", to: "200" }] }, steps: [] }],
          },
        ],
      }),
      "scenario.values": () => [],
    });
    await openScenarioTab("branches");
    await flush();
    render(<Shown />);
    // The list carries the branch's condition; the branch's own heading is the plain "Else if" beside its Remove button.
    expect(screen.getByRole("list", { name: "Else if status equals 200" })).toBeTruthy();
    const heading = screen.getByRole("heading", { name: "Else if" });
    expect(heading.parentElement!.querySelector("button")!.textContent).toBe("Remove");
    expect(screen.queryByRole("heading", { name: "Else if status equals 200" })).toBeNull();
  });

  it("a scenario that cannot run says why and keeps Run disabled", async () => {
    fakeBridge({ "scenario.read": () => ({ name: "Empty", seq: 0, steps: [] }), "scenario.values": () => [] });
    await openScenarioTab("empty");
    render(<Shown />);
    expect(screen.getByTestId("scenario-status").textContent).toContain("Add a step");
    expect(screen.queryByTestId("scenario-problem-dot")).not.toBeNull();
    expect((screen.getByRole("button", { name: "Run" }) as HTMLButtonElement).disabled).toBe(true);
    // The header's Run comes before its Save.
    const run = screen.getByRole("button", { name: "Run" });
    const save = screen.getByRole("button", { name: /^Save/ });
    expect(run.compareDocumentPosition(save) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("names the folders of its trail by their names, and a runnable scenario has no warning dot", async () => {
    fakeBridge({ "scenario.read": () => ({ name: "Pay", seq: 0, steps: [{ type: "request", request: "login.yaml" }] }), "scenario.values": () => [] });
    scenarioTreeStore.setState({
      tree: [
        {
          id: "checkout-flow",
          name: "Checkout Flow",
          folder: true,
          children: [{ id: "checkout-flow/card", name: "By card", folder: true, children: [{ id: "checkout-flow/card/pay", name: "Pay" }] }],
        },
      ],
    });
    await openScenarioTab("checkout-flow/card/pay");
    render(<Shown />);
    const heading = screen.getByRole("heading", { name: /Pay/ });
    expect([heading.textContent, heading.title]).toEqual(["Checkout Flow / By card / Pay", "Checkout Flow / By card / Pay"]);
    expect(screen.queryByTestId("scenario-problem-dot")).toBeNull();
    scenarioTreeStore.setState({ tree: [] });
  });

  it("makes a scenario of a folder's runnable requests, or says there are none", async () => {
    const calls = fakeBridge({
      "scenario.create": () => "from-api",
      "scenario.read": () => ({ name: "From api", seq: 0, steps: [] }),
      "scenario.values": () => [],
    });
    workspaceStore.setState({
      info: {
        ...workspaceStore.getState().info!,
        tree: [
          {
            kind: "folder",
            path: "api",
            name: "api",
            seq: 0,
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
    const refreshed: string[] = [];
    const refresh = () => void refreshed.push(calls.at(-1)?.method ?? "");
    scenariosChangedListeners.add(refresh);
    const made = scenarioFromFolder("api", "api");
    await flush();
    answerDialog(dialogSlot.getState().current!, "From api");
    await made;
    scenariosChangedListeners.delete(refresh);
    // The list of scenarios is read again once the new one is made.
    expect(refreshed).toEqual(["scenario.create"]);
    expect(calls.find((c) => c.method === "scenario.create")!.params).toEqual({
      scenario: {
        name: "From api",
        seq: 0,
        steps: [
          { type: "request", request: "api/a.yaml" },
          { type: "request", request: "api/b.yaml" },
        ],
      },
      folder: "",
    });
    expect(tabStore.getState().tabs.some(isScenarioTab)).toBe(true);
    await scenarioFromFolder("empty", "empty");
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      title: "No requests to make steps of",
      detail: "“empty” has no requests a scenario can send.",
    });
  });
});

const tree = [
  {
    kind: "folder",
    path: "api",
    name: "api",
    seq: 0,
    children: [
      { kind: "request", path: "api/a.yaml", name: "a", seq: 0, method: "GET", requestKind: "http", children: [] },
      { kind: "request", path: "api/t.yaml", name: "t", seq: 0, requestKind: "tcp", children: [] },
      { kind: "request", path: "api/bad.yaml", name: "bad", seq: 0, requestKind: "http", error: "bad YAML", children: [] },
      { kind: "request", path: "api/b.yaml", name: "b", seq: 0, method: "POST", requestKind: "http", children: [] },
    ],
  },
];

const req = (request: string) => ({ type: "request", request });

// A scenario tab on the given draft, shown at once; answers the latest draft.
function showDraft(draft: Partial<Scenario>, extra: Partial<ScenarioTab> = {}) {
  workspaceStore.setState({ info: { ...workspaceStore.getState().info!, tree } as never });
  const full = { name: "S", seq: 0, steps: [], ...draft } as Scenario;
  const tab: ScenarioTab = { id: "t1", type: "scenario", scenarioId: "s1", draft: full, saved: full, ...extra } as ScenarioTab;
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  const view = render(<Shown />);
  return { draft: () => tabStore.getState().tabs.find(isScenarioTab)!.draft, rerender: () => view.rerender(<Shown />) };
}

const result = (path: string, seq: number, passed: boolean, status = 200): RunResult =>
  runResult({ seq, name: path, path: "api/a.yaml", step: stepInfo("request", { path }), passed, status, error: passed ? null : "Expected 200, got 404" });

function lastRun(tabId: string, results: RunResult[], active: string | null = null) {
  const record = {
    runId: "r1",
    name: "S",
    environment: null,
    total: results.length,
    iterations: 1,
    startedAt: 0,
    results,
    received: results.length,
    counts: { requests: results.length, failed: 0, skipped: 0, testsPassed: 0, testsFailed: 0 },
    summary: null,
    stopping: false,
  } as RunRecord;
  runStore.setState({ runs: { [tabId]: record }, active });
}

describe("scenario steps", () => {
  beforeEach(() => {
    fakeBridge({
      "scenario.values": () => [],
      "scenario.list": () => [
        { id: "s1", name: "S" },
        { id: "other", name: "Other" },
      ],
      "request.read": () => ({}),
    });
    scenarioStore.setState({ values: {}, list: [] });
  });

  it("a collection folder dropped on a list adds a step per request that can be one", () => {
    const v = showDraft({ steps: [req("api/a.yaml")] });
    const dataTransfer = transfer();
    dataTransfer.setData("application/x-tv-item", "api");
    dropOn(screen.getByTestId("drop-always"), dataTransfer, null);
    expect(v.draft().always).toEqual([req("api/a.yaml"), req("api/b.yaml")]);
    expect(v.draft().steps).toEqual([req("api/a.yaml")]);
  });

  it("a step dropped on the lower half of a row lands right after it; an opened one stays open with its outcome", async () => {
    lastRun("t1", [result("steps/0", 1, false, 404), result("steps/1", 2, true)]);
    const v = showDraft({ steps: [req("api/a.yaml"), req("api/b.yaml"), { type: "wait", ms: 5 }] }, { open: { "steps/0": true } });
    expect(document.querySelector('li[data-path="steps/0"] [aria-expanded="true"]')).toBeTruthy();
    dragStep("steps/0", "steps/1", "lower");
    v.rerender();
    expect(v.draft().steps.map((s) => s.request ?? s.type)).toEqual(["api/b.yaml", "api/a.yaml", "wait"]);
    const moved = document.querySelector('li[data-path="steps/1"]')!;
    expect(moved.querySelector('[aria-expanded="true"]')).toBeTruthy();
    expect(moved.querySelector('[aria-label="Expected 200, got 404"]')).toBeTruthy();
    expect(document.querySelector('li[data-path="steps/0"] [aria-label="Passed in the last run"]')).toBeTruthy();
  });

  it("marks each step's last outcome by its icon alone: a cross when it failed, a check when it passed, the check faint when skipped", () => {
    lastRun("t1", [result("steps/0", 1, false, 404), result("steps/1", 2, true), { ...result("steps/2", 3, false), skipped: true, error: null }]);
    showDraft({ steps: [req("api/a.yaml"), req("api/b.yaml"), req("api/a.yaml")] });
    const mark = (path: string, name: string) => document.querySelector(`li[data-path="${path}"] [aria-label="${name}"]`)!;
    const failed = mark("steps/0", "Expected 200, got 404");
    const passed = mark("steps/1", "Passed in the last run");
    const skipped = mark("steps/2", "Skipped in the last run");
    expect(failed.className).toBe("step-outcome");
    expect(failed.querySelector("svg.lucide-x")).toBeTruthy();
    expect(passed.className).toBe("step-outcome");
    expect(passed.querySelector("svg.lucide-check")).toBeTruthy();
    expect(skipped.className).toBe("step-outcome faint");
    expect(skipped.querySelector("svg.lucide-check")).toBeTruthy();
  });

  it("runs up to a step or only it, and says why not while another run goes on", async () => {
    const calls = fakeBridge({ "scenario.values": () => [], "scenario.list": () => [], "scenario.run": () => ({ runId: "r2", name: "S" }) });
    const v = showDraft({ steps: [req("api/a.yaml"), req("api/b.yaml")] });
    fireEvent.click(screen.getAllByRole("button", { name: "Run to here: from the start up to this step" })[1]);
    await flush();
    await flush();
    expect(calls.find((c) => c.method === "scenario.run")!.params).toMatchObject({ id: "s1", to: "steps/1" });
    runStore.setState({ active: "elsewhere", runs: { ...runStore.getState().runs, elsewhere: { name: "Nightly" } as RunRecord } });
    v.rerender();
    fireEvent.click(screen.getByRole("button", { name: "Scenario" }));
    v.rerender();
    const blocked = "“Nightly” is running. One run at a time.";
    // The buttons keep their names; the reason is their tooltip.
    const runButtons = [
      ...screen.getAllByRole("button", { name: "Run to here: from the start up to this step" }),
      ...screen.getAllByRole("button", { name: "Run only this step, with the values of the last run" }),
    ];
    expect(runButtons).toHaveLength(4);
    expect(runButtons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    expect(screen.queryAllByRole("button", { name: blocked })).toHaveLength(0);
    fireEvent.focus(runButtons[0].parentElement!);
    expect((await screen.findByRole("tooltip")).textContent).toBe(blocked);
  });

  it.each([
    ["this tab", "t1", false, /^Run \(/],
    ["another tab", "t2", true, /^A run is starting$/],
  ])("while %s starts a run, Run is disabled only for another tab's start", async (_, starting, disabled, tooltip) => {
    fakeBridge({ "scenario.values": () => [], "scenario.list": () => [] });
    runStore.setState({ starting });
    showDraft({ steps: [req("api/a.yaml")] });
    const run = screen.getByRole("button", { name: "Run" }) as HTMLButtonElement;
    expect(run.disabled).toBe(disabled);
    const toHere = screen.getByRole("button", { name: "Run to here: from the start up to this step" }) as HTMLButtonElement;
    expect(toHere.disabled).toBe(disabled);
    fireEvent.focus(run.parentElement!);
    expect((await screen.findByRole("tooltip")).textContent).toMatch(tooltip);
  });

  it("conditions: Any sets any, All removes it", () => {
    const v = showDraft({
      steps: [
        {
          type: "if",
          when: {
            rules: [
              { value: "{{a}}", op: "exists" },
              { value: "{{b}}", op: "equals", to: "1" },
            ],
          },
          steps: [],
        },
      ],
    });
    fireEvent.click(screen.getByRole("button", { name: "Any" }));
    v.rerender();
    expect(v.draft().steps[0].when).toMatchObject({ any: true });
    fireEvent.click(screen.getByRole("button", { name: "All" }));
    expect("any" in v.draft().steps[0].when!).toBe(false);
    // An operator without a value has no compared-with field.
    expect(screen.queryByRole("textbox", { name: "Rule 1 compared with" })).toBeNull();
    expect(screen.getByRole("textbox", { name: "Rule 2 compared with" })).toBeTruthy();
  });

  it("each list ends in the buttons Request and Step; a step of a type shows the type's icon, a request its method", () => {
    showDraft({ steps: [req("api/a.yaml"), { type: "wait", ms: 5 }, { type: "if" }] });
    for (const list of ["steps", "always"]) {
      const end = screen.getByTestId(`drop-${list}`);
      expect([...end.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Request", "Step"]);
    }
    const toggle = (path: string) => document.querySelector(`li[data-path="${path}"] .step-toggle`)!;
    expect(toggle("steps/0").querySelector(".method-badge")?.textContent).toBe("GET");
    expect(toggle("steps/1").querySelector(".method-badge")).toBeNull();
    expect(toggle("steps/1").querySelector('svg[aria-label="Wait"]')).toBeTruthy();
    expect(toggle("steps/2").querySelector('svg[aria-label="If"]')).toBeTruthy();
  });

  it("Request opens the request picker: typed words filter, Enter adds the highlighted one, added ones are marked", async () => {
    const v = showDraft({ steps: [req("api/a.yaml")] });
    fireEvent.click(within(screen.getByTestId("drop-steps")).getByRole("button", { name: "Request" }));
    const search = await screen.findByRole("textbox", { name: "Search requests" });
    expect(search.getAttribute("placeholder")).toBe("Search requests");
    const list = () => within(screen.getByRole("list", { name: "Requests" }));
    // Only the kinds a step can be, without broken files; the one already a step is marked.
    expect(
      list()
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["GET a api  Added", "POST b api"]);
    expect(screen.getByText("A request can be a step as often as you like. TCP, UDP, MQTT and DNS requests can't be steps.")).toBeTruthy();
    fireEvent.change(search, { target: { value: "zzz" } });
    expect(screen.getByText("No requests match “zzz”.")).toBeTruthy();
    fireEvent.change(search, { target: { value: "" } });
    fireEvent.keyDown(search, { key: "ArrowDown" });
    fireEvent.keyDown(search, { key: "Enter" });
    v.rerender();
    expect(v.draft().steps.map((st) => (st as { request?: string }).request)).toEqual(["api/a.yaml", "api/b.yaml"]);
    // A request can be a step again.
    fireEvent.keyDown(search, { key: "Enter" });
    v.rerender();
    expect(v.draft().steps).toHaveLength(3);
  });

  it("the data file section is the load-test editor's chooser with the scenario's reason and row text", () => {
    const v = showDraft({});
    fireEvent.click(screen.getByRole("button", { name: /^Settings/ }));
    v.rerender();
    expect(document.body.textContent).toContain(
      "Optional: a CSV file with a header row, or a JSON array of objects, to run the scenario once per row. Columns are variables ({{name}}) that override environment variables. The scenario runs once per row. A row's values win over the starting values of the same name.",
    );
  });

  it.each([
    ["for each", { type: "forEach", list: "a, b", as: "my item", steps: [] }, "Name of each item", "The item's name has no spaces or braces"],
    ["ask", { type: "ask", variable: "my otp", message: "Code?" }, "Variable for the answer", "Give the variable the answer goes in"],
  ])("the %s step: a name holding a blank leaves its field unmarked; the row carries the problem", (_type, step, field, problem) => {
    showDraft({ steps: [step as never] }, { open: { "steps/0": true } });
    expect(screen.getByRole("textbox", { name: field }).getAttribute("aria-invalid")).toBeNull();
    expect(screen.getByRole("textbox", { name: field }).className).not.toContain("invalid");
    expect(screen.getByRole("img", { name: problem })).toBeTruthy();
  });

  it("a run-scenario step naming a deleted scenario shows its id as not found", () => {
    showDraft({ steps: [{ type: "scenario", scenario: "gone/old" }] }, { open: { "steps/0": true } });
    const select = screen.getByRole("combobox", { name: "Scenario to run" }) as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent).toBe("gone/old (not found)");
  });

  it.each([
    ["5", 5],
    ["10000", 10000],
    ["10001", 10000],
    ["0", 1],
    ["", 1],
  ])("a repeat's rounds typed key by key as %j, then left, are %d", (typed, rounds) => {
    const v = showDraft({ steps: [{ type: "repeat", times: 3, steps: [] } as never] }, { open: { "steps/0": true } });
    const field = screen.getByRole("textbox", { name: "Rounds" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "" } });
    v.rerender();
    for (const key of typed) {
      fireEvent.change(field, { target: { value: field.value + key } });
      v.rerender();
    }
    fireEvent.blur(field);
    expect((v.draft().steps[0] as { times?: number }).times).toBe(rounds);
  });

  it.each([
    ["600000", 600000],
    ["600001", 600000],
  ])("a wait of %s ms typed is %d", (typed, ms) => {
    const v = showDraft({ steps: [{ type: "wait", ms: 5 } as never] }, { open: { "steps/0": true } });
    fireEvent.change(screen.getByRole("textbox", { name: "Milliseconds to wait" }), { target: { value: typed } });
    expect((v.draft().steps[0] as { ms?: number }).ms).toBe(ms);
  });

  it.each([
    ["99", 99, "600000", 600000],
    ["100", 99, "600001", 600000],
    ["1", 1, "1", 1],
  ])("%s more tries typed are %d, a pause of %s ms is %d", (tries, times, pause, delayMs) => {
    const v = showDraft({ steps: [{ ...req("api/a.yaml"), retry: { times: 2, delayMs: 100 } }] }, { open: { "steps/0": true } });
    const field = screen.getByRole("textbox", { name: "More tries when the step fails" });
    fireEvent.change(field, { target: { value: tries } });
    fireEvent.blur(field);
    v.rerender();
    fireEvent.change(screen.getByRole("textbox", { name: "Pause before each try in milliseconds" }), { target: { value: pause } });
    expect((v.draft().steps[0] as { retry?: unknown }).retry).toEqual({ times, delayMs });
  });

  it("tries: empty removes retry with its pause; an invalid input name is marked", () => {
    const v = showDraft(
      { steps: [{ ...req("api/a.yaml"), retry: { times: 2, delayMs: 100 }, inputs: [{ key: "user id", value: "1" }] }] },
      { open: { "steps/0": true } },
    );
    expect(screen.getByRole("textbox", { name: "Input 1 name" }).getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(screen.getByRole("textbox", { name: "More tries when the step fails" }), { target: { value: "" } });
    expect("retry" in v.draft().steps[0]).toBe(false);
  });

  it("docs: shown as Markdown; blanks show no dot and clearing the text removes docs", () => {
    const v = showDraft({ steps: [req("api/a.yaml")], docs: "Needs a **user**" }, { section: "docs" });
    expect(screen.getByRole("button", { name: "Docs ●" })).toBeTruthy();
    // The docs show as Markdown until edited.
    expect(screen.getByRole("region", { name: "Docs preview. Press Enter to edit." }).innerHTML).toContain("<strong>user</strong>");
    fireEvent.click(screen.getByRole("button", { name: "Edit" }));
    const editor = () => EditorView.findFromDOM(screen.getByRole("textbox", { name: "Docs" }))!;
    const typed = (text: string) => editor().dispatch({ changes: { from: 0, to: editor().state.doc.length, insert: text } });
    typed("   ");
    v.rerender();
    expect(screen.getByRole("button", { name: "Docs" })).toBeTruthy();
    typed("");
    v.rerender();
    expect("docs" in v.draft()).toBe(false);
  });

  it("names each output's and check's remove button by its row and the step's title, as its other controls are", () => {
    showDraft(
      {
        steps: [
          {
            ...req("api/a.yaml"),
            outputs: [
              { variable: "cartId", path: "$.id" },
              { variable: "", path: "$.x" },
            ],
            checks: [{ from: "status", op: "equals", value: "200" }],
          },
        ],
      },
      { open: { "steps/0": true } },
    );
    const variable = screen.getByRole("textbox", { name: /^Output 1 of .*: variable$/ });
    const title = /^Output 1 of (.*): variable$/.exec(variable.getAttribute("aria-label")!)![1];
    for (const name of [`Remove output cartId of ${title}`, `Remove output 2 of ${title}`, `Remove check 1 of ${title}`])
      expect(screen.getByRole("button", { name })).toBeTruthy();
  });

  it("with a data file the status line says once per row whatever the times say", () => {
    showDraft({ steps: [req("api/a.yaml")], dataFile: "rows.csv", iterations: 5 });
    expect(screen.getByTestId("scenario-status").textContent).toContain("1 step · once per row of the data file");
  });

  it("picks a header and a JSON value from the step's last response", async () => {
    fakeBridge({
      "scenario.values": () => [],
      "scenario.list": () => [],
      "request.read": () => ({}),
      "runner.details": () => ({ response: { status: 200, headers: [{ name: "X-Request-Id", value: "abc" }], body: '{"cart":{"id":7}}' } }),
    });
    lastRun("t1", [result("steps/0", 3, true)]);
    const v = showDraft({ steps: [req("api/a.yaml")] }, { open: { "steps/0": true } });
    fireEvent.click(screen.getByRole("button", { name: "Pick from the response" }));
    await flush();
    await flush();
    fireEvent.click(screen.getByText("X-Request-Id"));
    v.rerender();
    fireEvent.click(screen.getByRole("button", { name: "Pick from the response" }));
    await flush();
    await flush();
    fireEvent.change(screen.getByRole("textbox", { name: "Search the response" }), { target: { value: "cart id" } });
    fireEvent.click(screen.getByText("$.cart.id"));
    expect(v.draft().steps[0].outputs).toEqual([
      { variable: "XRequestId", from: "header", path: "X-Request-Id" },
      { variable: "cartId", path: "$.cart.id" },
    ]);
  });
  it("picks in a pop-over beside the page: Escape closes it, the focus goes back, and each opening reads afresh", async () => {
    const calls = fakeBridge({
      "scenario.values": () => [],
      "scenario.list": () => [],
      "request.read": () => ({}),
      "runner.details": () => ({ response: { status: 200, headers: [], body: '{"cart":{"id":7}}' } }),
    });
    lastRun("t1", [result("steps/0", 3, true)]);
    showDraft({ steps: [req("api/a.yaml")] }, { open: { "steps/0": true } });
    const trigger = screen.getByRole("button", { name: "Pick from the response" });
    fireEvent.click(trigger);
    const search = (await screen.findByRole("textbox", { name: "Search the response" })) as HTMLInputElement;
    // Not modal: no overlay, and the rest of the tab stays in reach.
    const popover = search.closest('[role="dialog"]')!;
    expect(popover.getAttribute("aria-modal")).toBeNull();
    expect(popover.classList.contains("popover")).toBe(true);
    expect(document.querySelector(".overlay")).toBeNull();
    expect(trigger.closest("[aria-hidden=true]")).toBeNull();
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: "nothing here" } });
    expect(screen.getByText("Nothing matches “nothing here”.")).toBeTruthy();
    fireEvent.keyDown(search, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Search the response" })).toBeNull());
    expect(document.activeElement).toBe(trigger);
    fireEvent.click(trigger);
    expect(((await screen.findByRole("textbox", { name: "Search the response" })) as HTMLInputElement).value).toBe("");
    expect(calls.filter((c) => c.method === "runner.details")).toHaveLength(2);
  });
});

describe("the values a scenario's last run left", () => {
  it("are dropped when they answer after the workspace changed", async () => {
    scenarioStore.setState({ values: {} });
    const answer = deferred<unknown>();
    fakeBridge({ "scenario.values": () => answer.promise });
    const loading = loadScenarioValues("checkout");
    await flush();
    workspaceStore.setState({ info: { ...workspaceStore.getState().info!, path: "/other" } });
    answer.resolve([{ key: "token", value: "from /ws" }]);
    await loading;
    expect(scenarioStore.getState().values).toEqual({});
  });

  it("are kept for the scenario when the same workspace is still open", async () => {
    scenarioStore.setState({ values: {} });
    fakeBridge({ "scenario.values": () => [{ key: "token", value: "abc" }] });
    await loadScenarioValues("checkout");
    expect(scenarioStore.getState().values).toEqual({ checkout: [{ key: "token", value: "abc" }] });
  });
});

describe("the step editors' sentences, in the ordinary text colour", () => {
  const plain = (text: string | RegExp) => {
    for (const el of screen.getAllByText(text)) expect(el.closest(".faint, [class*='tone-']")).toBeNull();
  };

  it("draws the empty list's text, the end list's hint and an opened step's explanations plainly", async () => {
    fakeBridge({
      "scenario.read": () => ({ name: "Empty", seq: 0, steps: [] }),
      "scenario.values": () => [],
      "request.read": () => ({ name: "Login", seq: 0, method: "POST", url: "http://h/login" }),
    });
    await openScenarioTab("empty");
    await flush();
    const view = render(<Shown />);
    plain(/^Add the saved requests this scenario sends, in order\./);
    plain("Clean up: these run whatever happened before, also after a failed step.");
    const tab = tabStore.getState().tabs.find(isScenarioTab)!;
    const steps = [{ type: "request", request: "login.yaml" }, newStep("parallel"), newStep("ask")];
    act(() => tabStore.setState({ tabs: [{ ...tab, draft: { ...tab.draft, steps }, open: { "steps/0": true, "steps/1": true, "steps/2": true } } as never] }));
    view.rerender(<Shown />);
    plain("Values for this step only. They win over every other variable of the same name.");
    plain("Collection");
    plain("Values of the response, saved for the steps after this one.");
    plain("What the response must be for the step to pass.");
    plain("Run the step once, then pick values from its response.");
    plain(/^These steps start together\./);
    plain(/^The run waits for you\./);
  });
});
