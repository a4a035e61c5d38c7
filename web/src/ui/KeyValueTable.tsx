import { useRef, useState, type ReactNode } from "react";
import type { KeyValue } from "../bridge/records";
import { Checkbox, IconButton, Tooltip } from "./controls";
import { VariableInput } from "./VariableInput";

export function rowsToBulk(rows: KeyValue[]): string {
  return rows.map((r) => `${r.enabled === false ? "//" : ""}${r.key}: ${r.value}`).join("\n");
}

// Parses the bulk text; a row takes the description of the first unused old
// row with the same key.
export function bulkToRows(text: string, old: KeyValue[]): KeyValue[] {
  const used = new Set<number>();
  const rows: KeyValue[] = [];
  for (const raw of text.split("\n")) {
    if (raw.trim() === "") continue;
    let line = raw.trimStart();
    const off = line.startsWith("//");
    if (off) line = line.slice(2);
    const colon = line.indexOf(":");
    const key = (colon < 0 ? line : line.slice(0, colon)).trim();
    const value = colon < 0 ? "" : line.slice(colon + 1).trim();
    const row: KeyValue = { key, value };
    if (off) row.enabled = false;
    const match = old.findIndex((o, i) => !used.has(i) && o.key === key);
    if (match >= 0) {
      used.add(match);
      if (old[match].description) row.description = old[match].description;
    }
    rows.push(row);
  }
  return rows;
}

// Merges an edit of row `index` (the blank row when index = rows.length). A row
// that is new, typed into the blank row and not left since (`fresh`), goes
// again once both its fields are emptied.
export function editRows(rows: KeyValue[], index: number, patch: Partial<KeyValue>, fresh = false): KeyValue[] {
  const next = [...rows];
  const merged: KeyValue = { ...(next[index] ?? { key: "", value: "" }), ...patch };
  if (merged.enabled === undefined) delete merged.enabled;
  next[index] = merged;
  const isNew = fresh || index === rows.length;
  return next.filter((r, i) => i !== index || !isNew || r.key !== "" || r.value !== "");
}

export interface KeyValueTableProps {
  rows: KeyValue[];
  onChange: (rows: KeyValue[]) => void;
  keyPlaceholder?: string;
  valuePlaceholder?: string;
  keySuggestions?: string[];
  switchable?: boolean;
  fixedKeys?: boolean;
  bulk?: boolean;
  // `id` names the row for as long as it stays in the table, through moves and
  // removals of other rows (the blank row is BLANK_ROW); state a screen keeps
  // per row, such as a shown secret, is keyed by it rather than by position.
  renderValue?: (row: KeyValue, index: number, update: (patch: Partial<KeyValue>) => void, id: number) => ReactNode;
  onEnter?: () => void;
}

export const BLANK_ROW = -1;
let lastRowId = 0;
const newRowIds = (n: number) => Array.from({ length: n }, () => ++lastRowId);

// The ids of `rows`: those handed on with the table's own last change, else the
// ones held for the same rows, else (rows replaced from outside) kept by place
// while the count allows and new ones for added rows.
function useRowIds(rows: KeyValue[]) {
  const held = useRef<{ rows: KeyValue[]; ids: number[] } | null>(null);
  const pending = useRef<{ rows: KeyValue[]; ids: number[] } | null>(null);
  let ids: number[];
  if (held.current?.rows === rows) ids = held.current.ids;
  else if (pending.current?.rows === rows) ids = pending.current.ids;
  else {
    const old = held.current?.ids ?? [];
    ids = rows.length <= old.length ? old.slice(0, rows.length) : [...old, ...newRowIds(rows.length - old.length)];
  }
  held.current = { rows, ids };
  const handOn = (next: KeyValue[], nextIds: number[]) => {
    pending.current = { rows: next, ids: nextIds };
  };
  return { ids, handOn };
}

