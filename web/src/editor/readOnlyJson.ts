// JSON shown read-only (a response body, a filter's output): highlighted and
// folded from a plain scan of the text instead of a full syntax tree. A tree
// of a 10 MB answer takes seconds to build, and the parser's own background
// slices then hold frames while the body is scrolled; the scan reads 10 MB in
// a few tens of milliseconds, and only the part on screen is coloured.
import { foldService, highlightingFor } from "@codemirror/language";
import { RangeSetBuilder, StateEffect, StateField, type Extension, type Text } from "@codemirror/state";
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from "@codemirror/view";
import { tags, type Tag } from "@lezer/highlight";

// Where a position lies: outside any string, inside one, or inside right after a backslash.
const OUT = 0;
const IN = 1;
const ESCAPED = 2;

const QUOTE = 34;
const BACKSLASH = 92;

// The string state is kept at every multiple of this many characters, so the
// state anywhere is at most this far from a known one.
const MARK_EVERY = 1 << 16;

// A fold of the text: after an opening bracket up to its closing one.
export interface JsonFold {
  from: number;
  to: number;
}

// What a scan of the text from its start has found so far: the string state at
// regular marks, and for each line the outermost bracket opened on it that
// closes on a later line (or never, in a text cut short).
export class JsonIndex {
  private marks: number[] = [OUT];
  private state = OUT;
  private line = 1;
  private openAt: number[] = [];
  private openLine: number[] = [];
  private readonly folds = new Map<number, JsonFold>();
  // How far the scan has gone.
  scanned = 0;

  constructor(readonly doc: Text) {}

  get done(): boolean {
    return this.scanned >= this.doc.length;
  }

  // Scans on up to `to`, or until `deadline` (a performance.now() time) has passed; answers
  // whether the whole text is scanned.
  advance(to: number, deadline = Infinity): boolean {
    const end = Math.min(to, this.doc.length);
    if (this.scanned >= end) return this.done;
    const cursor = this.doc.iterRange(this.scanned, end);
    let pos = this.scanned;
    let { state, line } = this;
    scan: while (!cursor.next().done) {
      if (cursor.lineBreak) {
        // A string never runs past the end of its line.
        state = OUT;
        line++;
        pos++;
        continue;
      }
      const text = cursor.value;
      let i = 0;
      while (i < text.length) {
        const stop = Math.min(text.length, i + (MARK_EVERY - ((pos + i) % MARK_EVERY)));
        for (; i < stop; i++) {
          const c = text.charCodeAt(i);
          if (state === IN) {
            if (c === QUOTE) state = OUT;
            else if (c === BACKSLASH) state = ESCAPED;
          } else if (state === ESCAPED) state = IN;
          else if (c === QUOTE) state = IN;
          else if (c === 123 || c === 91) {
            this.openAt.push(pos + i);
            this.openLine.push(line);
          } else if ((c === 125 || c === 93) && this.openAt.length) {
            const from = this.openAt.pop()! + 1;
            const opened = this.openLine.pop()!;
            // Brackets close innermost first, so a later pair of the same line is the outer one.
            if (opened !== line) this.folds.set(opened, { from, to: pos + i });
          }
        }
        if ((pos + i) % MARK_EVERY === 0) this.marks[(pos + i) / MARK_EVERY] = state;
        if (performance.now() > deadline) {
          pos += i;
          break scan;
        }
      }
      pos += text.length;
    }
    this.scanned = pos;
    this.state = state;
    this.line = line;
    if (this.done) this.closeUnfinished();
    return this.done;
  }

  // Brackets left open at the end (a text cut short) fold to the end.
  private closeUnfinished(): void {
    const last = this.doc.lines;
    for (let k = this.openAt.length - 1; k >= 0; k--)
      if (this.openLine[k] < last) this.folds.set(this.openLine[k], { from: this.openAt[k] + 1, to: this.doc.length });
    this.openAt = [];
    this.openLine = [];
  }

