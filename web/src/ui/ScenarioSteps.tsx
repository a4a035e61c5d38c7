import {
  Ban,
  Check,
  Circle,
  CircleHelp,
  Code,
  Columns2,
  GitBranch,
  GripVertical,
  Hourglass,
  ListOrdered,
  MoreHorizontal,
  Play,
  Plus,
  Repeat,
  SkipForward,
  Variable,
  Workflow,
  X,
  type LucideIcon,
} from "lucide-react";
import { useEffect, useMemo, useState, type DragEvent, type ReactNode } from "react";
import { apiClient } from "../bridge/api";
import { listRequests } from "../lib/load";
import {
  dropIndex,
  duplicateStep,
  fieldNumber,
  headerOutputName,
  holdsSteps,
  insertSteps,
  invalidName,
  jsonPathChoices,
  MAX_RETRIES,
  MAX_ROUNDS,
  MAX_WAIT_MS,
  moveStep,
  variablesInScope,
  newStep,
  operatorOf,
  operators,
  outputProblem,
  removeStep,
  replaceStep,
  setRetryDelay,
  setRetryTimes,
  setStepEnabled,
  setStepField,
  sourceOf,
  conditionText,
  sources,
  stepKinds,
  stepProblem,
  stepRequestKinds,
  stepRequestsUnder,
  stepTitle,
  suggestOutputName,
  templateVariables,
  valuesMadeBy,
  type Check as CheckRecord,
  type Condition,
  type Output,
  type Pair,
  type RequestInfo,
  type Scenario,
  type ScenarioInfo,
  type Step,
  type StepOutcome,
} from "../lib/scenario";
import { badgeColor, badgeLabel } from "../lib/vocab";
import { openRequestTab } from "../state/tabs";
import { knownVariableNames, workspaceStore } from "../state/workspace";
import { CodeEditor } from "../editor/CodeEditor";
import { Button, DropdownMenu, IconButton, Popover, Segmented, Switch, TextInput, Tooltip, type MenuEntry } from "./controls";
import { useSlice } from "./hooks";
import { RequestPickList } from "./RequestPickList";
import { NumberField as SharedNumberField } from "./NumberField";
import { NumberField } from "./RunFields";
import { ScenarioValues, VariableInput } from "./VariableInput";

export const STEP_TYPE = "application/x-tv-step";
export const ITEM_TYPE = "application/x-tv-item";

type SavedRequest = ReturnType<typeof listRequests>[number];

export interface StepsContext {
  draft: Scenario;
  scenarioId: string;
  change: (edit: (s: Scenario) => Scenario) => void;
  requests: SavedRequest[];
  scenarios: (ScenarioInfo & { trail?: string })[];
  outcomes: Record<string, StepOutcome>;
  runId: string | null;
  run: (options: { to?: string; only?: string }) => void;
  blocked: string | null;
  open: Record<string, boolean>;
  setOpen: (path: string, open: boolean) => void;
}

const infoMap = (requests: SavedRequest[]) => new Map<string, RequestInfo>(requests.map((r) => [r.path, { name: r.name, error: r.error }]));
const lowerFirst = (t: string) => t.charAt(0).toLowerCase() + t.slice(1);

// ------------------------------------------------------------ the lists

export function ScenarioSteps({ ctx }: { ctx: StepsContext }) {
  const empty = (ctx.draft.steps ?? []).length === 0;
  return (
    <div className="scenario-steps">
      {empty && (
        <p>
          Add the saved requests this scenario sends, in order. Then save a value from one step's response as an <b>output</b> and use it in the next one as{" "}
          <code>{"{{name}}"}</code>.
        </p>
      )}
      <StepList ctx={ctx} list="steps" steps={ctx.draft.steps ?? []} label="Steps" />
      <h3 className="steps-always">Always at the end</h3>
      <p>Clean up: these run whatever happened before, also after a failed step.</p>
      <StepList ctx={ctx} list="always" steps={ctx.draft.always ?? []} label="Always at the end" />
    </div>
  );
}

function readDrop(e: DragEvent): { step?: string; item?: string } | null {
  const types = Array.from(e.dataTransfer.types);
  if (types.includes(STEP_TYPE)) return { step: e.dataTransfer.getData(STEP_TYPE) };
  if (types.includes(ITEM_TYPE)) return { item: e.dataTransfer.getData(ITEM_TYPE) };
  return null;
}

const accepts = (e: DragEvent) => e.dataTransfer.types.includes(STEP_TYPE) || e.dataTransfer.types.includes(ITEM_TYPE);

