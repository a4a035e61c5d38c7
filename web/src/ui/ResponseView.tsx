import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { MockButton } from "./servers/MockDialogs";
import { apiClient } from "../bridge/api";
import type { SendResult } from "../bridge/records";
import { errorText } from "../bridge/rpc";
import { CodeEditor } from "../editor/CodeEditor";
import { formatBytes, formatMs, statusTone } from "../lib/format";
import { evaluateXPath } from "../lib/xpath";
import { testTally, scriptFailure } from "../lib/scripts";
import { cancelSend } from "../state/send";
import { getTab, hasUnsavedChanges, isRequestTab, saveTab, updateTab, type RequestTab } from "../state/tabs";
import type { Example, ResponseFilterParams } from "../wire/generated";
import { notify } from "../state/toasts";
import { Badge, Banner, Button, EmptyState, KeyCap, Segmented, Spinner, TabStrip, TextInput, Tooltip } from "./controls";
import { openModal } from "../state/layout";
import { openEnvironments } from "./EnvironmentsPane";
import { LockIcon } from "./icons";
import { copyText, modifierLabel, pickSavePath } from "./platform";

// The failed send: title, message (not for a cancel), hint, and the duration
// or the way to the environments.
export function ErrorPanel({ response: r, look }: { response: Extract<RequestTab["response"], { status: "error" }>; look: ErrorLook }) {
  return (
    <div className={`response-error ${look.muted ? "muted" : ""}`} role="alert">
      <div className="error-title">
        {look.icon}
        {look.title}
      </div>
      {r.kind !== "cancelled" && <div className="error-message">{r.message}</div>}
      {look.hint && <div className="error-hint">{look.hint}</div>}
      {look.extra === "environments" ? (
        <Button onClick={() => openEnvironments()}>Open environments</Button>
      ) : (
        <div className="error-after">after {formatMs(r.durationMs)}</div>
      )}
      {look.extra === "settings" && <Button onClick={() => openModal({ type: "settings" })}>Open settings</Button>}
    </div>
  );
}

export interface ErrorLook {
  title: string;
  // Drawn before the title.
  icon?: ReactNode;
  hint?: string;
  extra?: "environments" | "settings";
  muted?: boolean;
}

export function errorLook(code: string, kind: string | null): ErrorLook {
  if (code === "undefinedVariable") return { title: "Undefined variable", extra: "environments" };
  if (code === "skipped") return { title: "Not sent", hint: "A pre-request script called pm.execution.skipRequest()." };
  if (code === "script")
    return { title: "Pre-request script failed", hint: "Nothing was sent. Fix the script in the Scripts tab of the request, its folder or the workspace." };
  switch (kind) {
    case "dns":
      return { title: "Could not resolve host", hint: "Check the host name, your network/VPN, and DNS settings." };
    case "connect":
      return { title: "Could not connect", hint: "Is the server running and reachable on that port? A firewall or proxy may block it." };
    case "tls":
      return {
        title: "TLS / certificate error",
        hint: "For corporate or self-signed certificates, add the CA in Settings → Certificates, or turn off verification for this request.",
        extra: "settings",
      };
    case "proxy":
      return { title: "Proxy error", hint: "Check proxy settings in Settings → Proxy.", extra: "settings" };
    case "timeout":
      return { title: "Request timed out", hint: "Increase the timeout in the request's Settings tab or in app Settings." };
    case "cancelled":
      return { title: "Request cancelled", muted: true };
    case "tooManyRedirects":
      return { title: "Too many redirects" };
    case "notAllowed":
      return { title: "Not approved", hint: "An AI agent's request went to a host you haven't approved." };
    case "invalidRequest":
      return { title: "Invalid request" };
    case "protocol":
      return { title: "Protocol error" };
    default:
      return { title: "Request failed" };
  }
}

