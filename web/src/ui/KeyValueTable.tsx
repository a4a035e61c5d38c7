import { useState, type ReactNode } from "react";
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
  next[index] = { ...(next[index] ?? { key: "", value: "" }), ...patch };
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
  renderValue?: (row: KeyValue, index: number, update: (patch: Partial<KeyValue>) => void) => ReactNode;
  onEnter?: () => void;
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
              setFresh(null);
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
                <Checkbox checked={row.enabled !== false} title={row.enabled === false ? "Enable" : "Disable"} onChange={(v) => update({ enabled: v })} />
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
                renderValue(row, i, update)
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
                    onChange(rows.filter((_, k) => k !== i));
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
