import { useState } from "react";
import type { Example } from "../wire/generated";
import { CodeEditor } from "../editor/CodeEditor";
import { formatJsonWithPlaceholders } from "../lib/json";
import { formatBytes, statusTone } from "../lib/format";
import { notify } from "../state/toasts";
import { Badge, Button, EmptyState, Segmented, Tooltip } from "./controls";
import { KeyValueTable } from "./KeyValueTable";

const exampleHeaderSuggestions = [
  "Content-Type",
  "Cache-Control",
  "ETag",
  "Location",
  "Retry-After",
  "WWW-Authenticate",
  "Access-Control-Allow-Origin",
  "Link",
];

export function exampleContentType(e: Example): string {
  return (e.headers ?? []).find((h) => h.enabled !== false && h.key.toLowerCase() === "content-type")?.value.toLowerCase() ?? "";
}

export function exampleIsJson(e: Example): boolean {
  return exampleContentType(e).includes("json") || /^\s*[[{]/.test(e.body ?? "");
}

export function exampleLanguage(e: Example): string {
  const ct = exampleContentType(e);
  if (ct.includes("json")) return "json";
  if (ct.includes("html")) return "html";
  if (ct.includes("xml")) return "xml";
  return exampleIsJson(e) ? "json" : "text";
}

export const validStatus = (text: string) => /^[1-5]\d\d$/.test(text.trim());

export function ExamplesEditor({ examples, onChange }: { examples: Example[]; onChange: (list: Example[] | undefined) => void }) {
  const [chosen, setChosen] = useState(0);
  const [view, setView] = useState<"body" | "headers">("body");
  const [status, setStatus] = useState<string | null>(null);
  if (!examples.length) {
    return (
      <EmptyState
        title="No examples yet"
        text={
          <>
            Send the request, then choose <b>Save as example</b> above the response. Examples document what the request answers, and mocks built from this
            request answer with them.
          </>
        }
      />
    );
  }
  const index = Math.min(chosen, examples.length - 1);
  const e = examples[index];
  const update = (patch: Partial<Example>) => onChange(examples.map((x, i) => (i === index ? { ...x, ...patch } : x)));
  const headerCount = (e.headers ?? []).filter((h) => h.enabled !== false && h.key.trim() !== "").length;
  const statusText = status ?? String(e.status);
  const beautify = () => {
    const pretty = formatJsonWithPlaceholders(e.body ?? "");
    if (pretty === null) notify("error", "Body is not valid JSON", "Fix the body, then try again.");
    else update({ body: pretty });
  };
  return (
    <div className="sub-tab-body fill examples-editor">
      <div className="examples-top">
        <div className="examples-list" role="list" aria-label="Examples">
          {examples.map((x, i) => (
            <button type="button" role="listitem" key={i} className={`example-item ${i === index ? "on" : ""}`} onClick={() => setChosen(i)}>
              <Badge tone={statusTone(x.status)}>{x.status}</Badge> {x.name}
            </button>
          ))}
        </div>
        {examples.length > 1 && (
          <select aria-label="Example" value={index} onChange={(ev) => setChosen(Number(ev.target.value))}>
            {examples.map((x, i) => (
              <option key={i} value={i}>{`${x.status} · ${x.name}`}</option>
            ))}
          </select>
        )}
      </div>
      <div className="example-fields">
        <input className="text-input" aria-label="Example name" value={e.name} onChange={(ev) => update({ name: ev.target.value })} />
        <Tooltip steady content={status !== null && !validStatus(status) ? "A status code from 100 to 599" : null}>
          <input
            className={`text-input status-input ${status !== null && !validStatus(status) ? "invalid" : ""}`}
            aria-label="Status"
            aria-invalid={status !== null && !validStatus(status)}
            inputMode="numeric"
            value={statusText}
            onChange={(ev) => {
              const text = ev.target.value.replace(/[^\d\s]/g, "");
              setStatus(text);
              if (validStatus(text)) update({ status: Number(text.trim()) });
            }}
            onBlur={() => setStatus(null)}
          />
        </Tooltip>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            const rest = examples.filter((_, i) => i !== index);
            onChange(rest.length ? rest : undefined);
          }}
        >
          Delete example
        </Button>
      </div>
      <div className="example-bar">
        <Segmented
          options={[
            { id: "body", label: "Body" },
            { id: "headers", label: headerCount ? `Headers (${headerCount})` : "Headers" },
          ]}
          value={view}
          onChange={setView}
        />
        {view === "body" && <span className="faint">{formatBytes(new TextEncoder().encode(e.body ?? "").length)}</span>}
        {view === "body" && exampleIsJson(e) && (
          <Button size="sm" variant="ghost" onClick={beautify}>
            Beautify
          </Button>
        )}
      </div>
      {view === "body" ? (
        <CodeEditor key={index} value={e.body ?? ""} language={exampleLanguage(e)} onChange={(body) => update({ body })} ariaLabel="Example body" />
      ) : (
        <>
          <KeyValueTable
            rows={e.headers ?? []}
            keyPlaceholder="Header"
            keySuggestions={exampleHeaderSuggestions}
            onChange={(headers) => update({ headers: headers.length ? headers : undefined })}
          />
          <p className="editor-text">
            Mocks built from this request answer with the headers that are switched on. Content-Length and other framing headers are set by the mock.
          </p>
        </>
      )}
    </div>
  );
}
