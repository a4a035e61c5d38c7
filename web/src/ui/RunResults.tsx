import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState } from "react";
import { apiClient } from "../bridge/api";
import type * as wire from "../wire/generated";
import { formatBytes, formatMs, statusTone } from "../lib/format";
import { expandNestedJson } from "../lib/json";
import { stepKindLabel } from "../lib/scenario";
import { badgeColor, badgeLabel } from "../lib/vocab";
import {
  exportRun,
  groupByIteration,
  runCounts,
  runStore,
  setResultFilter,
  structuralKinds,
  type IterationGroup,
  type RunRecord,
  type RunResult,
  type SavedValue,
} from "../state/runs";
import { Button, DropdownMenu, EmptyState, Segmented, Spinner, Tooltip } from "./controls";
import { useSlice } from "./hooks";
import { modifierLabel } from "./platform";
import { HeaderTable } from "./ResponseView";

const GROUPS_AT_ONCE = 200;
const ROWS_BEFORE_SHOW_ALL = 300;
const FAILED_GROUPS_OPEN = 10;

const isStructural = (r: RunResult) => !!r.step && structuralKinds.has(r.step.kind) && r.passed;
const isRequestRow = (r: RunResult) => !r.step || r.step.kind === "request";
const testTotals = (r: RunResult) => {
  const counted = r.tests.filter((t) => !t.skipped);
  const passed = counted.filter((t) => t.passed).length;
  return { passed, failed: counted.length - passed, total: counted.length };
};

function useNow(running: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [running]);
  return now;
}

// The Run / Stop button of a runner or scenario tab, with its reason as tooltip.
export function RunButton({
  active,
  busy,
  stopping,
  disabled,
  tooltip,
  onClick,
  start = "Run",
}: {
  active: boolean;
  busy: boolean;
  stopping: boolean;
  disabled: boolean;
  tooltip: string;
  onClick: () => void;
  start?: string;
}) {
  const label = active ? (stopping ? "Stopping" : "Stop") : start;
  return (
    <Tooltip content={tooltip}>
      <span tabIndex={disabled ? 0 : undefined}>
        <Button variant={active ? "secondary" : "primary"} disabled={disabled} onClick={onClick} aria-label={label}>
          {busy && <Spinner />}
          {label}
        </Button>
      </span>
    </Tooltip>
  );
}

// A value marked secret shows faint (the core hands the page only its mask).
export function SecretValue({ value, secret }: { value: string; secret?: boolean }) {
  if (!secret) return <span className="selectable">{value}</span>;
  return (
    <span className="secret-value faint" title="Secret">
      {value}
    </span>
  );
}

function SummaryLine({ record, scenario }: { record: RunRecord; scenario: boolean }) {
  const s = record.summary;
  const now = useNow(!s);
  const c = runCounts(record);
  const tests = c.testsPassed + c.testsFailed;
  return (
    <div className="run-summary" data-testid="run-summary">
      {s ? (
        s.stopped || s.error ? (
          <span className="badge tone-warning">STOPPED</span>
        ) : (
          <span className={`badge ${s.passed ? "tone-success" : "tone-danger"}`}>{s.passed ? "PASS" : "FAIL"}</span>
        )
      ) : (
        <span className="run-live">
          <span className="pulse-dot" aria-hidden />
          {record.stopping ? "Stopping" : "Running"}
        </span>
      )}
      <span>
        {c.requests - c.failed} passed · <span className={c.failed > 0 ? "tone-danger" : ""}>{c.failed} failed</span>
        {c.skipped > 0 && ` · ${c.skipped} skipped`}
      </span>
      {tests > 0 && (
        <span className={c.testsFailed > 0 ? "tone-danger" : ""}>
          Tests {c.testsPassed}/{tests}
        </span>
      )}
      <span className="faint">{formatMs(s ? s.durationMs : now - record.startedAt)}</span>
      {s?.bailed && <span className="faint">{scenario ? "ended at the first failed step" : "stopped at the first failure"}</span>}
    </div>
  );
}

function groupTitle(group: IterationGroup, record: RunRecord, scenario: boolean): string {
  const head = record.iterations > 1 ? `Iteration ${group.iteration + 1}` : scenario ? "Steps" : "Requests";
  const n = scenario ? group.results.filter((r) => !isStructural(r)).length : group.results.length;
  const noun = scenario ? (n === 1 ? "step" : "steps") : n === 1 ? "request" : "requests";
  let text = `${head} · ${n} ${noun}`;
  if (group.failed > 0) text += ` · ${group.failed} failed`;
  const tests = group.testsPassed + group.testsFailed;
  if (tests > 0) text += ` · tests ${group.testsPassed}/${tests}`;
  return text;
}

