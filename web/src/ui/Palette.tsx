// The "Go to" palette and the keyboard shortcuts dialog.
import { GraduationCap, Play, Workflow, Wrench, type LucideIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { filterEntries, paletteEntries, type PaletteBadge, type PaletteEntry } from "../lib/palette";
import { showAcademy } from "../state/course";
import { closeModal } from "../state/layout";
import { loadTestList, openLoadTestTab } from "../state/loadTests";
import { openScenarioTab } from "../state/scenarios";
import { openServerTab, serverStore } from "../state/servers";
import { openRequestTab, openRunnerTab, openToolTab } from "../state/tabs";
import { toolRegistry } from "../state/tools";
import { workspaceStore } from "../state/workspace";
import { KeyCap, ModalDialog, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { modifierLabel } from "./platform";
import { newScenario, scenarioTreeStore } from "./scenarios/scenarioTree";
import "./palette.css";

// Also the icons of the tabs bar, so that a tool or a run looks the same in both.
export const paletteIcons: Record<string, LucideIcon> = {
  runner: Play,
  scenario: Workflow,
  course: GraduationCap,
  ...Object.fromEntries(toolRegistry.map((t) => [`tool:${t.id}`, t.icon])),
};

function Badge({ badge }: { badge: PaletteBadge }) {
  const Icon = badge.icon ? (paletteIcons[badge.icon] ?? (badge.icon.startsWith("tool:") ? Wrench : undefined)) : undefined;
  return (
    <span className="method-badge palette-badge" style={{ color: badge.color }}>
      {Icon ? <Icon size={14} aria-label={badge.label} /> : badge.label}
    </span>
  );
}

export function PaletteDialog() {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const workspaceName = useSlice(workspaceStore, (s) => s.info?.meta.name ?? "Collection");
  const servers = useSlice(serverStore, (s) => s.saved);
  const loadTests = useSlice(loadTestList, (s) => s.saved);
  const scenarios = useSlice(scenarioTreeStore, (s) => s.tree);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const all = useMemo(
    () =>
      paletteEntries(
        { tree, servers, loadTests, scenarios, tools: toolRegistry },
        {
          runCollection: () => void openRunnerTab("", workspaceName),
          newScenario: () => void newScenario(""),
          openAcademy: () => void showAcademy(),
          openRequest: (path) => void openRequestTab(path),
          openServer: (id) => void openServerTab(id),
          openLoadTest: (id) => void openLoadTestTab(id),
          openScenario: (id) => void openScenarioTab(id),
          openTool: (id) => void openToolTab(id),
        },
      ),
    [tree, workspaceName, servers, loadTests, scenarios],
  );
  const shown = useMemo(() => filterEntries(all, query), [all, query]);
  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);
  const choose = (entry: PaletteEntry | undefined) => {
    if (!entry) return;
    closeModal();
    entry.open();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown") {
      e.preventDefault();
      setSelected((i) => Math.max(0, Math.min(i + 1, shown.length - 1)));
    } else if (e.key === "ArrowUp") {
      e.preventDefault();
      setSelected((i) => Math.max(i - 1, 0));
    } else if (e.key === "Enter" && !e.nativeEvent.isComposing) {
      e.preventDefault();
      choose(shown[selected]);
    }
  };
  return (
    <ModalDialog open onClose={closeModal} title="Go to" width={600}>
      <TextInput
        autoFocus
        aria-label="Go to"
        className="palette-input"
        placeholder="Search requests, load tests, servers and tools…"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setSelected(0);
        }}
        aria-controls="palette-results"
        aria-activedescendant={shown[selected] ? `palette-option-${selected}` : undefined}
        onKeyDown={onKey}
      />
      {/* With no match there is no list to choose from: the container only says so, as a status. */}
      <div
        className="palette-list"
        id="palette-results"
        role={shown.length ? "listbox" : undefined}
        aria-label={shown.length ? "Results" : undefined}
        tabIndex={0}
        ref={list}
        onKeyDown={onKey}
      >
        {shown.length === 0 ? (
          <div className="palette-none" role="status">
            Nothing found
          </div>
        ) : (
          shown.map((entry, i) => (
            <div
              key={entry.key}
              role="option"
              id={`palette-option-${i}`}
              aria-selected={i === selected}
              data-index={i}
              className={`palette-row ${i === selected ? "selected" : ""}`}
              onMouseMove={() => setSelected(i)}
              onClick={() => choose(entry)}
            >
              <Badge badge={entry.badge} />
              <span className="palette-name">{entry.name}</span>
              <span className="palette-trail">{entry.trail}</span>
            </div>
          ))
        )}
      </div>
    </ModalDialog>
  );
}

export function shortcutRows(mod: string): [string, string[]][] {
  return [
    ["Send request, connect, start a server, load test or run", [mod, "Enter"]],
    ["Save request", [mod, "S"]],
    ["New request", [mod, "N"]],
    ["Close tab", [mod, "W"]],
    ["Go to request, load test, server or tool", [mod, "K"]],
    ["Focus URL", [mod, "L"]],
    ["Next / previous tab", ["Ctrl", "Tab"]],
    ["Environments", [mod, "E"]],
    ["Show or hide the console", [mod, "J"]],
    ["Settings", [mod, ","]],
    ["Search in editor / response", [mod, "F"]],
    ["Zoom in / out", [mod, "+", "−"]],
    ["Reset zoom", [mod, "0"]],
  ];
}

export function ShortcutsDialog() {
  return (
    <ModalDialog open onClose={closeModal} title="Keyboard shortcuts" width={460}>
      <table className="shortcuts">
        <tbody>
          {shortcutRows(modifierLabel()).map(([label, keys]) => (
            <tr key={label}>
              <td>{label}</td>
              <td className="keys">
                {keys.map((k) => (
                  <KeyCap key={k}>{k}</KeyCap>
                ))}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </ModalDialog>
  );
}
