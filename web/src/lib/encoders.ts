// The encoders of the tools panel: Base64, URL and hex both ways, JWT
// decoding and the timestamp reader. Pure functions; every failure is a
// value with the text the screen shows in place of the output.

export type Coded = { output: string; note?: string } | { error: string };

const utf8 = new TextEncoder();
const strictUtf8 = () => new TextDecoder("utf-8", { fatal: true });

export function toHex(bytes: Uint8Array, separator = " "): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(separator);
}

function readUtf8(bytes: Uint8Array): string | null {
  try {
    return strictUtf8().decode(bytes);
  } catch {
    return null;
  }
}

// ------------------------------------------------------------ Base64

const BASE64_CHUNK = 32768;

export function base64Encode(text: string, urlSafe = false): string {
  const bytes = utf8.encode(text);
  let binary = "";
  for (let i = 0; i < bytes.length; i += BASE64_CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_CHUNK));
  }
  const out = btoa(binary);
  return urlSafe ? out.replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "") : out;
}

// Standard or URL-safe Base64, padding optional, whitespace ignored.
export function base64Bytes(text: string): Uint8Array | { error: string } {
  const cleaned = text.replace(/\s+/g, "").replace(/-/g, "+").replace(/_/g, "/");
  const bad = cleaned.match(/[^A-Za-z0-9+/=]/);
  if (bad) return { error: `Not valid Base64: unexpected character '${bad[0]}'` };
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(cleaned)) return { error: "Not valid Base64: misplaced '=' padding" };
  const bare = cleaned.replace(/=+$/, "");
  if (bare.length % 4 === 1) return { error: "Not valid Base64: the length is wrong (a character is missing or extra)" };
  const padded = bare + "=".repeat((4 - (bare.length % 4)) % 4);
  let binary: string;
  try {
    binary = atob(padded);
  } catch {
    return { error: "Not valid Base64" };
  }
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function base64Decode(text: string): Coded {
  const bytes = base64Bytes(text);
  if (!(bytes instanceof Uint8Array)) return bytes;
  const decoded = readUtf8(bytes);
  if (decoded !== null) return { output: decoded };
  return { output: toHex(bytes), note: `Not UTF-8 text: showing the ${bytes.length} bytes as hex` };
}

// ------------------------------------------------------------ URL