function StepList({ ctx, list, steps, label }: { ctx: StepsContext; list: string; steps: Step[]; label: string }) {
  const [marker, setMarker] = useState<number | null>(null);
  const [picking, setPicking] = useState(false);
  const drop = (e: DragEvent, index: number) => {
    const data = readDrop(e);
    setMarker(null);
    if (!data) return;
    e.preventDefault();
    e.stopPropagation();
    if (data.step) ctx.change((s) => moveStep(s, data.step!, list, index));
    else if (data.item !== undefined) {
      const paths = stepRequestsUnder(ctx.requests, data.item);
      ctx.change((s) =>
        insertSteps(
          s,
          list,
          index,
          paths.map((request) => ({ type: "request", request })),
        ),
      );
    }
  };
  const menu: MenuEntry[] = [];
  stepKinds
    .filter((k) => k.type !== "request")
    .forEach((k, i, all) => {
      if (i > 0 && all[i - 1].group !== k.group) menu.push({ separator: true });
      menu.push({
        label: k.label,
        onSelect: () => {
          ctx.change((s) => insertSteps(s, list, steps.length, [newStep(k.type)]));
          ctx.setOpen(`${list}/${steps.length}`, true);
        },
      });
    });
  return (
    <div className="step-list">
      <ol aria-label={label}>
        {steps.map((step, i) => (
          <StepRow
            key={`${list}/${i}`}
            ctx={ctx}
            step={step}
            path={`${list}/${i}`}
            index={i}
            count={steps.length}
            list={list}
            marker={marker === i ? "before" : marker === i + 1 && i === steps.length - 1 ? "after" : null}
            onMarker={setMarker}
            onDrop={drop}
          />
        ))}
      </ol>
      <div
        className={`step-drop ${marker === steps.length ? "drop-on" : ""}`}
        data-testid={`drop-${list}`}
        onDragOver={(e) => {
          if (!accepts(e)) return;
          e.preventDefault();
          e.stopPropagation();
          setMarker(steps.length);
        }}
        onDragLeave={() => setMarker(null)}
        onDrop={(e) => drop(e, steps.length)}
      >
        <Popover
          label="Add request steps"
          open={picking}
          onOpenChange={setPicking}
          trigger={
            <Button size="sm" variant="ghost" icon={<Plus size={13} aria-hidden />}>
              Request
            </Button>
          }
        >
          <RequestPickList
            requests={stepRequests(ctx.requests)}
            added={new Set(steps.flatMap((st) => (st.type === "request" && st.request ? [st.request] : [])))}
            words={stepWords}
            onAdd={(paths) =>
              ctx.change((s) =>
                insertSteps(
                  s,
                  list,
                  steps.length,
                  paths.map((request) => ({ type: "request", request })),
                ),
              )
            }
          />
        </Popover>
        <DropdownMenu
          trigger={
            <Button size="sm" variant="ghost" icon={<Plus size={13} aria-hidden />}>
              Step
            </Button>
          }
          items={menu}
        />
      </div>
    </div>
  );
}

// ------------------------------------------------------------ a step row

const stepIcons: Record<string, LucideIcon> = {
  scenario: Workflow,
  if: GitBranch,
  forEach: ListOrdered,
  repeat: Repeat,
  parallel: Columns2,
  set: Variable,
  wait: Hourglass,
  stop: Ban,
  script: Code,
  ask: CircleHelp,
};

function StepIcon({ type, label }: { type: string; label: string }) {
  const Icon = stepIcons[type] ?? Circle;
  return <Icon size={14} className="step-type-icon faint" role="img" aria-label={label} data-step-type={type} />;
}

function OutcomeMark({ outcome }: { outcome: StepOutcome | undefined }) {
  if (!outcome) return null;
  const times = outcome.runs > 1 ? `${outcome.runs}×` : "";
  if (outcome.failures > 0)
    return (
      <Tooltip content={outcome.last.error || "Failed in the last run"}>
        <span className="step-outcome" role="img" tabIndex={0} aria-label={outcome.last.error || "Failed in the last run"}>
          {times} <X size={13} aria-hidden />
        </span>
      </Tooltip>
    );
  const text = outcome.last.skipped ? "Skipped in the last run" : "Passed in the last run";
  return (
    <Tooltip content={text}>
      <span className={outcome.last.skipped ? "step-outcome faint" : "step-outcome"} role="img" tabIndex={0} aria-label={text}>
        {times} <Check size={13} aria-hidden />
      </span>
    </Tooltip>
  );
}

