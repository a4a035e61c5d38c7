// Pure helpers of the load-testing screens: vocabulary, load shapes and stage
// arithmetic, targets, captures, run comparison rows, texts, number
// formatters and chart axes. Numbers use en-US grouping; "–" marks a missing
// or non-finite value; "nearest" rounds halves up.
import type { TreeNode } from "../bridge/records";

const DASH = "–";
const nearest = (x: number) => Math.floor(x + 0.5);
const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);
const group = (n: number, digits = 0) => n.toLocaleString("en-US", { minimumFractionDigits: digits, maximumFractionDigits: digits });

// ------------------------------------------------------------ vocabulary

export const loadModels = {
  virtualUsers: {
    label: "Virtual users",
    short: "VU",
    unit: "users",
    activeLabel: "Active users",
    limit: 5000,
    description: "Each user sends a request, waits for the answer, then sends the next. A slower server gets fewer requests.",
    noun: (n: number) => `${formatCount(n)}${n === 1 ? " user" : " users"}`,
  },
  arrivalRate: {
    label: "Request rate",
    short: "RPS",
    unit: "req/s",
    activeLabel: "In flight",
    limit: 50000,
    description: "Requests start on schedule however slow the server gets, so queueing shows up in latency instead of being hidden.",
    noun: (n: number) => `${formatCount(n)} req/s`,
  },
} as const;

export interface Metric {
  id: string;
  label: string;
  short: string;
  unit: "ms" | "%" | "req/s";
}

export const thresholdMetrics: Metric[] = [
  { id: "p50", label: "p50 latency", short: "p50", unit: "ms" },
  { id: "p90", label: "p90 latency", short: "p90", unit: "ms" },
  { id: "p95", label: "p95 latency", short: "p95", unit: "ms" },
  { id: "p99", label: "p99 latency", short: "p99", unit: "ms" },
  { id: "p999", label: "p99.9 latency", short: "p99.9", unit: "ms" },
  { id: "avg", label: "Average latency", short: "avg", unit: "ms" },
  { id: "max", label: "Max latency", short: "max", unit: "ms" },
  { id: "errorRate", label: "Error rate", short: "errors", unit: "%" },
  { id: "rps", label: "Throughput", short: "throughput", unit: "req/s" },
];

export const thresholdOps = [
  { id: "<", sign: "<" },
  { id: "<=", sign: "≤" },
  { id: ">", sign: ">" },
  { id: ">=", sign: "≥" },
];

export const loadShapes = [
  { id: "constant", label: "Constant", description: "The full load for the whole run" },
  { id: "ramp", label: "Ramp up, hold, ramp down", description: "Ramp up over a sixth of the run, hold, ramp down" },
  { id: "spike", label: "Spike", description: "A tenth of the load, a short burst at full load, back to a tenth" },
] as const;
export type ShapeId = (typeof loadShapes)[number]["id"];

export const captureSources = [
  { id: "json", label: "JSON path", placeholder: "$.id" },
  { id: "header", label: "Header", placeholder: "ETag" },
  { id: "regex", label: "Regex", placeholder: "token=(\\w+)" },
];

export const networkKindLabels: Record<string, string> = {
  timeout: "Timed out",
  connect: "Could not connect",
  dns: "Host name not found",
  tls: "TLS handshake failed",
  proxy: "Proxy error",
  protocol: "Protocol error",
  io: "Connection broke",
  cancelled: "Cut off by the stop",
  invalidRequest: "Request could not be built",
  tooManyRedirects: "Too many redirects",
  notAllowed: "Refused: another host",
};

export const exportFormats = [
  { format: "html", menu: "HTML report…", title: "Save the HTML report", suffix: ".html" },
  { format: "json", menu: "JSON…", title: "Save the results as JSON", suffix: ".json" },
  { format: "secondsCsv", menu: "CSV, one row per second…", title: "Save one row per second as CSV", suffix: " per second.csv" },
  { format: "requestsCsv", menu: "CSV, one row per request…", title: "Save one row per request as CSV", suffix: " per request.csv" },
];

