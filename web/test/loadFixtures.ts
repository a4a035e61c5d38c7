// Small load-run records for the tests: the metrics of a set of requests and a stored run.
import type { LoadLatency, LoadMetrics, LoadPhaseTiming, LoadSummary, LoadThresholdResult } from "../src/wire/generated";

export const latency = (over: Partial<LoadLatency> = {}): LoadLatency => ({ min: 1, avg: 12, p50: 10, p90: 20, p95: 30, p99: 40, p999: 45, max: 50, ...over });

const noPhase: LoadPhaseTiming = { count: 0, avg: 0, p50: 0, p95: 0, p99: 0, max: 0 };

export const threshold = (over: Partial<LoadThresholdResult> = {}): LoadThresholdResult => ({
  label: "p95 < 500 ms",
  metric: "p95",
  op: "<",
  value: 500,
  target: null,
  actual: 0,
  passed: true,
  ...over,
});

export const loadMetrics = (over: Partial<LoadMetrics> = {}): LoadMetrics => ({
  requests: 100,
  errors: 0,
  errorRate: 0,
  rps: 50,
  bytesIn: 0,
  bytesOut: 0,
  latency: latency(),
  statusCodes: [[200, 100]],
  errorKinds: [],
  dropped: 0,
  connections: 10,
  timing: { connect: noPhase, ttfb: noPhase, transfer: noPhase, server: noPhase },
  captureMisses: 0,
  ...over,
});

export const runSummary = (over: Partial<LoadSummary> = {}): LoadSummary => ({
  startedAt: 0,
  durationMs: 60_000,
  totals: loadMetrics(),
  targets: [],
  points: [],
  thresholds: [],
  passed: true,
  stoppedEarly: false,
  error: null,
  peakCpuPercent: null,
  ...over,
});