// A run button keeps its name while another run blocks it; the reason is its tooltip, on a
// focusable wrapper since a disabled button takes no pointer or focus to show one.
function RunButton({
  label,
  blocked,
  disabled = false,
  onClick,
  children,
}: {
  label: string;
  blocked: string | null;
  disabled?: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  if (!blocked)
    return (
      <IconButton label={label} disabled={disabled} onClick={onClick}>
        {children}
      </IconButton>
    );
  return (
    <Tooltip content={blocked}>
      <span tabIndex={0} className="run-blocked">
        <IconButton label={label} tooltip="" disabled onClick={onClick}>
          {children}
        </IconButton>
      </span>
    </Tooltip>
  );
}

function StepRow(props: {
  ctx: StepsContext;
  step: Step;
  path: string;
  index: number;
  count: number;
  list: string;
  marker: "before" | "after" | null;
  onMarker: (at: number | null) => void;
  onDrop: (e: DragEvent, index: number) => void;
}) {
  const { ctx, step, path, index, count, list } = props;
  const infos = useMemo(() => infoMap(ctx.requests), [ctx.requests]);
  const title = stepTitle(step, infos, ctx.scenarios);
  const on = step.enabled !== false;
  const problem = on ? stepProblem(step, infos, ctx.scenarios, ctx.scenarioId) : null;
  const open = ctx.open[path] ?? holdsSteps(step);
  const request = step.type === "request" && step.request ? ctx.requests.find((r) => r.path === step.request) : undefined;
  const kind = stepKinds.find((k) => k.type === step.type);
  const edit = (f: (s: Step) => Step) => ctx.change((d) => replaceStep(d, path, f));
  const menu: MenuEntry[] = [
    { label: "Run to here", disabled: !!ctx.blocked || !on, reason: ctx.blocked ?? undefined, onSelect: () => ctx.run({ to: path }) },
    { label: "Run only this step", disabled: !!ctx.blocked, reason: ctx.blocked ?? undefined, onSelect: () => ctx.run({ only: path }) },
    { separator: true },
    { label: "Duplicate", onSelect: () => ctx.change((d) => duplicateStep(d, path)) },
    { label: "Move up", disabled: index === 0, onSelect: () => ctx.change((d) => moveStep(d, path, list, index - 1)) },
    { label: "Move down", disabled: index === count - 1, onSelect: () => ctx.change((d) => moveStep(d, path, list, index + 2)) },
    { separator: true },
    { label: "Delete", danger: true, onSelect: () => ctx.change((d) => removeStep(d, path)) },
  ];
  return (
    <li
      className={`step-row ${on ? "" : "excluded"} ${problem ? "has-problem" : ""} ${props.marker ? `drop-${props.marker}` : ""}`}
      data-path={path}
      onDragOver={(e) => {
        if (!accepts(e)) return;
        e.preventDefault();
        e.stopPropagation();
        const box = e.currentTarget.getBoundingClientRect();
        props.onMarker(dropIndex(index, e.clientY - box.top, box.height));
      }}
      onDrop={(e) => {
        const box = e.currentTarget.getBoundingClientRect();
        props.onDrop(e, dropIndex(index, e.clientY - box.top, box.height));
      }}
    >
      <div className="step-line">
        <span
          className="drag-handle"
          draggable
          // Moving by keyboard is in the step's actions menu.
          title={`Drag ${title}`}
          aria-hidden
          onDragStart={(e) => {
            e.stopPropagation();
            e.dataTransfer.setData(STEP_TYPE, path);
            e.dataTransfer.effectAllowed = "move";
          }}
        >
          <GripVertical size={14} aria-hidden />
        </span>
        <input type="checkbox" aria-label={`Run ${title}`} checked={on} onChange={(e) => edit((s) => setStepEnabled(s, e.target.checked))} />
        <button type="button" className="step-toggle" aria-expanded={open} onClick={() => ctx.setOpen(path, !open)}>
          {step.type === "request" ? (
            <span className="method-badge" style={{ color: request ? badgeColor(request.method, request.kind) : undefined }}>
              {request ? badgeLabel(request.method, request.kind) : "?"}
            </span>
          ) : (
            <StepIcon type={step.type} label={kind?.label ?? step.type} />
          )}
          <span className="step-title">{title}</span>
          {request?.trail && <span className="faint step-trail">{request.trail}</span>}
        </button>
        {problem && (
          <Tooltip content={problem}>
            <span className="tone-warning step-problem" role="img" tabIndex={0} aria-label={problem}>
              <Circle size={10} aria-hidden />
            </span>
          </Tooltip>
        )}
        <OutcomeMark outcome={ctx.outcomes[path]} />
        <span className="grow" />
        <RunButton label="Run to here: from the start up to this step" blocked={ctx.blocked} disabled={!on} onClick={() => ctx.run({ to: path })}>
          <Play size={13} aria-hidden />
        </RunButton>
        <RunButton label="Run only this step, with the values of the last run" blocked={ctx.blocked} onClick={() => ctx.run({ only: path })}>
          <SkipForward size={13} aria-hidden />
        </RunButton>
        <DropdownMenu
          align="end"
          trigger={
            <button type="button" className="icon-btn" aria-label={`Actions of ${title}`}>
              <MoreHorizontal size={14} aria-hidden />
            </button>
          }
          items={menu}
        />
      </div>
      {open && (
        <div className="step-editor">
          <StepEditor ctx={ctx} step={step} path={path} title={title} />
          <div className="step-common">
            <label className="field">
              <span className="field-label">Name</span>
              <TextInput
                aria-label={`Name of ${title}`}
                placeholder={stepTitle({ ...step, name: undefined }, infos, ctx.scenarios)}
                value={step.name ?? ""}
                onChange={(e) => edit((s) => setStepField(s, "name", e.target.value))}
              />
            </label>
            <Tooltip content="The next step runs even when this one fails (the scenario still fails)">
              <span>
                <Switch
                  label="Go on when it fails"
                  checked={step.continueOnFailure === true}
                  onChange={(v) => edit((s) => setStepField(s, "continueOnFailure", v ? true : undefined))}
                />
              </span>
            </Tooltip>
          </div>
        </div>
      )}
    </li>
  );
}

// ------------------------------------------------------------ editors by type

function NestedList({ ctx, path, part, steps, label }: { ctx: StepsContext; path: string; part: string; steps: Step[]; label: string }) {
  return (
    <div className="step-nested">
      <StepList ctx={ctx} list={`${path}/${part}`} steps={steps} label={label} />
    </div>
  );
}

function StepEditor({ ctx, step, path, title }: { ctx: StepsContext; step: Step; path: string; title: string }) {
  const inScope = variablesInScope(ctx.draft, path, infoMap(ctx.requests), ctx.scenarios);
  const scope = inScope.map((v) => v.name);
  return (
    <ScenarioValues.Provider value={new Map(inScope.map((v) => [v.name, v.origin]))}>
      <StepFields ctx={ctx} step={step} path={path} title={title} scope={scope} />
    </ScenarioValues.Provider>
  );
}

function StepFields({ ctx, step, path, title, scope }: { ctx: StepsContext; step: Step; path: string; title: string; scope: string[] }) {
  const edit = (f: (s: Step) => Step) => ctx.change((d) => replaceStep(d, path, f));
  const set = (key: string, value: unknown, fallback?: unknown) => edit((s) => setStepField(s, key, value, fallback));
  switch (step.type) {
    case "request":
      return <RequestStepEditor ctx={ctx} step={step} path={path} title={title} scope={scope} />;
    case "if":
      return (
        <>
          <ConditionEditor label="Rule" value={step.when ?? { rules: [] }} scope={scope} onChange={(when) => set("when", when)} />
          <h3>Then</h3>
          <NestedList ctx={ctx} path={path} part="steps" steps={step.steps ?? []} label="Then" />
          {(step.elseIf ?? []).map((branch, i) => (
            <div key={i} className="else-if">
              <div className="section-head">
                <h3>Else if</h3>
                <Button
                  size="sm"
                  variant="ghost"
                  onClick={() =>
                    edit((s) =>
                      setStepField(
                        s,
                        "elseIf",
                        (s.elseIf ?? []).filter((_, j) => j !== i),
                      ),
                    )
                  }
                >
                  Remove
                </Button>
              </div>
              <ConditionEditor
                label={`Else if ${i + 1} rule`}
                value={branch.when}
                scope={scope}
                onChange={(when) => edit((s) => ({ ...s, elseIf: (s.elseIf ?? []).map((b, j) => (j === i ? { ...b, when } : b)) }))}
              />
              <NestedList ctx={ctx} path={path} part={`elseIf/${i}`} steps={branch.steps ?? []} label={`Else if ${conditionText(branch.when)}`} />
            </div>
          ))}
          <h3>Else</h3>
          <NestedList ctx={ctx} path={path} part="else" steps={step.else ?? []} label="Else" />
          <Button
            size="sm"
            variant="ghost"
            onClick={() => edit((s) => ({ ...s, elseIf: [...(s.elseIf ?? []), { when: { rules: [{ value: "", op: "equals", to: "" }] }, steps: [] }] }))}
          >
            Add else if
          </Button>
        </>
      );
    case "forEach": {
      const item = step.as?.trim() || "item";
      return (
        <>
          <label className="field">
            <span className="field-label">List</span>
            <VariableInput
              label="List to go through"
              placeholder="{{items}}, a, b, c or = JavaScript"
              value={step.list ?? ""}
              suggestions={scope}
              onChange={(v) => set("list", v)}
            />
          </label>
          <label className="field">
            <span className="field-label">Each item as</span>
            <TextInput aria-label="Name of each item" placeholder="item" value={step.as ?? ""} onChange={(e) => set("as", e.target.value)} />
          </label>
          <p>
            Inside, <code>{`{{${item}}}`}</code> is the item (<code>{`{{${item}.id}}`}</code> one of its fields) and <code>{"{{index}}"}</code> counts from 0.
          </p>
          <NestedList ctx={ctx} path={path} part="steps" steps={step.steps ?? []} label="For each" />
        </>
      );
    }
    case "repeat": {
      const until = step.until !== undefined;
      return (
        <>
          <label className="field">
            <span className="field-label">{until ? "At most (rounds)" : "Times"}</span>
            <SharedNumberField aria-label="Rounds" min={1} max={MAX_ROUNDS} fallback={1} value={step.times ?? 1} onChange={(n) => set("times", n ?? 1)} />
          </label>
          <label className="field">
            <span className="field-label">Pause between rounds (ms)</span>
            <TextInput
              aria-label="Pause between rounds in milliseconds"
              inputMode="numeric"
              value={String(step.delayMs ?? 0)}
              onChange={(e) => set("delayMs", fieldNumber(e.target.value, 0, MAX_WAIT_MS, 0), 0)}
            />
          </label>
          <Tooltip content="Stop after the round that makes it hold; the step fails when it never does">
            <span>
              <Switch
                label="Until a condition holds"
                checked={until}
                onChange={(v) => set("until", v ? { rules: [{ value: "", op: "equals", to: "" }] } : undefined)}
              />
            </span>
          </Tooltip>
          {until && <ConditionEditor label="Until rule" value={step.until!} scope={scope} onChange={(c) => set("until", c)} />}
          <NestedList ctx={ctx} path={path} part="steps" steps={step.steps ?? []} label="Repeat" />
        </>
      );
    }
    case "parallel":
      return (
        <>
          <p>These steps start together. Each has its own copy of the values; what they save is put together when all have finished.</p>
          <NestedList ctx={ctx} path={path} part="steps" steps={step.steps ?? []} label="At the same time" />
        </>
      );
    case "set":
      return <KeyValueList rows={step.values ?? []} item="Value" scope={scope} onChange={(rows) => set("values", rows)} />;
    case "wait":
      return (
        <label className="field">
          <span className="field-label">Milliseconds</span>
          <TextInput
            aria-label="Milliseconds to wait"
            inputMode="numeric"
            value={String(step.ms ?? 0)}
            onChange={(e) => edit((s) => ({ ...s, ms: fieldNumber(e.target.value, 0, MAX_WAIT_MS, 0) }))}
          />
        </label>
      );
    case "stop":
      return (
        <>
          <label className="field">
            <span className="field-label">What</span>
            <select aria-label="What to stop" value={step.what ?? "scenario"} onChange={(e) => edit((s) => ({ ...s, what: e.target.value }))}>
              <option value="loop">Leave the loop it is in</option>
              <option value="scenario">End the scenario (passed)</option>
              <option value="fail">Fail the scenario</option>
            </select>
          </label>
          <label className="field">
            <span className="field-label">Why (shown in the results)</span>
            <TextInput
              aria-label="Why it stops"
              placeholder="Optional"
              value={(step.message as string) ?? ""}
              onChange={(e) => set("message", e.target.value)}
            />
          </label>
        </>
      );
    case "scenario": {
      const others = ctx.scenarios.filter((s) => s.id !== ctx.scenarioId);
      const missing = step.scenario && !others.some((s) => s.id === step.scenario);
      return (
        <>
          <label className="field">
            <span className="field-label">Scenario</span>
            <select aria-label="Scenario to run" value={step.scenario ?? ""} onChange={(e) => edit((s) => ({ ...s, scenario: e.target.value }))}>
              <option value="">Choose…</option>
              {others.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.trail ? `${s.trail} / ${s.name}` : s.name}
                </option>
              ))}
              {missing && <option value={step.scenario}>{`${step.scenario} (not found)`}</option>}
            </select>
          </label>
          <h3>Give it</h3>
          <p>The values it starts with. It has its own values and does not see this scenario's.</p>
          <KeyValueList rows={step.inputs ?? []} item="Input" addLabel="Add input" scope={scope} onChange={(rows) => set("inputs", rows)} />
          <h3>Bring back</h3>
          <p>Name here, and its value there: token = {"{{token}}"}.</p>
          <KeyValueList
            rows={(step.outputs ?? []) as Pair[]}
            item="Output"
            addLabel="Add output"
            valuePlaceholder="{{name}} in the other scenario"
            scope={scope}
            onChange={(rows) => set("outputs", rows)}
          />
        </>
      );
    }
    case "script":
      return (
        <>
          <CodeEditor
            language="javascript"
            ariaLabel={`Script of ${title}`}
            value={step.code ?? ""}
            placeholder={'pm.variables.set("total", Number(pm.variables.get("count")) + 1);'}
            onChange={(code) => edit((s) => ({ ...s, code }))}
          />
          <p>
            <code>pm.variables.set</code> saves a value of the scenario; <code>pm.test</code>, <code>pm.expect</code> and <code>pm.sendRequest</code> work as in
            request scripts.
          </p>
        </>
      );
    case "ask":
      return (
        <>
          <label className="field">
            <span className="field-label">Save the answer as</span>
            <TextInput
              aria-label="Variable for the answer"
              placeholder="otp"
              value={step.variable ?? ""}
              onChange={(e) => edit((s) => ({ ...s, variable: e.target.value }))}
            />
          </label>
          <label className="field">
            <span className="field-label">Question</span>
            <TextInput
              aria-label="Question"
              placeholder="The code sent to your phone"
              value={(step.message as string) ?? ""}
              onChange={(e) => set("message", e.target.value)}
            />
          </label>
          <Tooltip content="Hide the answer as it is typed and in the results">
            <span>
              <Switch label="Secret" checked={step.secret === true} onChange={(v) => set("secret", v ? true : undefined)} />
            </span>
          </Tooltip>
          <p>The run waits for you. From the command line or an AI agent, give the value when starting the run.</p>
        </>
      );
    default:
      return null;
  }
}

