// Folding of extremely long lines, so that a multi-megabyte minified answer opens without the
// editor drawing it whole. Only drawing changes: the document, copying and saving keep every
// character.
//
// A document (and a line) counts as long above 10,000 characters. A long line shows its first
// 1,000 characters plus what the user asked to see of it, then a fold widget, then its last 80
// characters; a fold is made only when at least 1,000 characters would be hidden. Each "Show
// more" shows 50,000 characters more of that line.
import { RangeSetBuilder, StateEffect, StateField, type EditorState, type Extension, type Text } from "@codemirror/state";
import { Decoration, EditorView, WidgetType, type DecorationSet } from "@codemirror/view";

export const LONG = 10_000;
export const HEAD = 1_000;
export const TAIL = 80;
export const MIN_HIDDEN = 1_000;
export const MORE = 50_000;

// "1,234 characters" below 10,000; from 1 MB (1,048,576 characters) up "1.9 MB"; else "10 KB".
export function hiddenSizeText(n: number): string {
  if (n < 10_000) return `${n.toLocaleString("en-US")} characters`;
  if (n >= 1_048_576) return `${(n / 1_048_576).toFixed(1)} MB`;
  return `${Math.round(n / 1024)} KB`;
}

// The part of a line of `length` characters starting at `from` that is hidden, given the extra
// amount asked for it; null when the line is drawn whole.
export function foldOf(from: number, length: number, extra: number): { from: number; to: number } | null {
  if (length <= LONG) return null;
  const head = from + HEAD + extra;
  const tail = from + length - TAIL;
  return tail - head >= MIN_HIDDEN ? { from: head, to: tail } : null;
}

const showMore = StateEffect.define<number>({ map: (pos, changes) => changes.mapPos(pos) });

class FoldWidget extends WidgetType {
  constructor(
    readonly hidden: number,
    readonly lineStart: number,
  ) {
    super();
  }
  eq(other: FoldWidget) {
    return other.hidden === this.hidden && other.lineStart === this.lineStart;
  }
  toDOM(view: EditorView) {
    const wrap = document.createElement("span");
    wrap.className = "cm-long-fold";
    wrap.textContent = `… ${hiddenSizeText(this.hidden)} more `;
    const button = document.createElement("button");
    button.type = "button";
    button.className = "cm-long-more";
    button.textContent = "Show more";
    button.title = "Draw more of this line (very long lines are slow to draw; Copy and Save have all of it)";
    // Pressing the button leaves the selection where it is.
    button.addEventListener("mousedown", (e) => e.preventDefault());
    button.addEventListener("click", (e) => {
      e.preventDefault();
      view.dispatch({ effects: showMore.of(this.lineStart) });
    });
    wrap.append(button);
    return wrap;
  }
  ignoreEvent() {
    return true;
  }
}

interface LongLines {
  // Extra characters asked for, by the position of the line's start.
  extra: Map<number, number>;
  folds: DecorationSet;
}

function foldLines(doc: Text, extra: Map<number, number>, lines: Iterable<number>, into: { from: number; to: number; value: Decoration }[]) {
  for (const n of lines) {
    const line = doc.line(n);
    const fold = foldOf(line.from, line.length, extra.get(line.from) ?? 0);
    if (fold) into.push({ ...fold, value: Decoration.replace({ widget: new FoldWidget(fold.to - fold.from, line.from) }) });
  }
}

function allLongLines(doc: Text): number[] {
  const out: number[] = [];
  if (doc.length <= LONG) return out;
  for (let n = 1; n <= doc.lines; n++) if (doc.line(n).length > LONG) out.push(n);
  return out;
}

function build(doc: Text, extra: Map<number, number>): DecorationSet {
  const found: { from: number; to: number; value: Decoration }[] = [];
  foldLines(doc, extra, allLongLines(doc), found);
  const b = new RangeSetBuilder<Decoration>();
  for (const f of found) b.add(f.from, f.to, f.value);
  return b.finish();
}

const longLines = StateField.define<LongLines>({
  create: (state: EditorState) => ({ extra: new Map(), folds: build(state.doc, new Map()) }),
  update(value, tr) {
    let extra = value.extra;
    let folds = value.folds;
    let rebuild = false;
    if (tr.docChanged) {
      // The remembered line starts and the folds move with the edit; only the lines it touched
      // are looked at again.
      const moved = new Map<number, number>();
      for (const [at, n] of extra) moved.set(tr.changes.mapPos(at), n);
      extra = moved;
      const doc = tr.state.doc;
      if (doc.length <= LONG) folds = Decoration.none;
      else {
        const touched = new Set<number>();
        tr.changes.iterChangedRanges((_fa, _ta, from, to) => {
          for (let n = doc.lineAt(from).number; n <= doc.lineAt(to).number; n++) touched.add(n);
        });
        const starts = [...touched].map((n) => doc.line(n));
        folds = folds.map(tr.changes).update({ filter: (from) => !starts.some((l) => from >= l.from && from <= l.to) });
        const fresh: { from: number; to: number; value: Decoration }[] = [];
        foldLines(doc, extra, touched, fresh);
        if (fresh.length) folds = folds.update({ add: fresh.map((f) => f.value.range(f.from, f.to)), sort: true });
        // A document that just became long has long lines the edit did not touch.
        if (tr.startState.doc.length <= LONG) rebuild = true;
      }
    }
    for (const e of tr.effects)
      if (e.is(showMore)) {
        extra = new Map(extra);
        extra.set(e.value, (extra.get(e.value) ?? 0) + MORE);
        rebuild = true;
      }
    if (rebuild) folds = build(tr.state.doc, extra);
    return extra === value.extra && folds === value.folds ? value : { extra, folds };
  },
  provide: (f) => EditorView.decorations.from(f, (v) => v.folds),
});

// The hidden ranges of a state's long lines, in document order.
export function longLineFolds(state: EditorState): { from: number; to: number }[] {
  const out: { from: number; to: number }[] = [];
  const field = state.field(longLines, false);
  field?.folds.between(0, state.doc.length, (from, to) => void out.push({ from, to }));
  return out;
}

export function longLineFolding(): Extension {
  return [
    longLines,
    EditorView.theme({
      ".cm-long-fold": { color: "var(--muted)", fontStyle: "italic", padding: "0 4px" },
      ".cm-long-more": {
        font: "inherit",
        fontStyle: "normal",
        cursor: "pointer",
        border: "1px solid var(--border-strong)",
        borderRadius: "4px",
        background: "var(--panel)",
        color: "var(--text)",
        padding: "0 6px",
      },
    }),
  ];
}
