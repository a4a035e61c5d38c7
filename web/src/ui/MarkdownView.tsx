import { CircleAlert, Image as ImageIcon, Info, Lightbulb, MessageSquareWarning, TriangleAlert, type LucideIcon } from "lucide-react";
import { Fragment, useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { CodeEditor } from "../editor/CodeEditor";
import { sanitizeSvg } from "../lib/sanitize";
import { isInlineImage, limitMarkdown, parseMarkdown, safeLinkTarget, type Alert, type Block, type Inline } from "../markdown/markdown";
import { Segmented } from "./controls";
import { openExternal } from "./platform";

// ------------------------------------------------------------ Markdown view

const calloutLabels: Record<Exclude<Alert, null>, [string, string, LucideIcon]> = {
  note: ["Note", "info", Info],
  tip: ["Tip", "success", Lightbulb],
  important: ["Important", "accent", MessageSquareWarning],
  warning: ["Warning", "warning", TriangleAlert],
  caution: ["Caution", "danger", CircleAlert],
};

function Link({ href, children }: { href: string | null; children: ReactNode }) {
  if (href === null) return <>{children}</>;
  return (
    <a
      href={href}
      title={href}
      onClick={(e) => {
        e.preventDefault();
        openExternal(href);
      }}
      onAuxClick={(e) => e.preventDefault()}
    >
      {children}
    </a>
  );
}

function inlines(nodes: Inline[]): ReactNode[] {
  return nodes.map((n, i) => {
    switch (n.type) {
      case "text":
        return n.text;
      case "break":
        return <br key={i} />;
      case "code":
        return <code key={i}>{n.text}</code>;
      case "strong":
        return <strong key={i}>{inlines(n.children)}</strong>;
      case "em":
        return <em key={i}>{inlines(n.children)}</em>;
      case "del":
        return <del key={i}>{inlines(n.children)}</del>;
      case "link":
        return (
          <Link key={i} href={n.href}>
            {inlines(n.children)}
          </Link>
        );
      case "image":
        if (isInlineImage(n.src)) return <img key={i} src={n.src.trim()} alt={n.alt} />;
        return (
          <Link key={i} href={safeLinkTarget(n.src)}>
            <ImageIcon size={13} aria-hidden className="md-image-icon" />
            {n.alt || "Image"}
          </Link>
        );
    }
  });
}

function blocks(list: Block[], tight = false): ReactNode[] {
  return list.map((b, i) => {
    switch (b.type) {
      case "heading": {
        const H = `h${Math.min(6, Math.max(1, b.level))}` as "h1";
        return <H key={i}>{inlines(b.content)}</H>;
      }
      case "paragraph":
        return tight ? <Fragment key={i}>{inlines(b.content)}</Fragment> : <p key={i}>{inlines(b.content)}</p>;
      case "code":
        if (b.lang === "mermaid") return <DiagramBlock key={i} source={b.code} />;
        return (
          <pre key={i}>
            <code>{b.code}</code>
          </pre>
        );
      case "rule":
        return <hr key={i} />;
      case "quote":
        if (b.alert) {
          const [label, tone, Icon] = calloutLabels[b.alert];
          return (
            <blockquote key={i} className={`md-callout md-callout-${tone}`}>
              <p className="md-callout-head">
                <Icon size={14} aria-hidden /> {label}
              </p>
              {blocks(b.blocks)}
            </blockquote>
          );
        }
        return <blockquote key={i}>{blocks(b.blocks)}</blockquote>;
      case "list": {
        const items = b.items.map((item, j) => (
          <li key={j}>
            {item.checked !== null && <input type="checkbox" checked={item.checked} disabled aria-label={item.checked ? "Done" : "Not done"} />}
            {blocks(item.blocks, b.tight)}
          </li>
        ));
        return b.ordered ? (
          <ol key={i} start={b.start === 1 ? undefined : b.start}>
            {items}
          </ol>
        ) : (
          <ul key={i}>{items}</ul>
        );
      }
      case "table":
        return (
          <table key={i}>
            <thead>
              <tr>
                {b.head.map((cell, j) => (
                  <th key={j} style={b.align[j] ? { textAlign: b.align[j]! } : undefined}>
                    {inlines(cell)}
                  </th>
                ))}
              </tr>
            </thead>
            {b.rows.length > 0 && (
              <tbody>
                {b.rows.map((row, r) => (
                  <tr key={r}>
                    {row.map((cell, j) => (
                      <td key={j} style={b.align[j] ? { textAlign: b.align[j]! } : undefined}>
                        {inlines(cell)}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            )}
          </table>
        );
    }
  });
}

export function MarkdownView({ source, style }: { source: string; style?: CSSProperties }) {
  const { parsed, cut } = useMemo(() => {
    const limited = limitMarkdown(source);
    return { parsed: parseMarkdown(limited.text), cut: limited.cut };
  }, [source]);
  return (
    <div className="markdown selectable" style={style}>
      {blocks(parsed)}
      {cut && <p className="faint">The rest of these docs is too long to preview; switch to Edit to see it all.</p>}
    </div>
  );
}

// ------------------------------------------------------------ Diagrams

type Mermaid = typeof import("mermaid").default;
let renderer: Promise<Mermaid> | null = null;
let rendererTheme: string | null = null;
let diagramCounter = 0;

function loadRenderer(): Promise<Mermaid> {
  renderer ??= import("mermaid").then((m) => m.default);
  return renderer;
}

const currentTheme = () => (document.documentElement.classList.contains("dark") ? "dark" : "default");

// Draws a Mermaid diagram with the library loaded on first use, at its
// strict security level; the drawing is sanitized before it reaches the page.
export function DiagramBlock({ source }: { source: string }) {
  const figure = useRef<HTMLDivElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [theme, setTheme] = useState(currentTheme);
  useEffect(() => {
    const watch = new MutationObserver(() => setTheme(currentTheme()));
    watch.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    return () => watch.disconnect();
  }, []);
  useEffect(() => {
    let current = true;
    void (async () => {
      try {
        const mermaid = await loadRenderer();
        if (rendererTheme !== theme) {
          mermaid.initialize({
            startOnLoad: false,
            securityLevel: "strict",
            theme: theme as "dark" | "default",
            fontFamily: "inherit",
            htmlLabels: false,
            flowchart: { htmlLabels: false },
          });
          rendererTheme = theme;
        }
        const { svg } = await mermaid.render(`tv-diagram-${++diagramCounter}`, source);
        if (!current || !figure.current) return;
        figure.current.innerHTML = sanitizeSvg(svg);
        setError(null);
      } catch (e) {
        if (!current) return;
        if (figure.current) figure.current.innerHTML = "";
        setError(String((e as Error)?.message ?? e).split("\n")[0]);
      }
    })();
    return () => {
      current = false;
    };
  }, [source, theme]);
  return (
    <div className="md-diagram">
      <div ref={figure} className="md-diagram-figure" role="img" aria-label="Diagram" hidden={error !== null} />
      {error !== null && (
        <div className="md-diagram-error" role="alert">
          <p>This Mermaid diagram can't be drawn: {error}</p>
          <pre>{source}</pre>
        </div>
      )}
    </div>
  );
}

// ------------------------------------------------------------ Docs editor

export function DocsEditor({
  value,
  onChange,
  placeholder = "Notes in Markdown",
  emptyText = "No docs yet.",
  form = "pane",
  autoFocus = false,
}: {
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  emptyText?: string;
  form?: "pane" | "section";
  autoFocus?: boolean;
}) {
  const [mode, setMode] = useState<"preview" | "edit">(() => (value.trim() !== "" || form === "section" ? "preview" : "edit"));
  const [focusEditor, setFocusEditor] = useState(autoFocus);
  const edit = () => {
    setMode("edit");
    setFocusEditor(true);
  };
  return (
    <div className={`docs-editor docs-${form}`}>
      <div className="docs-bar">
        <Segmented
          options={[
            { id: "preview", label: "Preview" },
            { id: "edit", label: "Edit" },
          ]}
          value={mode}
          onChange={(m) => (m === "edit" ? edit() : setMode("preview"))}
        />
        {mode === "edit" && <span className="faint">Markdown: # heading, **bold**, `code`, - list, [link](https://…), ```mermaid diagrams</span>}
      </div>
      {mode === "edit" ? (
        <CodeEditor value={value} onChange={onChange} placeholder={placeholder} lineNumbers={false} autoFocus={focusEditor} ariaLabel="Docs" />
      ) : value.trim() === "" ? (
        <div className="docs-empty">
          <span className="faint">{emptyText}</span>
          <button type="button" className="btn btn-secondary btn-sm" onClick={edit}>
            Write docs
          </button>
        </div>
      ) : (
        <div
          className="docs-preview"
          tabIndex={0}
          role="region"
          aria-label="Docs preview. Press Enter to edit."
          onDoubleClick={(e) => {
            if (!(e.target as HTMLElement).closest("a, img")) edit();
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" && e.target === e.currentTarget) {
              e.preventDefault();
              edit();
            }
          }}
        >
          <MarkdownView source={value} style={{ maxWidth: 820 }} />
        </div>
      )}
    </div>
  );
}