  // The string state at `pos`: OUT, IN or ESCAPED.
  stateAt(pos: number): number {
    if (pos > this.scanned) this.advance(pos);
    const mark = Math.floor(pos / MARK_EVERY);
    let state = this.marks[mark] ?? OUT;
    const from = mark * MARK_EVERY;
    if (from === pos) return state;
    const text = this.doc.sliceString(from, pos);
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (c === 10) state = OUT;
      else if (state === IN) {
        if (c === QUOTE) state = OUT;
        else if (c === BACKSLASH) state = ESCAPED;
      } else if (state === ESCAPED) state = IN;
      else if (c === QUOTE) state = IN;
    }
    return state;
  }

  // Whether folds are known: a text of one line has none.
  get foldsKnown(): boolean {
    return this.doc.lines === 1 || this.done;
  }

  // The fold that starts on line `line` (1-based), once the whole text is scanned.
  foldOf(line: number): JsonFold | null {
    return this.doc.lines > 1 && this.done ? (this.folds.get(line) ?? null) : null;
  }
}

export type JsonTokenKind = "string" | "property" | "number" | "bool" | "null" | "punctuation";

// How far past a string's end a colon is looked for, and how far past the
// shown part a string's end: a name is seldom longer.
const LOOK_AHEAD = 4096;

const isSpace = (c: number) => c === 32 || c === 9 || c === 13 || c === 10;
const isPunctuation = (c: number) => c === 123 || c === 125 || c === 91 || c === 93 || c === 44 || c === 58;
const isNumberStart = (c: number) => (c >= 48 && c <= 57) || c === 45;
const isNumberChar = (c: number) => (c >= 48 && c <= 57) || c === 45 || c === 43 || c === 46 || c === 101 || c === 69;
const isLetter = (c: number) => (c >= 97 && c <= 122) || (c >= 65 && c <= 90);

// The tokens of `text[0, end)` (`text` may run on past `end`, for looking ahead), starting in
// the string state `state`; ranges are cut at `end`.
export function jsonTokens(text: string, end: number, state: number, emit: (from: number, to: number, kind: JsonTokenKind) => void): void {
  const limit = Math.min(text.length, end + LOOK_AHEAD);
  // A string whose body starts at `bodyAt`: marked up to its closing quote (a name when a colon
  // follows), its line's end or, when neither is in sight, `end`; answers where it stops.
  const string = (from: number, bodyAt: number, escaped: boolean) => {
    let i = bodyAt;
    let closed = false;
    for (; i < limit; i++) {
      const c = text.charCodeAt(i);
      if (escaped) escaped = false;
      else if (c === BACKSLASH) escaped = true;
      else if (c === QUOTE) {
        closed = true;
        i++;
        break;
      } else if (c === 10) break;
    }
    let kind: JsonTokenKind = "string";
    if (closed) {
      let k = i;
      while (k < limit && isSpace(text.charCodeAt(k))) k++;
      if (text.charCodeAt(k) === 58) kind = "property";
    } else if (i >= limit) i = Math.max(end, from);
    const to = Math.min(i, end);
    if (to > from) emit(from, to, kind);
    return i;
  };
  let i = 0;
  if (state !== OUT) i = string(0, 0, state === ESCAPED);
  while (i < end) {
    const c = text.charCodeAt(i);
    if (c === QUOTE) i = string(i, i + 1, false);
    else if (isPunctuation(c)) {
      let j = i + 1;
      let last = j;
      for (; j < end; j++) {
        const d = text.charCodeAt(j);
        if (isPunctuation(d)) last = j + 1;
        else if (d !== 32 && d !== 9) break;
      }
      emit(i, last, "punctuation");
      i = last;
    } else if (isNumberStart(c)) {
      let j = i + 1;
      while (j < end && isNumberChar(text.charCodeAt(j))) j++;
      emit(i, j, "number");
      i = j;
    } else if (isLetter(c)) {
      let j = i + 1;
      while (j < end && isLetter(text.charCodeAt(j))) j++;
      const word = text.slice(i, j);
      if (word === "true" || word === "false") emit(i, j, "bool");
      else if (word === "null") emit(i, j, "null");
      i = j;
    } else i++;
  }
}