// Which groups start open: all of up to three, the last while running, and the first ten with failures.
export function initiallyOpen(groups: IterationGroup[], running: boolean): boolean[] {
  let failedOpened = 0;
  return groups.map((g, i) => {
    if (groups.length <= 3) return true;
    if (running && i === groups.length - 1) return true;
    if (g.failed > 0 && failedOpened < FAILED_GROUPS_OPEN) {
      failedOpened++;
      return true;
    }
    return false;
  });
}

export function RunResultsView({ tabId, scenario }: { tabId: string; scenario: boolean }) {
  const record = useSlice(runStore, (s) => s.runs[tabId]);
  const filter = useSlice(runStore, (s) => s.filter[tabId] ?? "all");
  const groups = useMemo(() => (record ? groupByIteration(record.results, filter) : []), [record, filter]);
  if (!record)
    return (
      <EmptyState
        title="No runs yet"
        text={
          <>
            Press <b>Run</b> ({modifierLabel()}+Enter){" "}
            {scenario
              ? "to go through the steps in order. Or run up to one step from its row, look at what came back, and build the next step from it."
              : "to send the selected requests in order with their scripts and tests. Results show here as they come."}
          </>
        }
      />
    );
  const running = !record.summary;
  const opens = initiallyOpen(groups, running);
  const notListed = record.received - record.results.length;
  return (
    <div className="run-results" aria-label="Run results">
      <div className="run-results-head">
        <SummaryLine record={record} scenario={scenario} />
        <Segmented
          options={[
            { id: "all", label: "All" },
            { id: "failed", label: "Failed" },
          ]}
          value={filter}
          onChange={(f) => setResultFilter(tabId, f)}
        />
        {record.summary && (
          <DropdownMenu
            align="end"
            trigger={
              <Button size="sm" aria-label="Export run">
                ⤓ Export
              </Button>
            }
            items={[
              { label: "JSON report…", onSelect: () => void exportRun(tabId, "json") },
              { label: "JUnit XML…", onSelect: () => void exportRun(tabId, "junit") },
            ]}
          />
        )}
      </div>
      {record.summary?.error && <div className="run-error tone-danger selectable">{record.summary.error}</div>}
      <VirtualResults
        key={record.runId}
        groups={groups}
        record={record}
        scenario={scenario}
        opens={opens}
        lead={
          <>
            {notListed > 0 && (
              <p className="faint run-not-listed">
                {notListed.toLocaleString()} more results aren't listed: a run keeps the first {(10000).toLocaleString()}, then failed ones. The counts above
                include them.
              </p>
            )}
            {groups.length === 0 && (
              <p className="faint run-nothing">
                {filter === "failed" ? "Nothing failed." : running ? "Waiting for the first result…" : scenario ? "No steps ran." : "No requests ran."}
              </p>
            )}
          </>
        }
      />
    </div>
  );
}

type Item =
  | { kind: "lead" }
  | { kind: "head"; group: IterationGroup; open: boolean }
  | { kind: "row"; result: RunResult }
  | { kind: "all"; iteration: number; count: number }
  | { kind: "more"; rest: number };

