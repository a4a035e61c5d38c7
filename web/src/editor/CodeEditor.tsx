import {
  autocompletion,
  closeBrackets,
  closeBracketsKeymap,
  completionKeymap,
  completionStatus,
  type CompletionContext,
  type CompletionSource,
} from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentLess, indentMore } from "@codemirror/commands";
import { html } from "@codemirror/lang-html";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { xml } from "@codemirror/lang-xml";
import {
  bracketMatching,
  ensureSyntaxTree,
  foldGutter,
  foldKeymap,
  forceParsing,
  HighlightStyle,
  indentOnInput,
  language as languageFacet,
  StreamLanguage,
  syntaxHighlighting,
  syntaxTreeAvailable,
} from "@codemirror/language";
import { c, csharp, dart, java, kotlin } from "@codemirror/legacy-modes/mode/clike";
import { go } from "@codemirror/legacy-modes/mode/go";
import { powerShell } from "@codemirror/legacy-modes/mode/powershell";
import { python } from "@codemirror/legacy-modes/mode/python";
import { ruby } from "@codemirror/legacy-modes/mode/ruby";
import { rust } from "@codemirror/legacy-modes/mode/rust";
import { shell } from "@codemirror/legacy-modes/mode/shell";
import { swift } from "@codemirror/legacy-modes/mode/swift";
import { highlightSelectionMatches, search, searchKeymap } from "@codemirror/search";
import { Annotation, Compartment, EditorState, Prec, RangeSetBuilder, StateEffect, StateField, type Extension } from "@codemirror/state";
import {
  Decoration,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  hoverTooltip,
  keymap,
  lineNumbers,
  placeholder as placeholderExt,
  ViewPlugin,
  type DecorationSet,
  type Tooltip,
  type ViewUpdate,
} from "@codemirror/view";
import { tags as t } from "@lezer/highlight";
import { NAME_PART, variableHint } from "../lib/variables";
import { dynamicCatalogByName, workspaceStore } from "../state/workspace";
import { longLineFolding } from "./longLines";
import { jsonFoldsReady, readOnlyJson } from "./readOnlyJson";
import { useEffect, useRef, type CSSProperties } from "react";

export type Language =
  | "json"
  | "xml"
  | "html"
  | "javascript"
  | "text"
  | "shell"
  | "powershell"
  | "python"
  | "go"
  | "java"
  | "kotlin"
  | "swift"
  | "csharp"
  | "ruby"
  | "rust"
  | "dart"
  | "c"
  | "php";

function languageExtension(language: string, readOnly: boolean): Extension {
  switch (language) {
    case "json":
      return readOnly ? readOnlyJson() : json();
    case "xml":
      return xml();
    case "html":
      return html();
    case "javascript":
      return javascript();
    case "shell":
      return StreamLanguage.define(shell);
    case "powershell":
      return StreamLanguage.define(powerShell);
    case "python":
      return StreamLanguage.define(python);
    case "go":
      return StreamLanguage.define(go);
    case "java":
      return StreamLanguage.define(java);
    case "kotlin":
      return StreamLanguage.define(kotlin);
    case "swift":
      return StreamLanguage.define(swift);
    case "csharp":
      return StreamLanguage.define(csharp);
    case "ruby":
      return StreamLanguage.define(ruby);
    case "rust":
      return StreamLanguage.define(rust);
    case "dart":
      return StreamLanguage.define(dart);
    case "c":
    case "php":
      return StreamLanguage.define(c);
    default:
      return [];
  }
}

const palette = HighlightStyle.define([
  { tag: t.string, color: "var(--syn-string)" },
  { tag: [t.number, t.integer, t.float], color: "var(--syn-number)" },
  { tag: t.bool, color: "var(--syn-bool)" },
  { tag: t.null, color: "var(--syn-null)" },
  { tag: [t.propertyName, t.attributeName], color: "var(--syn-property)" },
  { tag: [t.keyword, t.operatorKeyword, t.definitionKeyword], color: "var(--syn-keyword)" },
  { tag: [t.tagName, t.angleBracket], color: "var(--syn-tag)" },
  { tag: [t.lineComment, t.blockComment], color: "var(--syn-comment)", fontStyle: "italic" },
  { tag: [t.punctuation, t.separator, t.bracket], color: "var(--muted)" },
]);

