// The page's own context menu stays only where text can be edited or selected: text fields, text
// areas, editable content, code editors and elements marked selectable (so copy and paste still
// work there). Everywhere else, checkboxes and buttons included, it is suppressed.
const textInputTypes = new Set(["", "text", "search", "url", "tel", "email", "password", "number"]);

export function keepsPageContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const input = target.closest("input");
  if (input) return textInputTypes.has((input.getAttribute("type") ?? "").toLowerCase());
  return target.closest('textarea, [contenteditable]:not([contenteditable="false"]), .cm-editor, .selectable') !== null;
}

// Installs the rule on the document; the returned function removes it again.
export function suppressPageContextMenu(doc: Document): () => void {
  const onMenu = (event: Event) => {
    if (!keepsPageContextMenu(event.target)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", onMenu);
  return () => doc.removeEventListener("contextmenu", onMenu);
}
