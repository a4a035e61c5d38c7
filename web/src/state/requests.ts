import type { RequestBody, RequestRecord, SendResult } from "../bridge/records";
import type { AgentEvent } from "../wire/generated";

// Request kinds and their defaults.
export const liveKinds = ["websocket", "sse", "tcp", "udp", "mqtt", "socketio"];

export const defaultNames: Record<string, string> = {
  http: "New request",
  graphql: "New GraphQL request",
  websocket: "New WebSocket",
  sse: "New event stream",
  tcp: "New TCP connection",
  udp: "New UDP socket",
  dns: "New DNS query",
  mqtt: "New MQTT client",
  grpc: "New gRPC request",
  socketio: "New Socket.IO client",
  mcp: "New MCP call",
};

export const requestKindLabels: [string, string][] = [
  ["http", "HTTP request"],
  ["graphql", "GraphQL request"],
  ["grpc", "gRPC request"],
  ["websocket", "WebSocket"],
  ["sse", "Event stream (SSE)"],
  ["tcp", "TCP connection"],
  ["udp", "UDP socket"],
  ["dns", "DNS query"],
  ["mqtt", "MQTT client"],
  ["socketio", "Socket.IO client"],
  ["mcp", "MCP call (AI tools)"],
];

export function defaultDraft(kind = "http"): RequestRecord {
  const base = { name: defaultNames[kind] ?? defaultNames.http, seq: 0, url: "" };
  switch (kind) {
    case "graphql":
      return { ...base, kind: "http", method: "POST", body: { type: "graphql", graphql: { query: "" } } };
    case "grpc":
      return { ...base, kind: "grpc", method: "", body: { type: "json", text: "{}" } };
    case "mcp":
      return { ...base, kind: "mcp", method: "", mcp: { arguments: "{}" } };
    case "dns":
      return { ...base, kind: "dns", method: "A" };
    case "websocket":
    case "tcp":
    case "udp":
    case "mqtt":
      return { ...base, kind, method: "GET", body: { type: "text", text: "" } };
    case "socketio":
      return { ...base, kind, method: "GET", body: { type: "json", text: "" }, socketio: { event: "message" } };
    case "sse":
      return { ...base, kind, method: "GET" };
    default:
      return { ...base, kind: "http", method: "GET" };
  }
}

// The text the body editor shows and edits: the GraphQL query for a GraphQL body (kept under
// "graphql" with the operation's other parts), the raw text for the others.
export function bodyText(body: RequestBody): string {
  return (body.type === "graphql" ? body.graphql?.query : body.text) ?? "";
}

export function withBodyText(body: RequestBody, text: string): RequestBody {
  return body.type === "graphql" ? { ...body, graphql: { ...body.graphql, query: text } } : { ...body, text };
}

// The body with another type selected. The body keeps what the other types hold (switching to
// "none" and back loses nothing); a body holding nothing at all is left out.
export function withBodyType(body: RequestBody | undefined, type: RequestBody["type"]): RequestBody | undefined {
  const next: RequestBody = { ...body, type };
  return type === "none" && Object.keys(next).length === 1 ? undefined : next;
}

// A draft kept by an earlier version of the front end, which held a GraphQL query at the body's
// top level ("body.query"): the query moves to where the request record keeps it.
export function storedDraft(draft: RequestRecord): RequestRecord {
  const body = draft.body as (RequestBody & { query?: unknown }) | undefined;
  if (!body || typeof body.query !== "string") return draft;
  const { query, ...rest } = body;
  const kept = rest.graphql?.query;
  return { ...draft, body: { ...rest, graphql: { ...rest.graphql, query: kept ? kept : query } } };
}

export function requestKindOf(draft: RequestRecord): string {
  const kind = draft.kind ?? "http";
  if (kind === "http" && draft.body?.type === "graphql") return "graphql";
  return kind;
}

export function firstRequestTab(kind: string): string {
  if (kind === "socketio") return "connection";
  if (kind === "mcp") return "call";
  if (kind === "graphql") return "body";
  if (kind === "http" || kind === "sse") return "params";
  return "options";
}

export type ResponseState =
  | { status: "idle" }
  | { status: "loading"; startedAt: number }
  | { status: "done"; result: SendResult; at: number }
  | { status: "other"; kind: string; result: unknown; at: number }
  | { status: "error"; message: string; code: string; kind: string | null; at: number; durationMs: number };

export interface StreamLogEntry {
  id: number;
  direction: string;
  kind: string;
  text: string | null;
  base64: string | null;
  size: number;
  timestamp: number;
  eventId?: string;
  peer?: string;
  topic?: string;
  detail?: string;
}

// What a live connection reported as it opened: the handshake ("ws.connect", "sse.connect") or
// the connection's facts ("socket.connect"), as the agent's "stream" event carries it too.
export type ConnectionOpened = Extract<AgentEvent, { type: "stream" }>["opened"];

export interface StreamState {
  status: "idle" | "connecting" | "open" | "closed";
  connId: string | null;
  opened: ConnectionOpened | null;
  messages: StreamLogEntry[];
  error: string | null;
}

export const idleStream = (): StreamState => ({ status: "idle", connId: null, opened: null, messages: [], error: null });

// The bounds of a live connection's log: the newest 5000 entries, and no more
// than 64 MiB of text and base64 unless a single entry is bigger on its own.
export const MAX_LOG_ENTRIES = 5000;
export const MAX_LOG_BYTES = 64 * 1024 * 1024;

const entrySize = (e: StreamLogEntry) => (e.text?.length ?? 0) + (e.base64?.length ?? 0);

export function appendBounded(log: StreamLogEntry[], added: StreamLogEntry[]): StreamLogEntry[] {
  let next = log.concat(added);
  if (next.length > MAX_LOG_ENTRIES) next = next.slice(next.length - MAX_LOG_ENTRIES);
  let total = 0;
  for (const e of next) total += entrySize(e);
  let drop = 0;
  while (total > MAX_LOG_BYTES && next.length - drop > 1) {
    total -= entrySize(next[drop]);
    drop++;
  }
  return drop ? next.slice(drop) : next;
}
