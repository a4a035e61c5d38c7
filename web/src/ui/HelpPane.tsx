import { Fragment, useEffect, useRef, useState } from "react";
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
              {t.title}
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
      </header>
      <h2>Explore</h2>
      <div className="docs-cards">
        {helpTopics.map((t) => (
          <button key={t.id} type="button" className="docs-card" onClick={() => openHelp(t.id)}>
            <strong>{t.title}</strong>
            <span className="faint">
              <HelpText text={t.tagline} />
            </span>
          </button>
        ))}
      </div>
      {helpTopics.map((t, i) => (
        <section key={t.id} id={`doc-${t.id}`} className={`docs-topic ${i % 2 ? "flip" : ""}`} aria-labelledby={`doc-title-${t.id}`}>
          <span className="section-title">{t.group}</span>
          <h2 id={`doc-title-${t.id}`}>{t.title}</h2>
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
