import { AlertTriangle, Magnet, Save } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  abortText,
  activeTargets,
  captureCheck,
  captureSources,
  changeThresholdMetric,
  defaultThreshold,
  detectShape,
  editorProblem,
  formatDuration,
  listRequests,
  loadModels,
  loadProfilePoints,
  loadShapes,
  metricById,
  modelOf,
  newStageAfter,
  nextThresholdMetric,
  peakTarget,
  requestNameFromPath,
  scaleDuration,
  scalePeak,
  shapeStages,
  stageKind,
  targetShares,
  thresholdMetrics,
  thresholdOps,
  thresholdText,
  totalDuration,
  type Stage,
  type Threshold,
} from "../lib/load";
import { badgeColor, badgeLabel } from "../lib/vocab";
import { loadRunStore, runOfTest, startLoadRun, stopLoadRun, type ActiveLoadRun } from "../state/loadRuns";
import { type LoadTestRecord, type LoadTestTab } from "../state/loadTests";
import { pickDataFile } from "../state/runs";
import { hasUnsavedChanges, saveTab, updateTab } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Badge, Banner, Button, IconButton, Popover, Segmented, Switch, TextInput, Tooltip } from "./controls";
import { useElementWidth, useSlice } from "./hooks";
import { RequestPickList } from "./RequestPickList";
import { modifierLabel } from "./platform";
import { LoadResults } from "./LoadResults";
import { DocsEditor } from "./MarkdownView";
import { DataFileChooser, NumberField, useDataPreview, SettingsAndResults } from "./RunFields";
import { RunButton } from "./RunResults";

const NARROW = 780;
type Target = LoadTestRecord["targets"][number];
type Capture = NonNullable<Target["captures"]>[number];
type Rule = Threshold & { target?: string; enabled?: boolean };

// A key holding its default is left out of the test.
function withField(test: LoadTestRecord, key: string, value: unknown, fallback?: unknown): LoadTestRecord {
  const next = { ...test };
  if (value === undefined || value === null || value === "" || value === fallback || (Array.isArray(value) && value.length === 0)) delete next[key];
  else next[key] = value;
  return next;
}

// Elapsed over planned time of a run: from its last snapshot, else counted from its start.
export function runProgress(run: ActiveLoadRun, now: number): { elapsedSecs: number; plannedSecs: number; percent: number } {
  const elapsedMs = run.snapshot ? run.snapshot.elapsedMs : Math.max(0, now - run.startedAt);
  const plannedMs = run.snapshot?.plannedMs || run.plannedMs;
  return { elapsedSecs: elapsedMs / 1000, plannedSecs: plannedMs / 1000, percent: plannedMs > 0 ? Math.min(100, (elapsedMs * 100) / plannedMs) : 0 };
}

// The time now, refreshed every second while `on`.
function useTicker(on: boolean): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return on ? now : Date.now();
}

