import { EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { afterEach, describe, expect, it } from "vitest";
import { foldOf, hiddenSizeText, longLineFolding, longLineFolds } from "../src/editor/longLines";

const views: EditorView[] = [];
afterEach(() => views.splice(0).forEach((v) => v.destroy()));

function editor(doc: string) {
  const view = new EditorView({ state: EditorState.create({ doc, extensions: [longLineFolding()] }), parent: document.body });
  views.push(view);
  return view;
}
const fold = (view: EditorView) => view.dom.querySelector(".cm-long-fold");

describe("long-line folding", () => {
  it.each([
    [9_999, "9,999 characters"],
    [10_000, "10 KB"],
    [10_420, "10 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [1_998_920, "1.9 MB"],
  ])("%i hidden characters read %s", (n, text) => {
    expect(hiddenSizeText(n)).toBe(text);
  });

  it("folds a line above 10,000 characters only when at least 1,000 would be hidden", () => {
    expect(foldOf(0, 10_000, 0)).toBeNull();
    expect(foldOf(0, 11_500, 0)).toEqual({ from: 1_000, to: 11_420 });
    expect(foldOf(0, 11_500, 50_000)).toBeNull();
    expect(foldOf(0, 2_079, 0)).toBeNull();
  });

  it("draws a 2,000,000-character line as its head, the widget and its tail; Show more hides 50,000 fewer", () => {
    const view = editor("x".repeat(2_000_000));
    expect(fold(view)?.textContent).toBe("… 1.9 MB more Show more");
    const button = view.dom.querySelector<HTMLButtonElement>(".cm-long-more")!;
    expect(button.title).toBe("Draw more of this line (very long lines are slow to draw; Copy and Save have all of it)");
    const before = view.state.selection.main.head;
    button.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true }));
    button.click();
    expect(view.state.selection.main.head).toBe(before);
    expect(longLineFolds(view.state)).toEqual([{ from: 51_000, to: 1_999_920 }]);
    // Only drawing changed: the document holds every character.
    expect(view.state.doc.length).toBe(2_000_000);
  });

  it("a line of 11,500 characters hides 10,420 and is drawn whole after one Show more; one of 10,000 is never folded", () => {
    const view = editor("y".repeat(11_500));
    expect(fold(view)?.textContent).toBe("… 10 KB more Show more");
    view.dom.querySelector<HTMLButtonElement>(".cm-long-more")!.click();
    expect(fold(view)).toBeNull();
    expect(fold(editor("z".repeat(10_000)))).toBeNull();
    // A short document with a long-ish line stays as it is.
    expect(fold(editor("a\n" + "b".repeat(9_000)))).toBeNull();
  });

  it("edits move the folds along and look again only at the lines they touched", () => {
    const view = editor("short line\n" + "w".repeat(20_000));
    expect(fold(view)).not.toBeNull();
    expect(longLineFolds(view.state)).toEqual([{ from: 11 + 1_000, to: 11 + 20_000 - 80 }]);
    view.dispatch({ changes: { from: 0, insert: "more text " } });
    expect(longLineFolds(view.state)).toEqual([{ from: 21 + 1_000, to: 21 + 20_000 - 80 }]);
    // Shortening the long line below the limit unfolds it.
    view.dispatch({ changes: { from: 25, to: 25 + 12_000 } });
    expect(fold(view)).toBeNull();
  });
});
