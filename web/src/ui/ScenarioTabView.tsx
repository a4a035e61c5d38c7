import { Save, Workflow } from "lucide-react";
import { useEffect, useMemo } from "react";
import { listRequests } from "../lib/load";
import { composeRunPaths, countSteps, pathsAfterEdit, rekeyByPaths, scenarioProblem, stepRunStats, type Pair, type Scenario } from "../lib/scenario";
import { pickDataFile, runStore, stopActiveRun } from "../state/runs";
import {
  clearScenarioValues,
  loadScenarioList,
  loadScenarioValues,
  requestsByPath,
  runBlockerOf,
  runScenario,
  scenarioStore,
  type ScenarioTab,
} from "../state/scenarios";
import { hasUnsavedChanges, saveTab, updateTab } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Banner, Button, Segmented, Switch, IconButton } from "./controls";
import { useElementWidth, useSlice } from "./hooks";
import { DocsEditor } from "./MarkdownView";
import { modifierLabel } from "./platform";
import { DataFileChooser, NumberField, useDataPreview, SettingsAndResults } from "./RunFields";
import { RunButton, RunResultsView, SecretValue } from "./RunResults";
import { KeyValueList, ScenarioSteps, type StepsContext } from "./ScenarioSteps";
import { scenarioTreeStore } from "./scenarios/scenarioTree";
import { folderTrail } from "../lib/scenarioTree";

type Section = "steps" | "variables" | "settings" | "docs";
const NARROW = 820;

// Every edit of the draft goes through here: when steps moved, the open flags follow them
// and the tab's latest run learns where the steps it reported are now.
export function changeScenario(tab: ScenarioTab, edit: (s: Scenario) => Scenario) {
  updateTab<ScenarioTab>(tab.id, (t) => {
    const draft = edit(t.draft) as ScenarioTab["draft"];
    const moved = pathsAfterEdit(t.draft, draft);
    if (!moved) return { draft };
    const runId = runStore.getState().runs[t.id]?.runId ?? null;
    const ranAt = runId ? { runId, paths: [...composeRunPaths(t.ranAt?.runId === runId ? new Map(t.ranAt.paths) : null, moved)] } : undefined;
    return { draft, open: rekeyByPaths(t.open ?? {}, moved), ranAt };
  });
}

const scenarioRowText = "The scenario runs once per row. A row's values win over the starting values of the same name.";

