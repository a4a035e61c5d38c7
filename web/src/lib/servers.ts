// Pure pieces of the servers screens: the kinds, the templates of new servers, the route
// editor's list rules, the traffic panel's filter and previews, and the checks of DNS values
// and relay targets.
import { ArrowLeftRight, Bot, Cable, Globe, Network, Plug, Radio, Rss, Zap, type LucideIcon } from "lucide-react";
import type * as wire from "../wire/generated";
import type { ServerEntry, ServerReadResult, ServerStats, TrafficEntry } from "../wire/generated";

// `T` with every key optional, all the way down, except inside the records of `Whole`, which stay
// as they are.
export type DeepPartial<T, Whole = never> = T extends Whole
  ? T
  : T extends readonly (infer E)[]
    ? DeepPartial<E, Whole>[]
    : T extends object
      ? { [K in keyof T]?: DeepPartial<T[K], Whole> }
      : T;

// A part of a server definition as the editors hold it: they write a key only when it leaves its
// default, but a key-value row always whole.
export type DraftOf<T> = DeepPartial<T, wire.KeyValue>;
// The server definition as the editors change it.
export type ServerDraft = DraftOf<wire.Server>;
export type ServerKind = wire.Server["kind"];
type MockRoute = DraftOf<wire.MockRoute>;
type DnsRecord = DraftOf<wire.DnsRecord>;

// A saved server read with "server.read" is a draft.
export const asDraft = (server: ServerReadResult): ServerDraft => server;

export interface ServerKindInfo {
  kind: ServerKind;
  label: string;
  short: string;
  description: string;
  clients: boolean;
  color: string;
  icon: LucideIcon;
  name: string;
  port: number;
}

export const serverKinds: ServerKindInfo[] = [
  {
    kind: "http",
    label: "Mock API (HTTP)",
    short: "HTTP",
    description: "Routes with canned responses, delays and faults. Build it from a collection or an OpenAPI spec.",
    clients: false,
    color: "var(--m-get)",
    icon: Globe,
    name: "Mock API",
    port: 3000,
  },
  {
    kind: "mcp",
    label: "MCP server",
    short: "MCP",
    description: "Tools, resources and prompts for AI apps and agents, over Streamable HTTP, HTTP+SSE or stdio. Test an MCP client against it.",
    clients: false,
    color: "var(--m-mcp)",
    icon: Bot,
    name: "MCP server",
    port: 3004,
  },
  {
    kind: "websocket",
    label: "WebSocket server",
    short: "WS",
    description: "Echo, reply by rules, or send messages to connected clients yourself.",
    clients: true,
    color: "var(--m-ws)",
    icon: Plug,
    name: "WebSocket server",
    port: 3001,
  },
  {
    kind: "socketio",
    label: "Socket.IO server",
    short: "SIO",
    description: "Socket.IO 3 and 4: echo events, answer by rules with acknowledgements and broadcasts, or emit yourself.",
    clients: true,
    color: "var(--m-socketio)",
    icon: Zap,
    name: "Socket.IO server",
    port: 3003,
  },
  {
    kind: "sse",
    label: "Event stream (SSE) server",
    short: "SSE",
    description: "Streams a list of events to each client, once or on repeat, plus events you send.",
    clients: true,
    color: "var(--m-sse)",
    icon: Rss,
    name: "Event stream server",
    port: 3002,
  },
  {
    kind: "tcp",
    label: "TCP server",
    short: "TCP",
    description: "Raw TCP listener: echo, rules, manual replies. Lines, length prefixes or raw bytes.",
    clients: true,
    color: "var(--m-tcp)",
    icon: Cable,
    name: "TCP server",
    port: 9000,
  },
  {
    kind: "udp",
    label: "UDP server",
    short: "UDP",
    description: "Receives datagrams and answers each sender: echo, rules or manual.",
    clients: true,
    color: "var(--m-udp)",
    icon: Radio,
    name: "UDP server",
    port: 9001,
  },
  {
    kind: "dns",
    label: "DNS server",
    short: "DNS",
    description: "Answers with your records (A, AAAA, CNAME, TXT, MX, …) and forwards the rest.",
    clients: false,
    color: "var(--m-dns)",
    icon: Network,
    name: "DNS server",
    port: 1053,
  },
  {
    kind: "tcpProxy",
    label: "TCP relay",
    short: "RELAY",
    description: "Sits between a client and a TCP server and shows the traffic in both directions.",
    clients: true,
    color: "var(--m-options)",
    icon: ArrowLeftRight,
    name: "TCP relay",
    port: 9100,
  },
];

