import { buildClientSchema, Kind, parse, print, type GraphQLSchema, type IntrospectionQuery } from "graphql";
import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import type { RequestRecord } from "../bridge/records";
import { readStored, writeStored } from "./storage";

// ------------------------------------------------------------ operations

// The operation names of a query; a query that does not parse gives "unknown".
export function operationNames(query: string): string[] | "unknown" {
  if (query.trim() === "") return [];
  try {
    const doc = parse(query);
    return doc.definitions.flatMap((d) => (d.kind === Kind.OPERATION_DEFINITION && d.name ? [d.name.value] : []));
  } catch {
    return "unknown";
  }
}

let lastKind: { key: string; kind: string | null } | null = null;

// The type of the chosen operation (by name, or the only one), read from the
// tokens so that a query that does not parse fully still answers.
export function operationKind(query: string, name?: string): "query" | "mutation" | "subscription" | null {
  const key = `${name ?? ""}\n${query}`;
  if (lastKind?.key === key) return lastKind.kind as ReturnType<typeof operationKind>;
  const stripped = query.replace(/#[^\n]*/g, "").replace(/"""[\s\S]*?"""|"(?:\\.|[^"\\])*"/g, '""');
  const ops: { kind: string; name: string | null }[] = [];
  let depth = 0;
  let parens = 0;
  let pending: { kind: string; name: string | null; named: boolean } | null = null;
  for (const [t] of stripped.matchAll(/[{}()]|[_A-Za-z][_0-9A-Za-z]*/g)) {
    if (t === "(") parens++;
    else if (t === ")") parens = Math.max(0, parens - 1);
    else if (parens > 0) continue;
    else if (t === "{") {
      if (depth === 0) {
        ops.push(pending ?? { kind: "query", name: null });
        pending = null;
      }
      depth++;
    } else if (t === "}") depth = Math.max(0, depth - 1);
    else if (depth === 0) {
      if (!pending && ["query", "mutation", "subscription", "fragment"].includes(t)) pending = { kind: t, name: null, named: false };
      else if (pending && !pending.named) {
        pending.name = t;
        pending.named = true;
      }
    }
  }
  const real = ops.filter((o) => o.kind !== "fragment");
  const chosen = name ? real.find((o) => o.name === name) : real.length === 1 ? real[0] : undefined;
  const kind = (chosen?.kind ?? null) as ReturnType<typeof operationKind>;
  lastKind = { key, kind };
  return kind;
}

export function isSubscriptionRequest(draft: RequestRecord): boolean {
  const g = draft.body?.type === "graphql" ? draft.body.graphql : undefined;
  return (draft.kind ?? "http") === "http" && !!g && operationKind(g.query ?? "", g.operationName) === "subscription";
}

export function keepOperationName(query: string, name: string | undefined): string | undefined {
  if (!name) return undefined;
  const names = operationNames(query);
  return names === "unknown" || names.includes(name) ? name : undefined;
}

export function prettifyQuery(query: string): { text: string; hadComments: boolean } | { error: string } {
  try {
    return { text: print(parse(query)), hadComments: /(^|[^"])#/m.test(query.replace(/"(?:\\.|[^"\\])*"/g, '""')) };
  } catch (error) {
    return { error: error instanceof Error ? error.message : String(error) };
  }
}

export function urlReadyForSchema(url: string, known: string[]): boolean {
  let rest = url.trim();
  if (rest === "") return false;
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):\/\//.exec(rest);
  if (scheme) {
    if (!/^https?$/i.test(scheme[1])) return false;
    rest = rest.slice(scheme[0].length);
  }
  const host = rest.split(/[/?#]/)[0];
  if (host === "") return false;
  const withoutRefs = host.replace(/\{\{\s*([^{}]*?)\s*\}\}/g, (_m, name: string) => (name.startsWith("$") || known.includes(name) ? "x" : "\u0000"));
  return !withoutRefs.includes("\u0000") && !withoutRefs.includes("{{") && !withoutRefs.includes("}}");
}

// ------------------------------------------------------------ schemas

export interface SchemaEntry {
  status: "loading" | "loaded" | "error";
  schema: GraphQLSchema | null;
  url: string;
  fetchedAt: number | null;
  legacy: boolean;
  error: string | null;
}

export interface GraphqlPanelState {
  schemas: Record<string, SchemaEntry>;
  panelOpen: boolean;
  panelWidth: number;
  querySplit: number;
  docs: Record<string, string[]>;
}

const stored = readStored<Partial<Pick<GraphqlPanelState, "panelOpen" | "panelWidth" | "querySplit">> | null>("tv:graphql", null) ?? {};
export const graphqlStore = createStore<GraphqlPanelState>(() => ({
  schemas: {},
  panelOpen: typeof stored.panelOpen === "boolean" ? stored.panelOpen : false,
  panelWidth: typeof stored.panelWidth === "number" ? stored.panelWidth : 300,
  querySplit: typeof stored.querySplit === "number" ? stored.querySplit : 0.65,
  docs: {},
}));
graphqlStore.subscribe((s, p) => {
  if (s.panelOpen !== p.panelOpen || s.panelWidth !== p.panelWidth || s.querySplit !== p.querySplit)
    writeStored("tv:graphql", { panelOpen: s.panelOpen, panelWidth: s.panelWidth, querySplit: s.querySplit });
});

export const schemaKey = (workspacePath: string | null, environmentId: string | null, url: string) =>
  `${workspacePath ?? ""}\n${environmentId ?? ""}\n${url.trim()}`;

const MAX_OTHER_SCHEMAS = 15;
function writeEntry(key: string, entry: SchemaEntry): void {
  const { schemas } = graphqlStore.getState();
  const others = Object.entries(schemas).filter(([k]) => k !== key);
  graphqlStore.setState({ schemas: Object.fromEntries([...others.slice(-MAX_OTHER_SCHEMAS), [key, entry]]) });
}

// The "data" of an introspection answer is the server's own JSON: buildClientSchema checks the
// rest of it and names what it misses.
const isIntrospection = (data: unknown): data is IntrospectionQuery =>
  typeof data === "object" && data !== null && "__schema" in data && typeof data.__schema === "object" && data.__schema !== null;

const loads = new Map<string, { seq: number; promise: Promise<void> }>();
let loadSeq = 0;

export function loadSchema(key: string, draft: RequestRecord, path: string | null, refresh = false): Promise<void> {
  const running = loads.get(key);
  if (running && !refresh && graphqlStore.getState().schemas[key]?.status === "loading") return running.promise;
  const seq = ++loadSeq;
  const before = graphqlStore.getState().schemas[key];
  const base: SchemaEntry = before ?? { status: "loading", schema: null, url: draft.url, fetchedAt: null, legacy: false, error: null };
  writeEntry(key, { ...base, status: "loading", error: null });
  const promise = apiClient.graphqlSchema(draft, path, refresh).then(
    (answer) => {
      if (loads.get(key)?.seq !== seq) return;
      const current = graphqlStore.getState().schemas[key];
      try {
        if (!isIntrospection(answer.data)) throw new Error("the answer has no `__schema` object");
        const schema = buildClientSchema(answer.data);
        writeEntry(key, { status: "loaded", schema, url: answer.url, fetchedAt: answer.fetchedAt, legacy: answer.legacy, error: null });
      } catch (error) {
        writeEntry(key, {
          ...current,
          status: "error",
          error: `The server's schema could not be read: ${error instanceof Error ? error.message : String(error)}`,
        });
      }
    },
    (error) => {
      if (loads.get(key)?.seq !== seq) return;
      writeEntry(key, { ...graphqlStore.getState().schemas[key], status: "error", error: errorText(error) });
    },
  );
  loads.set(key, { seq, promise });
  return promise;
}

export function schemaStatusText(entry: SchemaEntry | undefined): string {
  if (!entry) return "Schema not loaded";
  if (entry.status === "loading") return entry.schema ? "Refreshing schema…" : "Loading schema…";
  if (entry.status === "error") return entry.error || "The schema could not be loaded";
  const count = Object.keys(entry.schema?.getTypeMap() ?? {}).length;
  return `Schema loaded · ${count} types`;
}

export function setPanelOpen(open: boolean): void {
  graphqlStore.setState({ panelOpen: open });
}

export function openSchemaType(tabId: string, name: string): void {
  const { docs } = graphqlStore.getState();
  const stack = docs[tabId] ?? [];
  const next = stack.at(-1) === name ? stack : [...stack, name].slice(-50);
  graphqlStore.setState({ panelOpen: true, docs: { ...docs, [tabId]: next } });
}

export function schemaBack(tabId: string, toRoot = false): void {
  const { docs } = graphqlStore.getState();
  graphqlStore.setState({ docs: { ...docs, [tabId]: toRoot ? [] : (docs[tabId] ?? []).slice(0, -1) } });
}