// ------------------------------------------------------------ thresholds

// As the core reads and writes it: a value it cannot write as a number (not finite) comes back
// null, and a threshold that never stops the run has no "abortAfterSecs".
export interface Threshold {
  metric: string;
  op: string;
  value: number | null;
  abortAfterSecs?: number | null;
  [key: string]: unknown;
}

export const metricById = (id: string) => thresholdMetrics.find((m) => m.id === id) ?? thresholdMetrics[0];

export function defaultThreshold(metric = "p95"): Threshold {
  if (metric === "errorRate") return { metric, op: "<", value: 1, abortAfterSecs: null };
  if (metric === "rps") return { metric, op: ">=", value: 100, abortAfterSecs: null };
  return { metric, op: "<", value: 500, abortAfterSecs: null };
}

export function changeThresholdMetric(threshold: Threshold, metric: string): Threshold {
  if (metricById(threshold.metric).unit === metricById(metric).unit) return { ...threshold, metric };
  const d = defaultThreshold(metric);
  return { ...threshold, metric, op: d.op, value: d.value };
}

export function formatMetricValue(metric: string, value: number | null | undefined): string {
  const unit = metricById(metric).unit;
  if (unit === "ms") return formatLatency(value);
  if (unit === "%") return formatPercent(value);
  return `${formatRate(value ?? NaN)} req/s`;
}

export function thresholdText(threshold: Threshold, suffix?: string): string {
  const m = metricById(threshold.metric);
  const sign = thresholdOps.find((o) => o.id === threshold.op)?.sign ?? threshold.op;
  const name = m.unit === "ms" ? m.short : m.label;
  const text = `${name} ${sign} ${formatNumber(threshold.value)} ${m.unit}`;
  return suffix ? `${text} · ${suffix}` : text;
}

export function abortText(threshold: Threshold): string | null {
  if (threshold.abortAfterSecs === null || threshold.abortAfterSecs === undefined) return null;
  if (threshold.abortAfterSecs === 0) return "Stops the run as soon as it fails";
  return `Stops the run after ${formatDuration(threshold.abortAfterSecs)} failing`;
}

export function loadTestProblem(test: {
  model?: string;
  thinkTimeMs?: number;
  thinkTimeMaxMs?: number | null;
  warmUpSecs?: number;
  stages?: Stage[];
}): string | null {
  if (test.model === "virtualUsers" && finite(test.thinkTimeMaxMs) && test.thinkTimeMaxMs < (test.thinkTimeMs ?? 0))
    return "The longest think time is shorter than the shortest";
  const warm = test.warmUpSecs ?? 0;
  const total = totalDuration(test.stages ?? []);
  if (warm > 0 && total > 0 && warm >= total) return "The warm-up must end before the run does";
  return null;
}

// ------------------------------------------------------------ stages

export interface Stage {
  durationSecs: number;
  target: number;
}

export const totalDuration = (stages: Stage[]) => stages.reduce((sum, s) => sum + Math.max(0, s.durationSecs), 0);
export const peakTarget = (stages: Stage[]) => stages.reduce((max, s) => Math.max(max, s.target), 0);

const st = (durationSecs: number, target: number): Stage => ({ durationSecs, target });

export function shapeStages(shape: ShapeId, peak: number, duration: number): Stage[] {
  const P = Math.max(0, nearest(peak));
  const D = Math.max(1, nearest(duration));
  if (shape === "constant") return [st(0, P), st(D, P)];
  if (shape === "ramp") {
    if (D < 3) return [st(D, P)];
    const E = Math.max(1, nearest(D / 6));
    return [st(E, P), st(D - 2 * E, P), st(E, 0)];
  }
  const B = P > 0 ? Math.max(1, nearest(P / 10)) : 0;
  if (D < 6) return [st(0, P), st(D, P)];
  const lead = nearest(0.4 * D);
  const edge = Math.max(1, nearest(0.05 * D));
  const top = Math.max(1, nearest(0.1 * D));
  const tail = Math.max(0, D - lead - 2 * edge - top);
  return [st(0, B), st(lead, B), st(edge, P), st(top, P), st(edge, B), st(tail, B)];
}