export const kindInfo = (kind: string | undefined): ServerKindInfo => serverKinds.find((k) => k.kind === (kind || "http")) ?? serverKinds[0];

export const tlsKinds = new Set(["http", "websocket", "sse", "tcp"]);

export function firstFreePort(kind: string, saved: { port: number }[]): number {
  const used = new Set(saved.map((s) => s.port));
  let port = kindInfo(kind).port;
  while (used.has(port) && port < 65535) port += 1;
  return port;
}

export const serverKey = (workspacePath: string, serverId: string) => `${workspacePath}\u0000${serverId}`;

export function serverTemplate(kind: ServerKind, name: string, port: number): ServerDraft {
  const base: ServerDraft = { name, kind, seq: 0, host: "127.0.0.1", port };
  switch (kind) {
    case "http":
      return {
        ...base,
        http: {
          routes: [
            {
              method: "GET",
              path: "/hello",
              status: 200,
              headers: [{ key: "Content-Type", value: "application/json" }],
              body: JSON.stringify({ message: "Hello from Tavrel" }, null, 2),
            },
          ],
        },
      };
    case "sse":
      return { ...base, sse: { events: [{ event: "tick", data: JSON.stringify({ n: 1 }) }], intervalMs: 1000, repeat: true } };
    case "dns":
      return { ...base, dns: { records: [{ name: "app.tavrel.test", type: "A", value: "127.0.0.1", ttl: 60 }], upstream: "system" } };
    case "tcpProxy":
      return { ...base, proxy: { target: "backend.example:80" } };
    case "socketio":
      return { ...base, socketio: { greetingEvent: "welcome", greetingArgs: JSON.stringify({ id: "{{$uuid}}" }) } };
    case "mcp":
      return {
        ...base,
        mcp: {
          tools: [
            {
              name: "get_weather",
              description: "The current weather in a city.",
              inputSchema: JSON.stringify({ type: "object", properties: { city: { type: "string", description: "City name" } }, required: ["city"] }, null, 2),
              result: JSON.stringify({ city: "{{args.city}}", forecast: "sunny", temperatureC: 21 }, null, 2),
            },
          ],
          resources: [{ uri: "docs://readme", name: "readme", mimeType: "text/markdown", text: "# Weather service\n\nAsk get_weather for any city.\n" }],
          prompts: [
            {
              name: "plan_trip",
              description: "Plan a day out",
              arguments: [{ name: "city", required: true }],
              messages: [{ role: "user", text: "Plan a day in {{args.city}} that suits the weather." }],
            },
          ],
        },
      };
    default:
      return base;
  }
}

// ------------------------------------------------------------ route list

export const routeMethods = ["*", "GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"];
export const displayMethod = (method: string | undefined) => (!method || method === "*" ? "ANY" : method.toUpperCase());

export function newRoute(routes: MockRoute[]): MockRoute {
  const taken = new Set(routes.map((r) => (r.path ?? "").trim()));
  let path = "/new";
  for (let n = 2; taken.has(path); n++) path = `/new-${n}`;
  return { method: "GET", path, status: 200, headers: [{ key: "Content-Type", value: "application/json" }], body: "{\n  \n}" };
}

export function selectedRouteIndex(section: unknown, count: number): number {
  if (count === 0) return -1;
  const m = typeof section === "string" ? /^route:(\d+)$/.exec(section) : null;
  const n = m ? Number(m[1]) : 0;
  return Math.max(0, Math.min(count - 1, n));
}

export function selectionAfterRemove(selected: number, removed: number): number {
  return selected >= removed && selected > 0 ? selected - 1 : selected;
}

// Moves an item; an index outside the list, or equal to the target, leaves the list as it is.
export function moveItem<T>(list: T[], from: number, to: number): T[] {
  if (from < 0 || from >= list.length) return list;
  const target = Math.max(0, Math.min(list.length - 1, to));
  if (target === from) return list;
  const next = list.slice();
  const [item] = next.splice(from, 1);
  next.splice(target, 0, item);
  return next;
}

export function selectionAfterMove(selected: number, from: number, to: number, count: number): number {
  if (from < 0 || from >= count) return selected;
  const target = Math.max(0, Math.min(count - 1, to));
  if (selected === from) return target;
  if (from < selected && selected <= target) return selected - 1;
  if (target <= selected && selected < from) return selected + 1;
  return selected;
}

export function contentTypeOf(headers: { key: string; value: string; enabled?: boolean }[] | undefined): string {
  const h = (headers ?? []).find((x) => x.enabled !== false && x.key.trim().toLowerCase() === "content-type");
  return h ? h.value : "";
}

