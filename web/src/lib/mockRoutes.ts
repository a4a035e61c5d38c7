// Mock routes made from things the user already has: a response just received, or the
// proxied answers in a mock's traffic. What looks like a credential stays out of the route.
import type * as wire from "../wire/generated";
import type { DraftOf } from "./servers";

type MockRoute = DraftOf<wire.MockRoute>;

export interface KeyValueRow {
  key: string;
  value: string;
  enabled?: boolean;
  description?: string;
}

export const notes = {
  setCookieResponse: "Set-Cookie headers were left out: they often hold a session. Add them to the route if the mock needs them.",
  setCookieTraffic: "Set-Cookie headers were left out: they often hold a session.",
  credentialHeaders: "Headers that look like credentials (Authorization, tokens, keys) were left out. Add them to the route if the mock needs them.",
  locationValues: "Values that look like credentials (tokens, keys, codes) were left out of Location headers.",
  queryValues: "Query values that look like credentials (tokens, keys, signatures, codes) were left out: those routes match any value there.",
  templates: "Some answers contain {{…}}: the mock fills these in (from variables or the request) when it answers.",
  largeBody: "The body is large: only the part shown in the response is used.",
  binaryBody: "Binary bodies can't be mocked yet: the route answers with an empty body.",
} as const;

const neverCopied = new Set([
  "connection",
  "keep-alive",
  "proxy-connection",
  "transfer-encoding",
  "upgrade",
  "te",
  "trailer",
  "content-length",
  "content-encoding",
  "date",
  "alt-svc",
  "strict-transport-security",
  "report-to",
  "nel",
  "set-cookie",
]);

const credentialWords = new Set([
  "token",
  "secret",
  "password",
  "passwd",
  "pwd",
  "pass",
  "passphrase",
  "apikey",
  "signature",
  "sig",
  "credential",
  "credentials",
  "auth",
  "authorization",
  "jwt",
  "bearer",
  "session",
  "sessionid",
  "sid",
  "jsessionid",
  "phpsessid",
  "otp",
  "hmac",
  "verifier",
  "cookie",
]);
const harmlessBeforeToken = new Set(["page", "next", "continuation", "sync", "cursor"]);
const keyWords = new Set([
  "api",
  "access",
  "secret",
  "private",
  "client",
  "consumer",
  "app",
  "auth",
  "license",
  "subscription",
  "master",
  "signing",
  "sas",
  "function",
  "functions",
]);
const codeWords = new Set(["auth", "oauth", "authorization", "access", "verification", "verify", "reset", "login", "confirmation", "otp", "mfa", "2fa"]);
const harmlessLastWords = new Set([
  "type",
  "method",
  "mode",
  "url",
  "uri",
  "endpoint",
  "ttl",
  "expires",
  "expiry",
  "expiration",
  "lifetime",
  "length",
  "format",
  "kind",
  "name",
  "version",
  "hint",
]);

// Letters and digits of every script count, so "passé" is a word of its own and not "pass".
export function credentialWordsOf(name: string): string[] {
  return name
    .replace(/([\p{Ll}\p{Nd}])(\p{Lu})/gu, "$1 $2")
    .toLowerCase()
    .split(/[^\p{L}\p{Nd}]+/u)
    .filter((w) => w.length > 0);
}

export function looksLikeCredential(name: string): boolean {
  const words = credentialWordsOf(name);
  if (words.length > 1 && harmlessLastWords.has(words[words.length - 1])) return false;
  return words.some((word, i) => {
    const before = i > 0 ? words[i - 1] : null;
    if (word === "token") return !(before && harmlessBeforeToken.has(before));
    if (credentialWords.has(word)) return true;
    if (word === "key") return words.length === 1 || (!!before && keyWords.has(before));
    if (word === "code") return words.length === 1 || (!!before && codeWords.has(before));
    return false;
  });
}

function decodeName(name: string): string {
  try {
    return decodeURIComponent(name.replace(/\+/g, " "));
  } catch {
    return name;
  }
}

