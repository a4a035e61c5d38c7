import { linter, type Diagnostic } from "@codemirror/lint";
import type { EditorState } from "@codemirror/state";
import { hoverTooltip } from "@codemirror/view";
import { graphql as graphqlLanguage, offsetToPos, Position } from "cm6-graphql";
import { getHoverInformation } from "graphql-language-service";
import {
  getNamedType,
  isEnumType,
  isInputObjectType,
  isInterfaceType,
  isObjectType,
  isScalarType,
  isUnionType,
  type GraphQLField,
  type GraphQLInputField,
  type GraphQLNamedType,
  type GraphQLSchema,
  type GraphQLType,
} from "graphql";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { CodeEditor, SplitHandle } from "../editor/CodeEditor";
import {
  graphqlStore,
  isSubscriptionRequest,
  keepOperationName,
  loadSchema,
  openSchemaType,
  operationNames,
  prettifyQuery,
  schemaBack,
  schemaKey,
  schemaStatusText,
  setPanelOpen,
  urlReadyForSchema,
  type SchemaEntry,
} from "../lib/graphql";
import { updateDraft, type RequestTab } from "../state/tabs";
import { notify } from "../state/toasts";
import { knownVariableNames, workspaceStore } from "../state/workspace";
import { send } from "../state/send";
import { Button, Segmented } from "./controls";
import { useSlice } from "./hooks";
import type { GraphqlBody } from "../wire/generated";

function useSchemaKey(tab: RequestTab): string {
  const path = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  const env = useSlice(workspaceStore, (s) => s.info?.activeEnvironment ?? null);
  return schemaKey(path, env, tab.draft.url);
}

const gqlOf = (tab: RequestTab): GraphqlBody => tab.draft.body?.graphql ?? {};
const setGql = (tab: RequestTab, patch: Partial<GraphqlBody>) => {
  const next: GraphqlBody = { ...gqlOf(tab), ...patch };
  for (const k of Object.keys(next) as (keyof GraphqlBody)[]) if (k !== "query" && (next[k] === undefined || next[k] === "")) delete next[k];
  updateDraft(tab.id, { body: { ...tab.draft.body, type: "graphql", graphql: next } });
};

// A blank query is not an error yet: the schema's checks mark nothing until something is typed.
const unlessBlank = (diagnostics: readonly Diagnostic[], state: EditorState) => (state.doc.toString().trim() === "" ? [] : [...diagnostics]);
const blankQueryUnmarked = linter(null, { markerFilter: unlessBlank, tooltipFilter: unlessBlank });

// What the language service says of the name at a place in the query (a field, an argument,
// a type, a variable), as plain text; none where it has nothing to say.
export function queryHoverText(schema: GraphQLSchema, query: string, line: number, character: number): string | null {
  const text = getHoverInformation(schema, query, new Position(line, character));
  return typeof text === "string" && text.trim() !== "" ? text : null;
}

const schemaHover = (schema: GraphQLSchema) =>
  hoverTooltip(
    (view, pos) => {
      const at = offsetToPos(view.state.doc, pos);
      const text = queryHoverText(schema, view.state.doc.toString(), at.line, at.character);
      if (text === null) return null;
      return {
        pos,
        create: () => {
          const dom = document.createElement("div");
          dom.className = "var-hint graphql-hover";
          dom.textContent = text;
          return { dom };
        },
      };
    },
    { hoverTime: 250 },
  );

const dotTone = (e: SchemaEntry | undefined) => (!e ? "faint" : e.status === "loading" ? "warning pulse" : e.status === "error" ? "danger" : "success");

