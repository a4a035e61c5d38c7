// Day headings of the history list: "Today", "Yesterday", or the local date
// with short weekday, month and day; a heading starts wherever the day changes
// in the list's order.
function dayStart(time: number): number {
  const d = new Date(time);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function dayLabel(time: number, now: number): string {
  const today = dayStart(now);
  const day = dayStart(time);
  if (day === today) return "Today";
  const yesterday = new Date(today);
  yesterday.setDate(yesterday.getDate() - 1);
  if (day === yesterday.getTime()) return "Yesterday";
  return new Date(time).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
}

export function groupByDay<T extends { createdAt: number }>(entries: T[], now: number): { label: string; entries: T[] }[] {
  const groups: { label: string; day: number; entries: T[] }[] = [];
  for (const e of entries) {
    const day = dayStart(e.createdAt);
    const last = groups[groups.length - 1];
    if (last && last.day === day) last.entries.push(e);
    else groups.push({ label: dayLabel(e.createdAt, now), day, entries: [e] });
  }
  return groups.map(({ label, entries }) => ({ label, entries }));
}

// The URL as listed: without a leading http:// or https://.
export function shortUrl(url: string): string {
  return url.replace(/^https?:\/\//i, "");
}