// ------------------------------------------------------------ request step

function RequestStepEditor({ ctx, step, path, title, scope }: { ctx: StepsContext; step: Step; path: string; title: string; scope: string[] }) {
  const edit = (f: (s: Step) => Step) => ctx.change((d) => replaceStep(d, path, f));
  const set = (key: string, value: unknown) => edit((s) => setStepField(s, key, value));
  const [picking, setPicking] = useState(false);
  const found = step.request ? ctx.requests.find((r) => r.path === step.request) : undefined;
  const wsVars = useSlice(workspaceStore, (s) => s.variables);
  const [used, setUsed] = useState<string[]>([]);
  const foundPath = found?.path;
  const foundError = found?.error;
  useEffect(() => {
    let live = true;
    setUsed([]);
    if (foundPath !== undefined && !foundError)
      apiClient
        .readRequest(foundPath)
        .then((r) => live && setUsed(templateVariables(r)))
        .catch(() => {});
    return () => {
      live = false;
    };
  }, [foundPath, foundError]);
  const known = new Set([...knownVariableNames(workspaceStore.getState()), ...scope]);
  void wsVars;
  const suggestions = used.filter((n) => !known.has(n.split(".")[0]));
  const outcome = ctx.outcomes[path];
  const pickable = ctx.runId !== null && !!outcome && outcome.last.seq > 0 && outcome.last.status != null;
  const retry = step.retry as { times: number; delayMs?: number } | undefined;
  return (
    <>
      <div className="request-step-head">
        <div>
          <b>{found?.name ?? step.request ?? "No request chosen"}</b>
          <div>{found ? found.trail || "Collection" : step.request ? "Not in the collection" : "Choose the saved request this step sends"}</div>
        </div>
        <span className="grow" />
        {found && (
          <Button size="sm" variant="ghost" onClick={() => void openRequestTab(found.path)}>
            Open
          </Button>
        )}
        <Popover
          label="Choose a request"
          open={picking}
          onOpenChange={setPicking}
          trigger={
            <Button size="sm" variant={step.request ? "secondary" : "primary"}>
              {step.request ? "Change" : "Choose…"}
            </Button>
          }
        >
          <RequestPickList
            requests={stepRequests(ctx.requests)}
            added={new Set(step.request ? [step.request] : [])}
            words={stepWords}
            onAdd={(paths) => {
              setPicking(false);
              if (paths[0]) edit((s) => ({ ...s, request: paths[0] }));
            }}
          />
        </Popover>
      </div>
      <h3>Inputs</h3>
      <p>Values for this step only. They win over every other variable of the same name.</p>
      <KeyValueList
        rows={step.inputs ?? []}
        item="Input"
        addLabel="Add input"
        scope={scope}
        suggestions={suggestions}
        onChange={(rows) => set("inputs", rows)}
      />
      <h3>Outputs</h3>
      <p>Values of the response, saved for the steps after this one.</p>
      <OutputsList
        outputs={(step.outputs ?? []) as Output[]}
        title={title}
        taken={[...scope, ...valuesMadeBy(step)]}
        pick={pickable ? { runId: ctx.runId!, seq: outcome!.last.seq } : null}
        onChange={(rows) => set("outputs", rows)}
      />
      <h3>Checks</h3>
      <p>What the response must be for the step to pass.</p>
      <ChecksList checks={step.checks ?? []} title={title} onChange={(rows) => set("checks", rows)} />
      <h3>Try again when it fails</h3>
      <div className="step-line">
        <NumberField
          label="More tries when the step fails"
          placeholder="No"
          min={0}
          max={MAX_RETRIES}
          value={retry?.times ?? null}
          onChange={(v) => edit((s) => setRetryTimes(s, v))}
        />
        {retry && (
          <label className="field">
            <span className="field-label">Pause before each try (ms)</span>
            <TextInput
              aria-label="Pause before each try in milliseconds"
              inputMode="numeric"
              value={String(retry.delayMs ?? 0)}
              onChange={(e) => edit((s) => setRetryDelay(s, fieldNumber(e.target.value, 0, MAX_WAIT_MS, 0)))}
            />
          </label>
        )}
      </div>
    </>
  );
}