export function LoadTestTabView({ tab }: { tab: LoadTestTab }) {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const [box, width] = useElementWidth();
  const starting = useSlice(loadRunStore, (s) => s.starting === tab.testId);
  const busyElsewhere = useSlice(loadRunStore, (s) => (s.active && !runOfTest(s, tab.testId) ? s.active.name : null));
  const startInProgress = useSlice(loadRunStore, (s) => s.starting !== null);
  const otherStarting = useSlice(loadRunStore, (s) => s.starting !== null && s.starting !== tab.testId);
  const running = useSlice(loadRunStore, (s) => runOfTest(s, tab.testId));
  const requests = useMemo(() => listRequests(tree), [tree]);
  const byPath = useMemo(() => new Map(requests.map((r) => [r.path, r])), [requests]);
  const test = tab.draft;
  const model = modelOf(test.model);
  const problem = editorProblem(test, byPath);
  const dirty = hasUnsavedChanges(tab);
  const change = (edit: (t: LoadTestRecord) => LoadTestRecord) => updateTab<LoadTestTab>(tab.id, (t) => ({ draft: edit(t.draft) }));
  const included = activeTargets(test.targets).length;
  const total = totalDuration(test.stages);
  const now = useTicker(!!running && !running.snapshot);
  const progress = running ? runProgress(running, now) : null;
  const status = running
    ? `${running.stopping || running.snapshot?.phase === "stopping" ? "Stopping" : !running.snapshot || running.snapshot.phase === "starting" ? "Starting" : "Running"} · ${formatDuration(progress!.elapsedSecs)}${progress!.plannedSecs > 0 ? ` of ${formatDuration(progress!.plannedSecs)}` : ""}`
    : starting
      ? "Starting…"
      : (problem ??
        `${included} ${included === 1 ? "request" : "requests"} · ${formatDuration(total)} · up to ${model.noun(peakTarget(test.stages))}${busyElsewhere ? ` · “${busyElsewhere}” is running` : ""}`);
  const start = async () => {
    // Only the narrow layout shows one pane at a time: the wide one keeps the choice as it was.
    updateTab<LoadTestTab>(tab.id, width < NARROW ? { pane: "results", runId: null } : { runId: null });
    await startLoadRun(tab.testId, test);
  };
  const startOrStop = () => {
    if (running) void stopLoadRun();
    else if (!startInProgress && !problem && !busyElsewhere) void start();
  };
  const settings = (
    <>
      {running && <p>This test is running with the settings it started with. Changes apply to the next run.</p>}
      <LoadTestSettings test={test} change={change} requests={requests} byPath={byPath} elapsedSecs={progress ? progress.elapsedSecs : null} />
    </>
  );
  const results = <LoadResults tab={tab} />;
  return (
    <div
      className="runner-tab load-tab"
      ref={box}
      onKeyDown={(e) => {
        if (e.key === "Enter" && (e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey) {
          e.preventDefault();
          startOrStop();
        }
      }}
    >
      {tab.orphaned && <Banner>This load test's file was deleted or could not be reloaded. Save to write it again.</Banner>}
      <header className="runner-head">
        <Tooltip content={model.label}>
          <span>
            <Badge>{model.short}</Badge>
          </span>
        </Tooltip>
        <h2 className="runner-name">{test.name}</h2>
        <span className={`runner-status ${problem && !running && !starting ? "tone-warning" : ""}`} data-testid="load-status">
          {status}
        </span>
        <span className="grow" />
        <RunButton
          active={!!running}
          busy={starting}
          stopping={!!running?.stopping}
          disabled={!running && (otherStarting || !!problem || !!busyElsewhere)}
          tooltip={
            running
              ? `Stop (${modifierLabel()}+Enter)`
              : busyElsewhere
                ? `“${busyElsewhere}” is running. One load test runs at a time.`
                : (problem ?? `Start (${modifierLabel()}+Enter)`)
          }
          start="Start"
          onClick={startOrStop}
        />
        <IconButton label={`${dirty ? "Save unsaved changes" : "Save"} (${modifierLabel()}+S)`} active={dirty} onClick={() => void saveTab(tab.id)}>
          <Save size={16} aria-hidden />
        </IconButton>
      </header>
      {progress && (
        <div
          className="load-progress"
          role="progressbar"
          aria-label="Load test progress"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(progress.percent)}
        >
          <span style={{ width: `${progress.percent}%` }} />
        </div>
      )}
      <SettingsAndResults
        narrow={width < NARROW}
        width={width}
        pane={tab.pane ?? "settings"}
        onPane={(v) => updateTab<LoadTestTab>(tab.id, { pane: v })}
        settingsLabel="Settings"
        running={!!running}
        settings={settings}
        results={results}
        min={0.28}
        max={0.65}
      />
    </div>
  );
}

type Saved = ReturnType<typeof listRequests>[number];

function LoadTestSettings({
  test,
  change,
  requests,
  byPath,
  elapsedSecs,
}: {
  test: LoadTestRecord;
  change: (edit: (t: LoadTestRecord) => LoadTestRecord) => void;
  requests: Saved[];
  byPath: Map<string, Saved>;
  elapsedSecs: number | null;
}) {
  const model = modelOf(test.model);
  const file = test.dataFile || null;
  const data = useDataPreview(file);
  const rowRule =
    test.model === "arrivalRate"
      ? "Each request takes the next row, starting over at the end."
      : "Each virtual user takes the next row and keeps it (user 1 row 1, user 2 row 2 …; with more users than rows, they start over).";
  const think = test.thinkTimeMs ?? 0;
  const thinkMax = test.thinkTimeMaxMs ?? null;
  const warm = test.warmUpSecs ?? 0;
  const total = totalDuration(test.stages);
  const keepAlive = test.keepAlive !== false;
  return (
    <div className="runner-settings load-settings">
      <RequestsSection test={test} change={change} requests={requests} byPath={byPath} />
      <section className="settings-section">
        <h3>Data file</h3>
        <DataFileChooser
          file={file}
          data={data}
          intro={
            <>
              Optional: a CSV file with a header row, or a JSON array of objects, so users don't all send the same values. Columns are variables (
              <code>{"{{name}}"}</code>) that override environment variables. {rowRule}
            </>
          }
          rowText={rowRule}
          onChoose={() => void pickDataFile("").then((p) => p && change((t) => withField(t, "dataFile", p)))}
          onRemove={() => change((t) => withField(t, "dataFile", undefined))}
        />
      </section>
      <section className="settings-section">
        <h3>Load model</h3>
        <Segmented
          options={[
            { id: "virtualUsers", label: loadModels.virtualUsers.label },
            { id: "arrivalRate", label: loadModels.arrivalRate.label },
          ]}
          value={test.model === "arrivalRate" ? "arrivalRate" : "virtualUsers"}
          onChange={(m) => change((t) => ({ ...t, model: m }))}
        />
        <p>{model.description}</p>
      </section>
      <StagesSection test={test} change={change} elapsedSecs={elapsedSecs} />
      <section className="settings-section">
        <h3>Options</h3>
        {test.model === "arrivalRate" ? (
          <label className="field">
            <span className="field-label">Max in flight</span>
            <NumberField
              label="Most requests in flight"
              min={1}
              max={100000}
              placeholder="1000"
              value={test.maxInFlight ?? 1000}
              onChange={(v) => change((t) => withField(t, "maxInFlight", v ?? 1000, 1000))}
            />
            <span className="field-hint">Requests beyond this wait no longer: they count as dropped</span>
          </label>
        ) : (
          <>
            <label className="field">
              <span className="field-label">Think time (ms)</span>
              <NumberField
                label="Think time in milliseconds"
                min={0}
                max={3600000}
                placeholder="0"
                value={think}
                onChange={(v) => change((t) => withField(t, "thinkTimeMs", v ?? 0, 0))}
              />
              <span className="field-hint">Pause after each answer, per user</span>
            </label>
            <label className="field">
              <span className="field-label">Random up to (ms)</span>
              <NumberField
                label="Longest think time in milliseconds"
                min={0}
                max={3600000}
                placeholder="Same"
                value={thinkMax}
                onChange={(v) => change((t) => withField(t, "thinkTimeMaxMs", v))}
              />
              {thinkMax !== null && thinkMax < think ? (
                <span className="field-hint tone-warning">Below the think time: make it longer or clear it</span>
              ) : (
                <span className="field-hint">Each pause is random between the two, so users don't send in step; empty: always the same</span>
              )}
            </label>
          </>
        )}
        <label className="field">
          <span className="field-label">Warm-up (s)</span>
          <NumberField
            label="Warm-up (s)"
            min={0}
            max={86400}
            placeholder="None"
            value={warm || null}
            onChange={(v) => change((t) => withField(t, "warmUpSecs", v ?? 0, 0))}
          />
          {warm > 0 && total > 0 && warm >= total ? (
            <span className="field-hint tone-warning">Longer than the stages: nothing would be counted</span>
          ) : (
            <span className="field-hint">Requests that finish this early are charted but left out of the numbers and thresholds</span>
          )}
        </label>
        <label className="field">
          <span className="field-label">Timeout (ms)</span>
          <NumberField
            label="Timeout (ms)"
            min={0}
            max={3600000}
            placeholder="App setting"
            value={test.timeoutMs ?? null}
            onChange={(v) => change((t) => withField(t, "timeoutMs", v))}
          />
          <span className="field-hint">Per request; empty uses the app setting, 0 = no limit</span>
        </label>
        <label className="field">
          <span className="field-label">HTTP version</span>
          <select
            aria-label="HTTP version"
            value={test.httpVersion ?? ""}
            onChange={(e) => change((t) => withField(t, "httpVersion", e.target.value || undefined))}
          >
            <option value="">App setting</option>
            <option value="auto">Auto (negotiated)</option>
            <option value="http1">HTTP/1.1</option>
            <option value="http2">HTTP/2</option>
            {test.httpVersion === "http3" && <option value="http3">HTTP/3</option>}
          </select>
        </label>
        <Switch label="Reuse connections (keep-alive)" checked={keepAlive} onChange={(v) => change((t) => withField(t, "keepAlive", v ? undefined : false))} />
        <p>
          {keepAlive
            ? "Like real clients with connection pools: HTTP/1.1 keep-alive, HTTP/2 multiplexing."
            : "A new connection per request: measures DNS, TCP and TLS setup each time and can run out of local ports (especially on Windows)."}
        </p>
      </section>
      <ThresholdsSection test={test} change={change} byPath={byPath} />
      <section className="settings-section">
        <h3>Docs</h3>
        <DocsEditor
          form="section"
          value={test.docs ?? ""}
          placeholder="Notes about this load test, in Markdown"
          emptyText="No docs for this load test yet."
          onChange={(text) => change((t) => withField(t, "docs", text === "" ? undefined : text))}
        />
      </section>
    </div>
  );
}