// Groups and rows in one list that draws only what is in view, so thousands of results
// scroll smoothly; row heights are measured (opened rows are taller).
function VirtualResults(props: { groups: IterationGroup[]; record: RunRecord; scenario: boolean; opens: boolean[]; lead: React.ReactNode }) {
  const { groups, record, scenario, opens } = props;
  // Kept per run (the list is made anew for each run): a new run starts with its own groups.
  const [shownGroups, setShownGroups] = useState(GROUPS_AT_ONCE);
  const [toggled, setToggled] = useState<Record<number, boolean>>({});
  const [allShown, setAllShown] = useState<Set<number>>(new Set());
  const [opened, setOpened] = useState<Set<RunResult>>(new Set());
  const details = useRef(new Map<RunResult, Details>());
  const scroller = useRef<HTMLDivElement>(null);
  const items = useMemo(() => {
    const out: Item[] = [{ kind: "lead" }];
    groups.slice(0, shownGroups).forEach((g, i) => {
      const open = toggled[g.iteration] ?? opens[i];
      out.push({ kind: "head", group: g, open });
      if (!open) return;
      const all = allShown.has(g.iteration);
      for (const r of all ? g.results : g.results.slice(0, ROWS_BEFORE_SHOW_ALL)) out.push({ kind: "row", result: r });
      if (!all && g.results.length > ROWS_BEFORE_SHOW_ALL) out.push({ kind: "all", iteration: g.iteration, count: g.results.length });
    });
    if (groups.length > shownGroups) out.push({ kind: "more", rest: groups.length - shownGroups });
    return out;
  }, [groups, shownGroups, opens, toggled, allShown]);
  const virtual = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (items[i].kind === "head" ? 34 : 30),
    overscan: 16,
    initialRect: { width: 800, height: 1200 },
  });
  const draw = (item: Item) => {
    switch (item.kind) {
      case "lead":
        return props.lead;
      case "head":
        return (
          <button
            type="button"
            className="run-group-head"
            aria-expanded={item.open}
            onClick={() => setToggled({ ...toggled, [item.group.iteration]: !item.open })}
          >
            <span aria-hidden>{item.open ? "▾" : "▸"}</span> {groupTitle(item.group, record, scenario)}
          </button>
        );
      case "row":
        return (
          <ResultRow
            result={item.result}
            runId={record.runId}
            scenario={scenario}
            open={opened.has(item.result)}
            onToggle={() => {
              const next = new Set(opened);
              if (!next.delete(item.result)) next.add(item.result);
              setOpened(next);
            }}
            details={details.current}
          />
        );
      case "all":
        return (
          <Button size="sm" onClick={() => setAllShown(new Set([...allShown, item.iteration]))}>
            Show all {item.count}
          </Button>
        );
      case "more":
        return (
          <Button size="sm" onClick={() => setShownGroups(shownGroups + GROUPS_AT_ONCE)}>
            Show {Math.min(GROUPS_AT_ONCE, item.rest)} more iterations ({item.rest} not shown)
          </Button>
        );
    }
  };
  return (
    <div className="run-groups" ref={scroller}>
      <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
        {virtual.getVirtualItems().map((v) => (
          <div
            key={v.key}
            data-index={v.index}
            ref={virtual.measureElement}
            style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${v.start}px)` }}
          >
            {draw(items[v.index])}
          </div>
        ))}
      </div>
    </div>
  );
}

function ResultRow({
  result: r,
  runId,
  scenario,
  open,
  onToggle,
  details,
}: {
  result: RunResult;
  runId: string;
  scenario: boolean;
  open: boolean;
  onToggle: () => void;
  details: Map<RunResult, Details>;
}) {
  const setOpen = (_: boolean) => onToggle();
  const structural = isStructural(r);
  const tests = testTotals(r);
  const saved: SavedValue[] = r.step?.saved ?? [];
  const opens = !r.skipped && (isRequestRow(r) || !!r.error || tests.total > 0 || r.console.length > 0 || saved.length > 0);
  const icon = r.skipped ? "–" : structural ? "·" : r.passed ? "✓" : "✗";
  const iconLabel = r.skipped ? "Skipped" : structural ? "Step" : r.passed ? "Passed" : "Failed";
  const below = r.skipped
    ? `Skipped: ${r.skipReason || "the runner sends HTTP, GraphQL, SSE, WebSocket, Socket.IO, gRPC and MCP requests"}`
    : r.error || (r.scriptErrors[0] ?? "");
  const depth = r.step?.depth ?? 0;
  return (
    <div className={`run-row ${open ? "open" : ""}`}>
      <div
        className={`run-row-line ${opens ? "clickable" : ""}`}
        style={{ paddingLeft: 12 + 18 * depth }}
        role={opens ? "button" : undefined}
        tabIndex={opens ? 0 : undefined}
        aria-expanded={opens ? open : undefined}
        onClick={() => opens && setOpen(!open)}
        onKeyDown={(e) => opens && (e.key === "Enter" || e.key === " ") && (e.preventDefault(), setOpen(!open))}
      >
        <span className={`run-icon ${r.skipped || structural ? "faint" : r.passed ? "tone-success" : "tone-danger"}`} role="img" aria-label={iconLabel}>
          {icon}
        </span>
        {isRequestRow(r) ? (
          <span className="method-badge" style={{ color: badgeColor(r.method, r.kind) }}>
            {badgeLabel(r.method, r.kind)}
          </span>
        ) : r.step && r.step.kind !== "round" ? (
          <span className="method-badge faint">{stepKindLabel(r.step.kind)}</span>
        ) : null}
        <span className="run-name-col">
          <span className={`run-name ${structural ? "faint" : ""}`} title={r.path || r.name}>
            {r.name}
            {r.step?.note ? ` · ${r.step.note}` : ""}
          </span>
          {below && <span className={`run-below ${r.skipped ? "faint" : "tone-danger"}`}>{below}</span>}
        </span>
        {(r.attempts ?? 1) > 1 && (
          <Tooltip
            content={
              scenario
                ? "Sent this many times: tried again after it failed, or until its “repeat until” held"
                : "Sent again until the “repeat until” condition held"
            }
          >
            <span className="faint">{r.attempts}×</span>
          </Tooltip>
        )}
        {saved.length > 0 && (
          <span className="faint run-saved" title="Values this step saved">
            {saved.map((v) => `${v.key} = ${v.value}`).join(" · ")}
          </span>
        )}
        {tests.total > 0 && (
          <span className={tests.failed > 0 ? "tone-danger" : "faint"} title="Tests passed">
            {tests.passed}/{tests.total}
          </span>
        )}
        {r.status ? <span className={`tone-${statusTone(r.status)} run-status`}>{r.status}</span> : null}
        <span className="faint run-ms">{r.durationMs !== null && r.durationMs !== undefined ? formatMs(r.durationMs) : ""}</span>
      </div>
      {open && <OpenedResult result={r} runId={runId} cache={details} />}
    </div>
  );
}

type Details = { status: "loading" } | { status: "none" } | { status: "ready"; details: wire.RunRequestDetail };

const pretty = (text: string | null | undefined) => (text ? (expandNestedJson(text) ?? text) : "");

function OpenedResult({ result: r, runId, cache }: { result: RunResult; runId: string; cache: Map<RunResult, Details> }) {
  const [view, setView] = useState<"result" | "request" | "response">("result");
  const [details, setShown] = useState<Details | null>(cache.get(r) ?? null);
  const setDetails = (d: Details) => {
    if (d.status !== "loading") cache.set(r, d);
    setShown(d);
  };
  const request = isRequestRow(r);
  const choose = (v: "result" | "request" | "response") => {
    setView(v);
    if (v !== "result" && !details) {
      setDetails({ status: "loading" });
      apiClient.runDetails(runId, r.seq).then(
        (d) => setDetails(d ? { status: "ready", details: d } : { status: "none" }),
        () => setDetails({ status: "none" }),
      );
    }
  };
  const tests = r.tests;
  return (
    <div className="run-opened" data-testid="run-opened">
      {request && (
        <div className="run-opened-line selectable">
          <b>{r.method}</b> {r.url}
          {r.size !== null && r.size !== undefined ? ` · ${formatBytes(r.size)}` : ""}
        </div>
      )}
      {request && r.seq > 0 && (
        <Segmented
          options={[
            { id: "result", label: "Result" },
            { id: "request", label: "Request" },
            { id: "response", label: "Response" },
          ]}
          value={view}
          onChange={choose}
        />
      )}
      {view === "result" ? (
        <div className="run-opened-body">
          {r.error && <div className="tone-danger selectable">{r.error}</div>}
          {r.scriptErrors.map((e, i) => (
            <div key={i} className="tone-danger selectable">
              {e}
            </div>
          ))}
          {r.unresolved.length > 0 && <div className="tone-warning">Undefined variables: {r.unresolved.join(", ")}</div>}
          {(r.step?.saved ?? []).map((v) => (
            <div key={v.key} className="run-saved-row">
              <span className="faint">{v.key}</span> <SecretValue value={v.value} secret={v.secret} />
            </div>
          ))}
          {tests.map((t, i) => (
            <div key={i} className="run-test">
              <span
                className={t.skipped ? "faint" : t.passed ? "tone-success" : "tone-danger"}
                role="img"
                aria-label={t.skipped ? "Skipped" : t.passed ? "Passed" : "Failed"}
              >
                {t.skipped ? "–" : t.passed ? "✓" : "✗"}
              </span>{" "}
              {t.name}
              {t.error && <span className="tone-danger"> {t.error}</span>}
            </div>
          ))}
          {(r.console ?? []).map((c, i) => (
            <div key={i} className="run-console selectable">
              <span className="faint">{c.level}</span> {c.message}
            </div>
          ))}
        </div>
      ) : !details || details.status === "loading" ? (
        <p className="faint">Loading…</p>
      ) : details.status === "none" ? (
        <p className="faint">No longer kept: run it again to see what it sent and got.</p>
      ) : view === "request" ? (
        <div className="run-opened-body">
          <div className="selectable">
            <b>{details.details.method}</b> {details.details.url}
          </div>
          <HeaderTable headers={details.details.requestHeaders ?? []} />
          {details.details.requestBody && <pre className="run-body selectable">{pretty(details.details.requestBody)}</pre>}
        </div>
      ) : details.details.response ? (
        <div className="run-opened-body">
          <div>
            <span className={`tone-${statusTone(details.details.response.status)}`}>
              {details.details.response.status} {details.details.response.statusText}
            </span>{" "}
            · {details.details.response.httpVersion} · {formatMs(details.details.response.timing?.totalMs)} · {formatBytes(details.details.response.size)}
          </div>
          <HeaderTable headers={details.details.response.headers ?? []} />
          {details.details.response.body ? (
            <pre className="run-body selectable">{pretty(details.details.response.body)}</pre>
          ) : (
            <p className="faint">Empty body</p>
          )}
          {details.details.response.bodyTruncated && <p className="faint">Only the first 64 KB are kept here.</p>}
        </div>
      ) : (
        <div className="run-opened-body">
          <p className="faint">No response.</p>
          {r.error && <div className="tone-danger">{r.error}</div>}
        </div>
      )}
    </div>
  );
}
