import { Fragment, useEffect, useLayoutEffect, useRef, useState } from "react";
import { IconButton } from "./controls";
import "./diagrams.css";
import { parseLessonInline, parseLessonText, parseSequence, type LessonBlock, type LessonInline } from "../lib/course";
import { openExternal } from "./platform";

// Lesson texts: the course's small Markdown dialect, with the running lab's
// variables filled into code spans, and its four kinds of diagram.

export function LessonInlineText({ text, vars }: { text: string; vars?: Map<string, string> }) {
  return <Inline nodes={parseLessonInline(text, vars)} />;
}

function Inline({ nodes }: { nodes: LessonInline[] }) {
  return (
    <>
      {nodes.map((n, i) => {
        switch (n.kind) {
          case "text":
            return <Fragment key={i}>{n.text}</Fragment>;
          case "code":
            return <code key={i}>{n.text}</code>;
          case "variable":
            return (
              <code key={i} className="var-chip" title={n.value ?? undefined}>
                {`{{${n.name}}}`}
              </code>
            );
          case "strong":
            return (
              <strong key={i}>
                <Inline nodes={n.children} />
              </strong>
            );
          case "em":
            return (
              <em key={i}>
                <Inline nodes={n.children} />
              </em>
            );
          case "link":
            return n.href ? (
              <a
                key={i}
                href={n.href}
                onClick={(e) => {
                  e.preventDefault();
                  openExternal(n.href!);
                }}
              >
                {n.text}
              </a>
            ) : (
              <Fragment key={i}>{n.text}</Fragment>
            );
        }
      })}
    </>
  );
}

const calloutTone = { note: "info", tip: "success", warning: "warning", info: "info" } as const;

function Sequence({ source }: { source: string }) {
  const d = parseSequence(source);
  return (
    <div className="diagram diagram-sequence" style={{ gridTemplateColumns: `repeat(${Math.max(1, d.participants.length)}, 1fr)` }}>
      {d.participants.map((p) => (
        <div key={p} className="seq-head">
          {p}
        </div>
      ))}
      {d.rows.map((r, i) => {
        const from = Math.min(r.from, r.to);
        const to = Math.max(r.from, r.to);
        const cls = r.kind === "note" ? "seq-note" : r.reply ? "seq-msg seq-reply" : "seq-msg";
        const arrow = r.kind === "note" ? "" : r.from === r.to ? " ↪" : r.to > r.from ? " →" : " ←";
        return (
          <div key={i} className={cls} style={{ gridColumn: `${from + 1} / ${to + 2}` }}>
            {r.text}
            {arrow}
          </div>
        );
      })}
    </div>
  );
}

// The time between two rows of a diagram as it appears.
const DIAGRAM_STEP_MS: Record<string, number> = { sequence: 320, flow: 180, layers: 150, anatomy: 200 };

// A diagram whose rows appear one after another the first time 35 % of it is in view; sequence and
// flow diagrams can play it again.
function AnimatedDiagram({ lang, children }: { lang: string; children: React.ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState(false);
  const [round, setRound] = useState(0);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    if (typeof IntersectionObserver === "undefined") return setShown(true);
    const watch = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setShown(true);
          watch.disconnect();
        }
      },
      { threshold: 0.35 },
    );
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  useLayoutEffect(() => {
    const diagram = box.current?.querySelector<HTMLElement>(".diagram");
    if (!diagram) return;
    [...diagram.children].forEach((row, i) => ((row as HTMLElement).style.animationDelay = `${i * DIAGRAM_STEP_MS[lang]}ms`));
  }, [shown, round, lang]);
  return (
    <div ref={box} className={`diagram-anim ${shown ? "playing" : ""}`} data-testid="diagram">
      <Fragment key={round}>{children}</Fragment>
      {(lang === "sequence" || lang === "flow") && (
        <IconButton label="Replay the diagram" tooltip="Replay" className="diagram-replay" onClick={() => setRound((r) => r + 1)}>
          ↻
        </IconButton>
      )}
    </div>
  );
}

