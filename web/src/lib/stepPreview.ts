// The one-line preview of a lab step: the first line of its text that is not blank, as written.
export function stepPreview(text: string): string {
  const line = text.split("\n").find((l) => l.trim() !== "");
  return line === undefined ? "" : line.trimEnd();
}
