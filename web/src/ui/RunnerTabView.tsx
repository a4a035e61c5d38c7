import { Play, Workflow } from "lucide-react";
import { useState, type DragEvent } from "react";
import { scenarioFromRequests } from "../lib/scenario";
import { promptDialog } from "../lib/vocab";
import { createScenarioAndOpen } from "../state/scenarios";
import { badgeColor, badgeLabel } from "../lib/vocab";
import {
  chooseDataFile,
  moveInList,
  orderedRequests,
  runBlocker,
  runnableRequests,
  runProgress,
  runSettings,
  runStore,
  selectedPaths,
  setDataFile,
  startCollectionRun,
  stopActiveRun,
  updateRunSettings,
  MAX_DELAY_MS,
  MAX_ITERATIONS,
  type RunnableRequest,
} from "../state/runs";
import { updateTab, type RunnerTab } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Banner, Button, IconButton, Switch, Tooltip } from "./controls";
import { openEnvironments } from "./EnvironmentsPane";
import { DataFileChooser, NumberField, SettingsAndResults } from "./RunFields";
import { useElementWidth, useSlice } from "./hooks";
import { modifierLabel } from "./platform";
import { RunButton, RunResultsView } from "./RunResults";

const rowDragType = "application/x-tv-item";
const NARROW = 760;

// A whole number field where empty means "none"; values are clamped to the range.
function useTabState(tab: RunnerTab) {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const settings = useSlice(runStore, (s) => s.settings[tab.id]) ?? runSettings(tab.id);
  const data = useSlice(runStore, (s) => s.data[tab.id]);
  const requests = runnableRequests(tree, tab.folder);
  return { requests, settings, data };
}

async function saveAsScenario(name: string, paths: string[]): Promise<void> {
  const chosen = await promptDialog({ title: "New scenario", value: name, confirmLabel: "Create" });
  if (!chosen) return;
  await createScenarioAndOpen(scenarioFromRequests(chosen, paths));
}

