// The pure functions over the records of a load run as the core sends them
// ("load.run", "load.runs", "load.active" and the "load" events, typed by the
// generated wire types): the bounded timeline, the comparison of two runs, the
// notes and notices of a finished run, and the one record the results view draws from.
import type { LoadLiveStatus, LoadMetrics, LoadSummary, LoadTargetSummary, LoadThresholdResult, LoadTimePoint } from "../wire/generated";
import { compareRow, formatCount, formatDuration, formatLatency, formatPercent, formatRate, requestNameFromPath, type CompareRow } from "./load";

// ------------------------------------------------------------ timeline

export const TIMELINE_CAP = 7200;

// A figure without a value (a second without a sample) arrives as null: it gives
// way to its neighbour's value, and two without one join into none.
const meanOf = (a: number | null, b: number | null) => (a === null ? b : b === null ? a : (a + b) / 2);
const largerOf = (a: number | null, b: number | null) => (a === null ? b : b === null ? a : Math.max(a, b));

// Joins neighbours in pairs; an odd last point stays as it is.
export function halveTimeline(points: LoadTimePoint[]): LoadTimePoint[] {
  const out: LoadTimePoint[] = [];
  for (let i = 0; i + 1 < points.length; i += 2) {
    const a = points[i];
    const b = points[i + 1];
    out.push({
      second: a.second,
      rps: meanOf(a.rps, b.rps),
      errors: Math.round((a.errors + b.errors) / 2),
      p50: largerOf(a.p50, b.p50),
      p95: largerOf(a.p95, b.p95),
      p99: largerOf(a.p99, b.p99),
      active: Math.max(a.active, b.active),
      target: b.target,
    });
  }
  if (points.length % 2) out.push(points[points.length - 1]);
  return out;
}

// Appends the points that move time forward; a long run is halved until it fits.
export function mergeTimeline(held: LoadTimePoint[], incoming: LoadTimePoint[], cap = TIMELINE_CAP): LoadTimePoint[] {
  let last = held.length ? held[held.length - 1].second : -Infinity;
  const fresh: LoadTimePoint[] = [];
  for (const p of incoming) {
    if (!(p.second > last)) continue;
    fresh.push(p);
    last = p.second;
  }
  if (!fresh.length) return held;
  let out = held.concat(fresh);
  while (out.length > cap) out = halveTimeline(out);
  return out;
}

// ------------------------------------------------------------ comparison

export const hasLatency = (m: LoadMetrics | null | undefined): m is LoadMetrics =>
  !!m && m.requests > 0 && ((m.latency?.max ?? 0) > 0 || (m.latency?.p50 ?? 0) > 0);

export const ttfbP95 = (totals: LoadMetrics | null | undefined): number | null =>
  totals?.timing?.ttfb && totals.timing.ttfb.count > 0 ? totals.timing.ttfb.p95 : null;

export function metricsFor(totals: LoadMetrics, targets: LoadTargetSummary[], request?: string | null): LoadMetrics {
  if (!request) return totals;
  return targets.find((t) => t.request === request)?.metrics ?? totals;
}

export function newConnectionShare(totals: LoadMetrics | null | undefined): number {
  if (!totals || !(totals.requests > 0)) return 0;
  return Math.min(100, (totals.connections * 100) / totals.requests);
}

interface Comparable {
  totals: LoadMetrics;
  targets: LoadTargetSummary[];
}

export function compareRuns(run: Comparable, base: Comparable): CompareRow[] {
  const a = run.totals;
  const b = base.totals;
  const rate = (m: LoadMetrics) => (m.requests > 0 ? m.rps : null);
  const lat = (m: LoadMetrics, key: "p50" | "p90" | "p95" | "p99" | "max") => (hasLatency(m) ? m.latency[key] : null);
  const rows = [
    compareRow("rps", "Requests / s", "req/s", rate(a), rate(b), true, false),
    compareRow("errorRate", "Error rate", "%", a.errorRate, b.errorRate, false, false),
    ...(["p50", "p90", "p95", "p99"] as const).map((k) => compareRow(k, `${k} latency`, "ms", lat(a, k), lat(b, k), false, false)),
    compareRow("max", "Max latency", "ms", lat(a, "max"), lat(b, "max"), false, false),
    compareRow("ttfb", "p95 first byte", "ms", ttfbP95(a), ttfbP95(b), false, false),
  ];
  const requests = [...new Set([...run.targets, ...base.targets].map((t) => t.request))];
  for (const request of requests) {
    const mine = run.targets.find((t) => t.request === request);
    const theirs = base.targets.find((t) => t.request === request);
    const name = mine?.name || theirs?.name || requestNameFromPath(request);
    const p95 = (t?: LoadTargetSummary) => (t && hasLatency(t.metrics) ? t.metrics.latency.p95 : null);
    rows.push(compareRow(`target:${request}`, `${name} p95`, "ms", p95(mine), p95(theirs), false, true));
  }
  return rows;
}