const URL_KEEP = /[A-Za-z0-9\-_.!~*'()]/;

// Component encoding of the UTF-8 bytes (a lone surrogate becomes U+FFFD
// instead of throwing, as encodeURIComponent would).
export function urlEncode(text: string): string {
  let out = "";
  for (const ch of text) {
    if (URL_KEEP.test(ch)) out += ch;
    else for (const b of utf8.encode(ch)) out += "%" + b.toString(16).toUpperCase().padStart(2, "0");
  }
  return out;
}

export function urlDecode(text: string): Coded {
  const spaced = text.replace(/\+/g, " ");
  const bytes: number[] = [];
  for (let i = 0; i < spaced.length;) {
    if (spaced[i] === "%") {
      const pair = spaced.slice(i + 1, i + 3);
      if (!/^[0-9a-fA-F]{2}$/.test(pair)) {
        return { error: `Not valid URL encoding: '%' at position ${i + 1} is not followed by two hex digits` };
      }
      bytes.push(parseInt(pair, 16));
      i += 3;
      continue;
    }
    const cp = spaced.codePointAt(i)!;
    const ch = String.fromCodePoint(cp);
    bytes.push(...utf8.encode(ch));
    i += ch.length;
  }
  const decoded = readUtf8(Uint8Array.from(bytes));
  return decoded === null ? { error: "Not valid URL encoding: the escapes are not UTF-8 text" } : { output: decoded };
}

// ------------------------------------------------------------ Hex

export function hexEncode(text: string): string {
  return toHex(utf8.encode(text));
}

export function hexDecode(text: string): Coded {
  const digits = text
    .replace(/(^|[^0-9a-fA-F])0[xX]/g, "$1")
    .replace(/\\x/g, "")
    .replace(/[\s:,-]+/g, "");
  const bad = digits.match(/[^0-9a-fA-F]/);
  if (bad) return { error: `Not valid hex: unexpected character '${bad[0]}'` };
  if (digits.length % 2 === 1) return { error: "Not valid hex: odd number of digits" };
  const bytes = new Uint8Array(digits.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  const decoded = readUtf8(bytes);
  return decoded === null ? { error: `The ${bytes.length} bytes are not UTF-8 text` } : { output: decoded };
}

// ------------------------------------------------------------ JWT

export interface JwtTime {
  label: string;
  claim: "iat" | "nbf" | "exp";
  seconds: number;
}

export interface DecodedJwt {
  header: string;
  payload: string;
  algorithm: string | null;
  times: JwtTime[];
  expired: boolean;
  notYetValid: boolean;
  hasExpiry: boolean;
}

const jwtTimeClaims: [JwtTime["claim"], string][] = [
  ["iat", "Issued at"],
  ["nbf", "Not before"],
  ["exp", "Expires"],
];

function jwtPart(text: string, part: "header" | "payload"): unknown | { error: string } {
  const bytes = base64Bytes(text);
  if (!(bytes instanceof Uint8Array) || /[+/]/.test(text)) return { error: `The ${part} is not valid Base64URL` };
  const decoded = readUtf8(bytes);
  if (decoded === null) return { error: `The ${part} is not UTF-8 text` };
  try {
    return { value: JSON.parse(decoded) };
  } catch {
    return { error: `The ${part} is not JSON` };
  }
}

export function decodeJwt(token: string, now: number = Date.now()): DecodedJwt | { error: string } {
  const trimmed = token.trim().replace(/^bearer\s*/i, "");
  if (trimmed === "") return { error: "Paste a token (three parts separated by dots)" };
  const parts = trimmed.split(".");
  if (parts.length === 5) return { error: "This is an encrypted token (JWE); its contents can't be read without the key" };
  if (parts.length !== 3) return { error: `A JWT has three parts separated by dots; this has ${parts.length}` };
  const header = jwtPart(parts[0], "header") as { value?: unknown; error?: string };
  if (header.error) return { error: header.error };
  const payload = jwtPart(parts[1], "payload") as { value?: unknown; error?: string };
  if (payload.error) return { error: payload.error };
  const claims = (payload.value && typeof payload.value === "object" ? payload.value : {}) as Record<string, unknown>;
  const times: JwtTime[] = [];
  for (const [claim, label] of jwtTimeClaims) {
    const v = claims[claim];
    if (typeof v === "number" && Number.isFinite(v)) times.push({ claim, label, seconds: v });
  }
  const at = (claim: string) => times.find((t) => t.claim === claim)?.seconds;
  const exp = at("exp");
  const nbf = at("nbf");
  const alg = (header.value as Record<string, unknown> | null)?.alg;
  return {
    header: JSON.stringify(header.value, null, 2),
    payload: JSON.stringify(payload.value, null, 2),
    algorithm: typeof alg === "string" ? alg : null,
    times,
    expired: exp !== undefined && exp * 1000 < now,
    notYetValid: nbf !== undefined && nbf * 1000 > now,
    hasExpiry: exp !== undefined,
  };
}

// ------------------------------------------------------------ Dates

const MAX_MS = 8.64e15;

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

function validDate(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): boolean {
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || s > 60) return false;
  const days = new Date(Date.UTC(2000, mo, 0)).getUTCDate(); // month length in a leap year
  if (d > days) return false;
  if (mo === 2 && d === 29) return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  return true;
}

function utcMs(y: number, mo: number, d: number, h: number, mi: number, s: number, ms: number): number {
  const date = new Date(0);
  date.setUTCFullYear(y, mo - 1, d); // two-digit years stay as written
  date.setUTCHours(h, mi, Math.min(s, 59), ms);
  return date.getTime();
}

function localMs(y: number, mo: number, d: number, h: number, mi: number, s: number, ms: number): number {
  const date = new Date(0);
  date.setFullYear(y, mo - 1, d);
  date.setHours(h, mi, Math.min(s, 59), ms);
  return date.getTime();
}

const ISO = /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?\s*([Zz]|[+-]\d{2}(?::?\d{2})?)?)?$/;

// ISO 8601 calendar dates with an optional time and offset. A date alone is
// midnight UTC; a time without an offset is local time.
export function readIsoDate(text: string): number | null {
  const m = ISO.exec(text);
  if (!m) return null;
  const [, ys, mos, ds, hs, mis, ss, frac, zone] = m;
  if (ys === "-000000") return null;
  const [y, mo, d] = [Number(ys), Number(mos), Number(ds)];
  const [h, mi, s] = [Number(hs ?? 0), Number(mis ?? 0), Number(ss ?? 0)];
  const ms = frac ? Math.floor(Number(`0.${frac}`) * 1000) : 0;
  if (!validDate(y, mo, d, h, mi, s)) return null;
  if (hs === undefined) return utcMs(y, mo, d, 0, 0, 0, 0);
  if (zone === undefined) return localMs(y, mo, d, h, mi, s, ms);
  let offset = 0;
  if (zone !== "Z" && zone !== "z") {
    const digits = zone.slice(1).replace(":", "");
    const oh = Number(digits.slice(0, 2));
    const om = Number(digits.slice(2) || "0");
    if (oh > 23 || om > 59) return null;
    offset = (zone[0] === "-" ? -1 : 1) * (oh * 60 + om);
  }
  return utcMs(y, mo, d, h, mi, s, ms) - offset * 60000;
}

