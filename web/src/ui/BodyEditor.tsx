import type { KeyValue, RequestBody, RequestRecord } from "../bridge/records";
import { CodeEditor } from "../editor/CodeEditor";
import { formatJsonWithPlaceholders } from "../lib/json";
import { notify } from "../state/toasts";
import { Button, EmptyState } from "./controls";
import { KeyValueTable } from "./KeyValueTable";
import { pickFile } from "./platform";
import { VariableInput } from "./VariableInput";
import type { MultipartField } from "../wire/generated";

export const bodyTypes: [RequestBody["type"], string][] = [
  ["none", "None"],
  ["json", "JSON"],
  ["text", "Text"],
  ["xml", "XML"],
  ["formUrlencoded", "Form URL-encoded"],
  ["multipart", "Multipart form"],
  ["binary", "Binary file"],
  ["graphql", "GraphQL"],
];

const textContentTypes = ["text/plain", "text/html", "text/csv", "application/javascript", "application/graphql", "application/yaml"];

export function contentTypeChoices(current: string | undefined): string[] {
  return current && !textContentTypes.includes(current) ? [...textContentTypes, current] : textContentTypes;
}

// The GraphQL part a body switched to "graphql" starts from: its own query
// when it has one, else the query of a JSON text body shaped like a GraphQL
// request.
function graphqlFromBody(body: RequestBody | undefined): RequestBody["graphql"] {
  if (body?.graphql?.query) return body.graphql;
  try {
    const parsed = JSON.parse(body?.text ?? "");
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed) && typeof parsed.query === "string") {
      const out: NonNullable<RequestBody["graphql"]> = { query: parsed.query };
      if (parsed.variables && typeof parsed.variables === "object" && !Array.isArray(parsed.variables))
        out.variables = JSON.stringify(parsed.variables, null, 2);
      if (typeof parsed.operationName === "string") out.operationName = parsed.operationName;
      return out;
    }
  } catch {
    // Not JSON: the query starts empty.
  }
  return { ...body?.graphql, query: "" };
}

// The draft with another body type. Switching to GraphQL in a request tab
// turns a GET (or empty method) into POST in the same change; every other
// change sets only the type and keeps what the other types hold.
export function withBodyTypeChange(draft: RequestRecord, type: RequestBody["type"], inTab: boolean): Partial<RequestRecord> {
  const body = draft.body;
  if (type === "graphql" && inTab) {
    const method = !draft.method || draft.method.toUpperCase() === "GET" ? "POST" : draft.method;
    return { method, body: { ...body, type, graphql: graphqlFromBody(body) } };
  }
  const next: RequestBody = { ...body, type };
  return { body: type === "none" && Object.keys(next).length === 1 ? undefined : next };
}

const textLanguage = (contentType: string) => (contentType.includes("html") ? "html" : contentType.includes("javascript") ? "javascript" : "text");

export function BodyEditor({
  draft,
  onChange,
  onSend,
  inTab,
  variables,
  graphqlEditor,
  toolbar,
}: {
  draft: RequestRecord;
  onChange: (patch: Partial<RequestRecord>) => void;
  onSend: () => void;
  inTab: boolean;
  variables?: { names: string[] };
  graphqlEditor?: () => React.ReactNode;
  toolbar?: React.ReactNode;
}) {
  const body: RequestBody = draft.body ?? { type: "none" };
  const set = (patch: Partial<RequestBody>) => onChange({ body: { ...body, ...patch } });
  const types = bodyTypes.filter(([t]) => t !== "graphql" || inTab || body.type === "graphql");
  const contentType = body.contentType ?? "text/plain";

  const beautify = () => {
    const pretty = formatJsonWithPlaceholders(body.text ?? "");
    if (pretty === null) notify("error", "Body is not valid JSON");
    else set({ text: pretty });
  };

  let content;
  switch (body.type) {
    case "json":
    case "text":
    case "xml":
      content = (
        <CodeEditor
          value={body.text ?? ""}
          language={body.type === "text" ? textLanguage(contentType) : body.type}
          variables={variables}
          placeholder={body.type === "json" ? '{\n  "name": "{{name}}"\n}' : "Request body"}
          onSubmit={onSend}
          onChange={(text) => set({ text })}
          ariaLabel="Request body"
        />
      );
      break;
    case "graphql":
      content = graphqlEditor?.() ?? null;
      break;
    case "formUrlencoded":
      content = <KeyValueTable rows={body.form ?? []} onEnter={onSend} onChange={(form) => set({ form: form.length ? form : undefined })} />;
      break;
    case "multipart": {
      const fields = body.multipart ?? [];
      content = (
        <KeyValueTable
          rows={fields as KeyValue[]}
          onChange={(rows) => set({ multipart: rows.length ? (rows as MultipartField[]) : undefined })}
          renderValue={(row, _i, update) => {
            const isFile = (row as MultipartField).file === true;
            return (
              <div className="multipart-value">
                <select
                  aria-label="Field type"
                  value={isFile ? "file" : "text"}
                  onChange={(e) => update({ value: "", file: e.target.value === "file" } as Partial<KeyValue>)}
                >
                  <option value="text">Text</option>
                  <option value="file">File</option>
                </select>
                <VariableInput
                  value={row.value}
                  onChange={(value) => update({ value })}
                  label={isFile ? "File path" : "Value"}
                  placeholder={isFile ? "File path" : "Value"}
                />
                {isFile && (
                  <Button size="sm" variant="ghost" onClick={() => void pickFile("Choose file").then((p) => p && update({ value: p }))}>
                    Browse
                  </Button>
                )}
              </div>
            );
          }}
        />
      );
      break;
    }
    case "binary":
      content = (
        <div className="binary-body">
          <VariableInput
            value={body.file ?? ""}
            onChange={(file) => set({ file: file === "" ? undefined : file })}
            placeholder="Path to file (absolute, or relative to the workspace)"
          />
          <Button size="sm" onClick={() => void pickFile("Choose body file").then((p) => p && set({ file: p }))}>
            Browse…
          </Button>
        </div>
      );
      break;
    default:
      content = <EmptyState title="This request has no body" text="Choose a body type above to add one." />;
  }

  return (
    <div className="body-editor">
      <div className="body-top">
        <select aria-label="Body type" value={body.type} onChange={(e) => onChange(withBodyTypeChange(draft, e.target.value as RequestBody["type"], inTab))}>
          {types.map(([t, label]) => (
            <option key={t} value={t}>
              {label}
            </option>
          ))}
        </select>
        {body.type === "text" && (
          <select
            aria-label="Content type"
            value={contentType}
            // "text/plain" is what a text body is sent as without one: it leaves the key out.
            onChange={(e) => {
              const { contentType: _, ...rest } = body;
              onChange({ body: e.target.value === "text/plain" ? rest : { ...rest, contentType: e.target.value } });
            }}
          >
            {contentTypeChoices(body.contentType).map((ct) => (
              <option key={ct} value={ct}>
                {ct}
              </option>
            ))}
          </select>
        )}
        {body.type === "graphql" && inTab && toolbar}
        {body.type === "json" && (
          <Button size="sm" variant="ghost" onClick={beautify}>
            Beautify
          </Button>
        )}
      </div>
      <div className="body-content-edit">{content}</div>
    </div>
  );
}