const indexField = StateField.define<JsonIndex>({
  create: (state) => new JsonIndex(state.doc),
  update: (index, tr) => (tr.docChanged ? new JsonIndex(tr.state.doc) : index),
});

// Dispatched once the whole text is scanned, so that the fold markers are drawn.
export const jsonFoldsReady = StateEffect.define<null>();

// The tags the JSON grammar gives each kind, so that colours follow the editor's highlight style.
const kindTags: Record<JsonTokenKind, Tag> = {
  string: tags.string,
  property: tags.propertyName,
  number: tags.number,
  bool: tags.bool,
  null: tags.null,
  punctuation: tags.separator,
};

// Scans the rest of the text in short slices between frames.
const SLICE_MS = 8;

const scanner = ViewPlugin.fromClass(
  class {
    private timer: ReturnType<typeof setTimeout> | undefined;
    constructor(readonly view: EditorView) {
      this.schedule();
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.schedule();
    }
    schedule() {
      clearTimeout(this.timer);
      this.timer = setTimeout(() => this.work(), 0);
    }
    work() {
      const index = this.view.state.field(indexField);
      if (index.foldsKnown) return;
      if (index.advance(Infinity, performance.now() + SLICE_MS)) this.view.dispatch({ effects: jsonFoldsReady.of(null) });
      else this.schedule();
    }
    destroy() {
      clearTimeout(this.timer);
    }
  },
);

// A line longer than this is shown uncoloured, as code editors do: the
// editor draws some 20,000 characters around the screen of a long line that
// wraps, and as coloured tokens those are ten thousand elements for the browser
// to lay out and the editor to replace at every jump through the text.
export const LONG_LINE = 20_000;

const highlighter = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    private marks = new Map<string, Decoration>();
    constructor(view: EditorView) {
      this.decorations = this.build(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = this.build(u.view);
    }
    build(view: EditorView): DecorationSet {
      const { state } = view;
      const { doc } = state;
      const index = state.field(indexField);
      const marks: Partial<Record<JsonTokenKind, Decoration | null>> = {};
      const markOf = (kind: JsonTokenKind) => {
        if (!(kind in marks)) {
          const cls = highlightingFor(state, [kindTags[kind]]);
          if (cls && !this.marks.has(cls)) this.marks.set(cls, Decoration.mark({ class: cls }));
          marks[kind] = cls ? this.marks.get(cls)! : null;
        }
        return marks[kind];
      };
      const builder = new RangeSetBuilder<Decoration>();
      for (const range of view.visibleRanges) {
        for (let pos = range.from; pos <= range.to;) {
          const line = doc.lineAt(pos);
          const from = pos;
          const to = Math.min(range.to, line.to);
          pos = line.to + 1;
          if (line.length > LONG_LINE || to <= from) continue;
          // A line starts outside any string; a part after a fold needs the scan.
          const text = doc.sliceString(from, Math.min(doc.length, line.to + 1, to + LOOK_AHEAD));
          jsonTokens(text, to - from, from === line.from ? OUT : index.stateAt(from), (a, b, kind) => {
            const mark = markOf(kind);
            if (mark) builder.add(from + a, from + b, mark);
          });
        }
      }
      return builder.finish();
    }
  },
  { decorations: (v) => v.decorations },
);

const folds = foldService.of((state, lineStart) => {
  const index = state.field(indexField, false);
  return index ? index.foldOf(state.doc.lineAt(lineStart).number) : null;
});

export function readOnlyJson(): Extension {
  return [indexField, scanner, highlighter, folds];
}