export function KeyValueTable({
  rows,
  onChange,
  keyPlaceholder = "Key",
  valuePlaceholder = "Value",
  keySuggestions,
  switchable = true,
  fixedKeys = false,
  bulk = false,
  renderValue,
  onEnter,
}: KeyValueTableProps) {
  const [dragged, setDragged] = useState<number | null>(null);
  const [bulkText, setBulkText] = useState<string | null>(null);
  // The row last added from the blank row, while the focus stays in it.
  const [fresh, setFresh] = useState<number | null>(null);
  const { ids, handOn } = useRowIds(rows);

  if (bulk) {
    const text = bulkText ?? rowsToBulk(rows);
    return (
      <textarea
        className="bulk-text"
        spellCheck={false}
        value={text}
        placeholder={"Content-Type: application/json\n//X-Disabled: value"}
        onChange={(e) => {
          setBulkText(e.target.value);
          onChange(bulkToRows(e.target.value, rows));
        }}
      />
    );
  }
  if (bulkText !== null) setBulkText(null);

  const shown = fixedKeys ? rows : [...rows, { key: "", value: "" }];
  return (
    <div className="kv-table" role="table">
      {shown.map((row, i) => {
        const blank = !fixedKeys && i === rows.length;
        const update = (patch: Partial<KeyValue>) => {
          const next = editRows(rows, i, patch, fresh === i);
          setFresh(next.length > rows.length ? i : next.length < rows.length ? null : fresh);
          handOn(next, next.length > rows.length ? [...ids, ...newRowIds(1)] : next.length < rows.length ? ids.filter((_, k) => k !== i) : ids);
          onChange(next);
        };
        return (
          <div
            key={i}
            role="row"
            className={`kv-row ${row.enabled === false ? "off" : ""}`}
            onBlur={(e) => {
              if (fresh === i && !e.currentTarget.contains(e.relatedTarget as Node | null)) setFresh(null);
            }}
            onDragOver={(e) => {
              if (dragged !== null && !blank) e.preventDefault();
            }}
            onDrop={() => {
              if (dragged === null || blank || dragged === i) return;
              const next = [...rows];
              const [moved] = next.splice(dragged, 1);
              next.splice(i, 0, moved);
              const nextIds = [...ids];
              const [movedId] = nextIds.splice(dragged, 1);
              nextIds.splice(i, 0, movedId);
              setFresh(null);
              handOn(next, nextIds);
              onChange(next);
              setDragged(null);
            }}
          >
            {!fixedKeys && (
              <span className="kv-grip" draggable={!blank} onDragStart={() => setDragged(i)} onDragEnd={() => setDragged(null)} aria-hidden>
                {blank ? "" : "⋮⋮"}
              </span>
            )}
            {switchable && !blank ? (
              <span role="cell" className="kv-check">
                <Checkbox
                  checked={row.enabled !== false}
                  title={row.enabled === false ? "Enable" : "Disable"}
                  label={row.key.trim() ? `Use ${row.key.trim()}` : "Use this row"}
                  // On is the default: a row switched back on leaves the key out.
                  onChange={(v) => update({ enabled: v ? undefined : false })}
                />
              </span>
            ) : (
              switchable && <span className="kv-check-space" />
            )}
            <div className="kv-key" role="cell">
              {fixedKeys ? (
                <span className="kv-fixed">{row.key}</span>
              ) : (
                <VariableInput
                  value={row.key}
                  onChange={(key) => update({ key })}
                  placeholder={keyPlaceholder}
                  suggestions={keySuggestions}
                  onEnter={onEnter}
                />
              )}
              {row.description && (
                <Tooltip content={<span style={{ whiteSpace: "pre-line" }}>{row.description}</span>}>
                  <span className="kv-info">ⓘ</span>
                </Tooltip>
              )}
            </div>
            <div className="kv-value" role="cell">
              {renderValue ? (
                renderValue(row, i, update, blank ? BLANK_ROW : ids[i])
              ) : (
                <VariableInput value={row.value} onChange={(value) => update({ value })} placeholder={valuePlaceholder} onEnter={onEnter} />
              )}
            </div>
            {!fixedKeys && !blank ? (
              <span role="cell">
                <IconButton
                  label="Remove row"
                  onClick={() => {
                    setFresh(null);
                    const next = rows.filter((_, k) => k !== i);
                    handOn(
                      next,
                      ids.filter((_, k) => k !== i),
                    );
                    onChange(next);
                  }}
                >
                  ×
                </IconButton>
              </span>
            ) : (
              !fixedKeys && <span className="kv-remove-space" />
            )}
          </div>
        );
      })}
    </div>
  );
}
