// Shared value formatters of the screens. Pure; "–" (en dash) stands for a
// missing value.
const DASH = "–";

function missing(n: number | null | undefined): n is null | undefined {
  return n === null || n === undefined || !Number.isFinite(n);
}

const utf8 = new TextEncoder();

// The size of a text as UTF-8 bytes, as it goes over the wire.
export const utf8Length = (text: string): number => utf8.encode(text).length;

// The first `n` characters (code points, so no pair of surrogates is split) of a text.
export function cutChars(text: string, n: number): string {
  if (text.length <= n) return text;
  let out = "";
  let count = 0;
  for (const ch of text) {
    if (count++ === n) break;
    out += ch;
  }
  return out;
}

export function formatBytes(n: number | null | undefined): string {
  if (missing(n)) return DASH;
  if (Math.abs(n) < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB"];
  let value = n / 1024;
  let unit = 0;
  while (Math.abs(value) >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const abs = Math.abs(value);
  const digits = abs < 10 ? 2 : abs < 100 ? 1 : 0;
  return `${value.toFixed(digits)} ${units[unit]}`;
}

export function formatMs(ms: number | null | undefined): string {
  if (missing(ms)) return DASH;
  if (ms < 1) return `${ms.toFixed(2)} ms`;
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60000) {
    const s = ms / 1000;
    return `${s.toFixed(s < 10 ? 2 : 1)} s`;
  }
  const totalSeconds = Math.floor(ms / 1000);
  return `${Math.floor(totalSeconds / 60)}m ${totalSeconds % 60}s`;
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

export function formatClock(time: number | Date): string {
  const d = typeof time === "number" ? new Date(time) : time;
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;
}

export function formatAgo(time: number | Date, now: number = Date.now()): string {
  const t = typeof time === "number" ? time : time.getTime();
  const seconds = (now - t) / 1000;
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  return new Date(t).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric" });
}

export type Tone = "danger" | "warning" | "info" | "success" | "muted";

export function statusTone(status: number | null | undefined): Tone {
  const s = status ?? 0;
  if (s >= 500) return "danger";
  if (s >= 400) return "warning";
  if (s >= 300) return "info";
  if (s >= 200) return "success";
  return "muted";
}
