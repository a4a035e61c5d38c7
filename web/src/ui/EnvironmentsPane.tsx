import { useSlice } from "./hooks";
import { openVariablesTab } from "../state/variablesTab";
import { workspaceStore } from "../state/workspace";
import { EmptyState } from "./controls";

// Opens the variables tab of each scope: the workspace's variables, the globals scripts
// set, and every environment (the active one marked).
export function EnvironmentsPane() {
  const info = useSlice(workspaceStore, (s) => s.info);
  if (!info) return <EmptyState title="No workspace open" />;
  return (
    <ul className="item-list" aria-label="Environments">
      {info.environments.map((e) => (
        <li key={e.id} className="item-row">
          <button type="button" className="link-btn item-open" onClick={() => openVariablesTab("environment", e.id)}>
            {e.environment.name}
          </button>
          <span className="faint">{info.activeEnvironment === e.id ? "Active" : ""}</span>
        </li>
      ))}
      <li className="item-row">
        <button type="button" className="link-btn item-open" onClick={() => openVariablesTab("workspace")}>
          Workspace variables
        </button>
      </li>
      <li className="item-row">
        <button type="button" className="link-btn item-open" onClick={() => openVariablesTab("globals")}>
          Globals
        </button>
      </li>
    </ul>
  );
}
