import { Save, Workflow } from "lucide-react";
import { useEffect, useState } from "react";
import { listRequests } from "../lib/load";
import {
  countSteps,
  insertSteps,
  moveStep,
  newStep,
  removeStep,
  replaceStep,
  scenarioProblem,
  stepKinds,
  stepProblem,
  stepTitle,
  type Pair,
  type Scenario,
  type Step,
} from "../lib/scenario";
import { runStore, stopActiveRun } from "../state/runs";
import { clearScenarioValues, loadScenarioValues, requestsByPath, runBlockerOf, runScenario, scenarioStore, type ScenarioTab } from "../state/scenarios";
import { hasUnsavedChanges, saveTab, updateTab } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Banner, Button, DropdownMenu, IconButton, Segmented, Switch, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { modifierLabel } from "./platform";
import { RunButton, RunResultsView, SecretValue } from "./RunResults";

type Section = "steps" | "variables" | "settings";

function change(tab: ScenarioTab, edit: (s: Scenario) => Scenario) {
  updateTab<ScenarioTab>(tab.id, (t) => ({ draft: edit(t.draft) as ScenarioTab["draft"] }));
}

export function ScenarioTabView({ tab }: { tab: ScenarioTab }) {
  const record = useSlice(runStore, (s) => s.runs[tab.id]);
  const active = useSlice(runStore, (s) => s.active);
  const starting = useSlice(runStore, (s) => s.starting);
  useSlice(workspaceStore, (s) => s.info?.tree);
  const [section, setSection] = useState<Section>("steps");
  useEffect(() => void loadScenarioValues(tab.scenarioId), [tab.scenarioId]);
  const isActive = active === tab.id;
  const requests = requestsByPath();
  const problem = scenarioProblem(tab.draft, requests, [], tab.scenarioId);
  const blocker = isActive ? null : runBlockerOf(tab.id);
  const steps = countSteps(tab.draft);
  const dirty = hasUnsavedChanges(tab);
  const tooltip = isActive ? `Stop (${modifierLabel()}+Enter)` : (blocker ?? problem ?? `Run (${modifierLabel()}+Enter)`);
  let status: string;
  if (isActive && record) status = `${record.stopping ? "Stopping" : "Running"} · ${record.counts.requests} ${record.counts.requests === 1 ? "step" : "steps"} so far`;
  else if (starting === tab.id) status = "Starting…";
  else if (problem) status = problem;
  else {
    status = `${steps} ${steps === 1 ? "step" : "steps"}`;
    const times = tab.draft.iterations as number | undefined;
    if (tab.draft.dataFile) status += " · once per row of the data file";
    else if (times && times > 1) status += ` · ${times} times`;
  }
  return (
    <div className="runner-tab scenario-tab">
      {tab.orphaned && <Banner>This scenario's file was deleted or could not be reloaded. Save to write it again.</Banner>}
      <header className="runner-head">
        <span className="runner-word">
          <Workflow size={14} aria-hidden /> Scenario
        </span>
        <h2 className="runner-name">{tab.draft.name}</h2>
        <span className="runner-status" data-testid="scenario-status">
          {isActive && <span className="pulse-dot" aria-hidden />} {status}
        </span>
        <span className="grow" />
        <IconButton label={`${dirty ? "Save unsaved changes" : "Save"} (${modifierLabel()}+S)`} active={dirty} onClick={() => void saveTab(tab.id)}>
          <Save size={16} aria-hidden />
        </IconButton>
        <RunButton
          active={isActive}
          busy={starting === tab.id || !!record?.stopping}
          stopping={!!record?.stopping}
          disabled={!isActive && (!!blocker || !!problem)}
          tooltip={tooltip}
          onClick={() => (isActive ? void stopActiveRun(tab.id) : void runScenario(tab))}
        />
      </header>
      {isActive && <progress className="run-progress" aria-label="Scenario run in progress" />}
      <div className="runner-body runner-split">
        <div className="runner-settings-wrap" style={{ width: "50%" }}>
          <div className="scenario-sections">
            <Segmented
              options={[
                { id: "steps", label: steps > 0 ? `Steps ${steps}` : "Steps" },
                { id: "variables", label: (tab.draft.variables?.length ?? 0) > 0 ? `Variables ${tab.draft.variables!.length}` : "Variables" },
                { id: "settings", label: "Settings" },
              ]}
              value={section}
              onChange={setSection}
            />
          </div>
          {section === "steps" ? (
            <StepList tab={tab} list="steps" steps={tab.draft.steps ?? []} depth={0} />
          ) : section === "variables" ? (
            <VariablesSection tab={tab} running={isActive} />
          ) : (
            <SettingsSection tab={tab} />
          )}
        </div>
        <div className="runner-results-wrap">
          <RunResultsView tabId={tab.id} scenario />
        </div>
      </div>
    </div>
  );
}

function StepList({ tab, list, steps, depth }: { tab: ScenarioTab; list: string; steps: Step[]; depth: number }) {
  const requests = requestsByPath();
  const choices = listRequests(workspaceStore.getState().info?.tree ?? []);
  return (
    <div className="step-list" style={{ marginLeft: depth * 16 }}>
      <ol aria-label={depth === 0 ? "Steps" : undefined}>
        {steps.map((step, i) => {
          const path = `${list}/${i}`;
          const problem = step.enabled === false ? null : stepProblem(step, requests, [], tab.scenarioId);
          const title = stepTitle(step, requests, []);
          return (
            <li key={path} className={`step-row ${step.enabled === false ? "excluded" : ""}`}>
              <div className="step-line">
                <input
                  type="checkbox"
                  aria-label={`Switch on ${title}`}
                  checked={step.enabled !== false}
                  onChange={(e) => change(tab, (s) => replaceStep(s, path, { enabled: e.target.checked ? undefined : false }))}
                />
                <span className="method-badge faint">{stepKinds.find((k) => k.type === step.type)?.label ?? step.type}</span>
                <span className="step-title">
                  {title}
                  {problem && <span className="tone-danger run-below">{problem}</span>}
                </span>
                <IconButton label={`Move ${title} up`} disabled={i === 0} onClick={() => change(tab, (s) => moveStep(s, path, list, i - 1))}>
                  ↑
                </IconButton>
                <IconButton label={`Move ${title} down`} disabled={i === steps.length - 1} onClick={() => change(tab, (s) => moveStep(s, path, list, i + 2))}>
                  ↓
                </IconButton>
                <IconButton label={`Remove ${title}`} onClick={() => change(tab, (s) => removeStep(s, path))}>
                  ✕
                </IconButton>
              </div>
              {step.type === "request" && (
                <select aria-label={`Request of step ${i + 1}`} value={step.request ?? ""} onChange={(e) => change(tab, (s) => replaceStep(s, path, { request: e.target.value }))}>
                  <option value="">Choose a request</option>
                  {choices.map((r) => (
                    <option key={r.path} value={r.path}>
                      {r.trail ? `${r.trail} / ${r.name}` : r.name}
                    </option>
                  ))}
                </select>
              )}
              {step.type === "wait" && (
                <TextInput aria-label="Milliseconds to wait" inputMode="numeric" value={String(step.ms ?? 0)} onChange={(e) => change(tab, (s) => replaceStep(s, path, { ms: Number(e.target.value.replace(/\D/g, "")) || 0 }))} />
              )}
              {step.type === "ask" && (
                <TextInput aria-label="Variable the answer goes in" value={step.variable ?? ""} onChange={(e) => change(tab, (s) => replaceStep(s, path, { variable: e.target.value }))} />
              )}
              {(step.type === "forEach" || step.type === "repeat" || step.type === "parallel" || step.type === "if") && (
                <StepList tab={tab} list={`${path}/steps`} steps={step.steps ?? []} depth={depth + 1} />
              )}
            </li>
          );
        })}
      </ol>
      <DropdownMenu
        trigger={
          <Button size="sm" variant="ghost">
            + Add step
          </Button>
        }
        items={stepKinds.map((k) => ({ label: k.label, onSelect: () => change(tab, (s) => insertSteps(s, list, steps.length, [newStep(k.type)])) }))}
      />
    </div>
  );
}

function VariablesSection({ tab, running }: { tab: ScenarioTab; running: boolean }) {
  const values = useSlice(scenarioStore, (s) => s.values[tab.scenarioId]) ?? [];
  const vars: Pair[] = tab.draft.variables ?? [];
  const setVars = (next: Pair[]) => change(tab, (s) => ({ ...s, variables: next.length ? next : undefined }) as Scenario);
  return (
    <div className="runner-settings">
      <section className="settings-section">
        <h3>Starting values</h3>
        <p className="faint">
          A scenario has its own values: these, what its steps save and what its scripts set. They win over the environment and the workspace's variables, which a
          scenario reads but never changes. Use one as <code>{"{{name}}"}</code>.
        </p>
        {vars.map((v, i) => (
          <div key={i} className="step-line">
            <TextInput aria-label={`Variable ${i + 1} name`} value={v.key} onChange={(e) => setVars(vars.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))} />
            <TextInput aria-label={`Variable ${i + 1} value`} value={v.value} onChange={(e) => setVars(vars.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))} />
            <IconButton label={`Remove variable ${i + 1}`} onClick={() => setVars(vars.filter((_, j) => j !== i))}>
              ✕
            </IconButton>
          </div>
        ))}
        <Button size="sm" onClick={() => setVars([...vars, { key: "", value: "" }])}>
          Add variable
        </Button>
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
            Nothing yet. After a run, what the scenario ended with shows here. “Run only this step” starts from these values; a whole run starts from the starting
            values again.
          </p>
        ) : (
          values.map((v) => (
            <div key={v.key} className="step-line last-value">
              <span>{v.key}</span>
              {v.value === "" ? <span className="faint">empty</span> : <SecretValue value={v.value} secret={v.secret} />}
              {v.kind && v.kind !== "text" && <span className="faint">{v.kind}</span>}
              <Button size="sm" variant="ghost" aria-label={`Clear ${v.key}`} disabled={running} onClick={() => void clearScenarioValues(tab.scenarioId, v.key)}>
                Clear
              </Button>
            </div>
          ))
        )}
      </section>
    </div>
  );
}