export function detectShape(stages: Stage[]): ShapeId | null {
  const total = totalDuration(stages);
  if (!stages.length || total <= 0) return null;
  const peak = peakTarget(stages);
  for (const { id } of loadShapes) {
    const made = shapeStages(id, peak, total);
    if (made.length === stages.length && made.every((s, i) => s.durationSecs === stages[i].durationSecs && s.target === stages[i].target)) return id;
  }
  return null;
}

export function scaleDuration(stages: Stage[], seconds: number): Stage[] {
  const N = Math.max(0, nearest(seconds));
  if (!stages.length) return [st(N, 0)];
  const T = totalDuration(stages);
  if (T === 0) return stages.map((s, i) => (i === stages.length - 1 ? { ...s, durationSecs: N } : s));
  const out = stages.map((s) =>
    s.durationSecs > 0 ? { ...s, durationSecs: N > 0 ? Math.max(1, nearest((s.durationSecs * N) / T)) : nearest((s.durationSecs * N) / T) } : { ...s },
  );
  let diff = N - totalDuration(out);
  // Put the remainder on the longest stage, one stage at a time.
  while (diff !== 0) {
    if (totalDuration(out) === 0 && diff < 0) break;
    let longest = 0;
    for (let i = 1; i < out.length; i++) if (out[i].durationSecs > out[longest].durationSecs) longest = i;
    const before = out[longest].durationSecs;
    const after = Math.max(0, before + diff);
    out[longest] = { ...out[longest], durationSecs: after };
    diff -= after - before;
    if (after === before) break;
  }
  return out;
}

export function scalePeak(stages: Stage[], peak: number): Stage[] {
  const N = Math.max(0, nearest(peak));
  const M = peakTarget(stages);
  if (M === 0) return stages.map((s) => ({ ...s, target: N }));
  return stages.map((s) => (s.target > 0 ? { ...s, target: N > 0 ? Math.max(1, nearest((s.target * N) / M)) : 0 } : { ...s }));
}

export function loadProfilePoints(stages: Stage[]): [number, number][] {
  const points: [number, number][] = [[0, 0]];
  let t = 0;
  for (const s of stages) {
    t += Math.max(0, s.durationSecs);
    points.push([t, Math.max(0, s.target)]);
  }
  return points;
}

// ------------------------------------------------------------ targets and the collection

export interface Target {
  request: string;
  weight?: number;
  enabled?: boolean;
  name?: string;
}

const weightOf = (t: Target) => (t.enabled === false ? 0 : Math.max(0, t.weight ?? 1));

export function targetShares(targets: Target[]): number[] {
  const sum = targets.reduce((a, t) => a + weightOf(t), 0);
  return targets.map((t) => (sum === 0 ? 0 : (weightOf(t) * 100) / sum));
}

export const activeTargets = (targets: Target[]) => targets.filter((t) => t.enabled !== false && (t.weight ?? 1) > 0);

export const isHttpRequest = (node: TreeNode) => node.kind === "request" && (node.requestKind ?? "http") === "http";

export function listRequests(tree: TreeNode[]) {
  const out: { path: string; name: string; method: string; kind: string; trail: string; error?: string }[] = [];
  const walk = (nodes: TreeNode[], trail: string[]) => {
    for (const n of nodes) {
      if (n.kind === "folder") walk(n.children ?? [], [...trail, n.name]);
      else out.push({ path: n.path, name: n.name, method: n.method ?? "GET", kind: n.requestKind ?? "http", trail: trail.join(" / "), error: n.error });
    }
  };
  walk(tree, []);
  return out;
}

export function httpRequestPaths(tree: TreeNode[], folder?: string | null): string[] {
  const collect = (nodes: TreeNode[]): string[] =>
    nodes.flatMap((n) => (n.kind === "folder" ? collect(n.children ?? []) : isHttpRequest(n) && !n.error ? [n.path] : []));
  if (!folder) return collect(tree);
  const find = (nodes: TreeNode[]): TreeNode | null => {
    for (const n of nodes) {
      if (n.kind !== "folder") continue;
      if (n.path === folder) return n;
      if (folder.startsWith(n.path + "/")) return find(n.children ?? []);
    }
    return null;
  };
  const found = find(tree);
  return found ? collect(found.children ?? []) : [];
}

