// The results side of a load-test tab: the live run while the test runs, then
// the latest finished run; the run history opens, compares, exports or
// deletes any stored run.
import { AlertTriangle, Check, ChevronDown, Clock, Download, History, Trash2, X } from "lucide-react";
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { formatBytes } from "../lib/format";
import {
  changeText,
  cpuShare,
  exportFileName,
  exportFormats,
  formatCount,
  formatDuration,
  formatLatency,
  formatMetricValue,
  formatPercent,
  formatRate,
  listRequests,
  modelOf,
  networkKindLabel,
  requestNameFromPath,
  statusClasses,
  thresholdSummary,
} from "../lib/load";
import { compareRuns, metricsFor, newConnectionShare, runNotes, shownFromLive, shownFromSummary, type ShownData } from "../lib/loadRun";
import type { LoadMetrics, LoadPhaseTiming, LoadRunRecord, LoadSummary } from "../wire/generated";
import { badgeColor, badgeLabel, confirmDialog } from "../lib/vocab";
import { forgetRun, loadRunStore, rememberLastRun, runOfTest, setCompare, type ActiveLoadRun } from "../state/loadRuns";
import type { LoadTestTab } from "../state/loadTests";
import { updateTab } from "../state/tabs";
import { notify } from "../state/toasts";
import { workspaceStore } from "../state/workspace";
import { Badge, Banner, Button, DropdownMenu, EmptyState, IconButton, menuHeading, Spinner, type MenuEntry } from "./controls";
import { useElementWidth, useSlice } from "./hooks";
import { LoadChart, loadChartSpecs } from "./LoadCharts";
import { modifierLabel, pickSavePath } from "./platform";

export const HISTORY_KEPT = 30;
const CPU_WARNING = 85;
const TOP_CODES = 8;

