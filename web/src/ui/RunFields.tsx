import { useEffect, useState, type ReactNode } from "react";
import { previewDataFile, type DataState } from "../state/runs";
import { Button, IconButton, TextInput } from "./controls";

// A count typed in digits only, clamped to its range; empty gives null.
export function NumberField({ label, value, min, max, placeholder, onChange }: { label: string; value: number | null; min: number; max: number; placeholder: string; onChange: (v: number | null) => void }) {
  return (
    <TextInput
      aria-label={label}
      inputMode="numeric"
      placeholder={placeholder}
      value={value === null ? "" : String(value)}
      onChange={(e) => {
        const text = e.target.value.replace(/[^0-9]/g, "");
        if (text === "") return onChange(null);
        onChange(Math.max(min, Math.min(max, Number(text))));
      }}
    />
  );
}

// The data file of a run: the chosen file with its preview, or the way to choose one.
export function DataFileChooser({ file, data, intro, rowText, onChoose, onRemove }: { file: string | null; data: DataState | undefined; intro: ReactNode; rowText?: string; onChoose: () => void; onRemove: () => void }) {
  if (!file)
    return (
      <>
        <p className="faint">{intro}</p>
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
          <span className="faint">
            {data.preview.format.toUpperCase()} · {data.preview.count} {data.preview.count === 1 ? "row" : "rows"}
          </span>
        )}
        <Button size="sm" onClick={onChoose}>
          Change
        </Button>
        <IconButton label="Remove the data file" onClick={onRemove}>
          ✕
        </IconButton>
      </div>
      {rowText && <p className="faint">{rowText}</p>}
      {data?.status === "loading" && <p className="faint">Reading…</p>}
      {data?.status === "error" && <p className="tone-danger">{data.message}</p>}
      {data?.status === "ready" && (
        <>
          <table className="data-preview" aria-label="Data file preview">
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
          {data.preview.count > data.preview.rows.length && <p className="faint">… {data.preview.count - data.preview.rows.length} more</p>}
        </>
      )}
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
