// The network tools' own rules, apart from their screens: port lists, the
// local-host test, ping loss, the HTTP/3 check's URL, Alt-Svc reading and
// verdict, the preferred address for other devices, certificate captions and
// the DNS helpers (resolver presets, server checks, IP addresses, reverse
// names, TTLs). Pure.
import type { Tone } from "./format";

// ------------------------------------------------------------ port check

export const portPresets = [
  { id: "web", label: "Common web", ports: "80,443,8080,8443" },
  { id: "top20", label: "Top 20", ports: "21,22,23,25,53,80,110,111,135,139,143,443,445,993,995,1723,3306,3389,5900,8080" },
  { id: "custom", label: "Custom", ports: "" },
] as const;
export type PortPreset = (typeof portPresets)[number]["id"];

export const portTimeouts = [
  { ms: 500, label: "500 ms" },
  { ms: 1000, label: "1 s" },
  { ms: 2000, label: "2 s" },
  { ms: 5000, label: "5 s" },
];

export const portServices: Record<number, string> = {
  20: "FTP data",
  21: "FTP",
  22: "SSH",
  23: "Telnet",
  25: "SMTP",
  53: "DNS",
  80: "HTTP",
  110: "POP3",
  111: "RPC",
  135: "MS RPC",
  139: "NetBIOS",
  143: "IMAP",
  389: "LDAP",
  443: "HTTPS",
  445: "SMB",
  465: "SMTPS",
  587: "SMTP submission",
  636: "LDAPS",
  993: "IMAPS",
  995: "POP3S",
  1433: "SQL Server",
  1521: "Oracle",
  1723: "PPTP",
  1883: "MQTT",
  2375: "Docker",
  2376: "Docker TLS",
  3000: "Dev server",
  3306: "MySQL",
  3389: "RDP",
  5000: "Dev server",
  5173: "Vite",
  5432: "PostgreSQL",
  5672: "AMQP",
  5900: "VNC",
  6379: "Redis",
  8000: "HTTP alt",
  8080: "HTTP alt",
  8443: "HTTPS alt",
  8883: "MQTT TLS",
  9000: "HTTP alt",
  9092: "Kafka",
  9200: "Elasticsearch",
  11211: "Memcached",
  27017: "MongoDB",
};

export const MAX_PORTS = 1024;

// The number of distinct ports a port list names, or why it is not one.
export function validatePorts(text: string): { count: number } | { error: string } {
  const pieces = text.split(/[\s,;]+/).filter((p) => p !== "");
  if (pieces.length === 0) return { error: "Enter at least one port, e.g. 80,443 or 8000-8010" };
  const seen = new Set<number>();
  for (const piece of pieces) {
    const m = /^(\d{1,5})(?:-(\d{1,5}))?$/.exec(piece);
    if (!m) return { error: `'${piece}' is not a port or range` };
    const start = Number(m[1]);
    const end = m[2] === undefined ? start : Number(m[2]);
    if (start < 1 || start > 65535 || end < 1 || end > 65535) return { error: `Port '${piece}' is out of range (1–65535)` };
    if (start > end) return { error: `Invalid range '${piece}': the start is after the end` };
    for (let p = start; p <= end; p++) {
      seen.add(p);
      if (seen.size > MAX_PORTS) return { error: "That is more than 1024 ports; check at most 1024 at a time" };
    }
  }
  return { count: seen.size };
}

function ipv4Parts(text: string): number[] | null {
  const parts = text.split(".");
  if (parts.length !== 4 || parts.some((p) => !/^\d{1,3}$/.test(p) || Number(p) > 255)) return null;
  return parts.map(Number);
}

// Whether a host is this computer or on its own network (no scan warning then).
export function isLocalHost(input: string): boolean {
  let host = input.trim().toLowerCase();
  if (host.startsWith("[") && host.endsWith("]")) host = host.slice(1, -1);
  const zone = host.indexOf("%");
  if (zone >= 0) host = host.slice(0, zone);
  if (host === "") return false;
  if (host === "localhost") return true;
  if ([".localhost", ".local", ".lan", ".home.arpa", ".internal", ".test"].some((s) => host.endsWith(s))) return true;
  if (!host.includes(".") && !host.includes(":")) return true;
  const v4 = ipv4Parts(host);
  if (v4) {
    const [a, b] = v4 as [number, number, number, number];
    return (
      a === 10 || a === 127 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254) || (a === 100 && b >= 64 && b <= 127)
    );
  }
  if (host === "::1") return true;
  const first = host.split(":")[0] ?? "";
  return /^f[cd][0-9a-f]{2}$/.test(first) || /^fe[89ab][0-9a-f]$/.test(first);
}

