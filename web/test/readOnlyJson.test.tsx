import { foldable, highlightingFor } from "@codemirror/language";
import { Text } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { tags } from "@lezer/highlight";
import { cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodeEditor } from "../src/editor/CodeEditor";
import { JsonIndex, jsonTokens, LONG_LINE, type JsonTokenKind } from "../src/editor/readOnlyJson";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// jsdom lays nothing out; the editor's measuring asks ranges for their boxes.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const doc = (text: string) => Text.of(text.split("\n"));

function tokens(text: string, state = 0, end = text.length): [string, JsonTokenKind][] {
  const out: [string, JsonTokenKind][] = [];
  jsonTokens(text, end, state, (from, to, kind) => out.push([text.slice(from, to), kind]));
  return out;
}

describe("the tokens of read-only JSON", () => {
  it.each<[string, string, number, [string, JsonTokenKind][]]>([
    [
      "names, values and punctuation",
      '{"a": 1, "b": [true, null, "x\\"y"]}',
      0,
      [
        ["{", "punctuation"],
        ['"a"', "property"],
        [":", "punctuation"],
        ["1", "number"],
        [",", "punctuation"],
        ['"b"', "property"],
        [": [", "punctuation"],
        ["true", "bool"],
        [",", "punctuation"],
        ["null", "null"],
        [",", "punctuation"],
        ['"x\\"y"', "string"],
        ["]}", "punctuation"],
      ],
    ],
    [
      "a name with blanks before its colon",
      '"k" \t : -1.5e+3',
      0,
      [
        ['"k"', "property"],
        [":", "punctuation"],
        ["-1.5e+3", "number"],
      ],
    ],
    [
      "words that are not literals stay plain",
      "[truex, nul, false]",
      0,
      [
        ["[", "punctuation"],
        [",", "punctuation"],
        [",", "punctuation"],
        ["false", "bool"],
        ["]", "punctuation"],
      ],
    ],
    [
      "a start inside a string",
      'bc", "d": 2',
      1,
      [
        ['bc"', "string"],
        [",", "punctuation"],
        ['"d"', "property"],
        [":", "punctuation"],
        ["2", "number"],
      ],
    ],
    [
      "a start inside a name",
      'bc": 2',
      1,
      [
        ['bc"', "property"],
        [":", "punctuation"],
        ["2", "number"],
      ],
    ],
    [
      "a start right after a backslash",
      '"still", 1',
      2,
      [
        ['"still"', "string"],
        [",", "punctuation"],
        ["1", "number"],
      ],
    ],
    [
      "a string ends at its line's end",
      '"open\n1',
      0,
      [
        ['"open', "string"],
        ["1", "number"],
      ],
    ],
  ])("%s", (_, text, state, expected) => {
    expect(tokens(text, state)).toEqual(expected);
  });

  it("cuts tokens at the end it is given, looking past it only for a name's colon", () => {
    const text = '["abcdef", "key": 12345]';
    expect(tokens(text, 0, 5)).toEqual([
      ["[", "punctuation"],
      ['"abc', "string"],
    ]);
    // The string ends past the cut; a colon after it still makes it a name.
    expect(tokens(text, 0, 13)).toEqual([
      ["[", "punctuation"],
      ['"abcdef"', "string"],
      [",", "punctuation"],
      ['"k', "property"],
    ]);
  });
});

// The string state at `pos` by reading from the start.
function stateByHand(text: string, pos: number): number {
  let state = 0;
  for (let i = 0; i < pos; i++) {
    const c = text[i];
    if (c === "\n") state = 0;
    else if (state === 1) state = c === '"' ? 0 : c === "\\" ? 2 : 1;
    else if (state === 2) state = 1;
    else if (c === '"') state = 1;
  }
  return state;
}

// Records with escaped quotes and backslashes and brackets inside strings, pretty printed or on one line.
function sample(records: number, pretty: boolean): string {
  const items = Array.from({ length: records }, (_, i) => ({ id: i, name: `it"em [${i}] \\`, tags: ["{", "}"], nested: { ok: i % 2 === 0 } }));
  return JSON.stringify(items, null, pretty ? 2 : undefined);
}