export function hexDump(bytes: Uint8Array): string {
  const lines: string[] = [];
  for (let off = 0; off < bytes.length; off += 16) {
    const chunk = bytes.subarray(off, off + 16);
    const hex = Array.from(chunk, (b) => b.toString(16).padStart(2, "0"))
      .join(" ")
      .padEnd(48, " ");
    const chars = Array.from(chunk, (b) => (b >= 32 && b <= 126 ? String.fromCharCode(b) : ".")).join("");
    lines.push(`${off.toString(16).padStart(8, "0")}  ${hex}  ${chars}`);
  }
  return lines.join("\n");
}

function base64Bytes(b64: string): Uint8Array {
  try {
    const bin = atob(b64);
    const out = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out;
  } catch {
    return new Uint8Array();
  }
}

export function languageOfContentType(contentType: string | undefined): string {
  const ct = (contentType ?? "").toLowerCase();
  if (ct.includes("json")) return "json";
  if (ct.includes("html")) return "html";
  if (ct.includes("xml")) return "xml";
  if (ct.includes("javascript")) return "javascript";
  return "text";
}

type ResultTab = { id: string; label: string; badge?: number | string; tone?: string };

export function resultTabs(result: SendResult): ResultTab[] {
  const s = result.scripts;
  const tabs: ResultTab[] = [{ id: "body", label: "Body" }];
  if (s?.visualization) tabs.push({ id: "visualize", label: "Visualize" });
  if (s?.tests?.length) {
    const tally = testTally(s.tests);
    tabs.push({ id: "tests", label: `Tests ${tally.passed}/${tally.total}`, tone: tally.failed ? "danger" : "success" });
  }
  tabs.push(
    { id: "headers", label: "Headers", badge: result.meta.headers.length },
    { id: "cookies", label: "Cookies", badge: result.meta.cookies?.length ?? 0 },
    { id: "timing", label: "Timing" },
    { id: "info", label: "Info" },
  );
  const consoleCount = (s?.console?.length ?? 0) + (s?.errors?.length ?? 0);
  if (consoleCount) tabs.push({ id: "console", label: "Console", badge: consoleCount });
  return tabs;
}

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(t);
  }, []);
  return <span className="elapsed">{formatMs(now - since)}</span>;
}

// What a screen reader hears of a send: that it is under way, then the answer's status and time
// (a failure speaks through its own alert). The region stays in place so that changes are heard.
export function sendAnnouncement(r: RequestTab["response"]): string {
  if (r.status === "loading") return "Sending";
  if (r.status !== "done") return "";
  const { meta, timing } = r.result;
  return `Response ${`${meta.status} ${meta.statusText}`.trim()} in ${formatMs(timing.totalMs)}`;
}

export function ResponseView({ tab }: { tab: RequestTab }) {
  return (
    <>
      <div role="status" className="sr-only" data-testid="send-announcement">
        {sendAnnouncement(tab.response)}
      </div>
      <ResponseBody tab={tab} />
    </>
  );
}

// `onCancel` stops a send that is loading (by default `cancelSend`).
export function ResponseBody({ tab, onCancel }: { tab: RequestTab; onCancel?: () => void }) {
  const r = tab.response;
  const mod = modifierLabel();
  if (r.status === "idle") {
    return (
      <EmptyState
        title="Send a request to see the response"
        text={
          <span>
            <KeyCap>{mod}</KeyCap> <KeyCap>Enter</KeyCap> send · <KeyCap>{mod}</KeyCap> <KeyCap>S</KeyCap> save · <KeyCap>{mod}</KeyCap> <KeyCap>K</KeyCap> go
            to…
          </span>
        }
      />
    );
  }
  if (r.status === "loading") {
    return (
      <div className="response-loading">
        <Spinner />
        <Elapsed since={r.startedAt} />
        <Button onClick={() => (onCancel ? onCancel() : cancelSend(tab.id))}>Cancel</Button>
      </div>
    );
  }
  if (r.status === "error") return <ErrorPanel response={r} look={errorLook(r.code, r.kind)} />;
  if (r.status === "other") return null;
  return <ResultView tab={tab} result={r.result} />;
}

