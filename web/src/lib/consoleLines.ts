// The console's bounded copy of the back end's lines: merging, failures,
// filtering and the texts of a line. Pure.
import type { ConsoleRecord } from "../wire/generated";

export const MAX_CONSOLE_LINES = 5000;
export const CONSOLE_PAGE = 300;

export type ConsoleFilter = "all" | "requests" | "logs" | "errors";

export function isFailure(line: ConsoleRecord): boolean {
  const item = line.item;
  if (item.type === "log") return item.level === "error";
  return !!item.error || (item.status !== null && item.status >= 400);
}

// Appends the lines newer than the last kept one; answers the same array
// when nothing is new.
export function appendLines(kept: ConsoleRecord[], incoming: ConsoleRecord[]): { lines: ConsoleRecord[]; added: ConsoleRecord[] } {
  let last = kept.length > 0 ? kept[kept.length - 1]!.id : -Infinity;
  const added: ConsoleRecord[] = [];
  for (const line of incoming) {
    if (line.id <= last) continue;
    added.push(line);
    last = line.id;
  }
  if (added.length === 0) return { lines: kept, added };
  const all = kept.concat(added);
  return { lines: all.length > MAX_CONSOLE_LINES ? all.slice(all.length - MAX_CONSOLE_LINES) : all, added };
}

// A loaded list merged with what events delivered meanwhile, in id order, once each.
export function mergeLoaded(loaded: ConsoleRecord[], kept: ConsoleRecord[]): ConsoleRecord[] {
  const byId = new Map<number, ConsoleRecord>();
  for (const l of loaded) byId.set(l.id, l);
  for (const l of kept) byId.set(l.id, l);
  const all = [...byId.values()].sort((a, b) => a.id - b.id);
  return all.length > MAX_CONSOLE_LINES ? all.slice(all.length - MAX_CONSOLE_LINES) : all;
}

function searchText(line: ConsoleRecord): string {
  const item = line.item;
  const parts =
    item.type === "log"
      ? [item.message, line.request]
      : [item.url, item.method, item.protocol, item.error, item.origin, item.status === null ? null : String(item.status), line.request];
  return parts
    .filter((p) => p !== null && p !== undefined)
    .join(" ")
    .toLowerCase();
}

export function filterLines(lines: ConsoleRecord[], filter: ConsoleFilter, search: string): ConsoleRecord[] {
  const q = search.trim().toLowerCase();
  if (filter === "all" && q === "") return lines;
  return lines.filter((l) => {
    if (filter === "requests" && l.item.type !== "exchange") return false;
    if (filter === "logs" && l.item.type !== "log") return false;
    if (filter === "errors" && !isFailure(l)) return false;
    return q === "" || searchText(l).includes(q);
  });
}

export const unseenBadge = (n: number) => (n > 99 ? "99+" : String(n));

export function countText(shown: number, total: number): string {
  return shown === total ? `${total} ${total === 1 ? "line" : "lines"}` : `${shown} of ${total}`;
}

export function timingText(
  t: {
    redirectMs: number | null;
    dnsMs: number | null;
    connectMs: number | null;
    tlsMs: number | null;
    ttfbMs: number | null;
    downloadMs: number | null;
    totalMs: number | null;
  },
  format: (ms: number) => string,
): string {
  const phases: [string, number | null][] = [
    ["redirects", t.redirectMs],
    ["DNS", t.dnsMs],
    ["connect", t.connectMs],
    ["TLS", t.tlsMs],
    ["first byte", t.ttfbMs],
    ["download", t.downloadMs],
  ];
  const shown = phases.filter(([, ms]) => ms !== null && ms > 0).map(([name, ms]) => `${name} ${format(ms!)}`);
  return shown.concat(t.totalMs !== null ? [`total ${format(t.totalMs)}`] : []).join(" · ");
}