// ------------------------------------------------------------ requests

function targetProblem(t: Target, byPath: Map<string, Saved>): string | null {
  const r = byPath.get(t.request);
  if (!r) return "Not found in the collection";
  if (r.error) return "The request file can't be read";
  if (r.kind !== "http") return "Only HTTP requests can be load tested";
  return null;
}

function RequestsSection({
  test,
  change,
  requests,
  byPath,
}: {
  test: LoadTestRecord;
  change: (edit: (t: LoadTestRecord) => LoadTestRecord) => void;
  requests: Saved[];
  byPath: Map<string, Saved>;
}) {
  const [picking, setPicking] = useState<"first" | "below" | null>(null);
  const [capturesOf, setCapturesOf] = useState<number | null>(null);
  const shares = targetShares(test.targets);
  const included = activeTargets(test.targets).length;
  const put = (i: number, patch: Partial<Target>) =>
    change((t) => ({
      ...t,
      targets: t.targets.map((x, j) => {
        if (j !== i) return x;
        const next: Record<string, unknown> = { ...x, ...patch };
        if (next.weight === 1) delete next.weight;
        if (next.enabled !== false) delete next.enabled;
        if (Array.isArray(next.captures) && next.captures.length === 0) delete next.captures;
        return next as unknown as Target;
      }),
    }));
  const added = new Set(test.targets.map((t) => t.request));
  const addPaths = (paths: string[]) =>
    change((t) => ({ ...t, targets: [...t.targets, ...paths.filter((p) => !t.targets.some((x) => x.request === p)).map((request) => ({ request }))] }));
  const add = (where: "first" | "below") => (
    <Popover
      label="Add requests"
      open={picking === where}
      onOpenChange={(on) => setPicking(on ? where : null)}
      trigger={
        <Button size="sm" variant={test.targets.length ? "secondary" : "primary"}>
          Add requests
        </Button>
      }
    >
      <RequestPickList requests={requests.filter((r) => r.kind === "http" && !r.error)} added={added} onAdd={addPaths} words={httpWords} />
    </Popover>
  );
  return (
    <section className="settings-section">
      <div className="section-head">
        <h3>Requests</h3>
        {included < test.targets.length && <span>{`${included} of ${test.targets.length} included`}</span>}
      </div>
      {test.targets.length === 0 ? (
        <>
          <p>Add the saved HTTP requests this test sends. With several, weights set how often each one is picked.</p>
          {add("first")}
        </>
      ) : (
        <>
          <table className="load-targets">
            <thead>
              <tr>
                <th>Request</th>
                <th>
                  <Tooltip content="Values saved from the responses for the user's next requests">
                    <span tabIndex={0} className="th-icon">
                      <Magnet size={13} role="img" aria-label="Values saved from the responses for the user's next requests" />
                    </span>
                  </Tooltip>
                </th>
                <th>
                  <Tooltip content="How often this request is picked, relative to the others">
                    <span tabIndex={0}>Weight</span>
                  </Tooltip>
                </th>
                <th>Share</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {test.targets.map((t, i) => {
                const r = byPath.get(t.request);
                const name = r?.name ?? requestNameFromPath(t.request);
                const problem = targetProblem(t, byPath);
                const on = t.enabled !== false;
                const captures = t.captures ?? [];
                const badCapture = captures.some((c) => captureCheck(c) !== null);
                return [
                  <tr key={t.request} className={problem ? "tinted" : ""}>
                    <td>
                      <span className="step-line">
                        <input type="checkbox" aria-label={`Send ${name}`} checked={on} onChange={(e) => put(i, { enabled: e.target.checked })} />
                        {problem ? (
                          <AlertTriangle size={13} className="tone-warning" aria-hidden />
                        ) : (
                          <span className="method-badge" style={{ color: badgeColor(r!.method, r!.kind) }}>
                            {badgeLabel(r!.method, r!.kind)}
                          </span>
                        )}
                        <span className="target-name">
                          <span className="target-title" title={name}>
                            {name}
                          </span>{" "}
                          <span className={`run-below ${problem ? "tone-warning" : "faint"}`}>{problem ?? (r?.trail || "Collection")}</span>
                        </span>
                      </span>
                    </td>
                    <td>
                      <Tooltip content={captures.length ? `${captures.length} capture(s)` : "Capture values from the response"}>
                        <button
                          type="button"
                          className={`chip ${badCapture ? "tone-warning" : ""}`}
                          aria-label={`Captures of ${name}`}
                          aria-expanded={capturesOf === i}
                          onClick={() => setCapturesOf(capturesOf === i ? null : i)}
                        >
                          {captures.length}
                        </button>
                      </Tooltip>
                    </td>
                    <td>
                      <TextInput
                        aria-label={`Weight of ${name}`}
                        inputMode="numeric"
                        disabled={!on}
                        value={String(t.weight ?? 1)}
                        onChange={(e) => put(i, { weight: Math.min(1000, Number(e.target.value.replace(/\D/g, "") || "0")) })}
                      />
                    </td>
                    <td>{shares[i] > 0 ? `${Math.round(shares[i])}%` : "–"}</td>
                    <td>
                      <IconButton label={`Remove ${name}`} onClick={() => change((x) => ({ ...x, targets: x.targets.filter((_, j) => j !== i) }))}>
                        ✕
                      </IconButton>
                    </td>
                  </tr>,
                  capturesOf === i && (
                    <tr key={`${t.request}-captures`}>
                      <td colSpan={5}>
                        <CapturesEditor captures={captures} name={name} rate={test.model === "arrivalRate"} onChange={(c) => put(i, { captures: c })} />
                      </td>
                    </tr>
                  ),
                ];
              })}
            </tbody>
          </table>
          {add("below")}
        </>
      )}
    </section>
  );
}