// Blanks the values of credential-looking query parameters in a Location-like header value.
export function withoutCredentialQuery(value: string): string {
  const start = value.search(/[?#]/);
  if (start < 0) return value;
  const head = value.slice(0, start + 1);
  const parts = value.slice(start + 1).split(/([&#])/);
  const out = parts.map((part) => {
    if (part === "&" || part === "#") return part;
    const eq = part.indexOf("=");
    if (eq < 0 || eq === part.length - 1) return part;
    const name = part.slice(0, eq);
    return looksLikeCredential(decodeName(name)) ? `${name}=` : part;
  });
  return head + out.join("");
}

function cleanHeaders(headers: { name: string; value: string }[], notesOut: Set<string>): KeyValueRow[] {
  const rows: KeyValueRow[] = [];
  for (const h of headers) {
    const lower = h.name.trim().toLowerCase();
    if (neverCopied.has(lower)) continue;
    if (!lower.startsWith("access-control-") && looksLikeCredential(lower)) {
      notesOut.add(notes.credentialHeaders);
      continue;
    }
    let value = h.value;
    if (lower === "location" || lower === "content-location") {
      const cleaned = withoutCredentialQuery(value);
      if (cleaned !== value) notesOut.add(notes.locationValues);
      value = cleaned;
    }
    rows.push({ key: h.name, value });
  }
  return rows;
}

// Index of the first `ch` outside "{{…}}" templates, or -1.
function indexOutsideTemplates(text: string, ch: string): number {
  for (let i = 0; i < text.length; i++) {
    if (text.startsWith("{{", i)) {
      const end = text.indexOf("}}", i + 2);
      if (end >= 0) {
        i = end + 1;
        continue;
      }
    }
    if (text[i] === ch) return i;
  }
  return -1;
}

function segmentOf(segment: string): string {
  let name: string | null = null;
  const open = segment.indexOf("{{");
  const close = open >= 0 ? segment.indexOf("}}", open + 2) : -1;
  if (open >= 0 && close >= 0) name = segment.slice(open + 2, close).trim();
  else if (segment.startsWith("{") && segment.endsWith("}") && segment.length > 2) name = segment.slice(1, -1).trim();
  if (name === null) return segment;
  const clean = name.replace(/^\$+/, "").replace(/[^\p{L}\p{Nd}_-]/gu, "_");
  return `:${clean || "param"}`;
}

export function routePathFromUrl(url: string): string {
  let text = url.trim();
  const hash = text.indexOf("#");
  if (hash >= 0) text = text.slice(0, hash);
  const query = indexOutsideTemplates(text, "?");
  if (query >= 0) text = text.slice(0, query);
  let path: string;
  const scheme = text.indexOf("://");
  if (scheme >= 0 && !text.slice(0, scheme).includes("/")) {
    const slash = text.indexOf("/", scheme + 3);
    path = slash >= 0 ? text.slice(slash) : "";
  } else if (text.startsWith("/")) {
    path = text;
  } else {
    const slash = indexOutsideTemplates(text, "/");
    path = slash >= 0 ? text.slice(slash) : "";
  }
  const segments = path
    .split("/")
    .filter((s) => s.length > 0)
    .map(segmentOf);
  return "/" + segments.join("/");
}

const hasTemplates = (route: MockRoute) =>
  (route.body ?? "").includes("{{") || (route.headers ?? []).some((h) => h.key.includes("{{") || h.value.includes("{{"));

export interface RouteResult {
  route: MockRoute;
  notes: string[];
}

export interface ResponseForRoute {
  status: number;
  headers: { name: string; value: string }[];
  body: { size: number; kind: string; text: string | null; displayTruncated?: boolean; downloadTruncated?: boolean };
}

export function routeFromResponse(draft: { method?: string | null; url?: string | null; name?: string | null }, response: ResponseForRoute): RouteResult {
  const found = new Set<string>();
  const method = (draft.method || "GET").toUpperCase();
  if (response.headers.some((h) => h.name.toLowerCase() === "set-cookie")) found.add(notes.setCookieResponse);
  const headers = cleanHeaders(response.headers, found);
  let body = "";
  if (method !== "HEAD" && response.body.size > 0) {
    if (response.body.kind === "text") {
      body = response.body.text ?? "";
      if (response.body.displayTruncated || response.body.downloadTruncated) found.add(notes.largeBody);
    } else {
      found.add(notes.binaryBody);
    }
  }
  const route: MockRoute = { method, path: routePathFromUrl(draft.url ?? ""), status: response.status, headers, body };
  const name = (draft.name ?? "").trim();
  if (name) route.name = name;
  if (hasTemplates(route)) found.add(notes.templates);
  return { route, notes: [...found] };
}

// The parts of a logged exchange a route is made from.
export type ExchangeForRoute = Pick<wire.TrafficHttp, "method" | "path" | "status" | "note" | "responseHeaders" | "responseBody" | "responseBodyComplete">;

// Form decoding, as the mock reads a live request's query: "+" is a blank, a "%" without two hex
// digits stays, bytes that are not UTF-8 become U+FFFD, empty pieces are skipped. The leading "&"
// keeps a "?" at the start of the query in the first name (URLSearchParams would drop it).
function formPairs(query: string): KeyValueRow[] {
  return [...new URLSearchParams(`&${query}`)].map(([key, value]) => ({ key, value }));
}

export function routeFromExchange(http: ExchangeForRoute): RouteResult | null {
  if (!http.status || http.responseBodyComplete === false) return null;
  const found = new Set<string>();
  const q = http.path.indexOf("?");
  const path = (q >= 0 ? http.path.slice(0, q) : http.path) || "/";
  const query = q >= 0 ? http.path.slice(q + 1) : "";
  const responseHeaders = http.responseHeaders ?? [];
  if (responseHeaders.some((h) => h.name.toLowerCase() === "set-cookie")) found.add(notes.setCookieTraffic);
  const headers = cleanHeaders(responseHeaders, found);
  const route: MockRoute = { method: http.method.toUpperCase(), path, status: http.status, headers, body: http.responseBody ?? "" };
  const rows = formPairs(query);
  if (rows.length > 0) {
    let blanked = false;
    route.matchQuery = rows.map((row) => {
      if (row.value !== "" && looksLikeCredential(row.key)) {
        blanked = true;
        return { ...row, value: "" };
      }
      return row;
    });
    if (blanked) found.add(notes.queryValues);
  }
  if (hasTemplates(route)) found.add(notes.templates);
  return { route, notes: [...found] };
}

export function routeKey(route: MockRoute): string {
  const query = (route.matchQuery ?? [])
    .filter((r) => r.enabled !== false)
    .map((r) => `${r.key}=${r.value}`)
    .sort()
    .join("&");
  return `${(route.method ?? "").trim().toUpperCase()} ${(route.path ?? "").trim()}?${query}`;
}

export type TrafficForRoutes = { http: ExchangeForRoute | null };

export function routesFromTraffic(entries: TrafficForRoutes[], existing: MockRoute[]): { routes: MockRoute[]; skipped: number; notes: string[] } {
  const known = new Set(existing.filter((r) => r.enabled !== false).map(routeKey));
  const kept: MockRoute[] = [];
  const found = new Set<string>();
  let skipped = 0;
  for (const entry of entries) {
    const http = entry.http;
    if (!http || http.note !== "proxy" || !http.status) continue;
    const made = routeFromExchange(http);
    if (!made) {
      skipped += 1;
      continue;
    }
    const key = routeKey(made.route);
    if (known.has(key)) continue;
    known.add(key);
    kept.push(made.route);
    for (const n of made.notes) found.add(n);
  }
  const withQuery = kept.filter((r) => (r.matchQuery ?? []).length > 0);
  const without = kept.filter((r) => (r.matchQuery ?? []).length === 0);
  return { routes: [...withQuery, ...without], skipped, notes: [...found] };
}