export function bodyLanguage(contentType: string, body: string): "json" | "html" | "xml" | "javascript" | "text" {
  const ct = contentType.toLowerCase();
  if (ct) {
    if (ct.includes("json")) return "json";
    if (ct.includes("html")) return "html";
    if (ct.includes("xml")) return "xml";
    if (ct.includes("javascript")) return "javascript";
    return "text";
  }
  const t = body.trimStart();
  if (t.startsWith("{") || t.startsWith("[")) return "json";
  if (t.startsWith("<")) {
    const head = t.slice(0, 200).toLowerCase();
    return head.includes("<html") || head.includes("<!doctype") ? "html" : "xml";
  }
  return "text";
}

export const statusHasNoBody = (status: number) => status === 204 || status === 304 || (status >= 100 && status <= 199);

export function pathParamNames(path: string): string[] {
  const names: string[] = [];
  const add = (n: string) => {
    if (n && !names.includes(n)) names.push(n);
  };
  const segments = path
    .split("?")[0]
    .split("/")
    .filter((s) => s.length > 0);
  segments.forEach((segment, i) => {
    if (segment === "*" && i === segments.length - 1) return add("*");
    let marker: ":" | "{" | null = null;
    if (segment.startsWith(":")) marker = ":";
    else if (segment.startsWith("{") && !segment.startsWith("{{")) marker = "{";
    if (!marker) return;
    const rest = segment.slice(1);
    let name: string;
    let suffix: string;
    if (marker === ":") {
      const end = rest.indexOf(":");
      name = end < 0 ? rest : rest.slice(0, end);
      suffix = end < 0 ? "" : rest.slice(end);
    } else {
      const end = rest.indexOf("}");
      if (end < 0) return;
      name = rest.slice(0, end);
      suffix = rest.slice(end + 1);
    }
    const further = suffix.length > 1 && /[:{]/.test(suffix.slice(1));
    const badColon = suffix.startsWith(":") && !/[A-Za-z0-9_]$/.test(name);
    if (further || badColon) name = marker === "{" ? rest.replace(/\}$/, "") : rest;
    add(name);
  });
  return names;
}

// ------------------------------------------------------------ traffic

export const MAX_LOG = 5000;

// The union of two logs without duplicate ids, in id order, cut to the last 5000.
export function mergeLog(current: TrafficEntry[], backlog: TrafficEntry[]): TrafficEntry[] {
  const byId = new Map<number, TrafficEntry>();
  for (const e of current) byId.set(e.id, e);
  for (const e of backlog) if (!byId.has(e.id)) byId.set(e.id, e);
  const all = [...byId.values()].sort((a, b) => a.id - b.id);
  return all.length > MAX_LOG ? all.slice(all.length - MAX_LOG) : all;
}

const escapeRegex = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

export function filterTraffic(entries: TrafficEntry[], filter: string): TrafficEntry[] {
  const needle = filter.trim();
  if (!needle) return entries;
  const re = new RegExp(escapeRegex(needle), "i");
  return entries.filter(
    (e) =>
      re.test(e.summary ?? "") || (e.text != null && re.test(e.text)) || (e.peer != null && re.test(e.peer)) || (e.conn != null && `#${e.conn}` === needle),
  );
}

export function base64Bytes(base64: string, limit = Infinity): Uint8Array {
  const binary = atob(base64);
  const n = Math.min(binary.length, limit);
  const out = new Uint8Array(n);
  for (let i = 0; i < n; i++) out[i] = binary.charCodeAt(i);
  return out;
}

export const hexOf = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(" ");

export function payloadPreview(entry: TrafficEntry): string {
  if (entry.base64) {
    try {
      return hexOf(base64Bytes(entry.base64, 300));
    } catch {
      return "";
    }
  }
  return (entry.text ?? "").slice(0, 300);
}