// The toolbar in the body editor's top row.
export function GraphqlToolbar({ tab }: { tab: RequestTab }) {
  const key = useSchemaKey(tab);
  const entry = useSlice(graphqlStore, (s) => s.schemas[key]);
  const open = useSlice(graphqlStore, (s) => s.panelOpen);
  const gql = gqlOf(tab);
  const lastNames = useRef<string[]>([]);
  const names = operationNames(gql.query ?? "");
  if (names !== "unknown") lastNames.current = names;
  const shownNames = lastNames.current;
  const status = schemaStatusText(entry);
  const prettify = () => {
    const out = prettifyQuery(gql.query ?? "");
    if ("error" in out) {
      notify("error", "The query has a syntax error", out.error);
      return;
    }
    let variables = gql.variables;
    if (variables && variables.trim() !== "") {
      try {
        variables = JSON.stringify(JSON.parse(variables), null, 2);
      } catch {
        // Not JSON: left as it is.
      }
    }
    setGql(tab, { query: out.text, variables });
    if (out.hadComments) notify("info", "Comments were removed", "Undo with the editor's undo shortcut to get them back.");
  };
  return (
    <div className="graphql-toolbar">
      {shownNames.length > 1 && (
        <select
          aria-label="Operation"
          value={gql.operationName && shownNames.includes(gql.operationName) ? gql.operationName : ""}
          onChange={(e) => setGql(tab, { operationName: e.target.value || undefined })}
        >
          <option value="">Choose operation…</option>
          {shownNames.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      )}
      <Button size="sm" variant="ghost" onClick={prettify}>
        Prettify
      </Button>
      <Button
        size="sm"
        variant="ghost"
        disabled={!tab.draft.url.trim() || entry?.status === "loading"}
        onClick={() => void loadSchema(key, tab.draft, tab.path, true)}
      >
        Refresh schema
      </Button>
      <button
        type="button"
        className={`btn btn-sm btn-ghost ${open ? "on" : ""}`}
        aria-pressed={open}
        aria-label={`Schema: ${status}`}
        title={status}
        onClick={() => setPanelOpen(!open)}
      >
        <span className={`status-dot ${dotTone(entry)}`} aria-hidden /> Schema
      </button>
    </div>
  );
}

const transports: { id: NonNullable<GraphqlBody["transport"]> | "websocket"; label: string; hint: string }[] = [
  { id: "websocket", label: "WebSocket", hint: "graphql-transport-ws: the graphql-ws library, Apollo Server 4+, Hasura and most servers." },
  { id: "websocketLegacy", label: "WebSocket (legacy)", hint: "subscriptions-transport-ws (subprotocol graphql-ws): Apollo Server 2 and 3." },
  { id: "sse", label: "SSE", hint: "graphql-sse over Server-Sent Events: GraphQL Yoga and others." },
];

export function GraphqlEditor({ tab, variables }: { tab: RequestTab; variables: { names: string[] } }) {
  const key = useSchemaKey(tab);
  const entry = useSlice(graphqlStore, (s) => s.schemas[key]);
  const open = useSlice(graphqlStore, (s) => s.panelOpen);
  const width = useSlice(graphqlStore, (s) => s.panelWidth);
  const split = useSlice(graphqlStore, (s) => s.querySplit);
  const [lower, setLower] = useState<"variables" | "subscription">("variables");
  const area = useRef<HTMLDivElement>(null);
  // The panel keeps within the larger of 200 pixels and half the editor area, also when the area
  // narrows (the window, the sidebar or the Lab Guide), so that the editors keep their room.
  const [areaWidth, setAreaWidth] = useState<number | null>(null);
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const seen = new ResizeObserver(() => setAreaWidth(el.getBoundingClientRect().width));
    seen.observe(el);
    return () => seen.disconnect();
  }, []);
  const shownWidth = areaWidth === null ? width : Math.min(width, Math.max(200, areaWidth / 2));
  const gql = gqlOf(tab);
  const subscription = isSubscriptionRequest(tab.draft);
  const schema = entry?.schema ?? undefined;
  const extensions = useMemo(
    () => [
      graphqlLanguage(schema, { onShowInDocs: (field, type, parent) => openSchemaType(tab.id, (type ?? parent ?? field ?? "").replace(/[[\]!\s]/g, "")) }),
      blankQueryUnmarked,
      ...(schema ? [schemaHover(schema)] : []),
    ],
    [schema, tab.id],
  );

  // Loads the schema on its own 700 ms after the key last changed, once the address can be
  // resolved: a variable of its host defined later makes it ready without another key.
  const ready = useSlice(workspaceStore, (s) => urlReadyForSchema(tab.draft.url, knownVariableNames(s)));
  useEffect(() => {
    if (graphqlStore.getState().schemas[key] || !ready) return;
    const timer = setTimeout(() => {
      if (!graphqlStore.getState().schemas[key]) void loadSchema(key, tab.draft, tab.path);
    }, 700);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, ready]);

  const transport = transports.find((t) => t.id === (gql.transport ?? "websocket"))!;
  return (
    <div className="graphql-area" ref={area}>
      <div className="graphql-editors">
        <div style={{ flexBasis: `${split * 100}%` }} className="graphql-query">
          <CodeEditor
            value={gql.query ?? ""}
            extensions={extensions}
            variables={variables}
            placeholder={"query {\n  field\n}"}
            onSubmit={() => void send(tab.id)}
            onChange={(query) => setGql(tab, { query, operationName: keepOperationName(query, gql.operationName) })}
            ariaLabel="Request body"
          />
        </div>
        <SplitHandle
          direction="vertical"
          onResize={(delta) => {
            const h = area.current?.getBoundingClientRect().height;
            if (h) graphqlStore.setState({ querySplit: Math.min(0.9, Math.max(0.15, graphqlStore.getState().querySplit + delta / h)) });
          }}
        />
        <div className="graphql-lower">
          {subscription ? (
            <Segmented
              options={[
                { id: "variables", label: "Variables" },
                { id: "subscription", label: "Subscription" },
              ]}
              value={lower}
              onChange={setLower}
            />
          ) : (
            <span className="field-label">Variables</span>
          )}
          {subscription && lower === "subscription" ? (
            <div className="subscription-settings">
              <Segmented
                options={transports.map((t) => ({ id: t.id, label: t.label }))}
                value={transport.id}
                onChange={(id) => setGql(tab, { transport: id === "websocket" ? undefined : id })}
              />
              <span className="field-hint">{transport.hint}</span>
              <span className="field-label">URL</span>
              <input
                className="text-input"
                aria-label="Subscription URL"
                placeholder={transport.id === "sse" ? "Empty: the request URL" : "Empty: the request URL, as ws:// (e.g. ws://localhost:4000/graphql)"}
                value={gql.subscriptionUrl ?? ""}
                onChange={(e) => setGql(tab, { subscriptionUrl: e.target.value })}
              />
              {transport.id !== "sse" && (
                <>
                  <span className="field-label">Connection params (JSON, sent in connection_init; often the auth token)</span>
                  <CodeEditor
                    value={gql.connectionParams ?? ""}
                    language="json"
                    lineNumbers={false}
                    placeholder={'{"authToken": "{{token}}"}'}
                    onChange={(connectionParams) => setGql(tab, { connectionParams })}
                    ariaLabel="Connection params"
                  />
                </>
              )}
            </div>
          ) : (
            <CodeEditor
              value={gql.variables ?? ""}
              language="json"
              variables={variables}
              placeholder={'{\n  "id": "{{userId}}"\n}'}
              onSubmit={() => void send(tab.id)}
              onChange={(v) => setGql(tab, { variables: v })}
              ariaLabel="Variables"
            />
          )}
        </div>
      </div>
      {open && (
        <>
          <SplitHandle
            direction="horizontal"
            onResize={(delta) => {
              const w = area.current?.getBoundingClientRect().width ?? 400;
              const next = Math.min(Math.max(200, w / 2), Math.max(200, Math.min(graphqlStore.getState().panelWidth, Math.max(200, w / 2)) - delta));
              graphqlStore.setState({ panelWidth: next });
            }}
          />
          <SchemaPanel tab={tab} entry={entry} schemaKeyText={key} width={shownWidth} />
        </>
      )}
    </div>
  );
}