function SettingsSection({ tab }: { tab: ScenarioTab }) {
  const times = (tab.draft.iterations as number | undefined) ?? null;
  const goOn = tab.draft.continueOnFailure === true;
  return (
    <div className="runner-settings">
      <section className="settings-section">
        <h3>Runs</h3>
        <label className="field">
          <span className="field-label">Times</span>
          <TextInput
            aria-label="How many times the scenario runs"
            inputMode="numeric"
            placeholder={tab.draft.dataFile ? "Once per row" : "Once"}
            value={times === null ? "" : String(times)}
            onChange={(e) => {
              const text = e.target.value.replace(/\D/g, "");
              change(tab, (s) => ({ ...s, iterations: text === "" ? undefined : Math.max(1, Math.min(100000, Number(text))) }));
            }}
          />
          <span className="field-hint">Each time starts from the starting values again.</span>
        </label>
      </section>
      <section className="settings-section">
        <h3>When a step fails</h3>
        <Switch label="Go on with the next step" checked={goOn} onChange={(v) => change(tab, (s) => ({ ...s, continueOnFailure: v ? true : undefined }))} />
        <p className="faint">
          {goOn
            ? "Every step runs; the scenario fails when one of them did."
            : "The scenario ends at the first failed step (a step can say otherwise). The steps under “Always at the end” still run."}
        </p>
      </section>
    </div>
  );
}