// ---------------------------------------------------------------- read-only text

// The parser normally stops a little past what is shown, so the outer levels
// of a long answer could not be folded until scrolled to its end. A read-only
// text is parsed to its end in short slices between frames instead.
const PARSE_SLICE_MS = 8;

const parseToEnd = ViewPlugin.fromClass(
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
    // Each slice moves the parse on in place; only the finished tree is
    // handed to the view, so the slices cause no redraws.
    work() {
      const { state } = this.view;
      const end = state.doc.length;
      // Plain text and read-only JSON have no tree to wait for.
      if (!state.facet(languageFacet) || syntaxTreeAvailable(state, end)) return;
      if (ensureSyntaxTree(state, end, PARSE_SLICE_MS)) forceParsing(this.view, end, PARSE_SLICE_MS);
      else this.schedule();
    }
    destroy() {
      clearTimeout(this.timer);
    }
  },
);

// The fold markers are drawn again once a read-only JSON text is scanned to its end.
const foldingChanged = (u: ViewUpdate) => u.transactions.some((tr) => tr.effects.some((e) => e.is(jsonFoldsReady)));

// Without a syntax tree (plain text, read-only JSON) a bracket's match is
// looked for character by character through the whole line, which in a long
// line of a large answer holds every selection change for a fifth of a second:
// a large read-only text goes without.
const MAX_BRACKET_MATCHED = 1_000_000;

const readOnlyExtensions = (readOnly: boolean, length: number): Extension =>
  readOnly
    ? [
        EditorState.readOnly.of(true),
        EditorView.editable.of(false),
        // Still a Tab stop, so that the keyboard can reach and scroll what it shows.
        EditorView.contentAttributes.of({ tabindex: "0" }),
        parseToEnd,
        length <= MAX_BRACKET_MATCHED ? bracketMatching() : [],
      ]
    : [EditorState.readOnly.of(false), EditorView.editable.of(true), bracketMatching()];

// ---------------------------------------------------------------- variables

export interface VariableSupport {
  names: string[];
}

const setVariables = StateEffect.define<VariableSupport | null>();
const variablesField = StateField.define<VariableSupport | null>({
  create: () => null,
  update: (value, tr) => {
    for (const e of tr.effects) if (e.is(setVariables)) return e.value;
    return value;
  },
});

const known = Decoration.mark({ class: "cm-var cm-var-ok" });
const missing = Decoration.mark({ class: "cm-var cm-var-bad" });

function markReferences(view: EditorView): DecorationSet {
  const support = view.state.field(variablesField, false);
  if (!support) return Decoration.none;
  const names = new Set(support.names);
  const builder = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.doc.sliceString(from, to);
    const re = /\{\{([^{}\n]*)\}\}/g;
    for (let m = re.exec(text); m; m = re.exec(text)) {
      const name = m[1].trim();
      builder.add(from + m.index, from + m.index + m[0].length, name.startsWith("$") || names.has(name) ? known : missing);
    }
  }
  return builder.finish();
}