const kindWord = (t: GraphQLNamedType) =>
  isObjectType(t) ? "type" : isInterfaceType(t) ? "interface" : isUnionType(t) ? "union" : isEnumType(t) ? "enum" : isInputObjectType(t) ? "input" : "scalar";

export function listedTypes(schema: GraphQLSchema): GraphQLNamedType[] {
  return Object.values(schema.getTypeMap())
    .filter((t) => !t.name.startsWith("__"))
    .sort((a, b) => a.name.localeCompare(b.name));
}

export function searchSchema(schema: GraphQLSchema, query: string): { type: string; text: string }[] {
  const q = query.toLowerCase();
  const hits: { type: string; text: string }[] = [];
  for (const t of listedTypes(schema)) {
    if (hits.length >= 100) break;
    if (t.name.toLowerCase().includes(q)) hits.push({ type: t.name, text: t.name });
    if (isObjectType(t) || isInterfaceType(t) || isInputObjectType(t)) {
      for (const f of Object.values(t.getFields())) {
        if (hits.length >= 100) break;
        if (f.name.toLowerCase().includes(q)) hits.push({ type: t.name, text: `${t.name}.${f.name}: ${String(f.type)}` });
      }
    }
  }
  return hits.slice(0, 100);
}

function TypeRef({ type, open }: { type: GraphQLType; open: (name: string) => void }): ReactNode {
  const text = String(type);
  const name = getNamedType(type).name;
  const at = text.indexOf(name);
  return (
    <span className="type-ref">
      {text.slice(0, at)}
      <button type="button" className="link-btn" onClick={() => open(name)}>
        {name}
      </button>
      {text.slice(at + name.length)}
    </span>
  );
}