const rowLabel = (prefix: string, n: number | string, title: string, suffix = "") => `${prefix}${n} of ${title}${suffix}`;

function OutputsList({
  outputs,
  title,
  taken,
  pick,
  onChange,
}: {
  outputs: Output[];
  title: string;
  taken: string[];
  pick: { runId: string; seq: number } | null;
  onChange: (rows: Output[]) => void;
}) {
  const [picking, setPicking] = useState(false);
  const put = (i: number, patch: Partial<Output>) =>
    onChange(
      outputs.map((o, j) => {
        if (j !== i) return o;
        const next: Record<string, unknown> = { ...o, ...patch };
        for (const k of ["secret", "optional", "collect"]) if (next[k] !== true) delete next[k];
        if (next.from === "json") delete next.from;
        return next as unknown as Output;
      }),
    );
  const add = (o: Output) => onChange([...outputs, o]);
  const names = outputs.map((o) => o.variable.trim()).filter(Boolean);
  return (
    <div className="outputs-list">
      {outputs.map((o, i) => {
        const n = i + 1;
        const source = sourceOf(o.from);
        const problem = outputProblem(o);
        const aboutVariable = problem !== null && /variable/i.test(problem);
        const flags = o as Output & { secret?: boolean; optional?: boolean; collect?: boolean };
        return (
          <div key={i} className="output-row">
            <div className="step-line">
              <Tooltip content={aboutVariable ? problem : null}>
                <TextInput
                  aria-label={rowLabel("Output ", n, title, ": variable")}
                  placeholder="cartId"
                  invalid={aboutVariable}
                  value={o.variable}
                  onChange={(e) => put(i, { variable: e.target.value })}
                />
              </Tooltip>
              <SourceSelect label={rowLabel("Output ", n, title, ": from")} value={source.id} onChange={(from) => put(i, { from })} />
              {source.needsPath ? (
                <TextInput
                  aria-label={rowLabel("Output ", n, title, `: ${source.label.toLowerCase()}`)}
                  placeholder={source.placeholder}
                  invalid={problem !== null && !aboutVariable}
                  value={o.path ?? ""}
                  onChange={(e) => put(i, { path: e.target.value })}
                />
              ) : (
                <span>the whole {source.label.toLowerCase()}</span>
              )}
              <IconButton label={rowLabel("Remove output ", o.variable.trim() || n, title)} onClick={() => onChange(outputs.filter((_, j) => j !== i))}>
                ✕
              </IconButton>
            </div>
            <div className="step-line output-flags">
              <Tooltip content="Hide the value in results (a token)">
                <span>
                  <Switch label="Secret" checked={flags.secret === true} onChange={(v) => put(i, { secret: v } as Partial<Output>)} />
                </span>
              </Tooltip>
              <Tooltip content="Finding nothing is fine: the variable is then not set">
                <span>
                  <Switch label="May be missing" checked={flags.optional === true} onChange={(v) => put(i, { optional: v } as Partial<Output>)} />
                </span>
              </Tooltip>
              <Tooltip content="Keep every value under this name as a list (one per round of a loop)">
                <span>
                  <Switch label="Add to a list" checked={flags.collect === true} onChange={(v) => put(i, { collect: v } as Partial<Output>)} />
                </span>
              </Tooltip>
            </div>
          </div>
        );
      })}
      <div className="step-line">
        <Button size="sm" variant="ghost" onClick={() => add({ variable: "", path: "" })}>
          Add output
        </Button>
        {pick ? (
          <Popover
            label="Pick from the response"
            open={picking}
            onOpenChange={setPicking}
            trigger={
              <Button size="sm" variant="ghost">
                Pick from the response
              </Button>
            }
          >
            <ResponsePicker
              runId={pick.runId}
              seq={pick.seq}
              onPick={(choice) => {
                setPicking(false);
                const used = [...taken, ...names];
                if (choice.header) add({ variable: headerOutputName(choice.header, used), from: "header", path: choice.header });
                else add({ variable: suggestOutputName(choice.path!, used), path: choice.path! });
              }}
            />
          </Popover>
        ) : (
          <span>Run the step once, then pick values from its response.</span>
        )}
      </div>
    </div>
  );
}

