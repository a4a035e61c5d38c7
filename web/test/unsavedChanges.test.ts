// Whether a tab has unsaved changes: each kind compares draft and saved by its own defaults, so
// that a value the editor leaves out because it holds the default is no change, while a real
// change of the same field still is.
import { describe, expect, it } from "vitest";
import { hasUnsavedChanges, type ItemTab } from "../src/state/tabs";

const tab = (type: ItemTab["type"], saved: ItemTab["saved"], draft: ItemTab["draft"], extra: Record<string, unknown> = {}): ItemTab => ({
  id: "t",
  type,
  draft,
  saved,
  ...extra,
});

const test = (fields: Record<string, unknown>) => ({ name: "Load", targets: [{ request: "a" }], stages: [], ...fields });
const scenario = (step: Record<string, unknown>) => ({ name: "Flow", steps: [{ kind: "request", request: "a", ...step }] });
const vars = (variables: Record<string, unknown>[]) => ({ name: "Dev", variables });

const cases: [string, ItemTab, boolean][] = [
  ["load test: defaults written out", tab("loadTest", test({ thinkTimeMs: 0, maxInFlight: 1000, keepAlive: true }), test({})), false],
  ["load test: a target's weight 1 written out", tab("loadTest", test({ targets: [{ request: "a", weight: 1 }] }), test({})), false],
  [
    "load test: a threshold on and its blank target",
    tab("loadTest", test({ thresholds: [{ metric: "p95", enabled: true, target: "" }] }), test({ thresholds: [{ metric: "p95" }] })),
    false,
  ],
  ["load test: 999 in flight", tab("loadTest", test({ maxInFlight: 1000 }), test({ maxInFlight: 999 })), true],
  ["load test: keep-alive off", tab("loadTest", test({}), test({ keepAlive: false })), true],
  ["load test: a target's weight 2", tab("loadTest", test({}), test({ targets: [{ request: "a", weight: 2 }] })), true],
  [
    "scenario: default source, operator, name and delay",
    tab("scenario", scenario({ from: "json", op: "equals", as: "item", delayMs: 0, bail: false }), scenario({})),
    false,
  ],
  [
    "scenario: defaults inside nested steps",
    tab("scenario", scenario({ steps: [{ kind: "delay", delayMs: 0 }] }), scenario({ steps: [{ kind: "delay" }] })),
    false,
  ],
  ["scenario: a step switched off", tab("scenario", scenario({}), scenario({ enabled: false })), true],
  ["scenario: a delay of 5 ms", tab("scenario", scenario({}), scenario({ delayMs: 5 })), true],
  ["scenario: headers as the source", tab("scenario", scenario({}), scenario({ from: "header" })), true],
  [
    "variables: a row without a key",
    tab(
      "variables",
      vars([{ key: "a", value: "1" }]),
      vars([
        { key: "a", value: "1" },
        { key: " ", value: "x" },
      ]),
      { scope: "environment" },
    ),
    false,
  ],
  [
    "variables: a secret mark that is off",
    tab("variables", vars([{ key: "a", value: "1" }]), vars([{ key: "a", value: "1", secret: false }]), { scope: "environment" }),
    false,
  ],
  [
    "variables: a row made secret",
    tab("variables", vars([{ key: "a", value: "1" }]), vars([{ key: "a", value: "1", secret: true }]), { scope: "environment" }),
    true,
  ],
  ["variables: a new keyed row", tab("variables", vars([]), vars([{ key: "b", value: "" }]), { scope: "workspace" }), true],
  ["server: a changed port", tab("server", { name: "Mock", port: 1 }, { name: "Mock", port: 2, seq: 4 }), true],
  ["server: only the revision differs", tab("server", { name: "Mock", port: 1, seq: 3 }, { name: "Mock", port: 1, seq: 4 }), false],
];

describe("unsaved changes by the kind's defaults", () => {
  it.each(cases)("%s", (_name, t, unsaved) => {
    expect(hasUnsavedChanges(t)).toBe(unsaved);
  });
});