function ResultView({ tab, result }: { tab: RequestTab; result: SendResult }) {
  // The body's view, wrapping and filter stay while this result is shown, across its tabs.
  const [bodyView, setBodyView] = useState<BodyViewState>(freshBodyView);
  const tabs = resultTabs(result);
  const chosen = tabs.some((t) => t.id === tab.responseTab) ? tab.responseTab! : "body";
  const { meta, timing, body } = result;
  const redirects = meta.redirects?.length ?? 0;
  return (
    <div className="result">
      <div className="result-head">
        <Badge tone={statusTone(meta.status)}>
          <span data-testid="status">{`${meta.status} ${meta.statusText}`.trim()}</span>
        </Badge>
        <Tooltip content="Total time">
          <span className="result-time" data-testid="total-time">
            {formatMs(timing.totalMs)}
          </span>
        </Tooltip>
        <Tooltip content={`Wire size ${formatBytes(result.bodyWireSize)}`}>
          <span className="result-size">{formatBytes(body.size)}</span>
        </Tooltip>
        <span className="result-version">{meta.httpVersion}</span>
        {meta.tls && (
          <span className="result-tls">
            <LockIcon /> TLS
          </span>
        )}
        {redirects > 0 && <span>{`${redirects} ${redirects === 1 ? "redirect" : "redirects"}`}</span>}
        <span className="spacer" />
        {(tab.draft.kind ?? "http") === "http" && <SaveAsExample tab={tab} result={result} />}
        {(tab.draft.kind ?? "http") === "http" && <MockButton tab={tab} result={result} />}
      </div>
      {!!result.unresolved?.length && (
        <Banner>Sent with undefined values: {result.unresolved.map((n) => (n.startsWith(":") ? n : `{{${n}}}`)).join(", ")}</Banner>
      )}
      {result.scripts?.errors?.map((e, i) => (
        <Banner key={i} tone="danger">
          {scriptFailure(e)}
        </Banner>
      ))}
      <TabStrip
        label="Response"
        tabs={tabs.map((t) =>
          t.tone
            ? {
                ...t,
                label: (
                  <>
                    {"Tests "}
                    <span className={`tone-${t.tone}`}>{t.label.slice("Tests ".length)}</span>
                  </>
                ),
              }
            : t,
        )}
        selected={chosen}
        onSelect={(id) => updateTab<RequestTab>(tab.id, { responseTab: id })}
      />
      <div className="result-body">
        {chosen === "body" && <BodyTab result={result} state={bodyView} onState={(update) => setBodyView((s) => ({ ...s, ...update(s) }))} />}
        {chosen === "headers" && <HeadersTab result={result} />}
        {chosen === "cookies" && <CookiesTab result={result} />}
        {chosen === "timing" && <TimingTab result={result} />}
        {chosen === "info" && <InfoTab result={result} />}
        {chosen === "tests" && <TestsTab result={result} />}
        {chosen === "console" && <ConsoleTab result={result} />}
        {chosen === "visualize" && <VisualizationFrame html={result.scripts?.visualization ?? ""} />}
      </div>
    </div>
  );
}

type View = "pretty" | "raw" | "preview";

type FilterStatus = { running: boolean; error: string | null; output: FilterOutput | null };

export interface FilterState {
  language: FilterLanguage | null;
  expression: string;
  status: FilterStatus;
  // What the status was computed for (language, expression and response), so that showing
  // the filter again does not run it again.
  ranFor: string | null;
}

interface BodyViewState {
  view: View | null;
  wrap: boolean;
  filterOpen: boolean;
  filter: FilterState;
  filtered: { output: FilterOutput; language: FilterLanguage } | null;
}

const closedFilter: FilterState = { language: null, expression: "", status: { running: false, error: null, output: null }, ranFor: null };
const freshBodyView = (): BodyViewState => ({ view: null, wrap: true, filterOpen: false, filter: closedFilter, filtered: null });

type BodyViewUpdate = (state: BodyViewState) => Partial<BodyViewState>;