interface Details {
  body?: string | null;
  truncated?: boolean;
  headers?: { name: string; value: string }[];
}

// The picker's content lives only while the pop-over is open: each opening reads the step's
// last result once and starts with an empty search.
function ResponsePicker({ runId, seq, onPick }: { runId: string; seq: number; onPick: (c: { path?: string; header?: string }) => void }) {
  const [details, setDetails] = useState<Details | null | "loading">("loading");
  const [search, setSearch] = useState("");
  useEffect(() => {
    let live = true;
    apiClient
      .runDetails(runId, seq)
      .then((d) => live && setDetails(pickDetails(d)))
      .catch(() => live && setDetails(null));
    return () => {
      live = false;
    };
  }, [runId, seq]);
  const words = search.toLowerCase().split(/\s+/).filter(Boolean);
  const shows = (text: string) => words.every((w) => text.toLowerCase().includes(w));
  const paths = details && details !== "loading" ? jsonPathChoices(details.body ?? "") : [];
  const headers = details && details !== "loading" ? (details.headers ?? []) : [];
  const rows = paths.filter((p) => shows(`${p.path} ${p.preview}`));
  const headerRows = headers.filter((h) => shows(`${h.name} ${h.value}`));
  return (
    <>
      {details === "loading" ? (
        <p>Reading the response…</p>
      ) : details === null ? (
        <p>The step's last response is no longer kept. Run it again to pick from it.</p>
      ) : (
        <>
          <TextInput aria-label="Search the response" placeholder="Search the response" autoFocus value={search} onChange={(e) => setSearch(e.target.value)} />
          <ul className="pick-list" aria-label="Values of the response">
            {rows.map((p) => (
              <li key={p.path}>
                <button type="button" onClick={() => onPick({ path: p.path })}>
                  <code>{p.path}</code> <span className="faint">{p.preview}</span>
                </button>
              </li>
            ))}
            {headerRows.length > 0 && <li className="pick-group">Headers</li>}
            {headerRows.map((h, i) => (
              <li key={`${h.name}-${i}`}>
                <button type="button" onClick={() => onPick({ header: h.name })}>
                  <code>{h.name}</code> <span className="faint">{h.value}</span>
                </button>
              </li>
            ))}
          </ul>
          {rows.length + headerRows.length === 0 && (
            <p>
              {paths.length > 0 || search.trim() !== ""
                ? `Nothing matches “${search}”.`
                : "The body isn't JSON: add an output with a regex, or save the whole body."}
            </p>
          )}
          {details.truncated && <p>Only the first 64 KB of the body are listed.</p>}
        </>
      )}
    </>
  );
}