describe("the scan of read-only JSON", () => {
  it("knows the string state anywhere, past the marks it keeps", () => {
    const text = sample(3000, false);
    expect(text.length).toBeGreaterThan(3 * 65536);
    const index = new JsonIndex(doc(text));
    for (const pos of [0, 1, 2, 7, 65535, 65536, 65537, 131072, 150001, text.length - 1, text.length])
      expect(index.stateAt(pos), `at ${pos}`).toBe(stateByHand(text, pos));
    for (let pos = 0; pos < text.length; pos += 997) expect(index.stateAt(pos), `at ${pos}`).toBe(stateByHand(text, pos));
  });

  it("folds each line's outermost bracket that closes on a later line, ignoring brackets in strings", () => {
    const text = '[\n  {"a": "[", "b": [1,\n    2]},\n  {"c": {}\n  }\n]';
    const index = new JsonIndex(doc(text));
    expect(index.foldOf(1)).toBeNull();
    expect(index.advance(Infinity)).toBe(true);
    const folded = (line: number) => {
      const f = index.foldOf(line);
      return f && text.slice(f.from, f.to);
    };
    expect(folded(1)).toBe(text.slice(1, -1));
    // The record closes on the next line: it folds, not the array inside it.
    expect(folded(2)).toBe('"a": "[", "b": [1,\n    2]');
    expect(folded(3)).toBeNull();
    expect(folded(4)).toBe('"c": {}\n  ');
    expect(folded(5)).toBeNull();
  });

  it("folds brackets left open in a text cut short to its end", () => {
    const text = '[\n {\n  "a": [1,\n  2';
    const index = new JsonIndex(doc(text));
    index.advance(Infinity);
    expect(index.foldOf(1)).toEqual({ from: 1, to: text.length });
    expect(index.foldOf(2)).toEqual({ from: 4, to: text.length });
    expect(index.foldOf(3)).toEqual({ from: text.indexOf("[1") + 1, to: text.length });
    expect(index.foldOf(4)).toBeNull();
  });

  it("gives the same folds and states when scanned in pieces that end anywhere", () => {
    const text = sample(400, true);
    const whole = new JsonIndex(doc(text));
    whole.advance(Infinity);
    const pieces = new JsonIndex(doc(text));
    for (let to = 1; !pieces.done; to += 1237) pieces.advance(to);
    for (let line = 1; line <= doc(text).lines; line++) expect(pieces.foldOf(line), `line ${line}`).toEqual(whole.foldOf(line));
    for (let pos = 0; pos < text.length; pos += 401) expect(pieces.stateAt(pos)).toBe(whole.stateAt(pos));
  });
});

function viewOf(container: HTMLElement): EditorView {
  return EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
}

describe("the read-only editor", () => {
  it("folds a pretty JSON text once scanned, and colours it with the editor's highlight style", async () => {
    const text = sample(50, true);
    const { container } = render(<CodeEditor value={text} language="json" readOnly />);
    const view = viewOf(container);
    const first = view.state.doc.line(1);
    await waitFor(() => expect(foldable(view.state, first.from, first.to)).toEqual({ from: 1, to: text.length - 1 }));
    const propertyClass = highlightingFor(view.state, [tags.propertyName])!;
    expect(propertyClass).toBeTruthy();
    await waitFor(() => expect(container.querySelector(`.cm-content .${propertyClass.split(" ")[0]}`)?.textContent).toBe('"id"'));
  });

  it("leaves a line longer than the limit uncoloured", async () => {
    const text = sample(Math.ceil(LONG_LINE / 60), false);
    expect(text.length).toBeGreaterThan(LONG_LINE);
    const { container } = render(<CodeEditor value={text} language="json" readOnly />);
    const stringClass = highlightingFor(viewOf(container).state, [tags.string])!.split(" ")[0];
    expect(container.querySelector(".cm-content")?.textContent?.startsWith('[{"id":0')).toBe(true);
    expect(container.querySelectorAll(`.cm-content .${stringClass}`).length).toBe(0);
  });

  it("leaves no timer running once a read-only text without a syntax tree is shown", () => {
    vi.useFakeTimers();
    for (const [language, value] of [
      ["text", "plain words\n".repeat(100)],
      ["json", sample(20, true)],
    ])
      render(<CodeEditor value={value} language={language} readOnly />);
    vi.runAllTimers();
    expect(vi.getTimerCount()).toBe(0);
  });
});