function CapturesEditor({ captures, name, rate, onChange }: { captures: Capture[]; name: string; rate: boolean; onChange: (c: Capture[]) => void }) {
  const put = (i: number, patch: Partial<Capture>) =>
    onChange(
      captures.map((c, j) => {
        if (j !== i) return c;
        const next = { ...c, ...patch };
        if (next.from === "json") delete next.from;
        return next;
      }),
    );
  return (
    <div className="captures">
      {rate && captures.length > 0 && (
        <Banner>
          With a request rate, every request is on its own: captured values are checked (misses are counted) but no later request uses them. Use virtual users
          for chains like create, then get.
        </Banner>
      )}
      <table className="load-captures">
        <thead>
          <tr>
            <th>Variable</th>
            <th>From</th>
            <th>Path, header or pattern</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {captures.map((c, i) => {
            const n = i + 1;
            const source = captureSources.find((s) => s.id === (c.from ?? "json")) ?? captureSources[0];
            const problem = captureCheck(c);
            const aboutName = problem !== null && /variable/i.test(problem);
            return [
              <tr key={i}>
                <td>
                  <TextInput
                    aria-label={`Variable ${n} of ${name}`}
                    placeholder="orderId"
                    invalid={aboutName}
                    value={c.variable}
                    onChange={(e) => put(i, { variable: e.target.value })}
                  />
                </td>
                <td>
                  <select aria-label={`Where capture ${n} of ${name} comes from`} value={source.id} onChange={(e) => put(i, { from: e.target.value })}>
                    {captureSources.map((s) => (
                      <option key={s.id} value={s.id}>
                        {s.label}
                      </option>
                    ))}
                  </select>
                </td>
                <td>
                  <TextInput
                    aria-label={`${source.label} of capture ${n} of ${name}`}
                    placeholder={source.placeholder}
                    invalid={problem !== null && !aboutName}
                    value={c.path}
                    onChange={(e) => put(i, { path: e.target.value })}
                  />
                </td>
                <td>
                  <IconButton label={`Remove capture ${n} of ${name}`} onClick={() => onChange(captures.filter((_, j) => j !== i))}>
                    ✕
                  </IconButton>
                </td>
              </tr>,
              problem && (
                <tr key={`${i}-problem`}>
                  <td colSpan={4}>
                    <span className="field-hint tone-warning">{problem}</span>
                  </td>
                </tr>
              ),
            ];
          })}
        </tbody>
      </table>
      <Button size="sm" variant="ghost" onClick={() => onChange([...captures, { variable: "", path: "" }])}>
        Add capture
      </Button>
      <p>
        Saves a value from each response as <code>{"{{variable}}"}</code> for this user's next requests. JSON paths look like <code>$.items[0].id</code>; a
        regex uses its first group.
      </p>
    </div>
  );
}