export interface PortResult {
  port: number;
  open: boolean;
  error?: string | null;
  message?: string | null;
  ms: number | null;
}

// Open ports first, then by number.
export function sortPortResults(results: PortResult[]): PortResult[] {
  return [...results].sort((a, b) => (a.open === b.open ? a.port - b.port : a.open ? -1 : 1));
}

// A port that neither answered, refused nor timed out: the check itself failed there.
export function portFailed(r: PortResult): boolean {
  return !r.open && r.error !== "refused" && r.error !== "timeout";
}

export function portStatusText(r: PortResult): string {
  if (r.open) return "Open";
  if (r.error === "refused") return "Closed";
  if (r.error === "timeout") return "No answer";
  return r.message ? `Error: ${r.message}` : "Error";
}

// ------------------------------------------------------------ ping

export interface PingStats {
  sent: number;
  received: number;
  sum: number;
  min: number | null;
  max: number | null;
}

export interface PingReply {
  seq: number;
  ms: number | null;
  ttl?: number | null;
  error?: string | null;
}

export const MAX_KEPT_REPLIES = 500;

// Adds replies to the totals and the kept list (the latest 500).
export function foldPingReplies(stats: PingStats, replies: PingReply[], added: PingReply[]): { stats: PingStats; replies: PingReply[] } {
  const next = { ...stats };
  for (const r of added) {
    next.sent += 1;
    if (r.ms !== null && r.ms !== undefined) {
      next.received += 1;
      next.sum += r.ms;
      next.min = next.min === null ? r.ms : Math.min(next.min, r.ms);
      next.max = next.max === null ? r.ms : Math.max(next.max, r.ms);
    }
  }
  const all = replies.concat(added);
  return { stats: next, replies: all.length > MAX_KEPT_REPLIES ? all.slice(all.length - MAX_KEPT_REPLIES) : all };
}

export function pingLoss(stats: Pick<PingStats, "sent" | "received">): { text: string; tone: Tone | null } {
  if (stats.sent === 0) return { text: "0%", tone: null };
  const loss = ((stats.sent - stats.received) * 100) / stats.sent;
  const text = loss > 0 && loss < 10 ? `${loss.toFixed(1)}%` : `${Math.round(loss)}%`;
  return { text, tone: loss === 0 ? "success" : loss < 100 ? "warning" : "danger" };
}

// Clamps a typed TCP port: whole numbers from 1 to 65535; unreadable gives 1.
export function clampPort(text: string): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n) || text.trim() === "") return 1;
  return Math.min(65535, Math.max(1, n));
}

// ------------------------------------------------------------ interfaces

export interface NetInterface {
  name: string;
  loopback: boolean;
  up: boolean;
  addresses: { ip: string; prefix?: number | null; family: string; linkLocal: boolean }[];
}

export function preferredAddress(list: NetInterface[]): string | null {
  for (const i of list) {
    if (!i.up || i.loopback) continue;
    const a = i.addresses.find((x) => x.family === "ipv4" && !x.linkLocal);
    if (a) return a.ip;
  }
  return null;
}

// ------------------------------------------------------------ HTTP/3 check

export function http3Url(input: string): { url: string; note: string | null } {
  const text = input.trim();
  if (/^https:\/\//i.test(text)) return { url: text, note: null };
  if (/^http:\/\//i.test(text)) return { url: `https://${text.slice(7)}`, note: "HTTP/3 only works over https, so https:// was checked." };
  return { url: `https://${text}`, note: null };
}

export interface AltSvcEntry {
  protocol: string;
  authority: string;
  maxAge: number;
}

function splitOutsideQuotes(text: string, separator: string): string[] {
  const out: string[] = [];
  let current = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quoted && c === "\\" && i + 1 < text.length) {
      current += c + text[i + 1];
      i++;
      continue;
    }
    if (c === '"') quoted = !quoted;
    if (c === separator && !quoted) {
      out.push(current);
      current = "";
    } else current += c;
  }
  out.push(current);
  return out;
}

function unquote(text: string): string {
  const t = text.trim();
  if (t.length >= 2 && t.startsWith('"') && t.endsWith('"')) return t.slice(1, -1).replace(/\\(.)/g, "$1");
  return t;
}