const deprecation = (reason: string | null | undefined) =>
  reason === undefined || reason === null ? null : <div className="deprecated">{reason ? `Deprecated: ${reason}` : "Deprecated"}</div>;

function FieldRow({ f, open }: { f: GraphQLField<unknown, unknown> | GraphQLInputField; open: (name: string) => void }) {
  const args = "args" in f ? f.args : [];
  return (
    <div className="schema-field">
      <span className={f.deprecationReason != null ? "struck faint" : ""}>{f.name}</span>
      {args.length > 0 && (
        <>
          (
          {args.map((a, i) => (
            <span key={a.name} className={a.deprecationReason != null ? "struck" : ""}>
              {i > 0 && ", "}
              {a.name}: <TypeRef type={a.type} open={open} />
              {a.defaultValue !== undefined && ` = ${JSON.stringify(a.defaultValue)}`}
            </span>
          ))}
          )
        </>
      )}
      : <TypeRef type={f.type} open={open} />
      {!("args" in f) && (f as GraphQLInputField).defaultValue !== undefined && ` = ${JSON.stringify((f as GraphQLInputField).defaultValue)}`}
      {f.description && <div>{f.description}</div>}
      {args
        .filter((a) => a.description)
        .map((a) => (
          <div key={a.name}>{`${a.name} — ${a.description}`}</div>
        ))}
      {deprecation(f.deprecationReason)}
    </div>
  );
}