const httpWords = {
  placeholder: "Search HTTP requests",
  none: "No saved HTTP requests yet. Save a request to the collection first.",
  note: "Only HTTP requests can be load tested.",
};

// ------------------------------------------------------------ stages

// While the test runs, a dashed line marks the elapsed second, its time in the top corner.
function ShapePreview({ stages, unit, elapsedSecs = null }: { stages: Stage[]; unit: string; elapsedSecs?: number | null }) {
  const total = totalDuration(stages);
  const peak = peakTarget(stages);
  const points = loadProfilePoints(stages);
  const W = 300;
  const H = 76;
  const path =
    total > 0 && peak > 0
      ? points.map(([t, v], i) => `${i ? "L" : "M"}${((t / total) * W).toFixed(1)},${(H - (v / peak) * (H - 8)).toFixed(1)}`).join(" ") +
        ` L${W},${H} L0,${H} Z`
      : "";
  return (
    <figure className="shape-preview" role="img" aria-label={`Load shape: up to ${peak} ${unit} over ${formatDuration(total)}`}>
      {total === 0 ? (
        <p>No duration yet</p>
      ) : (
        <div className="shape-chart">
          <svg viewBox={`0 0 ${W} ${H}`} width="100%" height={H} preserveAspectRatio="none" aria-hidden>
            <path d={path} className="shape-area" />
            {elapsedSecs !== null && (
              <line
                className="shape-now"
                data-testid="shape-now"
                x1={(Math.min(1, Math.floor(elapsedSecs) / total) * W).toFixed(1)}
                x2={(Math.min(1, Math.floor(elapsedSecs) / total) * W).toFixed(1)}
                y1={0}
                y2={H}
              />
            )}
          </svg>
          {elapsedSecs !== null && (
            <span className="shape-now-time faint" data-testid="shape-now-time">
              {formatDuration(Math.floor(elapsedSecs))}
            </span>
          )}
        </div>
      )}
      <figcaption className="shape-labels faint">
        <span>0</span>
        <span className="shape-peak">{`peak ${peak} ${unit}`}</span>
        <span>{formatDuration(total)}</span>
      </figcaption>
    </figure>
  );
}

