import { AlertTriangle } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { SplitHandle } from "../editor/CodeEditor";
import { layoutStore, setLayout } from "../state/layout";
import { previewDataFile, type DataState } from "../state/runs";
import { Button, IconButton, Segmented } from "./controls";
import { NumberField as SharedNumberField } from "./NumberField";
import { useSlice } from "./hooks";

// A count that may be left empty (null), within its range.
export function NumberField({
  label,
  value,
  min,
  max,
  placeholder,
  onChange,
}: {
  label: string;
  value: number | null;
  min: number;
  max: number;
  placeholder: string;
  onChange: (v: number | null) => void;
}) {
  return <SharedNumberField aria-label={label} placeholder={placeholder} optional value={value} min={min} max={max} onChange={onChange} />;
}

// The data file of a run: the chosen file with its preview, or the way to choose one.
// With a row rule (the load test's and the scenario's form) the rule stands last, an error
// carries an icon and the row count reads "row(s)"; the runner's form counts "row" or "rows".
export function DataFileChooser({
  file,
  data,
  intro,
  rowText,
  onChoose,
  onRemove,
}: {
  file: string | null;
  data: DataState | undefined;
  intro: ReactNode;
  rowText?: string;
  onChoose: () => void;
  onRemove: () => void;
}) {
  if (!file)
    return (
      <>
        <p>{intro}</p>
        <Button size="sm" onClick={onChoose}>
          Choose file…
        </Button>
      </>
    );
  return (
    <>
      <div className="runner-data-file">
        <span className="selectable" title={file}>
          {file}
        </span>
        {data?.status === "ready" && (
          <span>
            {data.preview.format.toUpperCase()} · {data.preview.count} {rowText ? "row(s)" : data.preview.count === 1 ? "row" : "rows"}
          </span>
        )}
        <Button size="sm" onClick={onChoose}>
          Change
        </Button>
        <IconButton label="Remove the data file" onClick={onRemove}>
          ✕
        </IconButton>
      </div>
      {data?.status === "loading" && <p>Reading…</p>}
      {data?.status === "error" && (
        <p className="tone-danger">
          {rowText && <AlertTriangle size={13} aria-hidden />} {data.message}
        </p>
      )}
      {data?.status === "ready" && (
        <>
          <table className="data-preview">
            <thead>
              <tr>
                <th>#</th>
                {data.preview.columns.map((c) => (
                  <th key={c}>{c}</th>
                ))}
              </tr>
            </thead>
            <tbody>
              {data.preview.rows.map((row, i) => (
                <tr key={i}>
                  <td>{i + 1}</td>
                  {row.map((cell, j) => (
                    <td key={j}>{cell}</td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
          {data.preview.count > data.preview.rows.length && <p>… {data.preview.count - data.preview.rows.length} more</p>}
        </>
      )}
      {rowText && <p>{rowText}</p>}
    </>
  );
}

// The preview of a data file, read again whenever the path changes.
export function useDataPreview(file: string | null): DataState | undefined {
  const [data, setData] = useState<DataState | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setData(file ? { status: "loading", file } : undefined);
    if (file) void previewDataFile(file).then((d) => live && setData(d));
    return () => {
      live = false;
    };
  }, [file]);
  return data;
}

// The settings beside the results: side by side at the layout memory's share (kept between
// `min` and `max` by the handle), or one at a time with a switch when the tab is narrow.
export function SettingsAndResults(props: {
  narrow: boolean;
  width: number;
  pane: "settings" | "results";
  onPane: (pane: "settings" | "results") => void;
  settingsLabel: string;
  running: boolean;
  settings: ReactNode;
  results: ReactNode;
  min: number;
  max: number;
}) {
  const split = useSlice(layoutStore, (s) => s.loadSplit);
  if (props.narrow)
    return (
      <>
        <Segmented
          options={[
            { id: "settings", label: props.settingsLabel },
            { id: "results", label: props.running ? "Results ●" : "Results", name: props.running ? "Results (running)" : undefined },
          ]}
          value={props.pane}
          onChange={props.onPane}
        />
        <div className="runner-body">{props.pane === "settings" ? <div className="runner-settings-wrap">{props.settings}</div> : props.results}</div>
      </>
    );
  return (
    <div className="runner-body runner-split">
      <div className="runner-settings-wrap" style={{ width: `${split * 100}%` }}>
        {props.settings}
      </div>
      <SplitHandle
        direction="horizontal"
        onResize={(delta) =>
          setLayout({ loadSplit: Math.min(props.max, Math.max(props.min, layoutStore.getState().loadSplit + delta / Math.max(1, props.width))) })
        }
      />
      <div className="runner-results-wrap">{props.results}</div>
    </div>
  );
}