// ------------------------------------------------------------ texts of a finished run

export function runNotes(summary: { stoppedByThreshold?: string; warmUpMs?: number }): string[] {
  const notes: string[] = [];
  if (summary.stoppedByThreshold) notes.push(`Stopped early: ${summary.stoppedByThreshold} failed for longer than it allows.`);
  if (summary.warmUpMs && summary.warmUpMs > 0)
    notes.push(`The first ${formatDuration(summary.warmUpMs / 1000)} (warm-up) are charted but left out of the numbers and thresholds.`);
  return notes;
}

export function runTotalsText(totals: LoadMetrics): string {
  return [
    `${formatCount(totals.requests)} requests`,
    `${formatRate(totals.rps ?? NaN)} req/s`,
    `p95 ${formatLatency(totals.latency?.p95)}`,
    `${formatPercent(totals.errorRate)} errors`,
  ].join(" · ");
}

export interface Notice {
  tone: "error" | "info" | "success";
  title: string;
  detail: string;
}

// The notification shown when a run ends.
export function finishNotice(name: string, summary: LoadSummary): Notice {
  const quoted = `“${name}”`;
  const totals = runTotalsText(summary.totals);
  const duration = formatDuration(summary.durationMs / 1000);
  if (summary.error) return { tone: "error", title: `${quoted} could not finish`, detail: summary.error };
  if (summary.stoppedByThreshold)
    return {
      tone: "error",
      title: `${quoted} was stopped by a threshold`,
      detail: `${summary.stoppedByThreshold} failed for longer than it allows · stopped after ${duration} · ${totals}`,
    };
  const early = summary.stoppedEarly ? `Stopped after ${duration} · ` : "";
  const failed = summary.thresholds.filter((t) => !t.passed);
  if (failed.length)
    return {
      tone: "error",
      title: `${quoted} failed ${failed.length === 1 ? "a threshold" : `${failed.length} thresholds`}`,
      detail: `${early}${failed.map((t) => t.label).join(", ")} · ${totals}`,
    };
  return {
    tone: summary.stoppedEarly ? "info" : "success",
    title: `${quoted} ${summary.thresholds.length ? "passed" : "finished"}`,
    detail: `${early}${totals}`,
  };
}

// ------------------------------------------------------------ what the results view draws

export interface ShownData {
  summary: LoadSummary | null;
  totals: LoadMetrics | null;
  targets: LoadTargetSummary[];
  points: LoadTimePoint[];
  thresholds: LoadThresholdResult[];
  elapsedSecs: number;
  plannedSecs: number;
  cpu: number | null;
  warmUpSecs: number;
  stoppedBy: string | null;
  active: number | null;
  target: number | null;
}

export function shownFromSummary(summary: LoadSummary): ShownData {
  const secs = summary.durationMs / 1000;
  return {
    summary,
    totals: summary.totals,
    targets: summary.targets ?? [],
    points: summary.points ?? [],
    thresholds: summary.thresholds ?? [],
    elapsedSecs: secs,
    plannedSecs: secs,
    cpu: summary.peakCpuPercent ?? null,
    warmUpSecs: (summary.warmUpMs ?? 0) / 1000,
    stoppedBy: summary.stoppedByThreshold ?? null,
    active: null,
    target: null,
  };
}

export function shownFromLive(run: { startedAt: number; plannedMs: number; snapshot: LoadLiveStatus | null; points: LoadTimePoint[] }, now: number): ShownData {
  const s = run.snapshot;
  return {
    summary: null,
    totals: s?.totals ?? null,
    targets: s?.targets ?? [],
    points: run.points,
    thresholds: s?.thresholds ?? [],
    elapsedSecs: (s ? s.elapsedMs : Math.max(0, now - run.startedAt)) / 1000,
    plannedSecs: (s && s.plannedMs ? s.plannedMs : run.plannedMs) / 1000,
    cpu: s?.cpuPercent ?? null,
    warmUpSecs: (s?.warmUpMs ?? 0) / 1000,
    stoppedBy: s?.stoppedByThreshold ?? null,
    active: s ? s.active : null,
    target: s ? s.target : null,
  };
}
