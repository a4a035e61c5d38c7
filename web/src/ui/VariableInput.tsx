import { createContext, forwardRef, useContext, useImperativeHandle, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { dynamicCatalogByName, knownVariableNames, workspaceStore } from "../state/workspace";
import { isKnown, matchNames, referenceQuery, variableHint } from "../lib/variables";
import { useSlice } from "./hooks";

interface Completion {
  items: string[];
  index: number;
  start: number;
  kind: "variable" | "plain";
}

export interface VariableInputProps {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  label?: string;
  onEnter?: () => void;
  onBlur?: () => void;
  autoFocus?: boolean;
  suggestions?: string[];
  monospace?: boolean;
  secret?: boolean;
  scenarioValues?: Map<string, string>;
}

// The scenario editor's own values (name to where it comes from), known to every field inside it.
export const ScenarioValues = createContext<Map<string, string> | undefined>(undefined);

function splitReferences(text: string): { text: string; name?: string }[] {
  const parts: { text: string; name?: string }[] = [];
  const re = /\{\{([^{}\n]*)\}\}/g;
  let at = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m.index > at) parts.push({ text: text.slice(at, m.index) });
    parts.push({ text: m[0], name: m[1].trim() });
    at = m.index + m[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

export const VariableInput = forwardRef<HTMLInputElement | null, VariableInputProps>(function VariableInput(given, ref) {
  const inScenario = useContext(ScenarioValues);
  const props = given.scenarioValues || !inScenario ? given : { ...given, scenarioValues: inScenario };
  const input = useRef<HTMLInputElement>(null);
  useImperativeHandle<HTMLInputElement | null, HTMLInputElement | null>(ref, () => input.current);
  const layer = useRef<HTMLDivElement>(null);
  const [completion, setCompletion] = useState<Completion | null>(null);
  const [hover, setHover] = useState<{ name: string; left: number } | null>(null);
  const variables = useSlice(workspaceStore, (s) => s.variables);
  const appInfo = useSlice(workspaceStore, (s) => s.appInfo);
  const names = useMemo(() => knownVariableNames({ ...workspaceStore.getState(), variables, appInfo }), [variables, appInfo]);
  const knownSet = useMemo(() => new Set(names), [names]);
  const catalogue = useMemo(() => dynamicCatalogByName({ ...workspaceStore.getState(), appInfo }), [appInfo]);
  const scenarioNames = useMemo(() => [...(props.scenarioValues?.keys() ?? [])], [props.scenarioValues]);

  const compute = (value: string, caret: number) => {
    const before = value.slice(0, caret);
    const ref = referenceQuery(before);
    if (ref) {
      const items = matchNames(ref.query, scenarioNames, names);
      setCompletion(items.length ? { items, index: 0, start: ref.start, kind: "variable" } : null);
      return;
    }
    if (props.suggestions && value !== "" && caret === value.length) {
      const v = value.toLowerCase();
      const items = props.suggestions.filter((s) => s.toLowerCase().startsWith(v) && s !== value).slice(0, 12);
      setCompletion(items.length ? { items, index: 0, start: 0, kind: "plain" } : null);
      return;
    }
    setCompletion(null);
  };

  const accept = (item: string) => {
    if (!completion) return;
    const el = input.current;
    const caret = el?.selectionStart ?? props.value.length;
    if (completion.kind === "variable") {
      const head = props.value.slice(0, completion.start) + `{{${item}}}`;
      const tail = props.value.slice(caret).replace(/^\}\}/, "");
      props.onChange(head + tail);
      requestAnimationFrame(() => el?.setSelectionRange(head.length, head.length));
    } else {
      props.onChange(item);
      requestAnimationFrame(() => el?.setSelectionRange(item.length, item.length));
    }
    setCompletion(null);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (completion) {
      const n = completion.items.length;
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const step = e.key === "ArrowDown" ? 1 : -1;
        setCompletion({ ...completion, index: (completion.index + step + n) % n });
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        accept(completion.items[completion.index]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        setCompletion(null);
        return;
      }
      if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(e.key)) setCompletion(null);
      return;
    }
    if (e.key === "Enter" && !e.metaKey && !e.ctrlKey) props.onEnter?.();
  };

  const shown = props.secret && props.value ? "•".repeat(Math.min(40, props.value.length)) : null;
  const hint = hover ? variableHint(hover.name, variables, catalogue, props.scenarioValues) : null;

  return (
    <div className={`var-input ${props.monospace === false ? "" : "mono"} ${completion ? "completion-open" : ""}`}>
      <div className="var-layer" ref={layer} aria-hidden="true">
        {shown ??
          splitReferences(props.value).map((p, i) =>
            p.name === undefined ? (
              <span key={i}>{p.text}</span>
            ) : (
              <span key={i} className={isKnown(p.name, knownSet, props.scenarioValues) ? "var-ok" : "var-bad"} data-name={p.name}>
                {p.text}
              </span>
            ),
          )}
      </div>
      <input
        ref={input}
        className="var-native"
        value={props.value}
        placeholder={props.placeholder}
        aria-label={props.label ?? props.placeholder}
        autoFocus={props.autoFocus}
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        onChange={(e) => {
          props.onChange(e.target.value);
          compute(e.target.value, e.target.selectionStart ?? e.target.value.length);
        }}
        onScroll={(e) => {
          if (layer.current) layer.current.scrollLeft = e.currentTarget.scrollLeft;
        }}
        onKeyDown={onKeyDown}
        onMouseDown={() => setCompletion(null)}
        onMouseMove={(e) => {
          if (!props.value.includes("{{") || completion || !layer.current) return setHover(null);
          const spans = layer.current.querySelectorAll<HTMLElement>("[data-name]");
          for (const span of spans) {
            const r = span.getBoundingClientRect();
            if (e.clientX >= r.left && e.clientX <= r.right) {
              setHover({ name: span.dataset.name!, left: r.left - layer.current.getBoundingClientRect().left });
              return;
            }
          }
          setHover(null);
        }}
        onMouseLeave={() => setHover(null)}
        onBlur={() => {
          setTimeout(() => {
            setCompletion(null);
            props.onBlur?.();
          }, 120);
        }}
      />
      {completion && (
        <ul className="completion" role="listbox">
          {completion.items.map((item, i) => (
            <li
              key={item}
              role="option"
              aria-selected={i === completion.index}
              className={i === completion.index ? "active" : ""}
              onMouseDown={(e) => {
                e.preventDefault();
                accept(item);
              }}
            >
              {completion.kind === "variable" && <span className="completion-mark">{"{}"}</span>}
              <span>{item}</span>
              {completion.kind === "variable" && catalogue.get(item)?.example && <span className="completion-example">{catalogue.get(item)!.example}</span>}
            </li>
          ))}
        </ul>
      )}
      {hint && hover && (
        <div className="var-hint floating" style={{ left: hover.left }}>
          {hint.map((l, i) => (
            <div key={i} className={`hint-${l.style}`}>
              {l.text}
            </div>
          ))}
        </div>
      )}
    </div>
  );
});