function Diagram({ lang, code }: { lang: string; code: string }) {
  const nonEmpty = code
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  // A flow skips its "#" comment lines; every other line of a layers diagram is a band.
  const lines = lang === "flow" ? nonEmpty.filter((l) => !l.startsWith("#")) : nonEmpty;
  switch (lang) {
    case "sequence":
      return <Sequence source={code} />;
    case "flow":
      return (
        <div className="diagram diagram-flow">
          {lines.map((l, i) => (
            <div key={i} className="flow-row">
              {l.split(/\s*(->|-\s*\[[^\]]*\]\s*->)\s*/).map((part, j) =>
                j % 2 === 0 ? (
                  <span key={j} className="flow-box">
                    {part}
                  </span>
                ) : (
                  <span key={j} className="flow-arrow">
                    {/\[([^\]]*)\]/.exec(part)?.[1] ?? ""} →
                  </span>
                ),
              )}
            </div>
          ))}
        </div>
      );
    case "layers":
      return (
        <div className="diagram diagram-layers">
          {lines.map((l, i) => {
            const [name = "", items = ""] = l.split("|");
            const pct = lines.length === 1 ? 16 : Math.round(10 + (i / (lines.length - 1)) * 22);
            return (
              <div key={i} className="layer-band" style={{ background: `color-mix(in srgb, var(--accent) ${pct}%, transparent)` }}>
                <strong>{name.trim()}</strong>
                {items
                  .split(",")
                  .map((x) => x.trim())
                  .filter((x) => x !== "")
                  .map((x) => (
                    <span key={x} className="chip">
                      {x}
                    </span>
                  ))}
              </div>
            );
          })}
        </div>
      );
    case "anatomy": {
      const colours = ["var(--accent)", "var(--info)", "var(--success)", "var(--m-patch)", "var(--warning)", "var(--m-options)"];
      return (
        <div className="diagram diagram-anatomy">
          {code
            .split("\n")
            .filter((l) => l.trim() !== "")
            .map((l, i) => {
              const at = l.lastIndexOf(" | ");
              const [codePart, note] = at >= 0 ? [l.slice(0, at), l.slice(at + 3)] : [l, null];
              const colour = colours[i % colours.length];
              return (
                <div key={i} className="anatomy-line" style={{ borderLeftColor: colour }}>
                  <code>{codePart}</code>
                  {note && <span style={{ color: colour }}> ← {note}</span>}
                </div>
              );
            })}
        </div>
      );
    }
    default:
      return <pre className="tool-pre">{code}</pre>;
  }
}

function Blocks({ blocks, vars }: { blocks: LessonBlock[]; vars?: Map<string, string> }) {
  return (
    <>
      {blocks.map((b, i) => {
        switch (b.kind) {
          case "paragraph":
            return (
              <p key={i}>
                <LessonInlineText text={b.text} vars={vars} />
              </p>
            );
          case "heading":
            return b.level <= 2 ? (
              <h2 key={i}>
                <LessonInlineText text={b.text} vars={vars} />
              </h2>
            ) : (
              <h3 key={i}>
                <LessonInlineText text={b.text} vars={vars} />
              </h3>
            );
          case "rule":
            return <hr key={i} />;
          case "code":
            return DIAGRAM_STEP_MS[b.lang] !== undefined ? (
              <AnimatedDiagram key={i} lang={b.lang}>
                <Diagram lang={b.lang} code={b.code} />
              </AnimatedDiagram>
            ) : (
              <Diagram key={i} lang={b.lang} code={b.code} />
            );
          case "callout":
            return (
              <aside key={i} className={`callout tone-${calloutTone[b.type]}`}>
                <strong>{b.title}</strong>
                <Blocks blocks={b.blocks} vars={vars} />
              </aside>
            );
          case "table":
            return (
              <table key={i} className="tool-table">
                <thead>
                  <tr>
                    {b.head.map((h, j) => (
                      <th key={j}>
                        <LessonInlineText text={h} vars={vars} />
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {b.rows.map((r, j) => (
                    <tr key={j}>
                      {r.map((c, k) => (
                        <td key={k}>
                          <LessonInlineText text={c} vars={vars} />
                        </td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </table>
            );
          case "list": {
            const items = b.items.map((x, j) => (
              <li key={j}>
                <LessonInlineText text={x} vars={vars} />
              </li>
            ));
            return b.ordered ? <ol key={i}>{items}</ol> : <ul key={i}>{items}</ul>;
          }
        }
      })}
    </>
  );
}

export function LessonText({ text, vars }: { text: string; vars?: Map<string, string> }) {
  return (
    <div className="lesson-text">
      <Blocks blocks={parseLessonText(text)} vars={vars} />
    </div>
  );
}