// The body text and headers of a run result's details, whatever the shape of the answer.
function pickDetails(answer: unknown): Details | null {
  if (!answer || typeof answer !== "object") return null;
  const response = (answer as { response?: Record<string, unknown> | null }).response;
  if (!response || typeof response !== "object") return null;
  const body = typeof response.body === "string" ? response.body : null;
  const headers = Array.isArray(response.headers) ? (response.headers as { name: string; value: string }[]) : [];
  return { body, headers, truncated: response.bodyTruncated === true };
}

function ChecksList({ checks, title, onChange }: { checks: CheckRecord[]; title: string; onChange: (rows: CheckRecord[]) => void }) {
  const put = (i: number, patch: Partial<CheckRecord>) =>
    onChange(
      checks.map((c, j) => {
        if (j !== i) return c;
        const next = { ...c, ...patch };
        if (!operatorOf(next.op).takesValue) delete next.value;
        return next;
      }),
    );
  return (
    <div className="checks-list">
      {checks.length === 0 && <p>Without checks or tests, the step passes when the status is below 400.</p>}
      {checks.map((c, i) => {
        const n = i + 1;
        const source = sourceOf(c.from);
        const op = operatorOf(c.op);
        const on = c.enabled !== false;
        return (
          <div key={i} className="step-line check-row">
            <input
              type="checkbox"
              role="switch"
              aria-label={rowLabel("Use check ", n, title)}
              checked={on}
              onChange={(e) => put(i, { enabled: e.target.checked })}
            />
            <SourceSelect label={rowLabel("Check ", n, title, ": from")} value={source.id} onChange={(from) => put(i, { from })} />
            {source.needsPath && (
              <TextInput
                aria-label={rowLabel("Check ", n, title, `: ${source.label.toLowerCase()}`)}
                placeholder={source.placeholder}
                invalid={on && (c.path ?? "").trim() === ""}
                value={c.path ?? ""}
                onChange={(e) => put(i, { path: e.target.value })}
              />
            )}
            <OperatorSelect label={rowLabel("Check ", n, title, ": comparison")} value={op.id} onChange={(v) => put(i, { op: v })} />
            {op.takesValue && (
              <TextInput
                aria-label={rowLabel("Check ", n, title, ": value")}
                placeholder={source.id === "status" ? "200" : "value"}
                value={c.value ?? ""}
                onChange={(e) => put(i, { value: e.target.value })}
              />
            )}
            <IconButton label={rowLabel("Remove check ", n, title)} onClick={() => onChange(checks.filter((_, j) => j !== i))}>
              ✕
            </IconButton>
          </div>
        );
      })}
      <Button size="sm" variant="ghost" onClick={() => onChange([...checks, { enabled: true, from: "status", path: "", op: "equals", value: "200" }])}>
        Add check
      </Button>
    </div>
  );
}

