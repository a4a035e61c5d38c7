// The one-line preview of a lab step: the first line of its text, as written.
export function stepPreview(text: string): string {
  return text.split("\n")[0]!.trimEnd();
}
