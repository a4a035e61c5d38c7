// Folding of very long lines so that a multi-megabyte single-line body stays
// responsive: only drawing changes; the document, copy and save keep it all.
export const LONG = 10000;
export const HEAD = 1000;
export const TAIL = 80;
export const MIN_HIDDEN = 1000;
export const SHOW_MORE_STEP = 50000;

// The hidden range of a line (absolute positions), or null when it is drawn
// whole.
export function foldRange(lineFrom: number, lineLength: number, extra: number): { from: number; to: number } | null {
  if (lineLength <= LONG) return null;
  const head = HEAD + extra;
  const hidden = lineLength - head - TAIL;
  if (hidden < MIN_HIDDEN) return null;
  return { from: lineFrom + head, to: lineFrom + lineLength - TAIL };
}

export function hiddenSizeText(n: number): string {
  if (n < 10000) return `${n.toLocaleString("en-US")} characters`;
  if (n >= 1048576) return `${(n / 1048576).toFixed(1)} MB`;
  return `${Math.round(n / 1024)} KB`;
}