// Hex bytes as typed ("48 65 6c", "0x48,0x65", "48:65"), or null when they are not whole bytes.
export function parseHex(text: string): Uint8Array | null {
  const digits = text.replace(/0x/gi, "").replace(/[\s,:]/g, "");
  if (digits.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(digits)) return null;
  const out = new Uint8Array(digits.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(digits.slice(i * 2, i * 2 + 2), 16);
  return out;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

export function openConnections(entries: TrafficEntry[]): { conn: number; peer: string }[] {
  const open = new Map<number, string>();
  for (const e of entries) {
    if (e.conn == null) continue;
    if (e.kind === "open") open.set(e.conn, e.peer ?? "");
    else if (e.kind === "close") open.delete(e.conn);
  }
  return [...open].map(([conn, peer]) => ({ conn, peer }));
}

export function counterLine(kind: string, stats: ServerStats, fmt: (n: number) => string): { text: string; errors: string | null } {
  const parts: string[] = [];
  if (kindInfo(kind).clients) parts.push(`${stats.connectionsOpen} open · ${stats.connectionsTotal} total`);
  const unit = kind === "http" ? "request" : kind === "dns" ? "query" : "message";
  const plural = stats.requests === 1 ? unit : unit === "query" ? "queries" : `${unit}s`;
  parts.push(`${stats.requests} ${plural}`);
  parts.push(`↓ ${fmt(stats.bytesIn)} · ↑ ${fmt(stats.bytesOut)}`);
  return { text: parts.join(" · "), errors: stats.errors > 0 ? `${stats.errors} errors` : null };
}

export function filterServers(entries: ServerEntry[], filter: string): ServerEntry[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return entries;
  return entries.filter((e) => e.name.toLowerCase().includes(needle) || String(e.port).includes(needle));
}

// ------------------------------------------------------------ checks

export const dnsTypes = ["A", "AAAA", "CNAME", "TXT", "MX", "NS", "PTR", "SRV", "CAA"];

export function dnsValueProblem(type: string, value: string): string | null {
  const v = value.trim();
  if (!v) return null;
  switch (type) {
    case "A": {
      const parts = v.split(".");
      const ok = parts.length === 4 && parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255);
      return ok ? null : "An IPv4 address, e.g. 127.0.0.1";
    }
    case "AAAA":
      return /^[0-9a-fA-F:.]+$/.test(v) && v.includes(":") ? null : "An IPv6 address, e.g. ::1";
    case "MX":
      return /^\d{1,5}\s+\S+$/.test(v) ? null : "Preference and host, e.g. 10 mail.tavrel.test";
    case "SRV":
      return /^\d{1,5}\s+\d{1,5}\s+\d{1,5}\s+\S+$/.test(v) ? null : "Priority, weight, port and target, e.g. 10 5 5060 sip.tavrel.test";
    case "CAA":
      return /^\d{1,3}\s+[A-Za-z0-9]{1,15}\s+\S.*$/.test(v) ? null : "Flags, tag and value, e.g. 0 issue letsencrypt.org";
    default:
      return null;
  }
}

export function dnsNameProblem(name: string): string | null {
  const n = name.trim();
  if (!n) return null;
  if (/\s/.test(n)) return "Names cannot contain spaces";
  if (n.includes("*") && n !== "*" && !(n.startsWith("*.") && n.length > 2 && !n.slice(2).includes("*")))
    return "A wildcard must be the first label, e.g. *.tavrel.test";
  return null;
}

export function relayTargetProblem(target: string): string | null {
  const t = target.trim().replace(/^(tcp|tls):\/\//i, "");
  if (!t) return null;
  if (/[\s/]/.test(t)) return "Enter host:port, e.g. 127.0.0.1:5432";
  const m = /:(\d+)$/.exec(t);
  if (!m || Number(m[1]) < 1 || Number(m[1]) > 65535) return "Add the port, e.g. localhost:5432";
  if (!t.startsWith("[") && (t.match(/:/g) ?? []).length > 1) return "Put IPv6 addresses in brackets, e.g. [::1]:5432";
  return null;
}

export function shellWord(word: string): string {
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
}

export function stdioCommand(workspace: string | null, serverName: string): string {
  return ["tavrel", "serve", workspace || "<workspace>", serverName, "--stdio"].map(shellWord).join(" ");
}

// Host and port of a running server's address ("http://127.0.0.1:3000", "[::1]:53").
export function hostPort(url: string): { host: string; port: string } {
  const bare = url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "").replace(/\/.*$/, "");
  const at = bare.lastIndexOf(":");
  const host = at >= 0 ? bare.slice(0, at) : bare;
  return { host: host.replace(/^\[(.*)\]$/, "$1"), port: at >= 0 ? bare.slice(at + 1) : "" };
}

export function dnsTryName(records: DnsRecord[]): string {
  const named = (r: DnsRecord) => (r.name ?? "").trim() !== "";
  const pick = records.find((r) => r.enabled !== false && named(r) && (r.type === "A" || r.type === "AAAA")) ?? records.find(named);
  let name = (pick?.name ?? "").trim().replace(/\.$/, "");
  if (!name || name === "*") return "app.tavrel.test";
  if (name.startsWith("*.")) name = `test${name.slice(1)}`;
  return name;
}

export function dnsCommands(url: string, records: DnsRecord[]): { unix: string; windows: string } {
  const { host, port } = hostPort(url);
  const name = dnsTryName(records);
  return { unix: `dig @${host} -p ${port} ${name}`, windows: `nslookup -port=${port} ${name} ${host}` };
}
