// gRPC: methods of described services, status codes and the message that
// carries streamed bytes.

export interface GrpcMethod {
  name: string;
  path: string;
  inputType: string;
  outputType: string;
  clientStreaming: boolean;
  serverStreaming: boolean;
  example?: string;
}

export interface GrpcService {
  name: string;
  methods: GrpcMethod[];
}

export type MethodKind = "bidi" | "client" | "server" | "unary";

export const methodKind = (m: Pick<GrpcMethod, "clientStreaming" | "serverStreaming">): MethodKind =>
  m.clientStreaming && m.serverStreaming ? "bidi" : m.clientStreaming ? "client" : m.serverStreaming ? "server" : "unary";

export const methodKindLabels: Record<MethodKind, string> = { bidi: "Bidi stream", client: "Client stream", server: "Server stream", unary: "Unary" };
export const methodKindBadges: Record<MethodKind, string | null> = { bidi: "bidi", client: "client stream", server: "server stream", unary: null };

export const shortName = (path: string) =>
  path
    .replace(/^\//, "")
    .split("/")
    .map((part, i, all) => (i === all.length - 2 ? part.split(".").pop() : part))
    .join("/");

export function findMethod(services: GrpcService[], method: string): GrpcMethod | undefined {
  const wanted = method.trim().replace(/^\//, "");
  for (const s of services) for (const m of s.methods) if (m.path === wanted) return m;
  return undefined;
}

export function filterServices(services: GrpcService[], filter: string): GrpcService[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return services;
  return services
    .map((s) => ({ ...s, methods: s.methods.filter((m) => words.every((w) => `${m.path} ${m.inputType} ${m.outputType}`.toLowerCase().includes(w))) }))
    .filter((s) => s.methods.length > 0);
}

// The message of a streamed chunk: nested keys along the dotted field, the
// innermost value the base64 text; null for a blank field or an empty part.
export function chunkMessage(field: string | undefined, base64: string): Record<string, unknown> | null {
  const path = (field ?? "").trim();
  if (!path) return null;
  const parts = path.split(".");
  if (parts.some((p) => p === "")) return null;
  let value: unknown = base64;
  for (const key of parts.reverse()) value = { [key]: value };
  return value as Record<string, unknown>;
}

export function grpcStatusTone(code: number): "success" | "muted" | "warning" | "danger" {
  if (code === 0) return "success";
  if (code === 1) return "muted";
  return [3, 5, 6, 7, 9, 11, 16].includes(code) ? "warning" : "danger";
}

export const grpcStatusDescriptions: Record<string, string> = {
  OK: "The call succeeded.",
  CANCELLED: "The call was cancelled (usually by the caller).",
  UNKNOWN: "An unknown error, or an answer that is not gRPC.",
  INVALID_ARGUMENT: "The request is invalid (independent of the server's state).",
  DEADLINE_EXCEEDED: "The deadline passed before the call finished (Settings → timeout).",
  NOT_FOUND: "Something the request refers to was not found.",
  ALREADY_EXISTS: "What the request wants to create already exists.",
  PERMISSION_DENIED: "The caller may not do this.",
  RESOURCE_EXHAUSTED: "Out of a resource: a quota, rate limit or message size.",
  FAILED_PRECONDITION: "The system is not in a state that allows this.",
  ABORTED: "Aborted, typically because of a concurrency conflict.",
  OUT_OF_RANGE: "A value is out of the valid range.",
  UNIMPLEMENTED: "The server does not implement this method.",
  INTERNAL: "An internal error in the server (or a broken answer).",
  UNAVAILABLE: "The service is unavailable (connection failed or was lost); retrying may help.",
  DATA_LOSS: "Unrecoverable data loss or corruption.",
  UNAUTHENTICATED: "Missing or invalid credentials (check Auth and Metadata).",
};

// The icon drawn beside an error panel's title, one for each kind of failure.
export type GrpcErrorIcon = "connect" | "dns" | "tls" | "proxy" | "timeout" | "protocol" | "invalidRequest" | "cancelled" | "undefinedVariable" | "failed";

export function grpcErrorLook(
  code: string,
  kind: string | null,
): { title: string; icon: GrpcErrorIcon; hint?: string; muted?: boolean; extra?: "environments" } {
  if (code === "undefinedVariable") return { title: "Undefined variable", icon: "undefinedVariable", extra: "environments" };
  switch (kind) {
    case "connect":
      return { title: "Could not connect", icon: "connect", hint: "Is the server running on that port? grpc:// is plaintext HTTP/2, grpcs:// uses TLS." };
    case "dns":
      return { title: "Could not resolve host", icon: "dns", hint: "Check the host name, your network/VPN, and DNS settings." };
    case "tls":
      return {
        title: "TLS / certificate error",
        icon: "tls",
        hint: "For corporate or self-signed certificates, add the CA in Settings → Certificates. A plaintext server needs grpc://.",
      };
    case "proxy":
      return { title: "Proxy error", icon: "proxy", hint: "gRPC goes through the proxy from Settings → Proxy (CONNECT tunnel); localhost is always direct." };
    case "timeout":
      return { title: "Timed out", icon: "timeout", hint: "Connecting took too long, or reflection did not answer in time (Settings → timeout)." };
    case "protocol":
      return { title: "Could not talk gRPC", icon: "protocol" };
    case "invalidRequest":
      return { title: "Invalid request", icon: "invalidRequest" };
    case "cancelled":
      return { title: "Call cancelled", icon: "cancelled", muted: true };
    default:
      return { title: "Call failed", icon: "failed" };
  }
}

// A picked proto path, relative to the workspace when it lies inside it.
export function protoPath(path: string, workspace: string | null): string {
  const norm = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");
  if (!workspace) return path;
  const p = norm(path);
  const w = norm(workspace);
  const fold = /^[A-Za-z]:|^\/\//.test(w);
  const same = (a: string, b: string) => (fold ? a.toLowerCase() === b.toLowerCase() : a === b);
  if (p.length > w.length && same(p.slice(0, w.length), w) && p[w.length] === "/") return p.slice(w.length + 1);
  return path;
}