// Reads Alt-Svc values: whether one said "clear", and the HTTP/3 entries
// (each protocol and authority once).
export function readAltSvc(values: (string | null | undefined)[]): { cleared: boolean; h3: AltSvcEntry[] } {
  const joined = values.filter((v): v is string => !!v).join(", ");
  let cleared = false;
  const h3: AltSvcEntry[] = [];
  for (const raw of splitOutsideQuotes(joined, ",")) {
    const [head = "", ...params] = splitOutsideQuotes(raw, ";");
    const entry = head.trim();
    if (entry === "") continue;
    if (entry.toLowerCase() === "clear") {
      cleared = true;
      continue;
    }
    const eq = entry.indexOf("=");
    if (eq <= 0) continue;
    let protocol = entry.slice(0, eq).trim();
    try {
      protocol = decodeURIComponent(protocol);
    } catch {
      // kept as written
    }
    const authority = unquote(entry.slice(eq + 1));
    let maxAge = 86400;
    for (const p of params) {
      const [k = "", v = ""] = p.split("=");
      const n = Number(unquote(v));
      if (k.trim().toLowerCase() === "ma" && v.trim() !== "" && Number.isFinite(n) && n >= 0) maxAge = n;
    }
    if (!/^h3(-\w+)?$/i.test(protocol)) continue;
    if (h3.some((e) => e.protocol.toLowerCase() === protocol.toLowerCase() && e.authority === authority)) continue;
    h3.push({ protocol, authority, maxAge });
  }
  return { cleared, h3 };
}

export function altSvcEntryText(e: AltSvcEntry): string {
  return e.authority.startsWith(":") ? `${e.protocol} → port ${e.authority.slice(1)}` : `${e.protocol} → ${e.authority}`;
}

