import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/rpc";
import { CONSOLE_PAGE, countText, filterLines, timingText, type ConsoleFilter } from "../lib/consoleLines";
import { formatBytes, formatClock, formatMs, statusTone } from "../lib/format";
import { clearConsole, consoleDetails, consoleStore } from "../state/console";
import { setLayout } from "../state/layout";
import type { ConsoleDetails, ConsoleRecord, TextPreview } from "../wire/generated";
import { Button, EmptyState, Segmented, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { CopyButton } from "./tools/parts";

function SourceMark({ line }: { line: ConsoleRecord }) {
  const mark = line.source === "runner" ? "Runner" : line.source === "agent" ? "Agent" : null;
  if (!mark && !line.request) return null;
  return (
    <span className="console-source faint" title={line.request ?? undefined}>
      {[mark, line.request].filter(Boolean).join(" · ")}
    </span>
  );
}

function BodyView({ body }: { body: TextPreview }) {
  if (body.text === null) return <p className="faint">Binary data ({formatBytes(body.size)}), not shown.</p>;
  let shown = body.text;
  try {
    shown = JSON.stringify(JSON.parse(body.text), null, 2);
  } catch {
    // not JSON: as it came
  }
  return (
    <>
      <pre className="tool-pre selectable">{shown}</pre>
      <CopyButton label="Copy body" text={body.text} />
      {body.truncated && <p className="faint">Only the first 64 KB are kept here.</p>}
    </>
  );
}

function Headers({ headers }: { headers: { name: string; value: string }[] }) {
  if (headers.length === 0) return <p className="faint">None</p>;
  return (
    <dl className="console-headers mono">
      {headers.map((h, i) => (
        <div key={i}>
          <dt>{h.name}</dt>
          <dd className="selectable">{h.value}</dd>
        </div>
      ))}
    </dl>
  );
}

// `failed`: the exchange ended in an error, so a missing response is worth saying.
function Details({ details, failed }: { details: ConsoleDetails; failed: boolean }) {
  const network: [string, string][] = [];
  if (details.remoteAddr) network.push(["Address", details.remoteAddr]);
  if (details.proxy) network.push(["Proxy", details.proxy]);
  if (details.tls) network.push(["TLS", [details.tls.version, details.tls.cipher, details.tls.alpn].filter(Boolean).join(" · ")]);
  if (details.finalUrl) network.push(["Final URL", details.finalUrl]);
  if (details.timing) network.push(["Timing", timingText(details.timing, formatMs)]);
  (details.redirects ?? []).forEach((r, i) => network.push([i === 0 ? "Redirects" : "", `${r.status} ${r.method} ${r.url} → ${r.location}`]));
  const r = details.response;
  return (
    <div className="console-details">
      {network.length > 0 && (
        <section>
          <h3 className="section-title">Network</h3>
          {network.map(([k, v], i) => (
            <div key={i} className="kv-row">
              <span className="kv-row-label">{k}</span>
              <span className="kv-row-value mono selectable">{v}</span>
            </div>
          ))}
        </section>
      )}
      <section>
        <h3 className="section-title">Request headers</h3>
        {details.prepared && <p className="faint">as prepared: nothing came back, so the headers added while sending are not known</p>}
        <Headers headers={details.requestHeaders ?? []} />
      </section>
      {details.requestBody && (
        <section>
          <h3 className="section-title">
            Request body <span className="faint">{formatBytes(details.requestBody.size)}</span>
          </h3>
          <BodyView body={details.requestBody} />
        </section>
      )}
      {r ? (
        <>
          {r.status > 0 && (
            <section>
              <h3 className="section-title">Response</h3>
              <p className="mono">
                {r.status} {r.statusText} {r.httpVersion}
              </p>
            </section>
          )}
          <section>
            <h3 className="section-title">Response headers</h3>
            <Headers headers={r.headers ?? []} />
          </section>
          {r.body && (
            <section>
              <h3 className="section-title">
                Response body <span className="faint">{formatBytes(r.body.size)}</span>
              </h3>
              <BodyView body={r.body} />
            </section>
          )}
        </>
      ) : (
        failed && <p>No response.</p>
      )}
    </div>
  );
}

function ExchangeLine({ line }: { line: ConsoleRecord & { item: { type: "exchange" } } }) {
  const [open, setOpen] = useState(false);
  const [details, setDetails] = useState<{ value?: ConsoleDetails | null; error?: string } | null>(null);
  const item = line.item;
  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (next && details === null)
      consoleDetails(line.id).then(
        (value) => setDetails({ value }),
        (e) => setDetails({ error: errorText(e) }),
      );
  };
  const status =
    item.status !== null ? (
      <span className={`tone-${statusTone(item.status)}-text`}>{item.status}</span>
    ) : item.error ? (
      <span>ERROR</span>
    ) : (
      <span>{item.statusText}</span>
    );
  return (
    <li className="console-line" data-testid={`console-${line.id}`}>
      <button type="button" className="console-exchange" aria-expanded={open} onClick={toggle}>
        <span className="faint mono">{formatClock(line.at)}</span>
        {item.method ? (
          <span className="mono method" style={{ color: `var(--m-${item.method.toLowerCase()}, var(--text))` }}>
            {item.method}
          </span>
        ) : (
          <span className="mono" style={{ color: "var(--muted)" }}>
            {item.protocol}
          </span>
        )}
        {item.method && item.protocol !== "HTTP" && <span className="console-protocol">{item.protocol}</span>}
        <span className={`console-url mono ${item.error ? "tone-danger-text" : ""}`}>{item.url}</span>
        {item.origin && <span className="faint">{item.origin}</span>}
        <SourceMark line={line} />
        {status}
        <span className="faint mono">{formatMs(item.durationMs)}</span>
        <span className="faint mono">{formatBytes(item.size)}</span>
      </button>
      {!open && item.error && <div className="console-error">{item.error}</div>}
      {open && (
        <div className="console-open">
          <p className="mono">
            {item.method} {item.url}
          </p>
          {item.error && <p>{item.error}</p>}
          {details === null ? (
            <p className="faint">Loading…</p>
          ) : details.error !== undefined ? (
            <p>{details.error}</p>
          ) : details.value === null || details.value === undefined ? (
            <p className="faint">No longer kept: the console keeps the newest lines. Send it again to see what it sent and got.</p>
          ) : (
            <Details details={details.value} failed={!!item.error} />
          )}
        </div>
      )}
    </li>
  );
}