export function RunnerTabView({ tab }: { tab: RunnerTab }) {
  const { requests, settings, data } = useTabState(tab);
  const record = useSlice(runStore, (s) => s.runs[tab.id]);
  const active = useSlice(runStore, (s) => s.active);
  const starting = useSlice(runStore, (s) => s.starting);
  const otherName = useSlice(runStore, (s) => (s.active && s.active !== tab.id ? s.runs[s.active]?.name || "Another run" : null));
  const info = useSlice(workspaceStore, (s) => s.info);
  const pane = tab.pane ?? "settings";
  const setPane = (next: "settings" | "results") => updateTab<RunnerTab>(tab.id, { pane: next });
  const [box, width] = useElementWidth();
  const narrow = width < NARROW;

  const isActive = active === tab.id;
  const blocker = runBlocker(requests, settings, data);
  const selected = requests ? selectedPaths(requests, settings) : [];
  const envName = info?.environments.find((e) => e.id === info.activeEnvironment)?.environment.name ?? null;
  const dataRows = data?.status === "ready" ? data.preview.count : null;
  const iterations = settings.iterations ?? dataRows ?? 1;
  const title = tab.folder ? tab.name : info?.meta.name || tab.name;

  const run = () => {
    if (isActive) return void stopActiveRun(tab.id);
    if (!requests || requests.length === 0) return;
    // Only the narrow layout shows one pane at a time: the wide one keeps the choice as it was.
    if (narrow) setPane("results");
    void startCollectionRun(tab, requests);
  };
  const disabled = !isActive && (!!(starting && starting !== tab.id) || !!otherName || !!blocker);
  const tooltip = isActive
    ? `Stop (${modifierLabel()}+Enter)`
    : otherName
      ? `“${otherName}” is running. One run at a time.`
      : (blocker ?? `Run (${modifierLabel()}+Enter)`);

  let status: React.ReactNode;
  if (isActive && record)
    status = (
      <>
        <span className="pulse-dot" aria-hidden /> {record.stopping ? "Stopping" : "Running"} · {record.received} of {record.total}
        {record.counts.failed > 0 && ` · ${record.counts.failed} failed`}
      </>
    );
  else if (starting === tab.id) status = "Starting…";
  else if (blocker)
    status = (
      <>
        <span className="dot tone-warning" aria-hidden>
          ●
        </span>{" "}
        {blocker}
      </>
    );
  else
    status = (
      <>
        {selected.length} {selected.length === 1 ? "request" : "requests"} × {iterations} {iterations === 1 ? "iteration" : "iterations"} · environment{" "}
        {envName ?? "no environment"}
        {otherName && ` · “${otherName}” is running`}
      </>
    );

  const settingsPane = <RunnerSettings tab={tab} requests={requests} isActive={isActive} />;
  const results = <RunResultsView tabId={tab.id} scenario={false} />;

  return (
    <div className="runner-tab" ref={box}>
      {requests === null && <Banner>This folder was deleted or moved outside Tavrel.</Banner>}
      <header className="runner-head">
        <span className="runner-word">
          <Play size={14} aria-hidden /> Run
        </span>
        <h2 className="runner-name">{title}</h2>
        <span className="runner-status" data-testid="runner-status">
          {status}
        </span>
        <span className="grow" />
        <RunButton
          active={isActive}
          busy={starting === tab.id || !!record?.stopping}
          stopping={!!record?.stopping}
          disabled={disabled}
          tooltip={tooltip}
          onClick={run}
        />
        <IconButton
          label="Save as a scenario: these requests in this order, as steps you can pass values between"
          disabled={!requests || requests.length === 0 || selected.length === 0}
          onClick={() => void saveAsScenario(title, selected)}
        >
          <Workflow size={16} aria-hidden />
        </IconButton>
      </header>
      {isActive && record && <progress className="run-progress" aria-label="Run progress" max={100} value={Math.round(runProgress(record) * 100)} />}
      <SettingsAndResults
        narrow={narrow}
        width={width}
        pane={pane}
        onPane={setPane}
        settingsLabel="Settings"
        running={isActive}
        settings={settingsPane}
        results={results}
        min={0.28}
        max={0.65}
      />
    </div>
  );
}