const referenceMarks = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = markReferences(view);
    }
    update(u: ViewUpdate) {
      const namesChanged = u.transactions.some((tr) => tr.effects.some((e) => e.is(setVariables)));
      if (u.docChanged || u.viewportChanged || namesChanged) this.decorations = markReferences(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

const variableCompletion: CompletionSource = (context: CompletionContext) => {
  const support = context.state.field(variablesField, false);
  if (!support) return null;
  const match = context.matchBefore(/\{\{\s*[\p{Alphabetic}\p{Nd}_$.-]*/u);
  if (!match) return null;
  const query = match.text.replace(/^\{\{\s*/, "");
  return {
    from: match.to - query.length,
    options: support.names.map((name) => ({ label: name, apply: `${name}}}`, type: name.startsWith("$") ? "function" : "variable" })),
    validFor: NAME_PART,
  };
};

// The hint card of the reference at `pos`, as a field's card reads: what the
// workspace's variables and the dynamic values say of the name when the
// pointer comes to rest on it.
export function referenceHint(view: EditorView, pos: number): Tooltip | null {
  if (!view.state.field(variablesField, false)) return null;
  const line = view.state.doc.lineAt(pos);
  const re = /\{\{([^{}\n]*)\}\}/g;
  for (let m = re.exec(line.text); m; m = re.exec(line.text)) {
    const from = line.from + m.index;
    const to = from + m[0].length;
    if (pos < from || pos > to) continue;
    const workspace = workspaceStore.getState();
    const lines = variableHint(m[1].trim(), workspace.variables, dynamicCatalogByName(workspace));
    return {
      pos: from,
      end: to,
      above: false,
      create: () => {
        const dom = document.createElement("div");
        dom.className = "var-hint";
        for (const l of lines) {
          const row = document.createElement("div");
          row.className = `hint-${l.style}`;
          row.textContent = l.text;
          dom.appendChild(row);
        }
        return { dom };
      },
    };
  }
  return null;
}

const variableHover = hoverTooltip(referenceHint, { hoverTime: 250 });

// ---------------------------------------------------------------- component

// Marks the replacement of the whole text by a new `value`.
const fromProps = Annotation.define<boolean>();

// Variable completion stands alone in a plain editor; next to a language's
// own completion (extensions such as a schema-aware query language) it is
// offered as one more source, so both kinds of suggestion show.
function completionFor(variables?: VariableSupport, extra?: Extension[]): Extension {
  if (!variables) return extra?.length ? autocompletion({ icons: false }) : [];
  if (!extra?.length) return autocompletion({ override: [variableCompletion], icons: false });
  return [autocompletion({ icons: false }), EditorState.languageData.of(() => [{ autocomplete: variableCompletion }])];
}

export interface CodeEditorProps {
  value: string;
  onChange?: (text: string) => void;
  language?: Language | string;
  readOnly?: boolean;
  placeholder?: string;
  wrap?: boolean;
  lineNumbers?: boolean;
  variables?: VariableSupport;
  onSubmit?: () => void;
  style?: CSSProperties;
  autoFocus?: boolean;
  extensions?: Extension[];
  ariaLabel?: string;
}

export function CodeEditor(props: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const handlers = useRef({ onChange: props.onChange, onSubmit: props.onSubmit });
  // The text the editor holds when it is the last one handed in; null once edited.
  const shown = useRef<string | null>(props.value);
  handlers.current = { onChange: props.onChange, onSubmit: props.onSubmit };
  const parts = useRef({
    language: new Compartment(),
    readOnly: new Compartment(),
    wrap: new Compartment(),
    placeholder: new Compartment(),
    extra: new Compartment(),
    completion: new Compartment(),
  });

  useEffect(() => {
    const p = parts.current;
    // Enter with Command or Control (Shift or not, but never with Alt) submits, and goes no further.
    const submit = Prec.highest(
      keymap.of([
        {
          any: (_view, event) => {
            if (event.key !== "Enter" || event.altKey || !(event.ctrlKey || event.metaKey)) return false;
            handlers.current.onSubmit?.();
            return true;
          },
        },
      ]),
    );
    const state = EditorState.create({
      doc: props.value,
      extensions: [
        submit,
        props.lineNumbers === false ? [] : [lineNumbers(), foldGutter({ foldingChanged }), highlightActiveLineGutter(), highlightActiveLine()],
        history(),
        drawSelection(),
        dropCursor(),
        indentOnInput(),
        closeBrackets(),
        highlightSelectionMatches(),
        search({ top: true }),
        syntaxHighlighting(palette),
        longLineFolding(),
        variablesField.init(() => props.variables ?? null),
        // While the completion list is open the editor says so, so that an enclosing dialog
        // leaves Escape to the list rather than closing itself.
        EditorView.editorAttributes.of((view) => (completionStatus(view.state) === "active" ? { class: "completion-open" } : null)),
        referenceMarks,
        variableHover,
        keymap.of([
          ...closeBracketsKeymap,
          ...defaultKeymap,
          ...searchKeymap,
          ...historyKeymap,
          ...foldKeymap,
          ...completionKeymap,
          { key: "Tab", run: indentMore, shift: indentLess },
        ]),
        p.language.of(languageExtension(props.language ?? "text", !!props.readOnly)),
        p.readOnly.of(readOnlyExtensions(!!props.readOnly, props.value.length)),
        p.wrap.of(props.wrap === false ? [] : EditorView.lineWrapping),
        p.placeholder.of(props.placeholder ? placeholderExt(props.placeholder) : []),
        p.extra.of(props.extensions ?? []),
        p.completion.of(completionFor(props.variables, props.extensions)),
        EditorView.updateListener.of((u) => {
          if (!u.docChanged) return;
          if (!u.transactions.some((tr) => tr.annotation(fromProps))) shown.current = null;
          handlers.current.onChange?.(u.state.doc.toString());
        }),
        EditorView.theme({ "&": { height: "100%" }, ".cm-content": { padding: "8px 0" }, ".cm-scroller": { overflow: "auto" } }),
        EditorView.contentAttributes.of(props.ariaLabel ? { "aria-label": props.ariaLabel } : {}),
      ],
    });
    const v = new EditorView({ state, parent: host.current! });
    view.current = v;
    if (props.autoFocus) v.focus();
    return () => {
      v.destroy();
      view.current = null;
    };
    // The editor is built once; later prop changes are applied below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const v = view.current;
    // The text last handed in is known without reading a long document back.
    if (!v || shown.current === props.value) return;
    if (shown.current === null && v.state.doc.toString() === props.value) {
      shown.current = props.value;
      return;
    }
    const wasMatched = v.state.doc.length <= MAX_BRACKET_MATCHED;
    v.dispatch({
      changes: { from: 0, to: v.state.doc.length, insert: props.value },
      annotations: fromProps.of(true),
      effects:
        props.readOnly && wasMatched !== props.value.length <= MAX_BRACKET_MATCHED
          ? parts.current.readOnly.reconfigure(readOnlyExtensions(true, props.value.length))
          : [],
    });
    shown.current = props.value;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.value]);

  // Built with the editor; later changes reconfigure it (the first run has nothing to change).
  const configured = useRef({ language: props.language, readOnly: props.readOnly });
  useEffect(() => {
    const was = configured.current;
    configured.current = { language: props.language, readOnly: props.readOnly };
    const v = view.current;
    if (!v || (was.language === props.language && !!was.readOnly === !!props.readOnly)) return;
    v.dispatch({
      effects: [
        parts.current.language.reconfigure(languageExtension(props.language ?? "text", !!props.readOnly)),
        parts.current.readOnly.reconfigure(readOnlyExtensions(!!props.readOnly, v.state.doc.length)),
      ],
    });
  }, [props.language, props.readOnly]);

  useEffect(() => {
    view.current?.dispatch({ effects: parts.current.wrap.reconfigure(props.wrap === false ? [] : EditorView.lineWrapping) });
  }, [props.wrap]);

  useEffect(() => {
    view.current?.dispatch({ effects: parts.current.placeholder.reconfigure(props.placeholder ? placeholderExt(props.placeholder) : []) });
  }, [props.placeholder]);

  useEffect(() => {
    view.current?.dispatch({
      effects: [
        parts.current.extra.reconfigure(props.extensions ?? []),
        parts.current.completion.reconfigure(completionFor(props.variables, props.extensions)),
        setVariables.of(props.variables ?? null),
      ],
    });
  }, [props.extensions, props.variables]);

  return <div className="code-editor" ref={host} style={props.style} />;
}

// A draggable separator between two panes; reports the pointer movement in
// pixels since the last report.
export function SplitHandle({
  direction,
  onResize,
  onEnd,
  subtle,
}: {
  direction: "horizontal" | "vertical";
  onResize: (delta: number) => void;
  onEnd?: () => void;
  subtle?: boolean;
}) {
  const last = useRef(0);
  const horizontal = direction === "horizontal";
  return (
    <div
      role="separator"
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      className={`split-handle ${horizontal ? "split-h" : "split-v"} ${subtle ? "subtle" : ""}`}
      onPointerDown={(e) => {
        e.currentTarget.setPointerCapture(e.pointerId);
        last.current = horizontal ? e.clientX : e.clientY;
        document.body.style.cursor = horizontal ? "col-resize" : "row-resize";
      }}
      onPointerMove={(e) => {
        if (!e.currentTarget.hasPointerCapture(e.pointerId)) return;
        const now = horizontal ? e.clientX : e.clientY;
        const delta = now - last.current;
        last.current = now;
        if (delta !== 0) onResize(delta);
      }}
      onLostPointerCapture={() => {
        document.body.style.cursor = "";
        onEnd?.();
      }}
    />
  );
}