export const runDate = (ms: number | null) =>
  ms === null ? "an unknown time" : new Date(ms).toLocaleString("en-US", { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
const runLine = (r: LoadRunRecord) => `${formatRate(r.rps ?? NaN)} req/s · p95 ${formatLatency(r.p95)} · ${formatPercent(r.errorRate)} errors`;
const verdictOf = (r: { error: string | null; passed: boolean }) => (r.error ? "ERROR" : r.passed ? "PASS" : "FAIL");

function useRunList(testId: string, version: number): LoadRunRecord[] | null {
  const [runs, setRuns] = useState<LoadRunRecord[] | null>(null);
  useEffect(() => {
    let live = true;
    apiClient.loadRuns(testId).then(
      (list) => {
        if (!live) return;
        const entries = Array.isArray(list) ? list : [];
        setRuns(entries);
        // A run newer than the one remembered becomes the test's last run.
        const newest = entries[0];
        const last = loadRunStore.getState().last[testId];
        if (newest && (!last || (newest.startedAt ?? 0) > (last.summary.startedAt ?? 0)))
          apiClient.loadRun(testId, newest.runId).then(
            (summary) => live && rememberLastRun(testId, { runId: newest.runId, summary }),
            () => {},
          );
      },
      () => live && setRuns([]),
    );
    return () => {
      live = false;
    };
  }, [testId, version]);
  return runs;
}

type Compared = { runId: string; summary?: LoadSummary; error?: string };

export function LoadResults({ tab }: { tab: LoadTestTab }) {
  const testId = tab.testId;
  const chosen = tab.runId ?? null;
  const live = useSlice(loadRunStore, (s) => runOfTest(s, testId));
  const last = useSlice(loadRunStore, (s) => s.last[testId] ?? null);
  const version = useSlice(loadRunStore, (s) => s.historyVersion[testId] ?? 0);
  const compareId = useSlice(loadRunStore, (s) => s.compare[testId] ?? null);
  const runs = useRunList(testId, version);
  const [cache, setCache] = useState<Record<string, LoadSummary>>({});
  const [compared, setCompared] = useState<Compared | null>(null);
  const choose = (runId: string | null) => updateTab<LoadTestTab>(tab.id, { runId });

  const tabId = tab.id;
  const lastRunId = last?.runId;
  useEffect(() => {
    if (!chosen || chosen === lastRunId || cache[chosen]) return;
    let current = true;
    apiClient.loadRun(testId, chosen).then(
      (summary) => current && setCache((c) => ({ ...c, [chosen]: summary })),
      (error) => {
        if (!current) return;
        notify("error", "Could not open that run", errorText(error));
        updateTab<LoadTestTab>(tabId, { runId: null });
      },
    );
    return () => {
      current = false;
    };
  }, [testId, tabId, chosen, lastRunId, cache]);

  useEffect(() => {
    if (!compareId) return setCompared(null);
    let current = true;
    setCompared({ runId: compareId });
    apiClient.loadRun(testId, compareId).then(
      (summary) => current && setCompared({ runId: compareId, summary }),
      (error) => current && setCompared({ runId: compareId, error: errorText(error) }),
    );
    return () => {
      current = false;
    };
  }, [testId, compareId]);

  const chosenSummary = chosen ? (chosen === last?.runId ? last.summary : (cache[chosen] ?? null)) : null;
  const shownRunId = chosen ?? (live ? null : (last?.runId ?? null));
  const shownSummary = chosen ? chosenSummary : live ? null : (last?.summary ?? null);
  const shown: ShownData | null = chosen
    ? chosenSummary
      ? shownFromSummary(chosenSummary)
      : null
    : live
      ? shownFromLive(live, Date.now())
      : last
        ? shownFromSummary(last.summary)
        : null;
  const arrivalRate = tab.draft.model === "arrivalRate";

  const deleteRun = async (runId: string) => {
    const entry = runs?.find((r) => r.runId === runId);
    const yes = await confirmDialog({
      title: "Delete this run?",
      message: `The run${entry ? ` of ${runDate(entry.startedAt)}` : ""} is removed from the history. This cannot be undone.`,
      confirmLabel: "Delete run",
      danger: true,
    });
    if (!yes) return;
    try {
      await apiClient.deleteLoadRun(testId, runId);
    } catch (error) {
      return void notify("error", "Could not delete the run", errorText(error));
    }
    if (chosen === runId) choose(null);
    setCache(({ [runId]: _, ...rest }) => rest);
    forgetRun(testId, runId);
  };

  const exportRun = async (runId: string, startedAt: number | null, format: (typeof exportFormats)[number]) => {
    const path = await pickSavePath(format.title, exportFileName(tab.draft.name, startedAt ?? Date.now(), format.suffix));
    if (!path) return;
    try {
      await apiClient.exportLoadRun(testId, runId, path, format.format);
      notify("success", format.format === "html" ? "Report saved" : "Results saved", path);
    } catch (error) {
      notify("error", "Could not export", errorText(error));
    }
  };

  let title: ReactNode = "Results";
  if (!chosen && live) {
    const phase =
      live.stopping || live.snapshot?.phase === "stopping" ? "Stopping" : !live.snapshot || live.snapshot.phase === "starting" ? "Starting" : "Live";
    title = (
      <>
        <span className="pulse-dot" aria-hidden /> {phase}
      </>
    );
  } else if (shownSummary) title = `${chosen ? "Earlier run" : "Last run"} · ${runDate(shownSummary.startedAt)}`;

  const comparable = (runs ?? []).filter((r) => !r.error && r.runId !== shownRunId);
  const history: MenuEntry[] = [
    menuHeading("Run history"),
    ...(live ? [{ label: "Live run", ticked: !chosen, onSelect: () => choose(null) }] : []),
    ...(runs ?? []).map((r, i) => ({
      badge: <Badge>{verdictOf(r)}</Badge>,
      label: `${runDate(r.startedAt)}${r.stoppedEarly ? " · stopped" : ""} ${formatDuration(r.durationMs / 1000)} · ${runLine(r)}`,
      ticked: r.runId === shownRunId,
      onSelect: () => choose(i === 0 && !live ? null : r.runId),
    })),
    ...(runs && runs.length === 0 ? [menuHeading("No finished runs yet")] : []),
    ...(runs && runs.length >= HISTORY_KEPT ? [menuHeading(`The ${HISTORY_KEPT} most recent runs are kept.`)] : []),
  ];
  const compareMenu: MenuEntry[] = [
    menuHeading("Compare with"),
    ...(compareId ? [{ label: "Stop comparing", onSelect: () => setCompare(testId, null) }] : []),
    ...comparable.map((r) => ({
      label: `${runDate(r.startedAt)} ${runLine(r)}`,
      ticked: r.runId === compareId,
      onSelect: () => setCompare(testId, r.runId),
    })),
  ];
  const count = runs?.length ?? 0;

  return (
    <div className="load-results" data-testid="load-results">
      <header className="load-results-head">
        <h3 className="load-results-title">{title}</h3>
        {chosen && (
          <Button variant="ghost" onClick={() => choose(null)}>
            {live ? "Back to the live run" : "Back to the latest run"}
          </Button>
        )}
        <span className="grow" />
        {shown?.totals && comparable.length > 0 && (
          <DropdownMenu
            align="end"
            items={compareMenu}
            trigger={
              <Button variant={compareId ? "secondary" : "ghost"} aria-label="Compare with an earlier run" className={compareId ? "active" : ""}>
                Compare <ChevronDown size={14} aria-hidden />
              </Button>
            }
          />
        )}
        <DropdownMenu
          align="end"
          items={history}
          trigger={
            <Button variant="ghost" aria-label="Run history" disabled={count === 0 && !live}>
              <History size={14} aria-hidden /> {count} {count === 1 ? "run" : "runs"}
            </Button>
          }
        />
        {shownRunId && shownSummary && (
          <>
            <DropdownMenu
              align="end"
              items={exportFormats.map((f) => ({ label: f.menu, onSelect: () => void exportRun(shownRunId, shownSummary.startedAt, f) }))}
              trigger={
                <Button variant="ghost" aria-label="Export run">
                  <Download size={14} aria-hidden /> Export
                </Button>
              }
            />
            <IconButton label="Delete this run" onClick={() => void deleteRun(shownRunId)}>
              <Trash2 size={15} aria-hidden />
            </IconButton>
          </>
        )}
      </header>
      {shown ? (
        <RunBody
          testId={testId}
          shown={shown}
          live={chosen ? null : live}
          arrivalRate={arrivalRate}
          compared={compareId && compareId !== shownRunId ? compared : null}
        />
      ) : chosen || runs === null ? (
        <div className="load-results-wait">
          <Spinner />
        </div>
      ) : (
        <EmptyState
          title="No runs yet"
          text={
            <>
              Press <b>Start</b> ({modifierLabel()}+Enter) to run this test. Throughput, latency percentiles (p50 to p99), errors and status codes show here as
              it runs, and every run is kept in the history.
            </>
          }
        />
      )}
    </div>
  );
}

// A tile's tone colours it whole; a sub-line's tone colours that line alone.
function Tile({ label, value, sub, tone, subTone }: { label: string; value: string; sub?: string; tone?: "danger" | "warning"; subTone?: "warning" }) {
  return (
    <div className={`load-tile ${tone ? `tone-${tone}` : ""}`}>
      <div className="load-tile-label">{label}</div>
      <div className="load-tile-value">{value}</div>
      {sub && <div className={`load-tile-sub ${subTone ? `tone-${subTone}` : ""}`}>{sub}</div>}
    </div>
  );
}

function RunBody({
  testId,
  shown,
  live,
  arrivalRate,
  compared,
}: {
  testId: string;
  shown: ShownData;
  live: ActiveLoadRun | null;
  arrivalRate: boolean;
  compared: Compared | null;
}) {
  const [box, width] = useElementWidth(600);
  const summary = shown.summary;
  const totals = shown.totals;
  const lastPoint = shown.points.length ? shown.points[shown.points.length - 1] : null;
  const model = modelOf(arrivalRate ? "arrivalRate" : "virtualUsers");
  const cores = Math.max(1, typeof navigator !== "undefined" ? navigator.hardwareConcurrency || 1 : 1);
  const cpu = cpuShare(shown.cpu, cores);
  const specs = useMemo(() => loadChartSpecs(arrivalRate), [arrivalRate]);
  const stopping = !!live && (live.stopping || live.snapshot?.phase === "stopping");
  const peak = (key: "rps" | "active") => shown.points.reduce((m, p) => Math.max(m, p[key] ?? 0), 0);

  const tiles: ReactNode[] = [];
  if (totals) {
    tiles.push(
      live ? (
        <Tile key="rps" label="Requests / s" value={formatRate(lastPoint?.rps ?? NaN)} sub={`avg ${formatRate(totals.rps ?? NaN)}`} />
      ) : (
        <Tile key="rps" label="Requests / s" value={formatRate(totals.rps ?? NaN)} sub={`peak ${formatRate(peak("rps"))}`} />
      ),
      <Tile key="p50" label="p50 latency" value={formatLatency(totals.latency.p50)} sub={`avg ${formatLatency(totals.latency.avg)}`} />,
      <Tile key="p95" label="p95 latency" value={formatLatency(totals.latency.p95)} sub={`p90 ${formatLatency(totals.latency.p90)}`} />,
      <Tile key="p99" label="p99 latency" value={formatLatency(totals.latency.p99)} sub={`max ${formatLatency(totals.latency.max)}`} />,
      <Tile
        key="errors"
        label="Error rate"
        value={formatPercent(totals.errorRate)}
        sub={
          totals.dropped
            ? `${formatCount(totals.errors)} failed + ${formatCount(totals.dropped)} dropped of ${formatCount(totals.requests + totals.dropped)}`
            : `${formatCount(totals.errors)} of ${formatCount(totals.requests)}`
        }
        tone={totals.errors || totals.dropped ? "danger" : undefined}
      />,
    );
  } else {
    tiles.push(
      <Tile key="rps" label="Requests / s" value="–" sub={live ? `${formatDuration(shown.elapsedSecs)} of ${formatDuration(shown.plannedSecs)}` : undefined} />,
    );
  }
  if (live && shown.active !== null)
    tiles.push(
      <Tile
        key="active"
        label={model.activeLabel}
        value={formatCount(shown.active)}
        sub={`target ${formatCount(shown.target)}${arrivalRate ? " req/s" : ""}`}
      />,
    );
  else if (live && lastPoint) tiles.push(<Tile key="active" label={model.activeLabel} value={formatCount(lastPoint.active)} />);
  else if (!live && shown.points.length) tiles.push(<Tile key="active" label={model.activeLabel} value={formatCount(peak("active"))} sub="peak" />);
  if (totals) {
    tiles.push(
      <Tile
        key="requests"
        label="Requests"
        value={formatCount(totals.requests)}
        sub={totals.dropped ? `${formatCount(totals.dropped)} dropped` : `${formatCount(totals.connections)} connections`}
        subTone={totals.dropped ? "warning" : undefined}
      />,
      <Tile key="bytes" label="Data in / out" value={formatBytes(totals.bytesIn)} sub={`sent ${formatBytes(totals.bytesOut)}`} />,
    );
  }
  tiles.push(
    <Tile
      key="cpu"
      label={live ? "Generator CPU" : "Peak generator CPU"}
      value={cpu === null ? "–" : `${Math.round(cpu)}%`}
      sub={cpu === null ? "not measured" : `of ${cores} ${cores === 1 ? "core" : "cores"}`}
      tone={cpu !== null && cpu > CPU_WARNING ? "warning" : undefined}
    />,
  );

  return (
    <div className="load-results-body" ref={box}>
      {summary && <Verdict summary={summary} />}
      {stopping && (
        <Banner tone={shown.stoppedBy ? "warning" : "info"}>
          {shown.stoppedBy ? `Stopping: ${shown.stoppedBy} failed for longer than it allows. ` : "Stopping: "}
          No new requests start; waiting briefly for the ones in flight.
        </Banner>
      )}
      <div className="load-tiles">{tiles}</div>
      {live && shown.warmUpSecs > 0 && (
        <p className="load-note" data-testid="warm-up-note">
          {shown.elapsedSecs < shown.warmUpSecs
            ? `Warming up: requests in the first ${formatDuration(shown.warmUpSecs)} are charted but not counted.`
            : `The first ${formatDuration(shown.warmUpSecs)} (warm-up) are charted but not counted.`}
        </p>
      )}
      {cpu !== null && cpu > CPU_WARNING && (
        <Banner tone="warning">
          Tavrel {live ? "uses" : "used"} {Math.round(cpu)}% of this computer's CPU: the laptop may be the bottleneck, not the server. Numbers above this level
          can understate what the server handles; lower the load or use fewer users.
        </Banner>
      )}
      {compared && totals && <ComparePanel testId={testId} shown={shown} compared={compared} />}
      <Thresholds shown={shown} live={!!live} />
      <div className="load-charts">
        {specs.map((spec) => (
          <LoadChart
            key={spec.title}
            spec={spec}
            points={shown.points}
            plannedSecs={shown.plannedSecs}
            warmUpSecs={shown.warmUpSecs}
            syncKey={`load-${testId}`}
            width={width - 24}
          />
        ))}
      </div>
      {totals && <Timing totals={totals} />}
      {shown.targets.length > 0 && <PerRequest shown={shown} />}
      {totals && <Breakdown shown={shown} arrivalRate={arrivalRate} />}
    </div>
  );
}

function Verdict({ summary }: { summary: LoadSummary }) {
  const verdict = summary.error ? "ERROR" : summary.passed ? "PASSED" : "FAILED";
  return (
    <section className="load-verdict" aria-label="Verdict">
      <Badge>{verdict}</Badge>
      <p>{summary.error ?? thresholdSummary(summary)}</p>
      {runNotes(summary).map((note) => (
        <p key={note} className={note.startsWith("Stopped") ? "tone-danger" : undefined}>
          {note}
        </p>
      ))}
      <p>
        {runDate(summary.startedAt)} · {formatDuration(summary.durationMs / 1000)}{" "}
        {summary.stoppedByThreshold ? <Badge>Stopped by a threshold</Badge> : summary.stoppedEarly ? <Badge>Stopped early</Badge> : null}
      </p>
    </section>
  );
}

function ComparePanel({ testId, shown, compared }: { testId: string; shown: ShownData; compared: Compared }) {
  const rows = compared.summary && shown.totals ? compareRuns({ totals: shown.totals, targets: shown.targets }, compared.summary) : [];
  const overall = rows.filter((r) => !r.target);
  const perRequest = rows.filter((r) => r.target);
  const row = (r: (typeof rows)[number]) => (
    <tr key={r.key}>
      <th scope="row">{r.label}</th>
      <td>{r.current === null ? "–" : formatMetricValue(r.unit === "ms" ? "p95" : r.unit === "%" ? "errorRate" : "rps", r.current)}</td>
      <td>{r.baseline === null ? "–" : formatMetricValue(r.unit === "ms" ? "p95" : r.unit === "%" ? "errorRate" : "rps", r.baseline)}</td>
      <td className={r.better === true ? "tone-success" : r.better === false ? "tone-danger" : ""}>{changeText(r)}</td>
    </tr>
  );
  return (
    <section className="load-section load-compare" aria-label="Comparison">
      <header className="load-section-head">
        <h4>{compared.summary ? `Compared with the run of ${runDate(compared.summary.startedAt)}` : "Compared with an earlier run"}</h4>
        <IconButton label="Stop comparing" onClick={() => setCompare(testId, null)}>
          <X size={14} aria-hidden />
        </IconButton>
      </header>
      {compared.error ? (
        <Banner tone="danger">That run can't be opened: {compared.error}</Banner>
      ) : !compared.summary ? (
        <Spinner />
      ) : (
        <table className="load-table">
          <thead>
            <tr>
              <th scope="col">Metric</th>
              <th scope="col">This run</th>
              <th scope="col">Earlier</th>
              <th scope="col">Change</th>
            </tr>
          </thead>
          <tbody>
            {overall.map(row)}
            {perRequest.length > 0 && (
              <tr>
                <th scope="colgroup" colSpan={4} className="load-table-group">
                  Per request (p95 latency)
                </th>
              </tr>
            )}
            {perRequest.map(row)}
          </tbody>
        </table>
      )}
    </section>
  );
}

function Thresholds({ shown, live }: { shown: ShownData; live: boolean }) {
  if (!shown.thresholds.length) return null;
  const failing = shown.thresholds.filter((t) => !t.passed && (!live || t.actual !== null)).length;
  const note = failing ? `${failing} failing` : live ? "Checked live, final at the end" : "All passed";
  return (
    <section className="load-section" aria-label="Thresholds">
      <header className="load-section-head">
        <h4>Thresholds</h4>
        <span className={failing ? "tone-danger" : undefined}>{note}</span>
      </header>
      <ul className="load-thresholds">
        {shown.thresholds.map((t) => {
          const pending = live && t.actual === null;
          return (
            <li key={t.label}>
              {pending ? (
                <Clock size={14} aria-hidden data-testid="threshold-pending" />
              ) : t.passed ? (
                <Check size={14} aria-hidden data-testid="threshold-passed" />
              ) : (
                <AlertTriangle size={14} aria-hidden data-testid="threshold-failed" />
              )}
              <span className="grow">{t.label}</span>
              {shown.stoppedBy === t.label && <Badge>Stopped the run</Badge>}
              <span className="faint">{t.actual === null ? (live ? "no data yet" : "no data") : formatMetricValue(t.metric, t.actual)}</span>
              {!pending && <Badge>{t.passed ? "PASS" : "FAIL"}</Badge>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}

const ms = (v: number | null | undefined) => (v === null || v === undefined || !Number.isFinite(v) ? "–" : formatLatency(v).replace(/ ms$/, ""));

function Timing({ totals }: { totals: LoadMetrics }) {
  const t = totals.timing;
  if (!t || !((t.ttfb?.count ?? 0) > 0 || (t.connect?.count ?? 0) > 0)) return null;
  const server = (t.server?.count ?? 0) > 0;
  const rows: [string, string, LoadPhaseTiming | undefined][] = [
    ["Time to first byte", "Request sent to first byte: the server's time plus one network round trip", t.ttfb],
    ...(server
      ? [
          ["Server-reported", "From the Server-Timing header: its total, or the sum of its durations", t.server] as [
            string,
            string,
            LoadPhaseTiming | undefined,
          ],
        ]
      : []),
    ["Transfer", "First byte to last byte of the response", t.transfer],
    ["Connect", "DNS, TCP and TLS, only for requests that opened a new connection", t.connect],
  ];
  return (
    <section className="load-section" aria-label="Timing">
      <header className="load-section-head">
        <h4>Timing</h4>
        <span>New connection for {formatPercent(newConnectionShare(totals))} of requests</span>
      </header>
      <table className="load-table">
        <thead>
          <tr>
            {["Phase", "Requests", "p50 ms", "p95 ms", "p99 ms", "max ms"].map((h) => (
              <th key={h} scope="col">
                {h}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map(([label, tip, p]) => (
            <tr key={label}>
              <th scope="row" title={tip}>
                {label}
              </th>
              <td>{p?.count ? formatCount(p.count) : "–"}</td>
              <td>{p?.count ? ms(p.p50) : "–"}</td>
              <td>{p?.count ? ms(p.p95) : "–"}</td>
              <td>{p?.count ? ms(p.p99) : "–"}</td>
              <td>{p?.count ? ms(p.max) : "–"}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p>
        {server
          ? "Time to first byte is the server's time plus the network; server-reported is what the server says it spent (Server-Timing)."
          : "Time to first byte is the server's time plus one network round trip. To see the server's own time, have it send a Server-Timing header."}
      </p>
    </section>
  );
}

function PerRequest({ shown }: { shown: ShownData }) {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const byPath = useMemo(() => new Map(listRequests(tree).map((r) => [r.path, r])), [tree]);
  const firstByte = shown.targets.some((t) => (t.metrics.timing?.ttfb?.count ?? 0) > 0);
  const missed = shown.targets.some((t) => (t.metrics.captureMisses ?? 0) > 0);
  return (
    <section className="load-section" aria-label="Per request">
      <header className="load-section-head">
        <h4>Per request</h4>
      </header>
      <div className="load-table-wrap" tabIndex={0}>
        <table className="load-table">
          <thead>
            <tr>
              <th scope="col">Request</th>
              <th scope="col">Requests</th>
              <th scope="col">Errors</th>
              <th scope="col">req/s</th>
              <th scope="col">p50 ms</th>
              <th scope="col">p95 ms</th>
              <th scope="col">p99 ms</th>
              <th scope="col">max ms</th>
              {firstByte && (
                <th scope="col" title="Time to first byte: the server's time plus one network round trip">
                  1st byte p95
                </th>
              )}
              {missed && (
                <th scope="col" title="Captures that found nothing in a response (the variable kept its value)">
                  Missed
                </th>
              )}
            </tr>
          </thead>
          <tbody>
            {shown.targets.map((t) => {
              const saved = byPath.get(t.request);
              const m = t.metrics;
              return (
                <tr key={t.request}>
                  <th scope="row">
                    {saved && (
                      <span className="method-badge" style={{ color: badgeColor(saved.method, saved.kind) }}>
                        {badgeLabel(saved.method, saved.kind)}
                      </span>
                    )}{" "}
                    {saved?.name ?? (t.name || requestNameFromPath(t.request))}
                  </th>
                  <td>{formatCount(m.requests)}</td>
                  <td className={m.errors ? "tone-danger" : ""}>{formatPercent(m.errorRate)}</td>
                  <td>{formatRate(m.rps ?? NaN)}</td>
                  <td>{ms(m.latency.p50)}</td>
                  <td>{ms(m.latency.p95)}</td>
                  <td>{ms(m.latency.p99)}</td>
                  <td>{ms(m.latency.max)}</td>
                  {firstByte && <td>{m.timing?.ttfb?.count ? ms(m.timing.ttfb.p95) : "–"}</td>}
                  {missed && <td className={(m.captureMisses ?? 0) > 0 ? "tone-warning" : ""}>{formatCount(m.captureMisses ?? 0)}</td>}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function Bar({ label, count, of }: { label: string; count: number; of: number }) {
  const share = of > 0 ? (count * 100) / of : 0;
  return (
    <li className="load-bar">
      <span className="load-bar-label">{label}</span>
      <span className="load-bar-track" aria-hidden>
        <span className="load-bar-fill" style={{ width: `${Math.max(0.5, Math.min(100, share))}%` }} />
      </span>
      <span className="load-bar-count">
        {formatCount(count)} · {formatPercent(share)}
      </span>
    </li>
  );
}

// The status codes and errors of all requests, or of one.
export function breakdownOf(m: LoadMetrics) {
  const responses = m.statusCodes.reduce((sum, [, n]) => sum + n, 0);
  const codes = m.statusCodes.slice(0, TOP_CODES);
  const other = m.statusCodes.slice(TOP_CODES).reduce((sum, [, n]) => sum + n, 0);
  const classes = statusClasses(m.statusCodes);
  const kinds = m.errorKinds.reduce((sum, [, n]) => sum + n, 0);
  const httpErrors = Math.max(0, m.errors - kinds);
  return { responses, codes, other, classes, httpErrors };
}

function Breakdown({ shown, arrivalRate }: { shown: ShownData; arrivalRate: boolean }) {
  const [request, setRequest] = useState("");
  const totals = shown.totals as LoadMetrics;
  const m = metricsFor(totals, shown.targets, request || null);
  const b = breakdownOf(m);
  const yet = m.requests === 0 ? " yet" : "";
  const misses = m.captureMisses ?? 0;
  return (
    <section className="load-section" aria-label="Status codes and errors">
      {shown.targets.length > 1 && (
        <label className="load-select">
          Status codes and errors of{" "}
          <select value={request} onChange={(e) => setRequest(e.target.value)}>
            <option value="">All requests</option>
            {shown.targets.map((t) => (
              <option key={t.request} value={t.request}>
                {t.name || requestNameFromPath(t.request)}
              </option>
            ))}
          </select>
        </label>
      )}
      <header className="load-section-head">
        <h4>Status codes</h4>
        {b.classes.length > 1 && <span>{b.classes.map(([cls, n]) => `${cls} ${formatPercent((n * 100) / Math.max(1, b.responses))}`).join(" · ")}</span>}
      </header>
      {b.responses === 0 ? (
        <p>No responses{yet}</p>
      ) : (
        <ul className="load-bars">
          {b.codes.map(([code, n]) => (
            <Bar key={code} label={String(code)} count={n} of={b.responses} />
          ))}
          {b.other > 0 && <Bar label="Other" count={b.other} of={b.responses} />}
        </ul>
      )}
      <header className="load-section-head">
        <h4>Errors</h4>
      </header>
      {m.errors === 0 && !m.dropped && !misses ? (
        <p> No errors{yet}</p>
      ) : (
        <>
          <ul className="load-bars">
            {b.httpErrors > 0 && <Bar label="HTTP status ≥ 400" count={b.httpErrors} of={m.requests} />}
            {m.errorKinds.map(([kind, n]) => (
              <Bar key={kind} label={networkKindLabel(kind)} count={n} of={m.requests} />
            ))}
          </ul>
          {m.dropped > 0 && (
            <p>
              {arrivalRate
                ? `${formatCount(m.dropped)} requests were not started: the in-flight limit was reached (the server could not keep up).`
                : `${formatCount(m.dropped)} iterations were dropped.`}
            </p>
          )}
          {misses > 0 && (
            <p>
              {formatCount(misses)} {misses === 1 ? "capture miss" : "capture misses"}: a capture found nothing in a response (or a value over 64 KB), so the
              user's next requests used the value it had before. These are not counted as errors.
            </p>
          )}
        </>
      )}
    </section>
  );
}