function RunnerSettings({ tab, requests, isActive }: { tab: RunnerTab; requests: RunnableRequest[] | null; isActive: boolean }) {
  const { settings, data } = useTabState(tab);
  const info = useSlice(workspaceStore, (s) => s.info);
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const entries = requests ? orderedRequests(requests, settings) : [];
  const excluded = new Set(settings.excluded);
  const selectedCount = entries.filter((e) => !excluded.has(e.path)).length;
  const envName = info?.environments.find((e) => e.id === info.activeEnvironment)?.environment.name ?? null;
  const move = (from: number, to: number) => updateRunSettings(tab.id, { order: moveInList(entries, from, to).map((e) => e.path) });
  const dataRows = data?.status === "ready" ? data.preview.count : null;

  return (
    <div className="runner-settings">
      {isActive && <p>A run is in progress. Changes apply to the next run.</p>}
      <section className="settings-section">
        <div className="section-head">
          <h3>Requests</h3>
          {entries.length > 0 && (
            <span className="runner-count">
              {selectedCount} of {entries.length}{" "}
              <Button size="sm" variant="ghost" onClick={() => updateRunSettings(tab.id, { excluded: [] })}>
                All
              </Button>
              <Button size="sm" variant="ghost" onClick={() => updateRunSettings(tab.id, { excluded: entries.map((e) => e.path) })}>
                None
              </Button>
            </span>
          )}
        </div>
        {entries.length === 0 ? (
          <p>Nothing to run here. The runner sends HTTP, GraphQL, SSE, WebSocket, Socket.IO, gRPC and MCP requests; TCP, UDP, MQTT and DNS don't run in it.</p>
        ) : (
          <ol className="runner-list">
            {entries.map((e, i) => (
              <li
                key={e.path}
                className={`runner-row ${excluded.has(e.path) ? "excluded" : ""}`}
                onDragOver={(ev: DragEvent) => {
                  if (!ev.dataTransfer.types.includes(rowDragType)) return;
                  ev.preventDefault();
                }}
                onDrop={(ev: DragEvent) => {
                  ev.preventDefault();
                  if (dragFrom !== null) move(dragFrom, i);
                  setDragFrom(null);
                }}
              >
                <Tooltip content="Drag to reorder (Alt+↑/↓)">
                  <button
                    type="button"
                    className="drag-handle"
                    aria-label={`Move ${e.name} (Alt+Up / Alt+Down)`}
                    draggable
                    onDragStart={(ev) => {
                      ev.dataTransfer.setData(rowDragType, e.path);
                      ev.dataTransfer.effectAllowed = "move";
                      setDragFrom(i);
                    }}
                    onKeyDown={(ev) => {
                      if (!ev.altKey) return;
                      if (ev.key === "ArrowUp" && i > 0) (ev.preventDefault(), move(i, i - 1));
                      if (ev.key === "ArrowDown" && i < entries.length - 1) (ev.preventDefault(), move(i, i + 1));
                    }}
                  >
                    ⠿
                  </button>
                </Tooltip>
                <input
                  type="checkbox"
                  aria-label={`Run ${e.name}`}
                  checked={!excluded.has(e.path)}
                  onChange={(ev) =>
                    updateRunSettings(tab.id, {
                      excluded: ev.target.checked ? settings.excluded.filter((p) => p !== e.path) : [...settings.excluded, e.path],
                    })
                  }
                />
                <span className="method-badge" style={{ color: badgeColor(e.method, e.kind) }}>
                  {badgeLabel(e.method, e.kind)}
                </span>
                <span className="runner-row-name" title={e.path}>
                  {e.name}
                  {e.trail && <span className="faint runner-trail">{e.trail}</span>}
                </span>
                <span className="faint">{i + 1}</span>
              </li>
            ))}
          </ol>
        )}
      </section>
      <section className="settings-section">
        <h3>Iterations</h3>
        <label className="field">
          <span className="field-label">Iterations</span>
          <NumberField
            label="Iterations"
            value={settings.iterations}
            min={1}
            max={MAX_ITERATIONS}
            placeholder={dataRows !== null ? String(dataRows) : "1"}
            onChange={(v) => updateRunSettings(tab.id, { iterations: v })}
          />
          <span className="field-hint">{dataRows !== null ? `Empty: one per data row (${dataRows})` : "How often the requests run"}</span>
        </label>
        <label className="field">
          <span className="field-label">Delay (ms)</span>
          <NumberField
            label="Delay in milliseconds"
            value={settings.delayMs}
            min={0}
            max={MAX_DELAY_MS}
            placeholder="0"
            onChange={(v) => updateRunSettings(tab.id, { delayMs: v ?? 0 })}
          />
          <span className="field-hint">Pause between two requests</span>
        </label>
      </section>
      <section className="settings-section">
        <h3>Data file</h3>
        <DataFileChooser
          file={settings.dataFile}
          data={data}
          intro={
            <>
              A CSV file with a header row, or a JSON array of objects. Each row is one iteration; its columns are variables (<code>{"{{name}}"}</code>,{" "}
              <code>pm.iterationData</code>).
            </>
          }
          onChoose={() => void chooseDataFile(tab.id)}
          onRemove={() => void setDataFile(tab.id, null)}
        />
      </section>
      <section className="settings-section">
        <h3>Options</h3>
        <Switch label="Stop on the first failure" checked={settings.stopOnFailure} onChange={(v) => updateRunSettings(tab.id, { stopOnFailure: v })} />
        <p>A request fails when it can't be sent, a script fails or a test fails. Without tests, an HTTP status of 400 or more fails it.</p>
        <div className="runner-env">
          Environment <b>{envName ?? "None"}</b>{" "}
          <Button size="sm" onClick={() => openEnvironments()}>
            Environments…
          </Button>
        </div>
        <p>The active environment (title bar) is used. Values scripts set are kept like in single sends.</p>
      </section>
    </div>
  );
}