export function ScenarioTabView({ tab }: { tab: ScenarioTab }) {
  const record = useSlice(runStore, (s) => s.runs[tab.id]);
  const active = useSlice(runStore, (s) => s.active);
  const starting = useSlice(runStore, (s) => s.starting);
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const scenarios = useSlice(scenarioStore, (s) => s.list);
  const scenarioTree = useSlice(scenarioTreeStore, (s) => s.tree);
  const [box, width] = useElementWidth();
  const section = (tab.section as Section | undefined) ?? "steps";
  const pane = tab.pane ?? "settings";
  useEffect(() => {
    void loadScenarioValues(tab.scenarioId);
    void loadScenarioList();
  }, [tab.scenarioId]);
  const isActive = active === tab.id;
  const requests = useMemo(() => listRequests(tree), [tree]);
  const problem = scenarioProblem(tab.draft, requestsByPath(), scenarios, tab.scenarioId);
  const blocker = isActive ? null : runBlockerOf(tab.id);
  const steps = countSteps(tab.draft);
  const dirty = hasUnsavedChanges(tab);
  const otherRun = active && active !== tab.id ? runStore.getState().runs[active]?.name || "Another run" : null;
  const tooltip = isActive ? `Stop (${modifierLabel()}+Enter)` : (blocker ?? problem ?? `Run (${modifierLabel()}+Enter)`);
  let status: string;
  if (isActive && record)
    status = `${record.stopping ? "Stopping" : "Running"} · ${record.counts.requests} ${record.counts.requests === 1 ? "step" : "steps"} so far`;
  else if (starting === tab.id) status = "Starting…";
  else if (problem) status = problem;
  else {
    status = `${steps} ${steps === 1 ? "step" : "steps"}`;
    const times = tab.draft.iterations as number | undefined;
    if (tab.draft.dataFile) status += " · once per row of the data file";
    else if (times && times > 1) status += ` · ${times} times`;
    if (otherRun) status += ` · “${otherRun}” is running`;
  }
  const outcomes = useMemo(
    () => (record ? stepRunStats(record.results, tab.ranAt?.runId === record.runId ? new Map(tab.ranAt.paths) : null) : {}),
    [record, tab.ranAt],
  );
  const run = (options: { to?: string; only?: string }) => {
    // Only the narrow layout shows one pane at a time: the wide one keeps the choice as it was.
    if (width < NARROW) updateTab<ScenarioTab>(tab.id, { pane: "results" });
    void runScenario(tab, options);
  };
  const ctx: StepsContext = {
    draft: tab.draft,
    scenarioId: tab.scenarioId,
    change: (edit) => changeScenario(tab, edit),
    requests,
    scenarios,
    outcomes,
    runId: record?.runId ?? null,
    run,
    blocked: isActive ? "This scenario is running" : blocker,
    open: tab.open ?? {},
    setOpen: (path, open) => updateTab<ScenarioTab>(tab.id, (t) => ({ open: { ...(t.open ?? {}), [path]: open } })),
  };
  // The folders by their names: a folder's id is its file name, which need not be its name.
  const trail = folderTrail(tab.scenarioId, scenarioTree).join(" / ");
  const vars = tab.draft.variables?.length ?? 0;
  const docs = typeof tab.draft.docs === "string" && tab.draft.docs.trim() !== "";
  const editor = (
    <>
      <div className="scenario-sections">
        <Segmented
          options={[
            { id: "steps", label: steps > 0 ? `Steps ${steps}` : "Steps" },
            { id: "variables", label: vars > 0 ? `Variables ${vars}` : "Variables" },
            { id: "settings", label: "Settings" },
            { id: "docs", label: docs ? "Docs ●" : "Docs" },
          ]}
          value={section}
          onChange={(v) => updateTab<ScenarioTab>(tab.id, { section: v })}
        />
      </div>
      {section === "steps" ? (
        <ScenarioSteps ctx={ctx} />
      ) : section === "variables" ? (
        <VariablesSection tab={tab} running={isActive} />
      ) : section === "settings" ? (
        <SettingsSection tab={tab} />
      ) : (
        <DocsSection tab={tab} />
      )}
    </>
  );
  const results = <RunResultsView tabId={tab.id} scenario />;
  return (
    <div className="runner-tab scenario-tab" ref={box}>
      {tab.orphaned && <Banner>This scenario's file was deleted or could not be reloaded. Save to write it again.</Banner>}
      <header className="runner-head">
        <span className="runner-word">
          <Workflow size={14} aria-hidden /> Scenario
        </span>
        <h2 className="runner-name" title={trail ? `${trail} / ${tab.draft.name}` : tab.draft.name}>
          {trail && <span className="faint">{trail} / </span>}
          {tab.draft.name}
        </h2>
        <span className="runner-status" data-testid="scenario-status">
          {isActive && <span className="pulse-dot" aria-hidden />}
          {!isActive && starting !== tab.id && problem && <span className="status-dot warning" data-testid="scenario-problem-dot" aria-hidden />} {status}
        </span>
        <span className="grow" />
        <RunButton
          active={isActive}
          busy={starting === tab.id || !!record?.stopping}
          stopping={!!record?.stopping}
          disabled={!isActive && (!!blocker || !!problem)}
          tooltip={tooltip}
          onClick={() => (isActive ? void stopActiveRun(tab.id) : run({}))}
        />
        <IconButton label={`${dirty ? "Save unsaved changes" : "Save"} (${modifierLabel()}+S)`} active={dirty} onClick={() => void saveTab(tab.id)}>
          <Save size={16} aria-hidden />
        </IconButton>
      </header>
      {isActive && <progress className="run-progress" aria-label="Scenario run in progress" />}
      <SettingsAndResults
        narrow={width < NARROW}
        width={width}
        pane={pane}
        onPane={(v) => updateTab<ScenarioTab>(tab.id, { pane: v })}
        settingsLabel="Scenario"
        running={isActive}
        settings={editor}
        results={results}
        min={0.3}
        max={0.7}
      />
    </div>
  );
}

function VariablesSection({ tab, running }: { tab: ScenarioTab; running: boolean }) {
  const values = useSlice(scenarioStore, (s) => s.values[tab.scenarioId]) ?? [];
  const vars: Pair[] = tab.draft.variables ?? [];
  const setVars = (next: Pair[]) => changeScenario(tab, (s) => ({ ...s, variables: next.length ? next : undefined }) as Scenario);
  return (
    <div className="runner-settings">
      <section className="settings-section">
        <h3>Starting values</h3>
        <p className="faint">
          A scenario has its own values: these, what its steps save and what its scripts set. They win over the environment and the workspace's variables, which
          a scenario reads but never changes. Use one as <code>{"{{name}}"}</code>.
        </p>
        <KeyValueList rows={vars} item="Variable" addLabel="Add variable" onChange={setVars} />
      </section>
      <section className="settings-section">
        <div className="section-head">
          <h3>Values of the last run</h3>
          {values.length > 0 && (
            <Button size="sm" variant="ghost" disabled={running} onClick={() => void clearScenarioValues(tab.scenarioId, null)}>
              Clear all
            </Button>
          )}
        </div>
        {values.length === 0 ? (
          <p className="faint">
            Nothing yet. After a run, what the scenario ended with shows here. “Run only this step” starts from these values; a whole run starts from the
            starting values again.
          </p>
        ) : (
          <>
            {values.map((v) => (
              <div key={v.key} className="step-line last-value">
                <span>{v.key}</span>
                {v.value === "" ? <span className="faint">empty</span> : <SecretValue value={v.value} secret={v.secret} />}
                {v.kind && v.kind !== "text" && <span className="faint">{v.kind}</span>}
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Clear ${v.key}`}
                  disabled={running}
                  onClick={() => void clearScenarioValues(tab.scenarioId, v.key)}
                >
                  Clear
                </Button>
              </div>
            ))}
            <p className="faint">
              Kept in memory on this computer until you clear them, close the workspace or quit. They are never written to the workspace's files.
            </p>
          </>
        )}
      </section>
    </div>
  );
}

function SettingsSection({ tab }: { tab: ScenarioTab }) {
  const times = (tab.draft.iterations as number | undefined) ?? null;
  const goOn = tab.draft.continueOnFailure === true;
  const file = (tab.draft.dataFile as string | undefined) || null;
  const data = useDataPreview(file);
  const setFile = (path: string | null) => changeScenario(tab, (s) => withField(s, "dataFile", path ?? undefined));
  return (
    <div className="runner-settings">
      <section className="settings-section">
        <h3>Data file</h3>
        <DataFileChooser
          file={file}
          data={data}
          intro={
            <>
              Optional: a CSV file with a header row, or a JSON array of objects, to run the scenario once per row. Columns are variables (
              <code>{"{{name}}"}</code>) that override environment variables. {scenarioRowText}
            </>
          }
          rowText={scenarioRowText}
          onChoose={() => void pickDataFile("").then((p) => p && setFile(p))}
          onRemove={() => setFile(null)}
        />
      </section>
      <section className="settings-section">
        <h3>Runs</h3>
        <label className="field">
          <span className="field-label">Times</span>
          <NumberField
            label="How many times the scenario runs"
            min={1}
            max={100000}
            placeholder={file ? "Once per row" : "Once"}
            value={times}
            onChange={(v) => changeScenario(tab, (s) => withField(s, "iterations", v ?? undefined))}
          />
          <span className="field-hint">Each time starts from the starting values again.</span>
        </label>
      </section>
      <section className="settings-section">
        <h3>When a step fails</h3>
        <Switch
          label="Go on with the next step"
          checked={goOn}
          onChange={(v) => changeScenario(tab, (s) => withField(s, "continueOnFailure", v ? true : undefined))}
        />
        <p className="faint">
          {goOn
            ? "Every step runs; the scenario fails when one of them did."
            : "The scenario ends at the first failed step (a step can say otherwise). The steps under “Always at the end” still run."}
        </p>
      </section>
    </div>
  );
}

// A field holding its default is left out of the scenario.
function withField(s: Scenario, key: string, value: unknown): Scenario {
  const next = { ...s };
  if (value === undefined || value === "") delete next[key];
  else next[key] = value;
  return next;
}

function DocsSection({ tab }: { tab: ScenarioTab }) {
  const text = (tab.draft.docs as string | undefined) ?? "";
  return (
    <div className="runner-settings">
      <section className="settings-section">
        <h3>Docs</h3>
        <DocsEditor
          key={tab.id}
          form="section"
          value={text}
          placeholder="What this scenario checks and what it needs, in Markdown"
          emptyText="No docs for this scenario yet."
          onChange={(next) => changeScenario(tab, (s) => withField(s, "docs", next === "" ? undefined : next))}
        />
      </section>
    </div>
  );
}
