// The one-line preview of a lab step: the first line of its text that is not blank, with an
// ellipsis when more of the text follows and the line does not end its sentence, so that a step
// cut short never reads as complete.
export function stepPreview(text: string): string {
  const lines = text.split("\n");
  const first = lines.findIndex((l) => l.trim() !== "");
  if (first < 0) return "";
  const line = lines[first].trimEnd();
  const more = lines.slice(first + 1).some((l) => l.trim() !== "");
  return more && !/[.!?…]$/.test(line) ? `${line}…` : line;
}