function BodyTab({ result, state, onState }: { result: SendResult; state: BodyViewState; onState: (update: BodyViewUpdate) => void }) {
  const { body } = result;
  const contentType = body.contentType ?? "";
  const views = useMemo(() => {
    const v: { id: View; label: string }[] = [];
    if (body.pretty !== undefined && body.pretty !== null) v.push({ id: "pretty", label: "Pretty" });
    v.push({ id: "raw", label: "Raw" });
    if (contentType.includes("html") || body.kind === "image") v.push({ id: "preview", label: "Preview" });
    return v;
  }, [body, contentType]);
  const first: View = body.kind === "image" ? "preview" : body.pretty !== undefined && body.pretty !== null ? "pretty" : "raw";
  const view: View = state.view && views.some((v) => v.id === state.view) ? state.view : first;
  const setView = (next: View) => onState(() => ({ view: next }));
  const { wrap, filterOpen, filtered } = state;
  const text = view === "pretty" ? (body.pretty ?? "") : (body.text ?? "");

  const save = async () => {
    const path = await pickSavePath("Save response body", "response");
    if (!path) return;
    try {
      await apiClient.saveResponse(result.responseId, path);
      notify("success", "Response saved", path);
    } catch (error) {
      notify("error", "Could not save response", errorText(error));
    }
  };

  let content;
  if (filterOpen && filtered)
    content = (
      <CodeEditor
        key="filter"
        value={filtered.output.text}
        readOnly
        wrap={wrap}
        language={filterOutputLanguage(filtered.language, contentType, filtered.output.text)}
        ariaLabel="Filter output"
      />
    );
  else if (body.size === 0) content = <EmptyState title="Empty body" text="The response has no content." />;
  else if (body.kind === "image")
    content = body.base64 ? (
      <img className="body-image" alt="" src={`data:${contentType};base64,${body.base64}`} />
    ) : (
      <EmptyState title="Image too large to preview" />
    );
  else if (body.kind === "binary") content = <CodeEditor value={hexDump(base64Bytes(body.base64 ?? ""))} readOnly lineNumbers={false} wrap={false} />;
  else if (view === "preview") content = <iframe className="preview-frame" title="HTML preview" sandbox="" srcDoc={body.text ?? ""} />;
  else
    content = (
      <CodeEditor
        key="body"
        value={text}
        readOnly
        wrap={wrap}
        language={view === "pretty" ? "json" : languageOfContentType(contentType)}
        ariaLabel="Response body"
      />
    );

  return (
    <div className="body-tab">
      <div className="body-bar">
        {body.kind === "binary" ? <span>Binary · hex preview</span> : <Segmented options={views} value={view} onChange={setView} />}
        <span className="content-type">{contentType}</span>
        <span className="spacer" />
        {body.kind === "text" && (
          <>
            <Button
              size="sm"
              variant="ghost"
              onClick={() => onState(() => ({ filterOpen: !filterOpen, filter: closedFilter, filtered: null }))}
              aria-pressed={filterOpen}
            >
              Filter (JSONPath, jq, XPath)
            </Button>
            <Button size="sm" variant="ghost" onClick={() => onState(() => ({ wrap: !wrap }))}>
              {wrap ? "Don't wrap lines" : "Wrap lines"}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              onClick={() => void copyText(filterOpen && filtered ? filtered.output.text : text).then(() => notify("success", "Copied to clipboard"))}
            >
              Copy body
            </Button>
          </>
        )}
        <Button size="sm" variant="ghost" onClick={() => void save()}>
          Save to file…
        </Button>
      </div>
      {filterOpen && body.kind === "text" && (
        <ResponseFilter
          result={result}
          filter={state.filter}
          onFilter={(update) => onState((s) => ({ filter: update(s.filter) }))}
          onOutput={(filtered) => onState(() => ({ filtered }))}
          onClose={() => onState(() => ({ filterOpen: false, filter: closedFilter, filtered: null }))}
        />
      )}
      {body.downloadTruncated && <Banner>The response was larger than the size limit and was cut. Raise the limit in Settings.</Banner>}
      {body.displayTruncated && <Banner tone="info">Only the first part is shown. Use Save to file to get the whole body.</Banner>}
      {body.decodeWarning && <Banner>{body.decodeWarning}</Banner>}
      <div className="body-content" data-testid="response-body">
        {content}
      </div>
    </div>
  );
}