// ------------------------------------------------------------ shared pieces

function SourceSelect({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {sources.map((s) => (
        <option key={s.id} value={s.id}>
          {s.label}
        </option>
      ))}
    </select>
  );
}

function OperatorSelect({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      {operators.map((o) => (
        <option key={o.id} value={o.id}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

export function KeyValueList({
  rows,
  item,
  namePlaceholder = "name",
  valuePlaceholder = "text, {{variable}} or = JavaScript",
  addLabel = "Add value",
  suggestions = [],
  scope = [],
  onChange,
}: {
  rows: Pair[];
  item: string;
  namePlaceholder?: string;
  valuePlaceholder?: string;
  addLabel?: string;
  suggestions?: string[];
  scope?: string[];
  onChange: (rows: Pair[]) => void;
}) {
  const word = item.toLowerCase();
  const put = (i: number, patch: Partial<Pair>) => onChange(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const keys = new Set(rows.map((r) => r.key.trim()));
  const chips = suggestions.filter((s) => !keys.has(s));
  return (
    <div className="kv-list">
      {rows.map((r, i) => {
        const n = i + 1;
        const named = r.key.trim() || String(n);
        return (
          <div key={i} className="step-line">
            <input type="checkbox" aria-label={`Use ${word} ${named}`} checked={r.enabled !== false} onChange={(e) => put(i, { enabled: e.target.checked })} />
            <TextInput
              aria-label={`${item} ${n} name`}
              placeholder={namePlaceholder}
              invalid={invalidName(r.key)}
              value={r.key}
              onChange={(e) => put(i, { key: e.target.value })}
            />
            <VariableInput
              label={`${item} ${n} value`}
              placeholder={valuePlaceholder}
              value={r.value}
              suggestions={scope}
              onChange={(value) => put(i, { value })}
            />
            <IconButton label={`Remove ${word} ${named}`} onClick={() => onChange(rows.filter((_, j) => j !== i))}>
              ✕
            </IconButton>
          </div>
        );
      })}
      <div className="step-line">
        <Button size="sm" variant="ghost" onClick={() => onChange([...rows, { key: "", value: "", enabled: true }])}>
          {addLabel}
        </Button>
        {chips.map((name) => (
          <Tooltip key={name} content={`Give {{${name}}} a value for this step`}>
            <button type="button" className="chip" onClick={() => onChange([...rows, { key: name, value: "", enabled: true }])}>
              + {name}
            </button>
          </Tooltip>
        ))}
      </div>
    </div>
  );
}

export function ConditionEditor({ label, value, scope, onChange }: { label: string; value: Condition; scope: string[]; onChange: (c: Condition) => void }) {
  const rules = value.rules ?? [];
  const put = (rs: Condition["rules"]) => onChange({ ...value, rules: rs });
  return (
    <div className="condition">
      {rules.length > 1 && (
        <div className="step-line">
          <Segmented
            options={[
              { id: "all", label: "All" },
              { id: "any", label: "Any" },
            ]}
            value={value.any ? "any" : "all"}
            onChange={(v) => {
              const next = { ...value };
              if (v === "any") next.any = true;
              else delete next.any;
              onChange(next);
            }}
          />
          <span>of these hold</span>
        </div>
      )}
      {rules.map((r, i) => {
        const n = i + 1;
        const op = operatorOf(r.op);
        return (
          <div key={i} className="step-line">
            <VariableInput
              label={`${label} ${n} value`}
              placeholder="{{variable}} or = JavaScript"
              value={r.value ?? ""}
              suggestions={scope}
              onChange={(v) => put(rules.map((x, j) => (j === i ? { ...x, value: v } : x)))}
            />
            <OperatorSelect label={`${label} ${n} comparison`} value={op.id} onChange={(v) => put(rules.map((x, j) => (j === i ? { ...x, op: v } : x)))} />
            {op.takesValue && (
              <VariableInput
                label={`${label} ${n} compared with`}
                placeholder="value"
                value={r.to ?? ""}
                suggestions={scope}
                onChange={(v) => put(rules.map((x, j) => (j === i ? { ...x, to: v } : x)))}
              />
            )}
            <IconButton label={`Remove ${lowerFirst(label)} ${n}`} disabled={rules.length <= 1} onClick={() => put(rules.filter((_, j) => j !== i))}>
              ✕
            </IconButton>
          </div>
        );
      })}
      <Button size="sm" variant="ghost" onClick={() => put([...rules, { value: "", op: "equals", to: "" }])}>
        Add rule
      </Button>
    </div>
  );
}

// The request picker's words for steps, over the requests that can be steps.
const stepWords = {
  placeholder: "Search requests",
  none: "No saved requests yet. Save a request to the collection first.",
  note: "A request can be a step as often as you like. TCP, UDP, MQTT and DNS requests can't be steps.",
};
const stepRequests = (requests: SavedRequest[]) => requests.filter((r) => stepRequestKinds.has(r.kind) && !r.error);
