import {
  ArrowLeftRight,
  Bot,
  Braces,
  Download,
  FileCode,
  FolderGit2,
  Gauge,
  GraduationCap,
  KeyRound,
  ListChecks,
  Plug,
  Radio,
  Send,
  Server,
  SquareTerminal,
  Waypoints,
  Workflow,
  Wrench,
  type LucideIcon,
} from "lucide-react";
import { Fragment, useEffect, useRef, useState } from "react";
import { docsPicture } from "../lib/pictures";
import { apiClient } from "../bridge/api";
import { helpSpans, helpTopics, keyLabel, quickStart, shortcuts } from "../lib/helpContent";
import { openHelp } from "../state/tabs";
import { useToolState } from "../state/tools";
import { KeyCap } from "./controls";
import { isMac } from "./platform";

// A help text with its [key] combinations as key caps and `code` as code.
export function HelpText({ text }: { text: string }) {
  const mac = isMac();
  return (
    <>
      {helpSpans(text).map((s, i) =>
        "text" in s ? (
          <Fragment key={i}>{s.text}</Fragment>
        ) : "code" in s ? (
          <code key={i}>{s.code}</code>
        ) : (
          <span key={i} className="key-combo">
            {s.keys.map((k, j) => (
              <KeyCap key={j}>{keyLabel(k, mac)}</KeyCap>
            ))}
          </span>
        ),
      )}
    </>
  );
}

// Each help topic's icon, in the help pane and on the docs page's cards.
export const topicIcons: Record<string, LucideIcon> = {
  academy: GraduationCap,
  requests: Send,
  mcp: Plug,
  graphql: Waypoints,
  grpc: ArrowLeftRight,
  realtime: Radio,
  variables: Braces,
  auth: KeyRound,
  scripts: FileCode,
  runner: ListChecks,
  scenarios: Workflow,
  load: Gauge,
  servers: Server,
  tools: Wrench,
  import: Download,
  workspace: FolderGit2,
  cli: SquareTerminal,
  agents: Bot,
};

function TopicIcon({ id, size = 16 }: { id: string; size?: number }) {
  const Icon = topicIcons[id] ?? Wrench;
  return <Icon size={size} className="topic-icon" aria-hidden />;
}

// A documentation picture; decorative, so it says nothing to a screen reader.
function DocsPicture({ name, className }: { name: string; className: string }) {
  const src = docsPicture(name);
  return src ? <img className={className} src={src} alt="" loading="lazy" draggable={false} /> : null;
}

// The sidebar's help pane: the start page, one row per topic, the shortcuts.
export function HelpPane() {
  return (
    <nav className="help-pane" aria-label="Help">
      <button type="button" className="link-btn item-open help-row" onClick={() => openHelp()}>
        <span>Start here</span>
        <span className="faint">Overview and quick start</span>
      </button>
      <h3 className="section-title">Features</h3>
      <ul className="item-list">
        {helpTopics.map((t) => (
          <li key={t.id}>
            <button type="button" className="link-btn item-open help-row" onClick={() => openHelp(t.id)}>
              <TopicIcon id={t.id} />
              <span>{t.title}</span>
            </button>
          </li>
        ))}
      </ul>
      <h3 className="section-title">Reference</h3>
      <button type="button" className="link-btn item-open help-row" onClick={() => openHelp("shortcuts")}>
        Keyboard shortcuts
      </button>
    </nav>
  );
}

// The docs tab: the whole help as one page, scrolled to the asked topic.
export function DocsTab({ tabId }: { tabId: string }) {
  const [state] = useToolState(tabId, { topic: null as string | null, at: 0 });
  const page = useRef<HTMLDivElement>(null);
  const [version, setVersion] = useState("");
  useEffect(() => {
    apiClient.appInfo().then(
      (info) => setVersion(info.version),
      () => {},
    );
  }, []);
  useEffect(() => {
    const root = page.current;
    if (!root) return;
    const target = state.topic ? root.querySelector(`#doc-${CSS.escape(state.topic)}`) : null;
    if (target) target.scrollIntoView({ behavior: "smooth", block: "start" });
    else root.closest(".tool-tab")?.scrollTo({ top: 0, behavior: "smooth" });
  }, [state.topic, state.at]);
  return (
    <div className="docs-page" ref={page}>
      <header className="docs-header">
        <span className="section-title">Docs</span>
        <h1>Everything Tavrel can do</h1>
        <p>
          One workbench for every wire: build and send requests, test and mock APIs, load test them, and inspect the network, all from a folder of files you
          keep in Git.
        </p>
        <div className="docs-box">
          <strong> Start in a minute</strong>
          <ol>
            {quickStart.map((s) => (
              <li key={s}>
                <HelpText text={s} />
              </li>
            ))}
          </ol>
        </div>
        <DocsPicture name="docs-hero" className="docs-hero" />
      </header>
      <h2>Explore</h2>
      <div className="docs-cards">
        {helpTopics.map((t) => (
          <button key={t.id} type="button" className="docs-card" onClick={() => openHelp(t.id)}>
            <DocsPicture name={t.image} className="docs-card-picture" />
            <strong>
              <TopicIcon id={t.id} /> {t.title}
            </strong>
            <span className="faint">
              <HelpText text={t.tagline} />
            </span>
          </button>
        ))}
      </div>
      {helpTopics.map((t, i) => (
        <section key={t.id} id={`doc-${t.id}`} className={`docs-topic with-picture ${i % 2 ? "flip" : ""}`} aria-labelledby={`doc-title-${t.id}`}>
          <DocsPicture name={t.image} className="docs-topic-picture" />
          <div className="docs-topic-text">
            <span className="section-title">{t.group}</span>
            <h2 id={`doc-title-${t.id}`}>
              <TopicIcon id={t.id} size={20} /> {t.title}
            </h2>
            <p className="docs-tagline">
              <HelpText text={t.tagline} />
            </p>
            <p>
              <HelpText text={t.intro} />
            </p>
            <ul className="docs-features">
              {t.features.map((f) => (
                <li key={f}>
                  <span aria-hidden="true">✓ </span>
                  <HelpText text={f} />
                </li>
              ))}
            </ul>
            <div className="docs-box">
              <strong> Try it</strong>
              <ul>
                {t.tryIt.map((x) => (
                  <li key={x}>
                    <HelpText text={x} />
                  </li>
                ))}
              </ul>
            </div>
            {t.tip && (
              <p className="faint">
                <HelpText text={t.tip} />
              </p>
            )}
          </div>
        </section>
      ))}
      <section id="doc-shortcuts" className="docs-topic" aria-labelledby="doc-title-shortcuts">
        <h2 id="doc-title-shortcuts">Keyboard shortcuts</h2>
        <p>The ones worth remembering.</p>
        <dl className="docs-shortcuts">
          {shortcuts.map(([keys, label]) => (
            <div key={keys}>
              <dt>{label}</dt>
              <dd>
                <HelpText text={`[${keys}]`} />
              </dd>
            </div>
          ))}
        </dl>
      </section>
      <footer className="docs-footer faint">
        Tavrel {version} · more in the <code>docs/</code> folder of the source repository.
      </footer>
    </div>
  );
}