// A table of header names and values with a copy button per row.
export function HeaderTable({ headers, testId }: { headers: { name: string; value: string }[]; testId?: string }) {
  if (!headers.length) return <EmptyState title="No headers" />;
  return (
    <table className="grid" data-testid={testId}>
      <tbody>
        {headers.map((h, i) => (
          <tr key={i}>
            <td className="grid-name">{h.name}</td>
            <td className="grid-value">{h.value}</td>
            <td>
              <Button size="sm" variant="ghost" onClick={() => void copyText(h.value)}>
                Copy value
              </Button>
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function HeadersTab({ result }: { result: SendResult }) {
  return <HeaderTable headers={result.meta.headers} testId="response-headers" />;
}

function CookiesTab({ result }: { result: SendResult }) {
  const cookies = result.meta.cookies ?? [];
  if (!cookies.length) return <EmptyState title="No cookies set by this response" />;
  return (
    <table className="grid">
      <thead>
        <tr>
          {["Name", "Value", "Domain", "Path", "Expires", "Flags"].map((h) => (
            <th key={h}>{h}</th>
          ))}
        </tr>
      </thead>
      <tbody>
        {cookies.map((c, i) => (
          <tr key={i}>
            <td>{c.name}</td>
            <td>{c.value}</td>
            <td>{c.domain}</td>
            <td>{c.path}</td>
            <td>{c.expires ? new Date(c.expires).toLocaleString() : "Session"}</td>
            <td>{[c.secure && "Secure", c.httpOnly && "HttpOnly", c.sameSite].filter(Boolean).join(", ")}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

type PhaseTimes = Partial<Record<"redirectMs" | "dnsMs" | "connectMs" | "tlsMs" | "ttfbMs" | "downloadMs" | "totalMs", number | null>>;

export function timingRows(result: SendResult): { label: string; hint: string; ms: number; start: number; width: number }[] {
  return phaseRows(result.timing, result.meta.httpVersion ?? "");
}

function phaseRows(t: PhaseTimes, httpVersion: string): { label: string; hint: string; ms: number; start: number; width: number }[] {
  const h3 = /^(HTTP\/3|h3)$/i.test(httpVersion.trim());
  const phases: { label: string; hint: string; ms: number; show: boolean }[] = [
    { label: "Redirects", hint: "Earlier redirect hops", ms: t.redirectMs ?? 0, show: (t.redirectMs ?? 0) > 0 },
    { label: "DNS lookup", hint: "Resolving the host name", ms: t.dnsMs ?? 0, show: true },
    h3
      ? { label: "QUIC handshake", hint: "Opening the QUIC connection, TLS 1.3 included", ms: t.connectMs ?? 0, show: true }
      : { label: "TCP connect", hint: "Opening the connection (incl. proxy tunnel)", ms: t.connectMs ?? 0, show: true },
    { label: "TLS handshake", hint: "Negotiating encryption", ms: t.tlsMs ?? 0, show: !h3 },
    { label: "Waiting (TTFB)", hint: "Server processing until the first byte", ms: t.ttfbMs ?? 0, show: true },
    { label: "Download", hint: "Receiving the body", ms: t.downloadMs ?? 0, show: true },
  ];
  const total = Math.max(t.totalMs ?? 0, 0.001);
  let before = 0;
  const rows = [];
  for (const p of phases) {
    const start = before / total;
    before += p.ms;
    if (!p.show) continue;
    const width = p.ms > 0 ? Math.max(p.ms / total, 0.006) : 0;
    rows.push({ label: p.label, hint: p.hint, ms: p.ms, start, width });
  }
  return rows;
}

function TimingTab({ result }: { result: SendResult }) {
  return (
    <TimingPhases timing={result.timing} httpVersion={result.meta.httpVersion ?? ""}>
      <p className="note">Each request uses a fresh connection, so DNS, connect and TLS are always measured.</p>
    </TimingPhases>
  );
}

// The timing rows of an exchange: its phases, then the total.
export function TimingPhases({ timing, httpVersion, children }: { timing: PhaseTimes; httpVersion: string; children?: React.ReactNode }) {
  return (
    <div className="timing" data-testid="timing">
      {phaseRows(timing, httpVersion).map((row) => (
        <div className="timing-row" key={row.label} title={row.hint}>
          <span className="timing-label">{row.label}</span>
          <span className="timing-track">
            <span className="timing-bar" style={{ left: `${row.start * 100}%`, width: `${row.width * 100}%` }} />
          </span>
          <span className="timing-ms">{formatMs(row.ms)}</span>
        </div>
      ))}
      <div className="timing-row total">
        <span className="timing-label">Total</span>
        <span className="timing-track" />
        <span className="timing-ms">{formatMs(timing.totalMs ?? 0)}</span>
      </div>
      {children}
    </div>
  );
}

function InfoTab({ result }: { result: SendResult }) {
  const { meta } = result;
  const tls = meta.tls;
  const cert = tls?.certificate;
  const row = (k: string, v: React.ReactNode) => (
    <tr key={k}>
      <th>{k}</th>
      <td>{v}</td>
    </tr>
  );
  return (
    <div className="info-tab">
      <h2 className="info-heading">Connection</h2>
      <table className="grid">
        <tbody>
          {row("URL", meta.url)}
          {row("Remote address", meta.remoteAddr || "–")}
          {row("Protocol", meta.httpVersion)}
          {meta.request?.proxy && row("Proxy", meta.request.proxy)}
          {row("Response headers", formatBytes(meta.headersSize))}
        </tbody>
      </table>
      <h2 className="info-heading">Security</h2>
      <table className="grid">
        <tbody>
          {tls ? (
            <>
              {row(
                "TLS",
                <>
                  <LockIcon /> {tls.version}
                </>,
              )}
              {row("Cipher", tls.cipher)}
              {row("ALPN", tls.alpn || "–")}
              {cert && row("Subject", cert.subject)}
              {cert && row("Issuer", cert.issuer)}
              {cert && row("Valid", `${new Date(cert.notBefore).toLocaleDateString()} → ${new Date(cert.notAfter).toLocaleDateString()}`)}
              {cert && row("Names", cert.subjectAltNames?.length ? cert.subjectAltNames.join(", ") : "–")}
              {cert && row("Serial", cert.serial)}
            </>
          ) : (
            row("TLS", <span className="tone-warning">Not encrypted</span>)
          )}
        </tbody>
      </table>
      {!!meta.redirects?.length && (
        <>
          <h2 className="info-heading">Redirects</h2>
          {meta.redirects.map((r, i) => (
            <div key={i} className="redirect">{`${r.status} ${r.method} ${r.url} → ${r.location}`}</div>
          ))}
        </>
      )}
      {meta.request && (
        <>
          <h2 className="info-heading">{`Request sent · ${meta.request.method} · ${formatBytes(meta.request.bodySize)} body`}</h2>
          <table className="grid">
            <tbody>
              {row("URL", meta.request.url)}
              {meta.request.headers.map((h, i) => (
                <tr key={i}>
                  <td className="grid-name">{h.name}</td>
                  <td className="grid-value">{h.value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </>
      )}
    </div>
  );
}

export function TestsTab({ result }: { result: SendResult }) {
  const tests = result.scripts?.tests ?? [];
  if (!tests.length) return <EmptyState title="No tests" text="Add tests with pm.test in a post-response script." />;
  const { passed, failed, skipped } = testTally(tests);
  return (
    <div className="tests-tab">
      <div className="tests-summary">{`${passed} passed · ${failed} failed${skipped ? ` · ${skipped} skipped` : ""}`}</div>
      {tests.map((t, i) => (
        <div key={i} className="test-row">
          <span
            className={`test-icon ${t.skipped ? "faint" : t.passed ? "tone-success" : "tone-danger"}`}
            role="img"
            aria-label={t.skipped ? "Skipped" : t.passed ? "Passed" : "Failed"}
          >
            {t.skipped ? "○" : t.passed ? "✓" : "✗"}
          </span>
          <span className="test-name selectable">{t.name}</span>
          {t.error && <span className="test-error selectable">{t.error}</span>}
        </div>
      ))}
    </div>
  );
}

export function ConsoleTab({ result }: { result: SendResult }) {
  const lines = result.scripts?.console ?? [];
  const errors = result.scripts?.errors ?? [];
  if (!lines.length && !errors.length) return <EmptyState title="No console output" text="console.log output from scripts shows here." />;
  return (
    <div className="console-lines">
      {lines.map((l, i) => (
        <div key={i} className={`console-line level-${l.level}`}>
          <span className="console-level">{l.level}</span> {l.message}
        </div>
      ))}
      {errors.map((e, i) => (
        <div key={`e${i}`} className="console-line level-error">
          <span className="console-level">error</span> {scriptFailure(e)}
        </div>
      ))}
    </div>
  );
}

// ------------------------------------------------------------ visualisation

// The visualisation is the frame's own document, sandboxed without same-origin access: it lives at
// an opaque origin and under the page's one policy, so its inline scripts are refused, and what
// runs there (only the program's own files) reaches neither the page, the shell object nor the
// bridge.
export function VisualizationFrame({ html }: { html: string }) {
  return <iframe className="preview-frame" title="Visualization" sandbox="allow-scripts" srcDoc={html} />;
}

// ------------------------------------------------------------ examples

const droppedExampleHeaders = new Set(["content-length", "transfer-encoding", "connection", "keep-alive", "date", "set-cookie", "content-encoding"]);

export function exampleFromResponse(result: SendResult, body: string, url: string, existing: Example[]): Example {
  const base = `${result.meta.status} ${result.meta.statusText}`.trim();
  const names = new Set(existing.map((e) => e.name));
  let name = base;
  for (let n = 2; names.has(name); n++) name = `${base} (${n})`;
  const headers = result.meta.headers
    .filter((h) => !droppedExampleHeaders.has(h.name.toLowerCase()))
    .map((h) => ({ key: h.name, value: h.value, enabled: true }));
  return { name, status: result.meta.status, headers, body, url };
}

function SaveAsExample({ tab, result }: { tab: RequestTab; result: SendResult }) {
  const [busy, setBusy] = useState(false);
  const save = async () => {
    setBusy(true);
    try {
      const { text } = await apiClient.responseText(result.responseId, true);
      const now = getTab(tab.id);
      if (!isRequestTab(now)) return;
      const cleanAndSaved = !hasUnsavedChanges(now) && !!now.path;
      const examples = now.draft.examples ?? [];
      const example = exampleFromResponse(result, text, now.draft.url, examples);
      updateTab<RequestTab>(tab.id, (t) => ({ draft: { ...t.draft, examples: [...(t.draft.examples ?? []), example] } }));
      if (cleanAndSaved) {
        await saveTab(tab.id);
        notify("success", "Saved as an example", "See the request's Examples tab.");
      } else notify("success", "Example added", "Save the request to keep it.");
    } catch (error) {
      notify("error", "Could not save the example", errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Tooltip content="Save as example: keep this response in the request, as documentation and for mocks">
      <Button size="sm" variant="ghost" loading={busy} onClick={() => void save()}>
        Save as example
      </Button>
    </Tooltip>
  );
}

// ------------------------------------------------------------ filter

type FilterLanguage = "jsonPath" | "jq" | "xpath";
const filterLabels: Record<FilterLanguage, string> = { jsonPath: "JSONPath", jq: "jq", xpath: "XPath" };
const filterPlaceholders: Record<FilterLanguage, string> = {
  jsonPath: "$.items[?@.price > 10].name",
  jq: ".items[] | select(.price > 10) | .name",
  xpath: "//item[price > 10]/name",
};

export function filterLanguages(contentType: string): FilterLanguage[] {
  const ct = contentType.toLowerCase();
  if (ct.includes("xml") || ct.includes("html")) return ["xpath"];
  if (ct.includes("json")) return ["jsonPath", "jq"];
  return ["jsonPath", "jq", "xpath"];
}

export function filterOutputLanguage(language: FilterLanguage, contentType: string, output: string): string {
  if (language === "xpath") return contentType.toLowerCase().includes("html") ? "html" : "xml";
  if (language === "jq" && !/^[[{]/.test(output)) return "text";
  return "json";
}

export interface FilterOutput {
  text: string;
  count: number;
  cut: boolean;
}

// The filter bar. Its language, expression and status are its owner's, so that they outlive
// the bar while the same result stays shown.
export function ResponseFilter({
  result,
  filter,
  onFilter,
  onOutput,
  onClose,
}: {
  result: SendResult;
  filter: FilterState;
  onFilter: (update: (filter: FilterState) => FilterState) => void;
  onOutput: (out: { output: FilterOutput; language: FilterLanguage } | null) => void;
  onClose: () => void;
}) {
  const contentType = result.body.contentType ?? "";
  const languages = filterLanguages(contentType);
  const language = filter.language && languages.includes(filter.language) ? filter.language : languages[0];
  const { expression, status } = filter;
  const setLanguage = (next: FilterLanguage) => onFilter((f) => ({ ...f, language: next }));
  const setExpression = (next: string) => onFilter((f) => ({ ...f, expression: next }));
  const setStatus = (update: (s: FilterStatus) => FilterStatus, ranFor: string | null) => onFilter((f) => ({ ...f, status: update(f.status), ranFor }));
  const runKey = `${language}\n${result.responseId}\n${expression}`;
  const run = useRef(0);
  useEffect(() => {
    const mine = ++run.current;
    // Shown again with what it already ran: the status and output stand as they are.
    if (filter.ranFor === runKey && !status.running) return;
    if (expression.trim() === "") {
      setStatus(() => ({ running: false, error: null, output: null }), runKey);
      onOutput(null);
      return;
    }
    const timer = setTimeout(async () => {
      setStatus((s) => ({ ...s, running: true }), null);
      let out: FilterOutput | null = null;
      let error: string | null = null;
      if (language === "xpath") {
        const r = evaluateXPath(result.body.text ?? "", expression.trim(), contentType.toLowerCase().includes("html"));
        if (r.ok) out = { text: r.text, count: r.count, cut: false };
        else error = r.error;
      } else {
        try {
          out = await apiClient.call("response.filter", {
            responseId: result.responseId,
            language,
            expression: expression.trim(),
          } satisfies ResponseFilterParams);
        } catch (e) {
          error = errorText(e);
        }
      }
      if (mine !== run.current) return;
      setStatus(() => ({ running: false, error, output: out }), runKey);
      onOutput(out ? { output: out, language } : null);
    }, 300);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [language, expression, result.responseId]);
  return (
    <div className="response-filter">
      {languages.length > 1 ? (
        <Segmented options={languages.map((l) => ({ id: l, label: filterLabels[l] }))} value={language} onChange={setLanguage} />
      ) : (
        <span className="field-label">{filterLabels[language]}</span>
      )}
      <TextInput
        autoFocus
        aria-label={`${filterLabels[language]} expression`}
        placeholder={filterPlaceholders[language]}
        value={expression}
        onChange={(e) => setExpression(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") onClose();
        }}
      />
      <span className="filter-status" role="status" data-testid="filter-status">
        {status.running ? (
          <Spinner />
        ) : status.error ? (
          <span className="tone-danger">{status.error}</span>
        ) : status.output ? (
          `${status.output.count} ${status.output.count === 1 ? "match" : "matches"}${status.output.cut ? " (first ones shown)" : ""}`
        ) : null}
      </span>
      <Button size="sm" variant="ghost" onClick={onClose}>
        Close filter
      </Button>
    </div>
  );
}
