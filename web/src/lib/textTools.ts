import type { JsonDifference, RegexMatch } from "../wire/generated";

// The shown differences as text, one per line.
export function compareText(differences: JsonDifference[]): string {
  return differences
    .map((d) => (d.kind === "added" ? `+ ${d.path}: ${d.right}` : d.kind === "removed" ? `- ${d.path}: ${d.left}` : `~ ${d.path}: ${d.left} → ${d.right}`))
    .join("\n");
}

export type DiffView = "all" | JsonDifference["kind"];

// The filter tabs with a count; a kind without differences is left out and a
// stored choice that no longer has a tab falls back to all.
export function diffViews(counts: { added: number; removed: number; changed: number }, total: number, view: DiffView) {
  const tabs: { id: DiffView; label: string }[] = [{ id: "all", label: `All ${total}` }];
  if (counts.changed) tabs.push({ id: "changed", label: `Changed ${counts.changed}` });
  if (counts.added) tabs.push({ id: "added", label: `Added ${counts.added}` });
  if (counts.removed) tabs.push({ id: "removed", label: `Removed ${counts.removed}` });
  return { tabs, view: tabs.some((t) => t.id === view) ? view : ("all" as DiffView) };
}

// Matches as marked ranges of the test text: in order, never overlapping (a
// match starting inside the previous one is shortened to start after it),
// alternating between two colours. Empty ranges are dropped.
export function highlightRanges(matches: Pick<RegexMatch, "start" | "end">[], length: number): { from: number; to: number; tone: 0 | 1 }[] {
  const out: { from: number; to: number; tone: 0 | 1 }[] = [];
  let last = 0;
  matches.forEach((m, i) => {
    const from = Math.min(Math.max(m.start, last), length);
    const to = Math.min(m.end, length);
    if (to > from) {
      out.push({ from, to, tone: (i % 2) as 0 | 1 });
      last = to;
    }
  });
  return out;
}

// A match or group text as shown: control characters written out, the empty text named.
export function showMatchText(text: string): string {
  if (text === "") return "(empty)";
  return text.replace(/\r/g, "\\r").replace(/\n/g, "\\n").replace(/\t/g, "\\t");
}

// Back-end filter errors speak of the response; the playground's input is a text.
export function playgroundError(message: string): string {
  return message.replace(/^The response /, "The text ");
}