export function maxAgeText(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  if (seconds < 3600) return `${Math.round(seconds / 60)} min`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)} h`;
  const days = Math.round(seconds / 86400);
  return days === 1 ? "1 day" : `${days} days`;
}

export type H3Outcome =
  | {
      ok: true;
      status: number;
      statusText: string;
      httpVersion: string;
      url: string;
      timing: Record<string, number | null> | null;
      tls: { version?: string; cipher?: string; alpn?: string | null } | null;
      remoteAddr: string | null;
      altSvc: string | null;
    }
  | { ok: false; kind: string | null; message: string };

export function http3Verdict(auto: H3Outcome, h3: H3Outcome): { tone: Tone; title: string; detail: string } {
  const advertised = readAltSvc([auto.ok ? auto.altSvc : null, h3.ok ? h3.altSvc : null]).h3.length > 0;
  if (h3.ok) {
    return {
      tone: "success",
      title: "Speaks HTTP/3",
      detail: advertised
        ? `Advertised in Alt-Svc and answered over QUIC with ${h3.status} ${h3.statusText}`.trim() + "."
        : "Answered over QUIC, but its Alt-Svc header has no h3 entry, so browsers only use HTTP/3 if a DNS HTTPS record announces it.",
    };
  }
  if (h3.kind === "proxy")
    return {
      tone: "muted",
      title: "Not checked: a proxy is set for this host",
      detail: "HTTP/3 (UDP) can't go through an HTTP proxy. Add the host to the proxy bypass list in Settings to check it.",
    };
  if (!auto.ok && !advertised) return { tone: "danger", title: "Could not reach the site", detail: auto.message };
  if (advertised && (h3.kind === "connect" || h3.kind === "timeout" || h3.kind === "io"))
    return {
      tone: "warning",
      title: "Advertises HTTP/3 but the QUIC connection failed (UDP blocked?)",
      detail:
        "The site offers HTTP/3, but no QUIC connection could be made from this computer. A firewall, VPN or corporate network may block UDP port 443; browsers then quietly fall back to HTTP/2.",
    };
  if (advertised) return { tone: "warning", title: "Advertises HTTP/3 but the HTTP/3 request failed", detail: h3.message };
  return { tone: "muted", title: "No HTTP/3", detail: "The site does not advertise HTTP/3 (no h3 in Alt-Svc) and a direct QUIC connection did not work." };
}

// ------------------------------------------------------------ certificates

export interface CertDetails {
  commonName?: string | null;
  subject?: string | null;
  issuer?: string | null;
  notBefore?: string | null;
  notAfter?: string | null;
  daysLeft?: number | null;
  notYetValid?: boolean;
  selfSigned?: boolean;
  isCa?: boolean;
  subjectAltNames?: string[];
  keyType?: string | null;
  keyCurve?: string | null;
  keyBits?: number | null;
  signatureAlgorithm?: string | null;
  sha256?: string | null;
  serial?: string | null;
  parseError?: string | null;
}

const shortDate = new Intl.DateTimeFormat(undefined, { day: "numeric", month: "short", year: "numeric" });

// A certificate date as a local date with a short month; anything else unchanged.
export function certDate(text: string | null | undefined): string {
  if (!text) return "";
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?Z$/.exec(text);
  if (!m) return text;
  const ms = Date.UTC(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!, +m[6]!);
  return Number.isFinite(ms) ? shortDate.format(new Date(ms)) : text;
}

export function expiryBadge(d: CertDetails): { text: string; tone: Tone; title: string } | null {
  if (d.parseError) return null;
  const title = `Valid ${certDate(d.notBefore)} → ${certDate(d.notAfter)}`;
  if (d.notYetValid) return { text: `Valid from ${certDate(d.notBefore)}`, tone: "danger", title };
  const days = d.daysLeft ?? 0;
  if (days < 0) return { text: `Expired ${certDate(d.notAfter)}`, tone: "danger", title };
  return { text: `Expires in ${days} ${days === 1 ? "day" : "days"}`, tone: days < 30 ? "warning" : "muted", title };
}

export function keyDescription(k: { keyType?: string | null; keyCurve?: string | null; keyBits?: number | null }): string {
  return [k.keyType, k.keyCurve, k.keyBits ? `${k.keyBits} bits` : null].filter((x) => !!x).join(" · ");
}

export interface DecodedItem {
  kind: string;
  label?: string | null;
  error?: string | null;
  note?: string | null;
  certificate?: { details: CertDetails; keyUsage: string[]; extendedKeyUsage: string[]; version?: number | null; pem?: string | null } | null;
  request?: {
    commonName?: string | null;
    subject?: string | null;
    subjectAltNames?: string[];
    keyType?: string | null;
    keyBits?: number | null;
    keyCurve?: string | null;
    signatureAlgorithm?: string | null;
  } | null;
  key?: { keyType?: string | null; keyBits?: number | null; keyCurve?: string | null; private: boolean; encrypted: boolean; matches: number[] } | null;
}

export function itemCaption(item: DecodedItem): string {
  switch (item.kind) {
    case "certificate": {
      const d = item.certificate?.details;
      if (d?.isCa) return d.selfSigned ? "Root certificate" : "Intermediate certificate";
      return "Certificate";
    }
    case "request":
      return "Certificate request";
    case "privateKey":
      return item.key?.encrypted ? "Encrypted private key" : "Private key";
    case "publicKey":
      return "Public key";
    default:
      return item.label || "Other";
  }
}

export function itemTitle(item: DecodedItem): string {
  switch (item.kind) {
    case "certificate":
      return item.certificate?.details.commonName || item.certificate?.details.subject || "Certificate";
    case "request":
      return item.request?.commonName || item.request?.subject || "Certificate request";
    case "privateKey":
    case "publicKey":
      return (item.key && keyDescription(item.key)) || (item.kind === "privateKey" ? "Private key" : "Public key");
    default:
      return item.label || "Unknown block";
  }
}

export function chainCaption(index: number, d: CertDetails): string {
  if (index === 0) return "Server certificate";
  return d.selfSigned && d.isCa ? "Root" : "Intermediate";
}

// What a key's "Belongs to" row says.
export function keyBelongsTo(items: DecodedItem[], key: DecodedItem): { tone: "success" | "danger" | "plain"; text: string } {
  const matches = key.key?.matches ?? [];
  if (matches.length > 0) {
    const names = matches.map((i) => {
      const other = items[i];
      const what = other?.kind === "request" ? "request" : "certificate";
      return `${what} ${i + 1} (${other ? itemTitle(other) : "?"})`;
    });
    return { tone: "success", text: names.join(", ") };
  }
  if (items.some((i) => i.kind === "certificate" || i.kind === "request")) return { tone: "danger", text: "None of the certificates here" };
  return { tone: "plain", text: "Paste its certificate too to check" };
}

// ------------------------------------------------------------ DNS

export const dnsRecordTypes = [
  ["A", "IPv4 addresses"],
  ["AAAA", "IPv6 addresses"],
  ["CNAME", "Alias of another name"],
  ["MX", "Mail servers"],
  ["TXT", "Text: SPF, DKIM, site verification"],
  ["NS", "Name servers of the zone"],
  ["SOA", "Zone authority and serial"],
  ["SRV", "Services: priority, weight, port, target"],
  ["PTR", "Name of an IP address (reverse)"],
  ["CAA", "Certificate authorities allowed to issue"],
  ["ANY", "Everything (servers often refuse this)"],
] as const;

// What the "Other record type" field keeps of a typed text.
export const otherTypeText = (text: string) =>
  text
    .replace(/[^a-z0-9]/gi, "")
    .toUpperCase()
    .slice(0, 12);

export const resolverPresets = [
  { id: "system", label: "System", server: "", hint: "The DNS servers in this computer's network settings (VPN and corporate DNS included)." },
  { id: "cloudflare", label: "Cloudflare", server: "1.1.1.1", hint: "1.1.1.1 over UDP (TCP when the answer is large)." },
  { id: "google", label: "Google", server: "8.8.8.8", hint: "8.8.8.8 over UDP (TCP when the answer is large)." },
  { id: "quad9", label: "Quad9", server: "9.9.9.9", hint: "9.9.9.9 over UDP; blocks known malicious domains." },
  {
    id: "cloudflare-doh",
    label: "Cloudflare DoH",
    server: "https://cloudflare-dns.com/dns-query",
    hint: "DNS over HTTPS: encrypted, uses the proxy settings.",
  },
  { id: "google-doh", label: "Google DoH", server: "https://dns.google/dns-query", hint: "DNS over HTTPS: encrypted, uses the proxy settings." },
] as const;
export const customResolverHint = "An IP or host (UDP, port 53), or tcp://host, tls://host (DNS over TLS, port 853), https://host/dns-query (DNS over HTTPS).";

export function resolverPresetOf(server: string): string {
  const s = server.trim().toLowerCase();
  if (s === "" || s === "system") return "system";
  const hit = resolverPresets.find((p) => p.server !== "" && (s === p.server.toLowerCase() || s === `${p.server.toLowerCase()}:53`));
  return hit ? hit.id : "custom";
}

export function dnsTransport(server: string): string | null {
  const s = server.trim();
  if (s === "" || s.toLowerCase() === "system") return "System";
  const m = /^([a-z]+):\/\//i.exec(s);
  if (!m) return "UDP";
  switch (m[1]!.toLowerCase()) {
    case "udp":
    case "dns":
      return "UDP";
    case "tcp":
      return "TCP";
    case "tls":
    case "dot":
      return "DoT";
    case "https":
    case "http":
      return "DoH";
    default:
      return null;
  }
}

export function validateDnsServer(server: string): string | null {
  if (server === "" || server.includes("{{")) return null;
  if (dnsTransport(server) === null) return "Use an IP address or host, or udp://, tcp://, tls:// or https://";
  if (/\s/.test(server)) return "Server addresses cannot contain spaces";
  const rest = server.replace(/^[a-z]+:\/\//i, "");
  const authority = rest.split(/[/?#]/)[0] ?? "";
  const port = /^\[[^\]]*\]:(\d+)$/.exec(authority)?.[1] ?? (authority.split(":").length === 2 ? authority.split(":")[1] : undefined);
  if (port !== undefined) {
    const n = /^\d+$/.test(port) ? Number(port) : NaN;
    if (!(n >= 1 && n <= 65535)) return "Ports go from 1 to 65535";
  }
  return null;
}

// The host of a typed name or URL, for the IP address hints.
export function hostOfInput(input: string): string {
  let s = input.trim();
  const scheme = s.indexOf("://");
  if (scheme >= 0) s = s.slice(scheme + 3);
  s = s.split(/[/?#]/)[0] ?? "";
  const at = s.lastIndexOf("@");
  if (at >= 0) s = s.slice(at + 1);
  const bracketed = /^\[([^\]]*)\]/.exec(s);
  if (bracketed) return bracketed[1]!;
  const hp = /^([^:]*):\d+$/.exec(s);
  return hp ? hp[1]! : s;
}

export const isIpv4 = (text: string) => ipv4Parts(text) !== null;

// The eight groups of an IPv6 address, or null. An embedded IPv4 address at
// the end counts as two groups.
export function ipv6Groups(input: string): number[] | null {
  let s = input.toLowerCase();
  if (!/^[0-9a-f:.]+$/.test(s) || !s.includes(":")) return null;
  const lastColon = s.lastIndexOf(":");
  const last = s.slice(lastColon + 1);
  if (last.includes(".")) {
    const v4 = ipv4Parts(last);
    if (!v4) return null;
    s = `${s.slice(0, lastColon + 1)}${((v4[0]! << 8) | v4[1]!).toString(16)}:${((v4[2]! << 8) | v4[3]!).toString(16)}`;
  }
  const halves = s.split("::");
  if (halves.length > 2) return null;
  const groupsOf = (part: string) => {
    const parts = part === "" ? [] : part.split(":");
    return parts.every((g) => /^[0-9a-f]{1,4}$/.test(g)) ? parts.map((g) => parseInt(g, 16)) : null;
  };
  const head = groupsOf(halves[0]!);
  const back = halves.length === 2 ? groupsOf(halves[1]!) : [];
  if (!head || !back) return null;
  if (halves.length === 2) {
    const missing = 8 - head.length - back.length;
    if (missing < 1) return null;
    return head.concat(new Array<number>(missing).fill(0), back);
  }
  return head.length === 8 ? head : null;
}

export const isIpAddress = (text: string) => isIpv4(text) || ipv6Groups(text) !== null;

export function reverseName(ip: string): string | null {
  const v4 = ipv4Parts(ip);
  if (v4) return `${[...v4].reverse().join(".")}.in-addr.arpa`;
  const v6 = ipv6Groups(ip);
  if (!v6) return null;
  const nibbles = v6.map((g) => g.toString(16).padStart(4, "0")).join("");
  return `${nibbles.split("").reverse().join(".")}.ip6.arpa`;
}

export function rcodeTone(rcode: string): Tone {
  if (rcode === "NOERROR") return "success";
  if (rcode === "NXDOMAIN" || rcode === "NXRRSET") return "warning";
  if (["SERVFAIL", "REFUSED", "FORMERR", "NOTIMP"].includes(rcode)) return "danger";
  return "muted";
}

const rcodeTexts: Record<string, string> = {
  NOERROR: "The server answered.",
  NXDOMAIN: "The name does not exist.",
  SERVFAIL: "The server could not get an answer (often a broken or DNSSEC-failing zone).",
  REFUSED: "The server refused to answer (it may not allow recursion for you).",
  FORMERR: "The server could not understand the question.",
  NOTIMP: "The server does not support this kind of question.",
};

export function rcodeExplanation(rcode: string, value: number): string {
  return rcodeTexts[rcode] ?? `Response code ${value}`;
}

export function ttlText(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  const units: [string, number][] = [
    ["d", Math.floor(seconds / 86400)],
    ["h", Math.floor((seconds % 86400) / 3600)],
    ["m", Math.floor((seconds % 3600) / 60)],
    ["s", seconds % 60],
  ];
  return units
    .filter(([, n]) => n > 0)
    .slice(0, 2)
    .map(([u, n]) => `${n}${u}`)
    .join(" ");
}

export interface RecentLookup {
  name: string;
  type: string;
  server: string;
}

export function pushRecentLookup(recent: RecentLookup[], entry: RecentLookup): RecentLookup[] {
  const rest = recent.filter((r) => !(r.name === entry.name && r.type === entry.type && r.server === entry.server));
  return [entry, ...rest].slice(0, 8);
}

export function dnsErrorView(kind: string | null | undefined, code: string | null | undefined): { title: string; hint: string | null } {
  if (code === "undefinedVariable") return { title: "Undefined variable", hint: null };
  switch (kind) {
    case "timeout":
      return { title: "No answer in time", hint: "The server did not answer. Try another resolver, or raise the timeout in the Resolver tab." };
    case "connect":
      return { title: "Could not reach the DNS server", hint: "Check the server address and port; a firewall may block DNS (UDP/TCP 53, 853 for DoT)." };
    case "dns":
      return { title: "Could not resolve", hint: "Pick a DNS server in the Resolver tab to query it directly." };
    case "tls":
      return { title: "TLS / certificate error", hint: "For corporate or self-signed certificates, add the CA in Settings → Certificates." };
    case "protocol":
      return { title: "Invalid answer", hint: "The server's reply was not a valid DNS message." };
    case "proxy":
      return { title: "Proxy error", hint: "DNS over HTTPS uses the proxy from Settings → Proxy." };
    case "invalidRequest":
      return { title: "Invalid query", hint: null };
    case "cancelled":
      return { title: "Query cancelled", hint: null };
    default:
      return { title: "Query failed", hint: null };
  }
}