const MONTHS = ["jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"];
const DAY = "(?:mon|tue|wed|thu|fri|sat|sun)";
const LONG_DAY = "(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday)";
const MON = "(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)";
const TIME = "(\\d{2}):(\\d{2}):(\\d{2})";
const HTTP_FORMS: [RegExp, (m: RegExpExecArray) => number[]][] = [
  // Sun, 06 Nov 1994 08:49:37 GMT
  [new RegExp(`^${DAY}, (\\d{2}) ${MON} (\\d{4}) ${TIME} GMT$`, "i"), (m) => [+m[3], MONTHS.indexOf(m[2].toLowerCase()) + 1, +m[1], +m[4], +m[5], +m[6]]],
  // Sunday, 06-Nov-94 08:49:37 GMT (two-digit years of 70 and over are 19xx)
  [
    new RegExp(`^${LONG_DAY}, (\\d{2})-${MON}-(\\d{2}) ${TIME} GMT$`, "i"),
    (m) => [+m[3] + (+m[3] >= 70 ? 1900 : 2000), MONTHS.indexOf(m[2].toLowerCase()) + 1, +m[1], +m[4], +m[5], +m[6]],
  ],
  // Sun Nov  6 08:49:37 1994
  [
    new RegExp(`^${DAY} ${MON} ( \\d|\\d{2}) ${TIME} (\\d{4})$`, "i"),
    (m) => [+m[6], MONTHS.indexOf(m[1].toLowerCase()) + 1, +m[2].trim(), +m[3], +m[4], +m[5]],
  ],
];

// The three date forms of HTTP (the preferred one and the two obsolete ones), all in UTC.
export function readHttpDate(text: string): number | null {
  for (const [re, fields] of HTTP_FORMS) {
    const m = re.exec(text);
    if (!m) continue;
    const [y, mo, d, h, mi, s] = fields(m);
    return validDate(y, mo, d, h, mi, s) ? utcMs(y, mo, d, h, mi, s, 0) : null;
  }
  return null;
}

// ------------------------------------------------------------ Timestamps

export type TimestampUnit = "seconds" | "milliseconds" | "microseconds" | "nanoseconds" | "a date";

export interface ReadTimestamp {
  readAs: TimestampUnit;
  ms: number;
  unixSeconds: number;
  unixMilliseconds: number;
  iso: string;
}

export function readTimestamp(input: string): ReadTimestamp | { error: string } {
  const text = input.trim();
  if (text === "") return { error: "Enter a Unix timestamp or a date" };
  let ms: number;
  let readAs: TimestampUnit;
  if (/^-?\d+(?:\.\d+)?$/.test(text)) {
    const n = Number(text);
    const size = Math.abs(n);
    if (size < 1e11) [ms, readAs] = [n * 1000, "seconds"];
    else if (size < 1e14) [ms, readAs] = [n, "milliseconds"];
    else if (size < 1e17) [ms, readAs] = [n / 1000, "microseconds"];
    else [ms, readAs] = [n / 1e6, "nanoseconds"];
  } else {
    const date = readIsoDate(text) ?? readHttpDate(text);
    if (date === null) return { error: "Not a date or timestamp (try 1700000000 or 2024-01-31T12:00:00Z)" };
    [ms, readAs] = [date, "a date"];
  }
  if (!Number.isFinite(ms) || Math.abs(ms) > MAX_MS) return { error: "That date is out of range" };
  return { readAs, ms, unixSeconds: Math.floor(ms / 1000), unixMilliseconds: Math.round(ms), iso: isoUtc(ms) };
}

export function isoUtc(ms: number): string {
  const d = new Date(Math.round(ms));
  const y = d.getUTCFullYear();
  const year = y >= 0 && y <= 9999 ? pad(y, 4) : (y < 0 ? "-" : "+") + pad(Math.abs(y), 6);
  return `${year}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}:${pad(d.getUTCSeconds())}.${pad(d.getUTCMilliseconds(), 3)}Z`;
}

const RELATIVE_UNITS: [Intl.RelativeTimeFormatUnit, number][] = [
  ["year", 365 * 86400e3],
  ["month", 30 * 86400e3],
  ["week", 7 * 86400e3],
  ["day", 86400e3],
  ["hour", 3600e3],
  ["minute", 60e3],
  ["second", 1e3],
];

// "3 days ago", "tomorrow", "in 2 hours"; below one second "now".
export function relativeTime(ms: number, now: number): string {
  const distance = ms - now;
  const words = new Intl.RelativeTimeFormat("en", { numeric: "auto" });
  for (const [unit, length] of RELATIVE_UNITS) {
    if (Math.abs(distance) >= length) return words.format(Math.trunc(distance / length), unit);
  }
  return "now";
}

// ------------------------------------------------------------ Hashes

export const hashAlgorithms = ["SHA-1", "SHA-256", "SHA-512"] as const;
export type HashAlgorithm = (typeof hashAlgorithms)[number];

export async function sha(algorithm: HashAlgorithm, text: string): Promise<string> {
  const digest = await crypto.subtle.digest(algorithm, utf8.encode(text));
  return toHex(new Uint8Array(digest), "");
}