export const requestNameFromPath = (path: string) => (path.split("/").pop() ?? "").replace(/\.ya?ml$/i, "");

// ------------------------------------------------------------ captures

const SIMPLE_PATH = new RegExp(String.raw`^(?:\$|[^.\[$\s][^.\[]*)?(?:\.[^.\[\]*]+|\[\s*(?:-?\d+|'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*")\s*\])*$`);

export function captureProblem(capture: { name?: string; source?: string; path?: string }): string | null {
  const name = (capture.name ?? "").trim();
  if (name === "") return "Name the variable";
  if (/[\s{}]/.test(name)) return "No spaces or braces in a variable name";
  const path = (capture.path ?? "").trim();
  if (path === "")
    return capture.source === "header" ? "Give the header name" : capture.source === "regex" ? "Give a regular expression" : "Give a JSON path, e.g. $.id";
  if ((capture.source ?? "json") === "json" && !SIMPLE_PATH.test(path)) return "Use a JSON path like $.items[0].id";
  return null;
}

// ------------------------------------------------------------ comparison and texts

export interface CompareRow {
  key: string;
  label: string;
  unit: string;
  current: number | null;
  baseline: number | null;
  change: number | null;
  better: boolean | null;
  target: boolean;
}

export function compareRow(
  key: string,
  label: string,
  unit: string,
  current: number | null,
  baseline: number | null,
  higherIsBetter: boolean,
  isTarget: boolean,
): CompareRow {
  let change: number | null = null;
  let better: boolean | null = null;
  if (finite(current) && finite(baseline)) {
    change = baseline === 0 ? null : ((current - baseline) * 100) / baseline;
    const decided = (baseline === 0 && current !== 0) || (change !== null && Math.abs(change) >= 1);
    if (decided) better = higherIsBetter ? current > baseline : current < baseline;
  }
  return { key, label, unit, current: finite(current) ? current : null, baseline: finite(baseline) ? baseline : null, change, better, target: isTarget };
}

export function changeText(row: CompareRow): string {
  if (row.current === null || row.baseline === null) return DASH;
  if (row.change === null) return row.current === 0 ? "0%" : "new";
  if (Math.abs(row.change) < 0.05) return "0%";
  const size = Math.abs(row.change);
  const shown = size < 10 ? size.toFixed(1) : group(nearest(size));
  return `${row.change > 0 ? "+" : "−"}${shown}%`;
}

export function networkKindLabel(kind: string | null | undefined): string {
  if (!kind) return "Error";
  return networkKindLabels[kind] ?? kind[0].toUpperCase() + kind.slice(1);
}

export function statusClasses(counts: Record<string, number> | [number | string, number][]): [string, number][] {
  const pairs = Array.isArray(counts) ? counts : Object.entries(counts);
  const sums = new Map<number, number>();
  for (const [status, count] of pairs) {
    const cls = Math.floor(Number(status) / 100);
    if (!Number.isFinite(cls)) continue;
    sums.set(cls, (sums.get(cls) ?? 0) + count);
  }
  return [...sums.entries()].sort((a, b) => a[0] - b[0]).map(([cls, sum]) => [`${cls}xx`, sum]);
}

export function thresholdSummary(summary: { thresholds?: { passed: boolean }[]; stoppedByThreshold?: unknown }): string {
  const list = summary.thresholds ?? [];
  if (!list.length) return "No thresholds set: the run passes when it completes.";
  const failed = list.filter((t) => !t.passed).length;
  if (failed) return `${failed} of ${list.length} thresholds failed.`;
  if (summary.stoppedByThreshold) return "The final numbers pass, but a threshold failed for too long while the test ran.";
  if (list.length === 1) return "The threshold passed.";
  return `All ${list.length} thresholds passed.`;
}