function SchemaPanel({ tab, entry, width, schemaKeyText }: { tab: RequestTab; entry: SchemaEntry | undefined; width: number; schemaKeyText: string }) {
  const stack = useSlice(graphqlStore, (s) => s.docs[tab.id]) ?? [];
  const [search, setSearch] = useState("");
  const schema = entry?.schema ?? null;
  const top = stack.at(-1);
  const panel = useRef<HTMLElement>(null);
  const searching = search.trim() !== "";
  // A new page of the panel starts at its top.
  useEffect(() => {
    if (panel.current) panel.current.scrollTop = 0;
  }, [top, searching]);
  const open = (name: string) => {
    setSearch("");
    openSchemaType(tab.id, name);
    panel.current?.focus();
  };
  const shown = top && schema ? schema.getType(top) : null;
  let body: ReactNode;
  if (!schema) {
    body = (
      <p className="editor-text">
        {entry?.status === "loading"
          ? "Asking the server for its schema…"
          : "The schema is read from the server (introspection) with this request's URL, headers and auth. Set the URL, then refresh."}
      </p>
    );
  } else if (searching) {
    const hits = searchSchema(schema, search);
    body = hits.length ? (
      hits.map((h, i) => (
        <button type="button" key={i} className="link-btn schema-hit" onClick={() => open(h.type)}>
          {h.text}
        </button>
      ))
    ) : (
      <p className="editor-text">Nothing matches.</p>
    );
  } else if (shown) {
    body = (
      <div>
        <div>{kindWord(shown)}</div>
        {shown.description && <p>{shown.description}</p>}
        {isScalarType(shown) && shown.specifiedByURL && <p>Specified by {shown.specifiedByURL}</p>}
        {(isObjectType(shown) || isInterfaceType(shown)) && shown.getInterfaces().length > 0 && (
          <>
            <h3 className="schema-section">Implements</h3>
            {shown.getInterfaces().map((i) => (
              <TypeRef key={i.name} type={i} open={open} />
            ))}
          </>
        )}
        {(isObjectType(shown) || isInterfaceType(shown) || isInputObjectType(shown)) && (
          <>
            <h3 className="schema-section">Fields</h3>
            {Object.values(shown.getFields()).map((f) => (
              <FieldRow key={f.name} f={f} open={open} />
            ))}
          </>
        )}
        {isUnionType(shown) && (
          <>
            <h3 className="schema-section">Possible types</h3>
            {shown.getTypes().map((t) => (
              <div key={t.name}>
                <TypeRef type={t} open={open} />
              </div>
            ))}
          </>
        )}
        {isEnumType(shown) && (
          <>
            <h3 className="schema-section">Values</h3>
            {shown.getValues().map((v) => (
              <div key={v.name} className="schema-field">
                <span className={v.deprecationReason != null ? "struck" : ""}>{v.name}</span>
                {v.description && <div>{v.description}</div>}
                {deprecation(v.deprecationReason)}
              </div>
            ))}
          </>
        )}
      </div>
    );
  } else {
    const roots: [string, GraphQLNamedType | null | undefined][] = [
      ["query", schema.getQueryType()],
      ["mutation", schema.getMutationType()],
      ["subscription", schema.getSubscriptionType()],
    ];
    body = (
      <div>
        {schema.description && <p>{schema.description}</p>}
        <h3 className="schema-section">Root types</h3>
        {roots
          .filter(([, t]) => t)
          .map(([word, t]) => (
            <div key={word}>
              {word}: <TypeRef type={t!} open={open} />
            </div>
          ))}
        <h3 className="schema-section">All types</h3>
        {listedTypes(schema).map((t) => (
          <div key={t.name}>
            <TypeRef type={t} open={open} /> <span>{kindWord(t)}</span>
          </div>
        ))}
      </div>
    );
  }
  return (
    <aside className="schema-panel" aria-label="GraphQL schema" style={{ width }} ref={panel} tabIndex={-1}>
      <div className="schema-head">
        {stack.length > 0 && (
          <>
            <Button size="sm" variant="ghost" onClick={() => schemaBack(tab.id)}>
              Back
            </Button>
            <Button size="sm" variant="ghost" onClick={() => schemaBack(tab.id, true)}>
              Root types
            </Button>
          </>
        )}
        <h2 className="schema-title">{top ?? "Schema"}</h2>
        <Button
          size="sm"
          variant="ghost"
          loading={entry?.status === "loading"}
          disabled={!tab.draft.url.trim() || entry?.status === "loading"}
          onClick={() => void loadSchema(schemaKeyText, tab.draft, tab.path, true)}
        >
          Refresh schema
        </Button>
      </div>
      <div className={`schema-status ${entry?.status === "error" ? "tone-danger" : ""}`} role="status">
        {schemaStatusText(entry)}
        {entry?.status === "loaded" && entry.fetchedAt ? ` · ${new Date(entry.fetchedAt).toLocaleTimeString()}` : ""}
        {entry?.status === "loaded" && entry.legacy ? " (older introspection)" : ""}
      </div>
      {schema && (
        <input
          className="text-input"
          aria-label="Search schema"
          placeholder="Search types and fields"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      )}
      <div className="schema-body">{body}</div>
    </aside>
  );
}
