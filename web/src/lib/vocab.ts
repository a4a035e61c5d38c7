import { createStore } from "zustand/vanilla";

export const httpMethods = ["GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"] as const;

export const kindBadges: Record<string, { label: string; color: string }> = {
  websocket: { label: "WS", color: "var(--m-ws)" },
  sse: { label: "SSE", color: "var(--m-sse)" },
  tcp: { label: "TCP", color: "var(--m-tcp)" },
  udp: { label: "UDP", color: "var(--m-udp)" },
  dns: { label: "DNS", color: "var(--m-dns)" },
  mqtt: { label: "MQTT", color: "var(--m-mqtt)" },
  grpc: { label: "gRPC", color: "var(--m-grpc)" },
  socketio: { label: "SIO", color: "var(--m-socketio)" },
  mcp: { label: "MCP", color: "var(--m-mcp)" },
};

export const graphqlBadge = { label: "GQL", color: "var(--m-gql)" };

const methodColors: Record<string, string> = {
  GET: "var(--m-get)",
  POST: "var(--m-post)",
  PUT: "var(--m-put)",
  PATCH: "var(--m-patch)",
  DELETE: "var(--m-delete)",
  HEAD: "var(--m-head)",
  OPTIONS: "var(--m-options)",
};

export const streamingKinds = ["websocket", "sse", "tcp", "udp", "mqtt", "socketio"];
export const socketKinds = ["tcp", "udp", "mqtt", "socketio"];

export const headerSuggestions = [
  "Accept",
  "Accept-Encoding",
  "Accept-Language",
  "Authorization",
  "Cache-Control",
  "Connection",
  "Content-Encoding",
  "Content-Type",
  "Cookie",
  "If-Match",
  "If-Modified-Since",
  "If-None-Match",
  "Origin",
  "Referer",
  "User-Agent",
  "X-API-Key",
  "X-Correlation-ID",
  "X-Forwarded-For",
  "X-Request-ID",
];

const shortMethods: Record<string, string> = { DELETE: "DEL", OPTIONS: "OPT", PATCH: "PTCH" };

export function badgeLabel(method: string | null | undefined, kind?: string | null): string {
  if (kind && kindBadges[kind]) return kindBadges[kind].label;
  const upper = (method || "GET").toUpperCase();
  if (shortMethods[upper]) return shortMethods[upper];
  return upper.length > 5 ? `${upper.slice(0, 4)}…` : upper;
}

export function badgeColor(method: string | null | undefined, kind?: string | null): string {
  if (kind && kindBadges[kind]) return kindBadges[kind].color;
  if (!method) return "var(--muted)";
  return methodColors[method.toUpperCase()] ?? "var(--muted)";
}

export function newId(): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10).padEnd(8, "0")}`;
}

// The confirmation and prompt service. One question is open at a time; a
// newer one settles the older with its "no" answer.
export interface ConfirmQuestion {
  kind: "confirm";
  title: string;
  message: string;
  details?: string[];
  confirmLabel: string;
  danger: boolean;
  settle: (answer: boolean) => void;
}

export interface PromptQuestion {
  kind: "prompt";
  title: string;
  message?: string;
  value: string;
  placeholder?: string;
  confirmLabel: string;
  secret?: boolean;
  settle: (answer: string | null) => void;
}

export type Question = ConfirmQuestion | PromptQuestion;

export const dialogSlot = createStore<{ current: Question | null }>(() => ({ current: null }));

function settleNo(question: Question): void {
  if (question.kind === "confirm") question.settle(false);
  else question.settle(null);
}

function openDialog(question: Question): void {
  const previous = dialogSlot.getState().current;
  dialogSlot.setState({ current: question });
  if (previous) settleNo(previous);
}

export interface ConfirmOptions {
  title: string;
  message: string;
  details?: string[];
  confirmLabel?: string;
  danger?: boolean;
}

export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    openDialog({
      kind: "confirm",
      title: options.title,
      message: options.message,
      details: options.details,
      confirmLabel: options.confirmLabel ?? "OK",
      danger: options.danger ?? false,
      settle: resolve,
    });
  });
}

export interface PromptOptions {
  title: string;
  message?: string;
  value?: string;
  placeholder?: string;
  confirmLabel?: string;
  secret?: boolean;
}

export function promptDialog(options: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    openDialog({
      kind: "prompt",
      title: options.title,
      message: options.message,
      value: options.value ?? "",
      placeholder: options.placeholder,
      confirmLabel: options.confirmLabel ?? "OK",
      secret: options.secret,
      settle: resolve,
    });
  });
}

// Used by the dialog view: clear the slot first, then settle.
export function answerDialog(question: Question, answer: boolean | string | null): void {
  if (dialogSlot.getState().current === question) dialogSlot.setState({ current: null });
  if (question.kind === "confirm") question.settle(answer === true);
  else {
    const text = typeof answer === "string" ? answer.trim() : "";
    question.settle(text === "" ? null : text);
  }
}
