import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import type { LoadCapture } from "../src/wire/generated";
import { loadModels } from "../src/lib/load";
import { loadRunStore } from "../src/state/loadRuns";
import { isLoadTestTab, type LoadTestRecord, type LoadTestTab } from "../src/state/loadTests";
import { tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { LoadTestTabView } from "../src/ui/LoadTestTabView";
import { fakeBridge } from "./fakeBridge";

const saving = vi.hoisted(() => ({ asked: [] as unknown[][] }));
vi.mock("../src/ui/platform", async (original) => ({
  ...(await original<typeof import("../src/ui/platform")>()),
  pickSavePath: async (...args: unknown[]) => {
    saving.asked.push(args);
    return "/out/run";
  },
}));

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
  const draft = {
    name: "Shop",
    model: "virtualUsers",
    targets: [{ request: "list.yaml" }],
    stages: [
      { durationSecs: 0, target: 10 },
      { durationSecs: 60, target: 10 },
    ],
    ...test,
  } as LoadTestRecord;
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
    expect(
      screen
        .getAllByRole("cell")
        .map((c) => c.textContent)
        .filter((t) => /%|–/.test(t ?? "")),
    ).toEqual(["25%", "75%"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Send Create" }));
    v.rerender();
    expect(v.draft().targets[1]).toEqual({ request: "create.yaml", weight: 3, enabled: false });
    expect(
      screen
        .getAllByRole("cell")
        .map((c) => c.textContent)
        .filter((t) => /%|–/.test(t ?? "")),
    ).toEqual(["100%", "–"]);
    expect(screen.getByText("1 of 2 included")).toBeTruthy();
  });

  it("Constant on an empty shape builds ten users for a minute", () => {
    const v = show({ stages: [] });
    expect(status()).toBe("Give a stage a duration");
    fireEvent.click(screen.getByRole("button", { name: "Constant" }));
    expect(v.draft().stages).toEqual([
      { durationSecs: 0, target: 10 },
      { durationSecs: 60, target: 10 },
    ]);
  });

  it("typing a duration digit by digit scales the stages as they were before the first digit", () => {
    const v = show({
      stages: [
        { durationSecs: 10, target: 10 },
        { durationSecs: 50, target: 10 },
      ],
    });
    const field = () => screen.getByRole("textbox", { name: "Total duration in seconds" });
    fireEvent.focus(field());
    for (const text of ["1", "12", "120"]) {
      fireEvent.change(field(), { target: { value: text } });
      v.rerender();
    }
    expect(v.draft().stages).toEqual([
      { durationSecs: 20, target: 10 },
      { durationSecs: 100, target: 10 },
    ]);
  });

  it.each<[string, Partial<LoadTestRecord>, string]>([
    ["6,000 users", { stages: [{ durationSecs: 30, target: 6000 }] }, "Up to 5,000 users"],
    [
      "a threshold on a request switched off",
      {
        targets: [{ request: "list.yaml" }, { request: "create.yaml", enabled: false }],
        thresholds: [{ metric: "p95", op: "<", value: 500, target: "create.yaml" } as never],
      },
      "A threshold checks a request this test doesn't send",
    ],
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

  it("the captures editor is a table of variable, source and path, each check under its row", () => {
    show({
      targets: [
        {
          request: "list.yaml",
          captures: [
            { variable: "id", path: "$.id" },
            { variable: "", path: "$.x" },
          ],
        },
      ],
    });
    fireEvent.click(screen.getByRole("button", { name: "Captures of List" }));
    const table = screen.getByRole("textbox", { name: "Variable 1 of List" }).closest("table")!;
    const headings = within(table)
      .getAllByRole("columnheader")
      .map((h) => h.textContent);
    expect(headings).toEqual(["Variable", "From", "Path, header or pattern", ""]);
    const rows = within(table).getAllByRole("row").slice(1);
    expect(rows).toHaveLength(3);
    expect(within(rows[1]).getByRole("textbox", { name: "Variable 2 of List" })).toBeTruthy();
    expect(rows[2].textContent).toBe("Name the variable");
  });

  it("a capture from each source the core reads shows that source, and the list offers each", () => {
    const from: LoadCapture["from"][] = ["json", "header", "regex"];
    show({ targets: [{ request: "list.yaml", captures: from.map((f, i) => ({ variable: `v${i}`, from: f, path: "p" })) }] });
    fireEvent.click(screen.getByRole("button", { name: "Captures of List" }));
    from.forEach((f, i) => {
      const select = screen.getByRole("combobox", { name: `Where capture ${i + 1} of List comes from` }) as HTMLSelectElement;
      expect(select.value).toBe(f);
      expect([...select.options].map((o) => o.value).sort()).toEqual([...from].sort());
    });
  });

  it("the requests and stages tables carry only their own headings, the captures column its icon", () => {
    show({ targets: [{ request: "list.yaml" }] });
    const headings = (cell: HTMLElement) =>
      within(cell.closest("table")!)
        .getAllByRole("columnheader")
        .map((h) => h.textContent);
    expect(headings(screen.getByRole("checkbox", { name: "Send List" }))).toEqual(["Request", "", "Weight", "Share", ""]);
    expect(screen.getByRole("img", { name: "Values saved from the responses for the user's next requests" }).closest("th")).toBeTruthy();
    expect(headings(screen.getByLabelText("Stage 1 target"))).toEqual(["#", "Duration (s)", "Target (users)", ""]);
  });

  it("the warm-up and timeout fields are named by their labels", () => {
    show({ warmUpSecs: 5, timeoutMs: 2000 });
    expect((screen.getByLabelText("Warm-up (s)") as HTMLInputElement).value).toBe("5");
    expect((screen.getByLabelText("Timeout (ms)") as HTMLInputElement).value).toBe("2000");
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

  it("a threshold whose value the core wrote as null shows an empty value, and typing one sets it", () => {
    const v = show({ thresholds: [{ metric: "p95", op: "<", value: null }] });
    const field = screen.getByRole("textbox", { name: "Threshold value" }) as HTMLInputElement;
    expect(field.value).toBe("");
    fireEvent.change(field, { target: { value: "250" } });
    v.rerender();
    expect(v.draft().thresholds![0].value).toBe(250);
  });

  it.each([
    [5000, "false"],
    [5001, "true"],
  ])("a peak of %i users is kept and marks the Peak field invalid: %s", (peak, invalid) => {
    const v = show({ stages: [{ durationSecs: 30, target: peak }] });
    const field = screen.getByRole("textbox", { name: "Peak load" });
    expect(field.getAttribute("aria-invalid") ?? "false").toBe(invalid);
    expect(v.draft().stages[0].target).toBe(peak);
  });

  it("asks for a stage duration in the plain text colour", () => {
    show({ stages: [] });
    expect(screen.getByText("Give at least one stage a duration.").className).toBe("");
  });

  it.each<[string, Record<string, () => unknown>, string]>([
    ["a file read", { "runner.preview": () => ({ format: "csv", count: 3, columns: ["id"], rows: [["1"], ["2"]] }), "load.runs": () => [] }, "… 1 more"],
    [
      "a file that cannot be read",
      {
        "runner.preview": () => {
          throw { code: "io", message: "No such file", networkKind: null };
        },
        "load.runs": () => [],
      },
      "No such file",
    ],
  ])("with %s the row rule stands last, below the preview or the error", async (_what, answers, shown) => {
    fakeBridge(answers);
    show({ dataFile: "users.csv" });
    const last = await screen.findByText(shown, { exact: false });
    const rule = screen.getByText(/^Each virtual user takes the next row/);
    expect(last.compareDocumentPosition(rule) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("marks a data file that cannot be read with an icon beside its message", async () => {
    fakeBridge({
      "runner.preview": () => {
        throw { code: "io", message: "No such file", networkKind: null };
      },
      "load.runs": () => [],
    });
    show({ dataFile: "users.csv" });
    const error = await screen.findByText("No such file", { exact: false });
    expect(error.querySelector("svg")).toBeTruthy();
  });

  it("a run list the core cannot read shows the empty state", async () => {
    fakeBridge({});
    const v = show({});
    // jsdom has no width: the narrow layout shows one side at a time.
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    v.rerender();
    await screen.findByText("No runs yet");
    expect(screen.getByRole("button", { name: "Run history" })).toHaveProperty("disabled", true);
  });
});

describe("the Add requests pop-over", () => {
  it("opens beside the page with its search focused, adds the highlighted request on Enter and closes on Escape", async () => {
    const v = show({ targets: [{ request: "list.yaml" }] });
    const button = screen.getByRole("button", { name: "Add requests" });
    fireEvent.click(button);
    const panel = await screen.findByRole("dialog", { name: "Add requests" });
    expect(panel.closest("[aria-modal='true']")).toBeNull();
    const search = screen.getByRole("textbox", { name: "Search requests" });
    expect(document.activeElement).toBe(search);
    expect(panel.textContent).toContain("Added");
    fireEvent.change(search, { target: { value: "post" } });
    fireEvent.keyDown(search, { key: "Enter" });
    v.rerender();
    expect(v.draft().targets.map((t) => t.request)).toEqual(["list.yaml", "create.yaml"]);
    fireEvent.keyDown(search, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Add requests" })).toBeNull();
    // Opened again, the search starts empty.
    fireEvent.click(screen.getAllByRole("button", { name: "Add requests" })[0]);
    expect(((await screen.findByRole("textbox", { name: "Search requests" })) as HTMLInputElement).value).toBe("");
  });
});

describe("the Add requests pop-over's highlight", () => {
  it("is the search field's active entry, named as its request, and follows Up and Down", async () => {
    show({ targets: [{ request: "list.yaml" }] });
    fireEvent.click(screen.getByRole("button", { name: "Add requests" }));
    const search = await screen.findByRole("textbox", { name: "Search requests" });
    const list = screen.getByRole("list", { name: "Requests" });
    expect(search.getAttribute("aria-controls")).toBe(list.id);
    const active = () => {
      const id = search.getAttribute("aria-activedescendant");
      return id ? document.getElementById(id)?.textContent?.trim() : null;
    };
    const first = active();
    expect(first).toBeTruthy();
    expect(within(list).getAllByRole("button")[0].textContent?.trim()).toBe(first);
    fireEvent.keyDown(search, { key: "ArrowDown" });
    expect(active()).toBe(within(list).getAllByRole("button")[1].textContent?.trim());
    fireEvent.change(search, { target: { value: "no such request" } });
    expect(search.getAttribute("aria-activedescendant")).toBeNull();
    // Nothing listed: the field points at no list that is not there.
    expect(search.getAttribute("aria-controls")).toBeNull();
  });
});

describe("the load-test tab while a run goes on", () => {
  const run = (testId: string, over: Record<string, unknown> = {}) =>
    loadRunStore.setState({
      active: {
        runId: "r1",
        testId,
        workspacePath: "/ws",
        name: testId === "shop" ? "Shop" : "Other",
        startedAt: 0,
        plannedMs: 60_000,
        model: null,
        snapshot: null,
        points: [],
        stopping: false,
        ...over,
      },
    });
  afterEach(() => loadRunStore.setState({ active: null }));

  it("this test's run: status, progress, Stop and the note on the settings", () => {
    run("shop", { snapshot: { phase: "running", elapsedMs: 15_000, plannedMs: 60_000, points: [], thresholds: [], targets: [] } });
    show({});
    expect(status()).toBe("Running · 15 s of 1m");
    expect(screen.getByRole("progressbar", { name: "Load test progress" }).getAttribute("aria-valuenow")).toBe("25");
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    const note = screen.getByText("This test is running with the settings it started with. Changes apply to the next run.");
    // A plain note at the top of the settings: no banner and no colour of its own.
    expect(note.closest(".banner, .faint, [class*='tone-']")).toBeNull();
    // The shape marks the elapsed second: a quarter of the way along a 300-wide chart.
    expect(screen.getByTestId("shape-now").getAttribute("x1")).toBe("75.0");
    expect(screen.getByTestId("shape-now-time").textContent).toBe("15 s");
  });

  it("the warning colour marks a problem only when the status line shows it", () => {
    show({ targets: [] });
    expect(status()).toBe("Add a request to send");
    expect(screen.getByTestId("load-status").classList.contains("tone-warning")).toBe(true);
    cleanup();
    run("shop", { snapshot: { phase: "running", elapsedMs: 15_000, plannedMs: 60_000, points: [], thresholds: [], targets: [] } });
    show({ targets: [] });
    expect(status()).toBe("Running · 15 s of 1m");
    expect(screen.getByTestId("load-status").classList.contains("tone-warning")).toBe(false);
  });

  it("in the narrow layout the Results switch shows a dot while this test runs and is announced as running", () => {
    show({});
    expect(screen.getByRole("button", { name: "Results" }).textContent).toBe("Results");
    cleanup();
    run("shop", { snapshot: { phase: "running", elapsedMs: 15_000, plannedMs: 60_000, points: [], thresholds: [], targets: [] } });
    show({});
    expect(screen.getByRole("button", { name: "Results (running)" }).textContent).toBe("Results ●");
  });

  it("without a run the shape has no marker", () => {
    show({});
    expect(screen.queryByTestId("shape-now")).toBeNull();
  });

  it.each([
    ["another test is being started", "Start", true, () => loadRunStore.setState({ starting: "other" })],
    ["this test is being started", "Start", false, () => loadRunStore.setState({ starting: "shop" })],
    ["this test's run is stopping", "Stopping", false, () => run("shop", { stopping: true })],
  ] as const)("while %s the %s button is disabled: %s", (_, label, disabled, setUp) => {
    setUp();
    try {
      show({});
      expect((screen.getByRole("button", { name: label }) as HTMLButtonElement).disabled).toBe(disabled);
    } finally {
      loadRunStore.setState({ starting: null });
    }
  });

  it("another test's run: named in the status and Start is disabled", () => {
    run("other");
    show({});
    expect(status()).toBe("1 request · 1m · up to 10 users · “Other” is running");
    expect(startButton().disabled).toBe(true);
    expect(screen.queryByRole("progressbar")).toBeNull();
  });
});

const metrics = (over: Record<string, unknown> = {}) => ({
  requests: 100,
  errors: 2,
  errorRate: 2,
  rps: 50,
  bytesIn: 2048,
  bytesOut: 512,
  latency: { p50: 10, p90: 20, p95: 30, p99: 40, max: 50, avg: 12 },
  statusCodes: [
    [200, 98],
    [503, 2],
  ],
  errorKinds: [],
  dropped: 0,
  connections: 4,
  timing: { ttfb: { count: 0 }, connect: { count: 0 }, transfer: { count: 0 }, server: { count: 0 } },
  captureMisses: 0,
  ...over,
});
const storedRun = (over: Record<string, unknown> = {}) => ({
  startedAt: Date.UTC(2026, 0, 5, 9, 30),
  durationMs: 60_000,
  totals: metrics(),
  targets: [],
  points: [],
  thresholds: [{ label: "p95 < 20 ms", metric: "p95", actual: 30, passed: false }],
  passed: false,
  stoppedEarly: false,
  error: null,
  peakCpuPercent: null,
  ...over,
});
const entry = (runId: string, startedAt: number) => ({
  runId,
  startedAt,
  durationMs: 60_000,
  rps: 50,
  p95: 30,
  errorRate: 2,
  passed: false,
  error: null,
  stoppedEarly: false,
});

describe("load test results", () => {
  beforeEach(() => loadRunStore.setState({ active: null, starting: null, last: {}, historyVersion: {}, compare: {} }));

  async function results(run: Record<string, unknown>, model: "virtualUsers" | "arrivalRate" = "virtualUsers", runs = 1) {
    const list = Array.from({ length: runs }, (_, i) => entry(`r${i}`, 1_000_000 - i));
    const calls = fakeBridge({ "load.runs": () => list, "load.run": () => storedRun(run) });
    const v = show({ model });
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    v.rerender();
    await screen.findByLabelText("Verdict");
    return { calls, body: () => screen.getByTestId("load-results").textContent! };
  }

  it("the newest stored run is read and shown as the last run with its verdict and breakdown", async () => {
    const { calls, body } = await results({});
    expect(calls.filter((c) => c.method === "load.run").map((c) => c.params)).toEqual([{ id: "shop", runId: "r0" }]);
    expect(loadRunStore.getState().last.shop.runId).toBe("r0");
    expect(body()).toContain("FAILED");
    expect(body()).toContain("1 of 1 thresholds failed.");
    expect(body()).toContain("2xx 98% · 5xx 2.0%");
    expect(body()).toContain("HTTP status ≥ 400");
    expect(body()).toContain("not measured");
    expect(screen.getByRole("button", { name: "Run history" }).textContent).toContain("1 run");
  });

  it("the export menu saves the shown run in each format under that format's title and file ending", async () => {
    const { calls } = await results({});
    const formats = [
      ["HTML report…", "Save the HTML report", ".html", "html"],
      ["JSON…", "Save the results as JSON", ".json", "json"],
      ["CSV, one row per second…", "Save one row per second as CSV", " per second.csv", "secondsCsv"],
      ["CSV, one row per request…", "Save one row per request as CSV", " per request.csv", "requestsCsv"],
    ];
    fireEvent.keyDown(screen.getByRole("button", { name: "Export run" }), { key: "Enter" });
    expect(screen.getAllByRole("menuitem").map((m) => m.textContent)).toEqual(formats.map(([menu]) => menu));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    for (const [menu, title, ending, format] of formats) {
      saving.asked = [];
      const before = calls.length;
      fireEvent.keyDown(screen.getByRole("button", { name: "Export run" }), { key: "Enter" });
      fireEvent.click(screen.getByRole("menuitem", { name: menu }));
      await vi.waitFor(() => expect(calls.slice(before).some((c) => c.method === "load.export")).toBe(true));
      expect(saving.asked).toHaveLength(1);
      const [askedTitle, name] = saving.asked[0] as [string, string];
      expect(askedTitle).toBe(title);
      expect(name.startsWith("Shop ") && name.endsWith(ending)).toBe(true);
      expect(
        calls
          .slice(before)
          .filter((c) => c.method === "load.export")
          .map((c) => c.params),
      ).toEqual([{ id: "shop", runId: "r0", path: "/out/run", format }]);
    }
  });

  it("one status class shows no class note", async () => {
    const { body } = await results({ totals: metrics({ statusCodes: [[200, 100]], errors: 0, errorRate: 0 }) });
    expect(body()).not.toContain("2xx");
    expect(body()).toContain(" No errors");
  });

  it("a generator at 380% of four cores shows 95% and the warning", async () => {
    const cores = Object.getOwnPropertyDescriptor(Navigator.prototype, "hardwareConcurrency");
    Object.defineProperty(Navigator.prototype, "hardwareConcurrency", { configurable: true, get: () => 4 });
    try {
      const { body } = await results({ peakCpuPercent: 380 });
      expect(body()).toContain("95%of 4 cores");
      expect(body()).toContain("Tavrel used 95% of this computer's CPU");
    } finally {
      if (cores) Object.defineProperty(Navigator.prototype, "hardwareConcurrency", cores);
    }
  });

  it("the history menu's rows carry the verdict as a badge, then the date and the figures", async () => {
    await results({}, "virtualUsers", 2);
    fireEvent.keyDown(screen.getByRole("button", { name: "Run history" }), { key: "Enter" });
    const rows = screen.getAllByRole("menuitem");
    expect(rows).toHaveLength(2);
    for (const row of rows) {
      expect(row.querySelector(".badge")?.textContent).toBe("FAIL");
      const label = row.querySelector(".menu-label")!.textContent!;
      expect(label).toMatch(/^\S.* 1m · 50\.0 req\/s · p95 30 ms · 2\.0% errors$/);
      expect(label).not.toContain(" — ");
      expect(label).not.toContain("FAIL");
    }
  });

  it("the per-request table colours each method badge by its method", async () => {
    const target = (request: string) => ({ request, name: "", metrics: metrics() });
    await results({ targets: [target("list.yaml"), target("create.yaml")] });
    const table = within(screen.getByRole("region", { name: "Per request" }));
    expect((table.getByText("GET") as HTMLElement).style.color).toBe("var(--m-get)");
    expect((table.getByText("POST") as HTMLElement).style.color).toBe("var(--m-post)");
  });

  it("draws the verdict, its badges, the thresholds and the drop and miss sentences without colours of their own", async () => {
    const { body } = await results({
      stoppedEarly: true,
      stoppedByThreshold: "p95 < 20 ms",
      thresholds: [
        { label: "p95 < 20 ms", metric: "p95", actual: 30, passed: false },
        { label: "errors < 5%", metric: "errorRate", actual: 2, passed: true },
      ],
      totals: metrics({ dropped: 7, captureMisses: 2 }),
    });
    expect(body()).toContain("Stopped the run");
    const view = screen.getByTestId("load-results");
    const badges = [...view.querySelectorAll(".badge")];
    expect(badges.map((b) => b.textContent)).toEqual(expect.arrayContaining(["FAILED", "Stopped by a threshold", "Stopped the run", "PASS", "FAIL"]));
    for (const badge of badges) expect(badge.className).toBe("badge tone-muted");
    expect(screen.getByLabelText("Verdict").className).toBe("load-verdict");
    for (const id of ["threshold-passed", "threshold-failed"]) expect(screen.getByTestId(id).getAttribute("class")).not.toMatch(/tone-/);
    for (const sentence of [/iterations were dropped/, /capture misses: a capture found nothing/]) expect(screen.getByText(sentence).className).toBe("");
  });

  it("the history and compare menus name each run's verdict and figures without colour or an added dash", async () => {
    fakeBridge({ "load.runs": () => [entry("r0", 2_000_000), entry("r1", 1_000_000)], "load.run": () => storedRun() });
    const v = show({});
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    v.rerender();
    await screen.findByLabelText("Verdict");
    fireEvent.keyDown(screen.getByRole("button", { name: "Run history" }), { key: "Enter" });
    for (const row of screen.getAllByRole("menuitem")) expect(row.querySelector(".badge")!.className).toBe("badge tone-muted");
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    fireEvent.keyDown(await screen.findByRole("button", { name: "Compare with an earlier run" }), { key: "Enter" });
    const [earlier] = screen.getAllByRole("menuitem");
    expect(earlier.textContent).toMatch(/^\S.* 50\.0 req\/s · p95 30 ms · 2\.0% errors$/);
    expect(earlier.textContent).not.toContain(" — ");
  });

  const dropped: [string, "virtualUsers" | "arrivalRate", string][] = [
    ["a request rate", "arrivalRate", "7 requests were not started: the in-flight limit was reached (the server could not keep up)."],
    ["virtual users", "virtualUsers", "7 iterations were dropped."],
  ];
  for (const [name, model, sentence] of dropped)
    it(`drops under ${name} are explained`, async () => {
      const { body } = await results({ totals: metrics({ dropped: 7 }) }, model);
      expect(body()).toContain(sentence);
      expect(body()).toContain("2 failed + 7 dropped of 107");
    });

  it("a run with drops marks the dropped count on the Requests tile in the warning colour, not the whole tile", async () => {
    await results({ totals: metrics({ dropped: 7 }) });
    const sub = screen.getByText("7 dropped");
    expect(sub.className).toContain("tone-warning");
    const tile = sub.closest(".load-tile")!;
    expect(tile.className).not.toContain("tone-");
    expect(tile.querySelector(".load-tile-value")!.closest("[class*='tone-']")).toBeNull();
  });
});

describe("the load test screens' sentences, in the ordinary text colour", () => {
  beforeEach(() => loadRunStore.setState({ active: null, starting: null, last: {}, historyVersion: {}, compare: {} }));
  const plain = (text: string | RegExp) => {
    for (const el of screen.getAllByText(text)) expect(el.closest(".faint, [class*='tone-']")).toBeNull();
  };

  it("draws the editor's explanations plainly", () => {
    show({ targets: [], stages: [{ durationSecs: 0, target: 10 }] });
    plain("Add the saved HTTP requests this test sends. With several, weights set how often each one is picked.");
    plain(/^Optional: a CSV file with a header row/);
    plain(loadModels.virtualUsers.description);
    plain("No duration yet");
    plain("Each stage moves linearly from the previous target to its own; 0 s jumps.");
    plain("Like real clients with connection pools: HTTP/1.1 keep-alive, HTTP/2 multiplexing.");
    plain(/^No thresholds: every run passes\./);
  });

  it("draws the count of included requests plainly", () => {
    show({ targets: [{ request: "list.yaml" }, { request: "list.yaml", weight: 0 }] });
    plain("1 of 2 included");
  });

  it("draws a stored run's date line, its time-to-first-byte note and its empty error list plainly", async () => {
    fakeBridge({
      "load.runs": () => [entry("r0", 1_000_000)],
      "load.run": () =>
        storedRun({ totals: metrics({ errors: 0, errorRate: 0, timing: { ...metrics().timing, ttfb: { count: 3, p50: 1, p95: 2, p99: 3, max: 4 } } }) }),
    });
    const v = show({});
    fireEvent.click(screen.getByRole("button", { name: "Results" }));
    v.rerender();
    const verdict = await screen.findByLabelText("Verdict");
    for (const line of verdict.querySelectorAll("p")) expect(line.className).not.toContain("faint");
    plain(/^Time to first byte is the server's time plus one network round trip\./);
    plain(/No errors/);
  });
});

describe("the load test editor's counts, worded as the editor words them", () => {
  it.each([
    [1, "1 capture(s)"],
    [2, "2 capture(s)"],
  ])("a request with %i captures has the tooltip %s", async (n, tip) => {
    const captures = Array.from({ length: n }, (_, i) => ({ variable: `v${i}`, path: "$.id" }));
    show({ targets: [{ request: "list.yaml", captures }] });
    fireEvent.focus(screen.getByRole("button", { name: "Captures of List" }));
    expect((await screen.findByRole("tooltip")).textContent).toBe(tip);
  });

  it.each([
    [1, "CSV · 1 row(s)"],
    [3, "CSV · 3 row(s)"],
  ])("a data file of %i rows reads %s", async (count, line) => {
    fakeBridge({ "runner.preview": () => ({ format: "csv", count, columns: ["id"], rows: [["1"]] }), "load.runs": () => [] });
    show({ dataFile: "users.csv" });
    const shown = await screen.findByText(line);
    expect(shown.closest(".faint, [class*='tone-']")).toBeNull();
  });
});