function LogLine({ line }: { line: ConsoleRecord & { item: { type: "log" } } }) {
  return (
    <li className="console-line console-log" data-testid={`console-${line.id}`}>
      <span className="faint mono">{formatClock(line.at)}</span>
      <span className={`level-${line.item.level}`}>{line.item.level}</span>
      <span className="selectable">{line.item.message}</span>
      <SourceMark line={line} />
    </li>
  );
}

export function ConsolePanel() {
  const lines = useSlice(consoleStore, (s) => s.lines);
  const [filter, setFilter] = useState<ConsoleFilter>("all");
  const [search, setSearch] = useState("");
  const [pages, setPages] = useState(1);
  const body = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const matching = useMemo(() => filterLines(lines, filter, search), [lines, filter, search]);
  useEffect(() => setPages(1), [filter, search]);
  const shownCount = Math.min(matching.length, pages * CONSOLE_PAGE);
  const shown = matching.slice(matching.length - shownCount);
  useLayoutEffect(() => {
    const el = body.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [shown.length, lines]);
  return (
    <section className="console-panel" aria-label="Console">
      <header className="console-head">
        <h2 className="console-title">Console</h2>
        <Segmented
          options={[
            { id: "all", label: "All" },
            { id: "requests", label: "Requests" },
            { id: "logs", label: "Logs" },
            { id: "errors", label: "Errors" },
          ]}
          value={filter}
          onChange={setFilter}
        />
        <TextInput aria-label="Filter the console" placeholder="Filter by URL, name or text" value={search} onChange={(e) => setSearch(e.target.value)} />
        <span className="faint" data-testid="console-count">
          {countText(matching.length, lines.length)}
        </span>
        <Button size="sm" disabled={lines.length === 0} onClick={() => void clearConsole()}>
          Clear the console
        </Button>
        <Button size="sm" onClick={() => setLayout({ consoleOpen: false })}>
          Close the console
        </Button>
      </header>
      <div
        className="console-body"
        ref={body}
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 32;
        }}
      >
        {lines.length === 0 ? (
          <EmptyState title="Nothing sent yet" text="Every request Tavrel sends shows here with what went out and what came back, next to what scripts log." />
        ) : matching.length === 0 ? (
          <p className="faint">No matching lines</p>
        ) : (
          <>
            {shownCount < matching.length && (
              <Button size="sm" onClick={() => setPages(pages + 1)}>
                Show earlier lines ({matching.length - shownCount} more)
              </Button>
            )}
            <ul className="console-lines">
              {shown.map((l) => (l.item.type === "log" ? <LogLine key={l.id} line={l as never} /> : <ExchangeLine key={l.id} line={l as never} />))}
            </ul>
          </>
        )}
      </div>
    </section>
  );
}
