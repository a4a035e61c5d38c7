// The server definition as the editors change it: the core's `Server` record (wire type
// `ServerReadResult`) with every key optional, since the editors write keys only when they
// leave their defaults. The records the core sends about running servers follow below.
import type { ServerEntry as ServerListEntry, ServerReadResult } from "../wire/generated";

export interface KV {
  key: string;
  value: string;
  enabled?: boolean;
  description?: string;
}

export type MockFault = "none" | "error" | "reset" | "hang";

export interface MockStep {
  status?: number;
  headers?: KV[];
  body?: string;
  delayMs?: number;
  fault?: MockFault;
}

export interface MockRoute {
  name?: string;
  method?: string;
  path?: string;
  status?: number;
  headers?: KV[];
  body?: string;
  delayMs?: number;
  matchQuery?: KV[];
  matchHeaders?: KV[];
  matchBody?: string;
  matchJson?: string;
  fault?: MockFault;
  faultPercent?: number;
  sequence?: MockStep[];
  sequenceRepeat?: boolean;
  enabled?: boolean;
}

export interface HttpMockConfig {
  routes?: MockRoute[];
  fallback?: "notFound" | "proxy";
  proxyUrl?: string;
  cors?: boolean;
}

export interface ReplyRule {
  match?: string;
  pattern?: string;
  reply?: string;
  delayMs?: number;
  close?: number;
  enabled?: boolean;
}

export interface ScheduledMessage {
  message?: string;
  everyMs?: number;
  enabled?: boolean;
}

export interface SocketIoRule {
  event?: string;
  match?: string;
  pattern?: string;
  ack?: string;
  replyEvent?: string;
  replyArgs?: string;
  broadcast?: boolean;
  delayMs?: number;
  enabled?: boolean;
}

export interface SocketIoScheduled {
  event?: string;
  args?: string;
  namespace?: string;
  everyMs?: number;
  enabled?: boolean;
}

export interface SseEventTemplate {
  event?: string;
  id?: string;
  data?: string;
}

export interface DnsRecord {
  name?: string;
  type?: string;
  value?: string;
  ttl?: number;
  enabled?: boolean;
}

export interface McpToolMock {
  name?: string;
  title?: string;
  description?: string;
  inputSchema?: string;
  outputSchema?: string;
  result?: string;
  isError?: boolean;
  delayMs?: number;
  enabled?: boolean;
}

export interface McpResourceMock {
  uri?: string;
  name?: string;
  title?: string;
  description?: string;
  mimeType?: string;
  text?: string;
  enabled?: boolean;
}

export interface McpPromptMock {
  name?: string;
  title?: string;
  description?: string;
  arguments?: { name?: string; description?: string; required?: boolean }[];
  messages?: { role?: string; text?: string }[];
  enabled?: boolean;
}

export interface ServerDraft {
  name?: string;
  kind?: string;
  seq?: number;
  host?: string;
  port?: number;
  tls?: { enabled?: boolean; certPath?: string; keyPath?: string };
  autoStart?: boolean;
  docs?: string;
  http?: HttpMockConfig;
  websocket?: { mode?: string; rules?: ReplyRule[]; greeting?: string; schedule?: ScheduledMessage[] };
  socket?: {
    mode?: string;
    rules?: ReplyRule[];
    greeting?: string;
    encoding?: string;
    framing?: string;
    lengthBytes?: number;
    lineEnding?: string;
  };
  socketio?: {
    mode?: string;
    rules?: SocketIoRule[];
    greetingEvent?: string;
    greetingArgs?: string;
    schedule?: SocketIoScheduled[];
    path?: string;
    cors?: boolean;
  };
  sse?: { events?: SseEventTemplate[]; intervalMs?: number; repeat?: boolean; retryMs?: number; closeAfterLast?: boolean };
  dns?: { records?: DnsRecord[]; upstream?: string };
  mcp?: {
    serverName?: string;
    version?: string;
    instructions?: string;
    tools?: McpToolMock[];
    resources?: McpResourceMock[];
    prompts?: McpPromptMock[];
    path?: string;
    cors?: boolean;
  };
  proxy?: {
    target?: string;
    upstreamTls?: boolean;
    delayMs?: number;
    bytesPerSecond?: number;
    dropAfterMs?: number;
    dropAfterBytes?: number;
  };
  [key: string]: unknown;
}

// An entry of "server.list".
export type ServerEntry = ServerListEntry;

export interface ServerStats {
  connectionsOpen: number;
  connectionsTotal: number;
  requests: number;
  bytesIn: number;
  bytesOut: number;
  errors: number;
}

// "server.start" and "server.running".
export interface RunningServer {
  runId: string;
  workspacePath: string;
  workspaceName?: string;
  serverId: string;
  name: string;
  kind?: string;
  url: string;
  host?: string;
  port: number;
  tls?: boolean;
  startedAt?: number | null;
  stats?: ServerStats | null;
}

export interface TrafficHttp {
  method: string;
  path: string;
  httpVersion?: string;
  status: number;
  note?: string | null;
  durationMs?: number | null;
  route?: string | null;
  requestHeaders?: { name: string; value: string }[];
  responseHeaders?: { name: string; value: string }[];
  requestBody?: string | null;
  responseBody?: string | null;
  responseBodyComplete?: boolean;
}

export interface TrafficEntry {
  id: number;
  timestamp: number | null; // null when the core could not write the time as a number
  kind: "open" | "close" | "error" | "info" | "http" | "dns" | "data";
  direction?: "in" | "out" | "toTarget" | "fromTarget" | null;
  conn?: number | null;
  peer?: string | null;
  summary?: string;
  text?: string | null;
  base64?: string | null;
  size?: number;
  truncated?: boolean;
  http?: TrafficHttp | null;
}

export interface MockImportResult {
  id: string;
  routes: number;
  warnings: string[];
}

// The core's record must fit the editing form: a saved server read with "server.read" is a draft.
export const asDraft = (server: ServerReadResult): ServerDraft => server;
