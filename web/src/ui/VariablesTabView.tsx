import { Lock, LockOpen, Save } from "lucide-react";
import { useEffect, useState } from "react";
import type { LocalValue } from "../bridge/records";
import type { KeyValue, Variable } from "../wire/generated";
import { clearLocalValues, loadLocalValues, localValuesOf, variableCount, type VariablesTab } from "../state/variablesTab";
import { hasUnsavedChanges, saveTab, updateTab } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Badge, Banner, Button, IconButton, TextInput, Tooltip } from "./controls";
import { useSlice } from "./hooks";
import { createEnvironment, deleteEnvironment, toggleActiveEnvironment } from "./EnvironmentsPane";
import { KeyValueTable } from "./KeyValueTable";
import "./layout-fit.css";
import { modifierLabel } from "./platform";
import { VariableInput } from "./VariableInput";

const intros = {
  environment: "Use {{name}} in URLs, headers, bodies and auth. The active environment's values win over workspace variables.",
  workspace: "For every environment: use {{name}} in URLs, headers, bodies and auth. The active environment's values win over these.",
  globals: "Values scripts set with pm.globals.set. They apply to every workspace and are kept on this computer only.",
};

const badges = { environment: "Environment", workspace: "Workspace", globals: "Globals" };

export function VariablesTabView({ tab }: { tab: VariablesTab }) {
  const info = useSlice(workspaceStore, (s) => s.info);
  const resolved = useSlice(workspaceStore, (s) => s.variables);
  const [local, setLocal] = useState<LocalValue[]>([]);
  const [revealed, setRevealed] = useState<Record<number, boolean>>({});
  const reload = () => void loadLocalValues().then(setLocal);
  useEffect(reload, [resolved]);
  const env = tab.scope === "environment" ? info?.environments.find((e) => e.id === tab.envId) : undefined;
  const active = !!env && info?.activeEnvironment === env.id;
  const dirty = hasUnsavedChanges(tab);
  const variables = tab.draft.variables;
  const setVariables = (next: Variable[]) => updateTab<VariablesTab>(tab.id, (t) => ({ draft: { ...t.draft, variables: next } }));
  const secretKeys = new Set(variables.filter((v) => v.secret).map((v) => v.key.trim()));
  const count = variableCount(variables);
  const scriptValues = localValuesOf(local, tab.scope, tab.envId);
  return (
    <div className="variables-tab">
      {tab.orphaned && <Banner>This environment's file was deleted. Save to write it again.</Banner>}
      <header className="runner-head">
        <Badge>{badges[tab.scope]}</Badge>
        {tab.scope === "environment" ? (
          <TextInput
            aria-label="Environment name"
            value={tab.draft.name}
            onChange={(e) => updateTab<VariablesTab>(tab.id, (t) => ({ draft: { ...t.draft, name: e.target.value } }))}
          />
        ) : (
          <h2 className="runner-name">{tab.draft.name}</h2>
        )}
        <span className="runner-status" data-testid="variables-status">
          {tab.scope === "globals"
            ? "Set by scripts"
            : `${tab.scope === "environment" ? (active ? "● Active · " : "○ Not active · ") : ""}${count} ${count === 1 ? "variable" : "variables"}`}
        </span>
        <span className="grow" />
        {env && !tab.orphaned && (
          <>
            <Tooltip content={active ? "The active environment. Click to use none." : "Use this environment's values in requests"}>
              <Button size="sm" variant={active ? "primary" : "secondary"} onClick={() => void toggleActiveEnvironment(env.id)}>
                {active ? "Active" : "Set active"}
              </Button>
            </Tooltip>
            <Button size="sm" variant="ghost" onClick={() => void createEnvironment(env)}>
              Duplicate
            </Button>
            <Button size="sm" variant="ghost" onClick={() => void deleteEnvironment(env)}>
              Delete
            </Button>
          </>
        )}
        {tab.scope !== "globals" && (
          <IconButton label={`${dirty ? "Save unsaved changes" : "Save"} (${modifierLabel()}+S)`} active={dirty} onClick={() => void saveTab(tab.id)}>
            <Save size={16} aria-hidden />
          </IconButton>
        )}
      </header>
      <div className="variables-body">
        <p>{intros[tab.scope]}</p>
        {tab.scope !== "globals" && (
          <KeyValueTable
            rows={variables as KeyValue[]}
            onChange={(rows) => setVariables(rows as Variable[])}
            keyPlaceholder="Variable"
            renderValue={(kv, _i, patch, id) => {
              const row = kv as Variable;
              const update = (change: Partial<Variable>) => patch(change as Partial<KeyValue>);
              return (
                <div className="var-value">
                  {row.secret && !revealed[id] ? (
                    <TextInput type="password" aria-label="Value" placeholder="Value" value={row.value} onChange={(e) => update({ value: e.target.value })} />
                  ) : (
                    <VariableInput placeholder="Value" value={row.value} onChange={(value) => update({ value })} />
                  )}
                  {row.secret && (
                    <button type="button" className="link-btn" onClick={() => setRevealed({ ...revealed, [id]: !revealed[id] })}>
                      {revealed[id] ? "Hide value" : "Show value"}
                    </button>
                  )}
                  <IconButton
                    label={row.secret ? "Stored as secret (click to make plain)" : "Plain value (click to make secret)"}
                    tooltip={row.secret ? "Secret: kept on this computer only, never written to workspace files" : "Plain: saved in the workspace file"}
                    onClick={() => update({ secret: row.secret ? undefined : true })}
                  >
                    {row.secret ? <Lock size={13} aria-hidden /> : <LockOpen size={13} aria-hidden />}
                  </IconButton>
                </div>
              );
            }}
          />
        )}
        {scriptValues.length > 0 ? (
          <ScriptValues tab={tab} values={scriptValues} secretKeys={secretKeys} onCleared={reload} />
        ) : (
          tab.scope === "globals" && <p>No global values yet. Scripts set them with pm.globals.set; they apply to every workspace.</p>
        )}
        {tab.scope !== "globals" && <p>Secret values stay on this computer and are never written to workspace files.</p>}
      </div>
    </div>
  );
}

function ScriptValues({ tab, values, secretKeys, onCleared }: { tab: VariablesTab; values: LocalValue[]; secretKeys: Set<string>; onCleared: () => void }) {
  const [shown, setShown] = useState<Record<string, boolean>>({});
  const clear = (key: string | null) => void clearLocalValues(tab.scope, tab.envId, key).then((ok) => ok && onCleared());
  return (
    <section className="settings-section script-values">
      <div className="section-head">
        <h3>Set by scripts</h3>
        <Button size="sm" variant="ghost" onClick={() => clear(null)}>
          Clear all
        </Button>
      </div>
      <p>Current values from scripts. They override the values above, stay on this computer and are never written to workspace files.</p>
      {values.map((v) => {
        const secret = secretKeys.has(v.key);
        return (
          <div key={v.key} className="step-line last-value">
            <span>{v.key}</span>
            {v.value === "" ? <i>empty</i> : <span className="selectable">{secret && !shown[v.key] ? "••••••••" : v.value}</span>}
            {secret && (
              <Button size="sm" variant="ghost" onClick={() => setShown({ ...shown, [v.key]: !shown[v.key] })}>
                {shown[v.key] ? `Hide ${v.key}` : `Show ${v.key}`}
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={() => clear(v.key)}>
              {`Clear ${v.key}`}
            </Button>
          </div>
        );
      })}
    </section>
  );
}