function StagesSection({
  test,
  change,
  elapsedSecs,
}: {
  test: LoadTestRecord;
  change: (edit: (t: LoadTestRecord) => LoadTestRecord) => void;
  elapsedSecs: number | null;
}) {
  const model = modelOf(test.model);
  const stages = test.stages;
  const peak = peakTarget(stages);
  const total = totalDuration(stages);
  const shape = detectShape(stages);
  // Scaling starts from the stages as they were when the field got the focus, so typing
  // several digits does not compound.
  const base = useRef<Stage[] | null>(null);
  const setStages = (next: Stage[]) => change((t) => ({ ...t, stages: next }));
  const [focusStage, setFocusStage] = useState<string | null>(null);
  useEffect(() => {
    if (focusStage) document.querySelector<HTMLElement>(`[aria-label="${focusStage}"]`)?.focus();
  }, [focusStage, stages]);
  const move = (i: number, to: number) => {
    const next = [...stages];
    const [s] = next.splice(i, 1);
    next.splice(to, 0, s);
    setStages(next);
    setFocusStage(`Move stage ${to + 1} ${to < i ? "up" : "down"}`);
  };
  return (
    <section className="settings-section">
      <h3>Stages</h3>
      <ShapePreview stages={stages} unit={model.unit} elapsedSecs={elapsedSecs} />
      <div className="step-line" role="group" aria-label="Load shape">
        {loadShapes.map((s) => (
          <Tooltip key={s.id} content={s.description}>
            <button
              type="button"
              className={`chip ${shape === s.id ? "on" : ""}`}
              aria-pressed={shape === s.id}
              onClick={() => setStages(shapeStages(s.id, peak || 10, total || 60))}
            >
              {s.label}
            </button>
          </Tooltip>
        ))}
        {shape === null && <span className="chip on">Custom shape</span>}
      </div>
      <div className="step-line">
        <label className="field">
          <span className="field-label">{`Peak (${model.unit})`}</span>
          <TextInput
            aria-label="Peak load"
            inputMode="numeric"
            invalid={peak > model.limit}
            value={String(peak)}
            onFocus={() => (base.current = stages)}
            onBlur={() => (base.current = null)}
            onChange={(e) => setStages(scalePeak(base.current ?? stages, Number(e.target.value.replace(/\D/g, "") || "0")))}
          />
        </label>
        <label className="field">
          <span className="field-label">Duration (seconds)</span>
          <TextInput
            aria-label="Total duration in seconds"
            inputMode="numeric"
            value={String(total)}
            onFocus={() => (base.current = stages)}
            onBlur={() => (base.current = null)}
            onChange={(e) => setStages(scaleDuration(base.current ?? stages, Math.min(86400, Number(e.target.value.replace(/\D/g, "") || "0"))))}
          />
        </label>
        <span className="faint">{formatDuration(total)}</span>
      </div>
      {peak > model.limit && <p className="tone-danger">{`Up to ${model.noun(model.limit)} per test: lower the stage targets.`}</p>}
      {total === 0 && <p>Give at least one stage a duration.</p>}
      <table className="load-stages">
        <thead>
          <tr>
            <th>#</th>
            <th>Duration (s)</th>
            <th>{`Target (${model.unit})`}</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {stages.map((s, i) => {
            const n = i + 1;
            const put = (patch: Partial<Stage>) => setStages(stages.map((x, j) => (j === i ? { ...x, ...patch } : x)));
            return (
              <tr key={i}>
                <td>{n}</td>
                <td>
                  <TextInput
                    aria-label={`Stage ${n} duration in seconds`}
                    inputMode="numeric"
                    value={String(s.durationSecs)}
                    onChange={(e) => put({ durationSecs: Math.min(86400, Number(e.target.value.replace(/\D/g, "") || "0")) })}
                  />{" "}
                  <span className="faint">{stageKind(stages, i)}</span>
                </td>
                <td>
                  <TextInput
                    aria-label={`Stage ${n} target`}
                    inputMode="numeric"
                    invalid={s.target > model.limit}
                    value={String(s.target)}
                    onChange={(e) => put({ target: Number(e.target.value.replace(/\D/g, "") || "0") })}
                  />
                </td>
                <td>
                  <IconButton label={`Move stage ${n} up`} disabled={i === 0} onClick={() => move(i, i - 1)}>
                    ↑
                  </IconButton>
                  <IconButton label={`Move stage ${n} down`} disabled={i === stages.length - 1} onClick={() => move(i, i + 1)}>
                    ↓
                  </IconButton>
                  <IconButton label={`Remove stage ${n}`} disabled={stages.length === 1} onClick={() => setStages(stages.filter((_, j) => j !== i))}>
                    ✕
                  </IconButton>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Button size="sm" variant="ghost" onClick={() => setStages([...stages, newStageAfter(stages)])}>
        Add stage
      </Button>
      <p>Each stage moves linearly from the previous target to its own; 0 s jumps.</p>
    </section>
  );
}

// ------------------------------------------------------------ thresholds

function ThresholdsSection({
  test,
  change,
  byPath,
}: {
  test: LoadTestRecord;
  change: (edit: (t: LoadTestRecord) => LoadTestRecord) => void;
  byPath: Map<string, Saved>;
}) {
  const rules = (test.thresholds ?? []) as Rule[];
  const sent = new Set(activeTargets(test.targets).map((t) => t.request));
  const setRules = (next: Rule[]) => change((t) => withField(t, "thresholds", next));
  const put = (i: number, next: Rule) => {
    const clean: Record<string, unknown> = { ...next };
    if (clean.enabled !== false) delete clean.enabled;
    if (!clean.target) delete clean.target;
    if (clean.abortAfterSecs === null || clean.abortAfterSecs === undefined) delete clean.abortAfterSecs;
    setRules(rules.map((r, j) => (j === i ? (clean as Rule) : r)));
  };
  const nameOf = (path: string) => byPath.get(path)?.name ?? requestNameFromPath(path);
  return (
    <section className="settings-section">
      <h3>Thresholds</h3>
      {rules.length === 0 && (
        <p>
          No thresholds: every run passes. Add one to fail a run that is too slow or has errors (the <code>tavrel load</code> command exits with 1 then, for
          CI).
        </p>
      )}
      {rules.map((r, i) => {
        const metric = metricById(r.metric);
        const on = r.enabled !== false;
        const notSent = !!r.target && !sent.has(r.target);
        const tip = [
          thresholdText({ ...r, abortAfterSecs: r.abortAfterSecs ?? null }),
          abortText({ ...r, abortAfterSecs: r.abortAfterSecs ?? null }),
          notSent ? "That request isn't sent: turn it on, pick another or uncheck this threshold." : null,
        ]
          .filter(Boolean)
          .join(" · ");
        const stopping = r.abortAfterSecs !== null && r.abortAfterSecs !== undefined;
        return (
          <Tooltip key={i} content={tip}>
            <div className="step-line threshold-row">
              <input type="checkbox" aria-label="Check this threshold" checked={on} onChange={(e) => put(i, { ...r, enabled: e.target.checked })} />
              <select aria-label="Threshold metric" value={r.metric} onChange={(e) => put(i, changeThresholdMetric(r, e.target.value) as Rule)}>
                {thresholdMetrics.map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.unit === "req/s" ? m.label : `${m.label} (${m.unit})`}
                  </option>
                ))}
              </select>
              <select aria-label="Threshold comparison" value={r.op} onChange={(e) => put(i, { ...r, op: e.target.value })}>
                {thresholdOps.map((o) => (
                  <option key={o.id} value={o.id}>
                    {o.sign}
                  </option>
                ))}
              </select>
              <TextInput
                aria-label="Threshold value"
                inputMode="decimal"
                value={r.value === null ? "" : String(r.value)}
                onChange={(e) => {
                  const v = Number(e.target.value.replace(/[^0-9.]/g, ""));
                  if (Number.isFinite(v)) put(i, { ...r, value: Math.max(0, v) });
                }}
              />
              <span className="faint">{metric.unit}</span>
              <select
                aria-label="Threshold applies to"
                aria-invalid={on && notSent}
                value={r.target ?? ""}
                onChange={(e) => put(i, { ...r, target: e.target.value || undefined })}
              >
                <option value="">All requests</option>
                {test.targets.map((t) => (
                  <option key={t.request} value={t.request}>
                    {nameOf(t.request)}
                    {sent.has(t.request) ? "" : " (not sent)"}
                  </option>
                ))}
                {r.target && !test.targets.some((t) => t.request === r.target) && <option value={r.target}>{`${nameOf(r.target)} (not in this test)`}</option>}
              </select>
              <Tooltip
                content={
                  stopping
                    ? "Stops the run once this has failed for that long (the run then fails). Click to run to the end instead."
                    : "Stop the run when this threshold keeps failing, instead of running to the end"
                }
              >
                <button
                  type="button"
                  className={`chip ${stopping ? "on" : ""}`}
                  aria-pressed={stopping}
                  aria-label="Stop the run early when this threshold keeps failing"
                  onClick={() => put(i, { ...r, abortAfterSecs: stopping ? null : 10 })}
                >
                  {stopping ? "Stop after" : "Stop early"}
                </button>
              </Tooltip>
              {stopping && (
                <>
                  <NumberField
                    label="Seconds failing before the run stops"
                    min={0}
                    max={3600}
                    placeholder="0"
                    value={r.abortAfterSecs ?? 0}
                    onChange={(v) => put(i, { ...r, abortAfterSecs: v ?? 0 })}
                  />
                  <span className="faint">s failing</span>
                </>
              )}
              <IconButton label="Remove threshold" onClick={() => setRules(rules.filter((_, j) => j !== i))}>
                ✕
              </IconButton>
            </div>
          </Tooltip>
        );
      })}
      <Button
        size="sm"
        variant="ghost"
        onClick={() => {
          const { abortAfterSecs: _none, ...rule } = defaultThreshold(nextThresholdMetric(rules));
          setRules([...rules, rule as Rule]);
        }}
      >
        Add threshold
      </Button>
    </section>
  );
}
