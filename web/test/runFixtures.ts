// Runner records in the form the back end writes them, every key given: a test names only the
// keys that matter to it.
import type { RunResult, RunSummary, StepInfo, TestResult } from "../src/wire/generated";

export const runResult = (over: Partial<RunResult> = {}): RunResult => ({
  iteration: 0,
  path: "r",
  name: "r",
  kind: "http",
  method: "GET",
  url: "http://127.0.0.1/",
  status: null,
  durationMs: null,
  size: null,
  tests: [],
  console: [],
  error: null,
  scriptErrors: [],
  unresolved: [],
  passed: true,
  skipped: false,
  seq: 1,
  ...over,
});

export const stepInfo = (kind: StepInfo["kind"], over: Partial<StepInfo> = {}): StepInfo => ({ path: "0", kind, depth: 0, ...over });

export const testResult = (name: string, passed: boolean, over: Partial<TestResult> = {}): TestResult => ({
  name,
  passed,
  skipped: false,
  error: null,
  ...over,
});

export const runSummary = (over: Partial<RunSummary> = {}): RunSummary => ({
  name: "",
  environment: null,
  startedAt: 0,
  durationMs: 0,
  iterations: 1,
  requests: 0,
  failed: 0,
  skipped: 0,
  testsPassed: 0,
  testsFailed: 0,
  testsSkipped: 0,
  stopped: false,
  bailed: false,
  error: null,
  passed: false,
  perIteration: [],
  omitted: 0,
  ...over,
});