export function exportFileName(testName: string, startedAt: number | Date, suffix: string): string {
  const name = testName.replace(/[\\/:*?"<>|]+/g, "-").trim() || "load test";
  const d = new Date(startedAt);
  const p = (n: number) => String(n).padStart(2, "0");
  return `${name} ${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}-${p(d.getMinutes())}${suffix}`;
}

// ------------------------------------------------------------ formatters

export function formatNumber(n: number | null | undefined): string {
  if (!finite(n)) return DASH;
  if (Number.isInteger(n)) return group(n);
  return n.toLocaleString("en-US", { maximumFractionDigits: Math.abs(n) < 10 ? 2 : 1 });
}

export const formatCount = (n: number | null | undefined) => (finite(n) ? group(nearest(n)) : DASH);

export function formatRate(n: number): string {
  if (!finite(n)) return DASH;
  if (n === 0) return "0";
  if (Math.abs(n) < 100) return n.toFixed(1);
  return group(nearest(n));
}

export function formatLatency(ms: number | null | undefined): string {
  if (!finite(ms)) return DASH;
  if (ms < 1) return `${ms.toFixed(2)} ms`;
  if (ms < 10) return `${ms.toFixed(1)} ms`;
  if (ms < 1000) return `${nearest(ms)} ms`;
  if (ms < 60000) return `${(ms / 1000).toFixed(ms < 10000 ? 2 : 1)} s`;
  return formatDuration(ms / 1000);
}

export function formatPlain(n: number | null | undefined): string {
  if (!finite(n)) return DASH;
  if (Math.abs(n) < 1) return n.toFixed(2);
  if (Math.abs(n) < 10) return n.toFixed(1);
  return group(nearest(n));
}

export function formatPercent(p: number | null | undefined): string {
  if (!finite(p)) return DASH;
  if (p === 0) return "0%";
  if (p < 0.01) return "<0.01%";
  if (p < 1) return `${p.toFixed(2)}%`;
  if (p < 10) return `${p.toFixed(1)}%`;
  return `${group(nearest(p))}%`;
}

export function formatDuration(seconds: number): string {
  const s = Math.max(0, nearest(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)}m${s % 60 ? ` ${s % 60}s` : ""}`;
  const minutes = Math.floor((s % 3600) / 60);
  return `${Math.floor(s / 3600)}h${minutes ? ` ${minutes}m` : ""}`;
}

// ------------------------------------------------------------ charts

export function cpuShare(value: number | null | undefined, cores: number): number | null {
  if (!finite(value)) return null;
  return Math.min(100, Math.max(0, value / Math.max(1, cores)));
}

export function downsampleMinMax(xs: number[], ys: number[], buckets: number): number[] {
  const n = xs.length;
  const all = () => Array.from({ length: n }, (_, i) => i);
  if (n <= Math.max(2, 2 * buckets) || !(xs[n - 1] - xs[0] > 0)) return all();
  const x0 = xs[0];
  const width = (xs[n - 1] - x0) / buckets;
  const out: number[] = [];
  let bucket = 0;
  let lo = -1;
  let hi = -1;
  const flushBucket = () => {
    if (lo < 0) return;
    if (lo === hi) out.push(lo);
    else out.push(Math.min(lo, hi), Math.max(lo, hi));
    lo = hi = -1;
  };
  for (let i = 0; i < n; i++) {
    const b = Math.min(buckets - 1, Math.floor((xs[i] - x0) / width));
    if (b !== bucket) {
      flushBucket();
      bucket = b;
    }
    if (!finite(ys[i])) continue;
    if (lo < 0 || ys[i] < ys[lo]) lo = i;
    if (hi < 0 || ys[i] > ys[hi]) hi = i;
  }
  flushBucket();
  return out;
}

export function niceMax(v: number): number {
  if (!finite(v) || v <= 0) return 1;
  const power = 10 ** Math.floor(Math.log10(v));
  for (const f of [1, 2, 2.5, 5, 10]) if (f * power >= 0.9999 * v) return f * power;
  return 10 * power;
}

export function timeTicks(total: number, count = 5): number[] {
  if (!(total > 0)) return [0];
  const want = total / Math.max(1, count);
  let step = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200].find((s) => s >= want);
  if (step === undefined) step = Math.ceil(want / 3600) * 3600;
  const ticks: number[] = [];
  for (let t = 0; t <= total + 1e-9; t += step) ticks.push(t);
  return ticks;
}

export function tickLabel(seconds: number): string {
  const s = nearest(seconds);
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m${s % 60 ? `${s % 60}s` : ""}`;
  const m = Math.floor((s % 3600) / 60);
  return `${Math.floor(s / 3600)}h${m ? `${m}m` : ""}`;
}

export function compactNumber(n: number): string {
  const abs = Math.abs(n);
  const fmt = (v: number) => String(Number(v.toPrecision(3)));
  if (abs >= 1e6) return `${fmt(n / 1e6)}M`;
  if (abs >= 1e3) return `${fmt(n / 1e3)}k`;
  return fmt(n);
}

// ------------------------------------------------------------ editor checks

export interface TargetRequest {
  kind: string;
  error?: string;
}
export interface EditedLoadTest {
  model?: string;
  targets: (Target & { captures?: { variable: string; from?: string; path: string }[] })[];
  stages: Stage[];
  thinkTimeMs?: number;
  thinkTimeMaxMs?: number | null;
  warmUpSecs?: number;
  thresholds?: (Threshold & { target?: string; enabled?: boolean })[];
}

export const modelOf = (model: string | undefined) => (model === "arrivalRate" ? loadModels.arrivalRate : loadModels.virtualUsers);

export const captureCheck = (c: { variable: string; from?: string; path: string }) =>
  captureProblem({ name: c.variable, source: c.from ?? "json", path: c.path });

// What keeps a test from starting (the first failure), or null.
export function editorProblem(test: EditedLoadTest, requests: Map<string, TargetRequest>): string | null {
  const included = activeTargets(test.targets);
  if (included.length === 0) return test.targets.length ? "Enable a request with a weight above 0" : "Add a request to send";
  if (included.some((t) => !requests.has(t.request))) return "A request is missing from the collection";
  if (included.some((t) => requests.get(t.request)!.error)) return "A request's file can't be read";
  if (included.some((t) => requests.get(t.request)!.kind !== "http")) return "Only HTTP requests can be load tested";
  if (included.some((t) => (t as EditedLoadTest["targets"][number]).captures?.some((c) => captureCheck(c) !== null)))
    return "A capture needs a variable name and a path";
  const model = loadTestProblem(test);
  if (model) return model;
  if (totalDuration(test.stages) === 0) return "Give a stage a duration";
  if (peakTarget(test.stages) === 0) return "Set a stage target above 0";
  const m = modelOf(test.model);
  if (peakTarget(test.stages) > m.limit) return `Up to ${m.noun(m.limit)}`;
  const sent = new Set(included.map((t) => t.request));
  if ((test.thresholds ?? []).some((t) => t.enabled !== false && t.target && !sent.has(t.target))) return "A threshold checks a request this test doesn't send";
  return null;
}

// The word beside a stage's duration.
export function stageKind(stages: Stage[], i: number): string {
  if (stages[i].durationSecs === 0) return "jump";
  const before = i === 0 ? 0 : stages[i - 1].target;
  return stages[i].target === before ? "hold" : stages[i].target > before ? "ramp up" : "ramp down";
}

export const newStageAfter = (stages: Stage[]): Stage => ({ durationSecs: 10, target: stages.length ? stages[stages.length - 1].target : 10 });

// The metric of a new threshold: the first of this order without a threshold for all requests.
export function nextThresholdMetric(thresholds: { metric: string; target?: string }[]): string {
  const taken = new Set(thresholds.filter((t) => !t.target).map((t) => t.metric));
  return ["p95", "errorRate", "p99", "rps", "p50", "p90", "avg", "max", "p999"].find((m) => !taken.has(m)) ?? "p95";
}
