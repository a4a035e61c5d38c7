import { Info } from "lucide-react";
import { useEffect, type KeyboardEvent, type ReactNode } from "react";
import { apiClient } from "../../bridge/api";
import { toRpcError } from "../../bridge/rpc";
import { formatMs, statusTone } from "../../lib/format";
import {
  altSvcEntryText,
  http3Url,
  http3Verdict,
  isLocalHost,
  maxAgeText,
  pingLoss,
  portPresets,
  portServices,
  portFailed,
  portStatusText,
  portTimeouts,
  preferredAddress,
  readAltSvc,
  sortPortResults,
  validatePorts,
  type H3Outcome,
  type NetInterface,
  type PingReply,
  type PingStats,
  type PortPreset,
  type PortResult,
} from "../../lib/netTools";
import { newId } from "../../lib/vocab";
import { getTab, type ToolTab } from "../../state/tabs";
import { cancelTabRuns, errorToState, registerRun, unregisterRun, type PingState, type PortState } from "../../state/toolRuns";
import { useToolState } from "../../state/tools";
import type { HttpSendResult, Request } from "../../wire/generated";
import { Badge, Button, EmptyState, Segmented, Spinner, TextInput } from "../controls";
import { confirmDialog } from "../../lib/vocab";
import { NumberField } from "../NumberField";
import { CopyButton, Section, ToolError, ToolNote } from "./parts";

// ------------------------------------------------------------ shared pieces

// Enter in a text input submits, unless an input method is composing or a modifier is held.
export function submitOnEnter(submit: () => void) {
  return (e: KeyboardEvent<HTMLElement>) => {
    if (e.key !== "Enter" || e.nativeEvent.isComposing || e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
    if (!(e.target instanceof HTMLInputElement)) return;
    e.preventDefault();
    submit();
  };
}

export function LabelledField({ label, htmlFor, children }: { label: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="labelled-field">
      <label className="field-label" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  );
}

export function StatTile({ label, value, tone }: { label: string; value: ReactNode; tone?: string | null }) {
  return (
    <div className={`stat-tile ${tone ? `tone-${tone}-text` : ""}`} data-testid={`tile-${label}`}>
      <span className="stat-tile-label">{label}</span>
      <span className="stat-tile-value">{value}</span>
    </div>
  );
}

export function YesNo({ value, words = ["Yes", "No", "Not tested"] }: { value: boolean | null | undefined; words?: [string, string, string] }) {
  if (value === true)
    return (
      <span>
        <span aria-hidden="true">✓</span> {words[0]}
      </span>
    );
  return <span>{value === null || value === undefined ? words[2] : words[1]}</span>;
}

const fieldId = (tabId: string, name: string) => `${name}-${tabId}`;

// ------------------------------------------------------------ port check

const portDefaults = {
  host: "",
  preset: "web" as PortPreset,
  custom: "",
  timeoutMs: 2000,
  status: "idle",
  runId: null as string | null,
  address: null as string | null,
  total: 0,
  results: [] as PortResult[],
  summary: null as PortState["summary"],
  error: null as string | null,
};

const SCAN_WARNING = "Only scan hosts you're allowed to test. Scanning other people's servers can be seen as an attack.";

export function PortCheckTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, portDefaults);
  const running = state.status === "running";
  const portsText = state.preset === "custom" ? state.custom : portPresets.find((p) => p.id === state.preset)!.ports;
  const checked = validatePorts(portsText);
  const customInvalid = state.preset === "custom" && state.custom.trim() !== "" && "error" in checked;
  const count = "count" in checked ? checked.count : 0;

  const start = async () => {
    if (running) return;
    const host = state.host.trim();
    if (host === "") return set({ status: "error", error: "Enter a host name or IP address" });
    if ("error" in checked) return set({ status: "error", error: checked.error });
    if (count > 100 && !isLocalHost(host)) {
      const ok = await confirmDialog({ title: `Check ${count} ports on ${host}?`, message: SCAN_WARNING, confirmLabel: "Check ports" });
      if (!ok) return;
    }
    const runId = newId();
    registerRun(runId, tabId);
    set({ status: "running", runId, total: count, address: null, results: [], summary: null, error: null });
    try {
      const got = await apiClient.call("tools.portCheck", { runId, host, ports: portsText, timeoutMs: state.timeoutMs });
      const tab = getTab(tabId) as ToolTab | undefined;
      if (tab?.state.runId === runId && tab.state.address === null) set({ address: got.address, total: got.total });
    } catch (error) {
      unregisterRun(runId);
      if ((getTab(tabId) as ToolTab | undefined)?.state.runId === runId) set(errorToState(error));
    }
  };

  const results = sortPortResults(state.results);
  const open = state.results.filter((r) => r.open).length;
  const closed = state.results.filter((r) => !r.open && r.error === "refused").length;
  const noAnswer = state.results.filter((r) => !r.open && r.error === "timeout").length;
  const errors = state.results.length - open - closed - noAnswer;
  const done = state.results.length;
  const shown = running || state.results.length > 0 || state.summary !== null;

  return (
    <div className="port-check tool-body">
      <div className="tool-form" onKeyDown={submitOnEnter(() => void start())}>
        <LabelledField label="Host" htmlFor={fieldId(tabId, "host")}>
          <TextInput
            id={fieldId(tabId, "host")}
            className="mono"
            autoFocus
            placeholder="192.168.1.10 or example.com"
            value={state.host}
            onChange={(e) => set({ host: e.target.value })}
          />
        </LabelledField>
        <LabelledField label="Ports">
          <Segmented options={portPresets.map((p) => ({ id: p.id, label: p.label }))} value={state.preset} onChange={(preset) => set({ preset })} />
        </LabelledField>
        {state.preset === "custom" && (
          <LabelledField label="Custom ports" htmlFor={fieldId(tabId, "custom")}>
            <TextInput
              id={fieldId(tabId, "custom")}
              className="mono"
              placeholder="22,80,8000-8100"
              value={state.custom}
              invalid={customInvalid}
              aria-invalid={customInvalid}
              onChange={(e) => set({ custom: e.target.value })}
            />
          </LabelledField>
        )}
        <LabelledField label="Timeout" htmlFor={fieldId(tabId, "timeout")}>
          <select
            id={fieldId(tabId, "timeout")}
            aria-label="Timeout per port"
            className="select"
            value={state.timeoutMs}
            onChange={(e) => set({ timeoutMs: Number(e.target.value) })}
          >
            {portTimeouts.map((t) => (
              <option key={t.ms} value={t.ms}>
                {t.label}
              </option>
            ))}
          </select>
        </LabelledField>
        {running ? (
          <Button onClick={() => cancelTabRuns(tabId)}>Stop</Button>
        ) : (
          <Button variant="primary" onClick={() => void start()}>
            Check
          </Button>
        )}
      </div>
      {customInvalid && "error" in checked && <div className="tool-error field-error">{checked.error}</div>}
      {count > 100 && !isLocalHost(state.host) && <ToolNote>{SCAN_WARNING}</ToolNote>}
      {state.error && <ToolError>{state.error}</ToolError>}
      {shown ? (
        <>
          <div className="run-line" data-testid="ports-progress">
            <span>{state.address ? `Checking ${state.address}` : "Resolving…"}</span>
            <span className="mono">
              {" "}
              {done} / {state.total}
              {state.summary && ` · ${formatMs(state.summary.durationMs)}`}
              {state.summary?.cancelled && " · stopped"}
            </span>
          </div>
          <progress className="thin-progress" max={Math.max(1, state.total)} value={done} />
          <div className="stat-tiles">
            <StatTile label="Open" value={open} tone={open > 0 ? "success" : null} />
            <StatTile label="Closed" value={closed} />
            <StatTile label="No answer" value={noAnswer} tone={noAnswer > 0 ? "warning" : null} />
            {errors > 0 && <StatTile label="Errors" value={errors} tone="danger" />}
          </div>
          {results.length > 0 && (
            <table className="tool-table">
              <thead>
                <tr>
                  <th>Port</th>
                  <th>Service</th>
                  <th>Status</th>
                  <th>Time</th>
                </tr>
              </thead>
              <tbody>
                {results.map((r) => (
                  <tr key={r.port} data-testid={`port-${r.port}`}>
                    <td className="mono">{r.port}</td>
                    <td>{portServices[r.port] ?? ""}</td>
                    <td title={portFailed(r) ? (r.message ?? undefined) : undefined}>{r.open ? <Badge>Open</Badge> : portStatusText(r)}</td>
                    <td className="mono">{formatMs(r.ms)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {state.status === "done" && results.length > 0 && open === 0 && <p>No open ports found.</p>}
        </>
      ) : (
        <EmptyState
          title="Check which ports are open"
          text={
            <>
              Connects to each TCP port (up to 1024 per check, 64 at a time). <strong>Closed</strong> means the host refused; <strong>no answer</strong> usually
              means a firewall dropped the connection.
            </>
          }
        />
      )}
    </div>
  );
}

// ------------------------------------------------------------ ping

const pingDefaults = {
  host: "",
  count: 10,
  mode: "auto" as "auto" | "icmp" | "tcp",
  port: 443,
  intervalMs: 1000,
  status: "idle",
  runId: null as string | null,
  started: null as PingState["started"],
  replies: [] as PingReply[],
  stats: { sent: 0, received: 0, sum: 0, min: null, max: null } as PingStats,
  summary: null as PingState["summary"],
  error: null as string | null,
};

const pingCounts = [
  { n: 4, label: "4" },
  { n: 10, label: "10" },
  { n: 50, label: "50" },
  { n: 100, label: "100" },
  { n: 0, label: "Until stopped" },
];

function PingChart({ replies }: { replies: PingReply[] }) {
  const last = replies.slice(-80);
  // The slowest reply shown; a bar's height is its share of it (all bars are the least height
  // when every reply took no measurable time).
  const largest = Math.max(0, ...last.map((r) => r.ms ?? 0));
  const height = (ms: number) => (largest > 0 ? Math.max(2, (ms / largest) * 68) : 2);
  return (
    <figure className="ping-chart">
      <svg viewBox="0 0 640 72" preserveAspectRatio="none">
        {last.map((r, i) =>
          r.ms === null ? (
            <rect key={r.seq} x={i * 8} y={0} width={6} height={72} className="ping-bar-failed">
              <title>{`#${r.seq}: ${r.error || "no reply"}`}</title>
            </rect>
          ) : (
            <rect key={r.seq} x={i * 8} y={72 - height(r.ms)} width={6} height={height(r.ms)} className="ping-bar">
              <title>{`#${r.seq}: ${formatMs(r.ms)}`}</title>
            </rect>
          ),
        )}
      </svg>
      <figcaption className="ping-chart-caption">
        <span>last {last.length}</span>
        <span>max {formatMs(largest)}</span>
      </figcaption>
    </figure>
  );
}

export function PingTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, pingDefaults);
  const running = state.status === "running";
  const start = async () => {
    if (running) return;
    const host = state.host.trim();
    if (host === "") return set({ status: "error", error: "Enter a host name or IP address" });
    const runId = newId();
    registerRun(runId, tabId);
    set({ status: "running", runId, started: null, replies: [], stats: pingDefaults.stats, summary: null, error: null });
    try {
      const got = await apiClient.call("tools.ping", { runId, host, count: state.count, intervalMs: state.intervalMs, mode: state.mode, port: state.port });
      const tab = getTab(tabId) as ToolTab | undefined;
      if (tab?.state.runId === runId && !tab.state.started) set({ started: got });
    } catch (error) {
      unregisterRun(runId);
      if ((getTab(tabId) as ToolTab | undefined)?.state.runId === runId) set(errorToState(error));
    }
  };
  const s = state.stats;
  const loss = pingLoss(s);
  const started = state.started;
  const target = started
    ? started.mode === "tcp"
      ? `TCP connect to ${started.port ? `${started.address}:${started.port}` : started.address}`
      : `ICMP echo to ${started.address}`
    : "Resolving…";
  const newest = state.replies.slice(-200).reverse();
  return (
    <div className="ping tool-body">
      <div className="tool-form" onKeyDown={submitOnEnter(() => void start())}>
        <LabelledField label="Host" htmlFor={fieldId(tabId, "host")}>
          <TextInput
            id={fieldId(tabId, "host")}
            className="mono"
            autoFocus
            placeholder="example.com or 192.168.1.1"
            value={state.host}
            onChange={(e) => set({ host: e.target.value })}
          />
        </LabelledField>
        <LabelledField label="Using">
          <Segmented
            options={[
              { id: "auto", label: "Auto" },
              { id: "icmp", label: "ICMP" },
              { id: "tcp", label: "TCP" },
            ]}
            value={state.mode}
            onChange={(mode) => set({ mode })}
          />
        </LabelledField>
        {state.mode !== "icmp" && (
          <LabelledField label={state.mode === "tcp" ? "TCP port" : "TCP port (fallback)"} htmlFor={fieldId(tabId, "port")}>
            <NumberField
              id={fieldId(tabId, "port")}
              aria-label="TCP port"
              className="mono port-input"
              min={1}
              max={65535}
              fallback={1}
              value={state.port}
              onChange={(port) => set({ port: port ?? 1 })}
            />
          </LabelledField>
        )}
        <LabelledField label="Count" htmlFor={fieldId(tabId, "count")}>
          <select id={fieldId(tabId, "count")} className="select" value={state.count} onChange={(e) => set({ count: Number(e.target.value) })}>
            {pingCounts.map((c) => (
              <option key={c.n} value={c.n}>
                {c.label}
              </option>
            ))}
          </select>
        </LabelledField>
        <LabelledField label="Every" htmlFor={fieldId(tabId, "interval")}>
          <select
            id={fieldId(tabId, "interval")}
            aria-label="Interval"
            className="select"
            value={state.intervalMs}
            onChange={(e) => set({ intervalMs: Number(e.target.value) })}
          >
            {portTimeouts.map((t) => (
              <option key={t.ms} value={t.ms}>
                {t.label}
              </option>
            ))}
          </select>
        </LabelledField>
        {running ? (
          <Button onClick={() => cancelTabRuns(tabId)}>Stop</Button>
        ) : (
          <Button variant="primary" onClick={() => void start()}>
            Start
          </Button>
        )}
      </div>
      {state.error && <ToolError>{state.error}</ToolError>}
      {started?.note && <ToolNote icon={<Info size={14} aria-hidden className="tool-note-icon" />}>{started.note}</ToolNote>}
      {running || started || state.replies.length > 0 ? (
        <>
          <div className="run-line" data-testid="ping-target">
            {target}
            {running && <span className="pulse-dot" aria-hidden="true" />}
            {state.summary?.cancelled && " · stopped"}
          </div>
          <div className="stat-tiles">
            <StatTile label="Sent" value={s.sent} />
            <StatTile label="Received" value={s.received} />
            <StatTile label="Loss" value={loss.text} tone={loss.tone} />
            <StatTile label="Min" value={formatMs(s.min)} />
            <StatTile label="Avg" value={s.received > 0 ? formatMs(s.sum / s.received) : formatMs(null)} />
            <StatTile label="Max" value={formatMs(s.max)} />
            {typeof state.summary?.jitterMs === "number" && <StatTile label="Jitter" value={formatMs(state.summary.jitterMs)} />}
          </div>
          {state.replies.length > 0 && <PingChart replies={state.replies} />}
          {newest.length > 0 && (
            <table className="tool-table">
              <thead>
                <tr>
                  <th>#</th>
                  <th>Time</th>
                  {started?.mode !== "tcp" && <th>TTL</th>}
                  <th>Result</th>
                </tr>
              </thead>
              <tbody>
                {newest.map((r) => (
                  <tr key={r.seq}>
                    <td className="mono">{r.seq}</td>
                    <td className="mono">{r.ms === null ? "–" : formatMs(r.ms)}</td>
                    {started?.mode !== "tcp" && <td className="mono">{r.ttl ?? "–"}</td>}
                    <td>{r.error ?? "Reply"}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          {s.sent > 200 && <p>Showing the latest 200 replies; totals cover all of them.</p>}
        </>
      ) : (
        <EmptyState
          title="Measure round-trip times"
          text={
            <>
              Sends ICMP echo requests like the <code>ping</code> command. When ICMP isn't allowed, Auto measures how long a TCP connection to the port takes
              instead.
            </>
          }
        />
      )}
    </div>
  );
}

// ------------------------------------------------------------ interfaces

const interfaceDefaults = { status: "idle", list: [] as NetInterface[], error: null as string | null };

export function InterfacesTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, interfaceDefaults);
  const load = () => {
    set({ status: "loading", error: null });
    apiClient.netInterfaces().then(
      (list: NetInterface[]) => set({ status: "done", list }),
      (error: unknown) => set({ status: "error", error: toRpcError(error).message }),
    );
  };
  useEffect(() => {
    if (state.status === "idle") load();
    // loads once, when first shown
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const best = preferredAddress(state.list);
  const loading = state.status === "loading";
  return (
    <div className="interfaces tool-body">
      <ToolNote>
        Use one of these instead of <code>127.0.0.1</code> to reach your servers from other devices (start the server on <code>0.0.0.0</code>).
      </ToolNote>
      <div className="tool-row">
        {best && (
          <>
            <span data-testid="best-address">
              Best for other devices: <span className="mono">{best}</span>
            </span>
            <CopyButton label="Copy address" text={best} />
          </>
        )}
        <Button onClick={load} disabled={loading}>
          {loading && <Spinner />}Refresh
        </Button>
      </div>
      {state.error && <ToolError>{state.error}</ToolError>}
      {state.status === "done" && state.list.length === 0 ? (
        <EmptyState title="No network interfaces" text="This computer reports no network addresses." />
      ) : (
        state.list.length > 0 && (
          <table className="tool-table" aria-label="Network interfaces">
            <thead>
              <tr>
                <th>Interface</th>
                <th>Address</th>
                <th>Type</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {state.list.flatMap((i) =>
                i.addresses.map((a, n) => (
                  <tr key={`${i.name}-${a.ip}`} data-testid={`address-${a.ip}`}>
                    {n === 0 && (
                      <td rowSpan={i.addresses.length}>
                        <span className="mono">{i.name}</span> {i.loopback && <Badge>loopback</Badge>} {!i.up && <Badge>down</Badge>}
                      </td>
                    )}
                    <td className={`mono ${i.loopback || !i.up || a.linkLocal ? "faint" : ""}`}>
                      {a.ip}
                      {a.prefix !== null && a.prefix !== undefined && `/${a.prefix}`}
                      {a.linkLocal && " link-local"}
                    </td>
                    <td>{a.family === "ipv4" ? "IPv4" : "IPv6"}</td>
                    <td>
                      <CopyButton label="Copy address" text={a.ip} />
                    </td>
                  </tr>
                )),
              )}
            </tbody>
          </table>
        )
      )}
    </div>
  );
}

// ------------------------------------------------------------ HTTP/3 check

interface H3Result {
  url: string;
  note: string | null;
  auto: H3Outcome | null;
  h3: H3Outcome | null;
}

const h3Defaults = { url: "", runId: null as string | null, result: null as H3Result | null };

function outcomeOf(sent: HttpSendResult): H3Outcome {
  const alt = sent.meta.headers.filter((h) => h.name.toLowerCase() === "alt-svc").map((h) => h.value);
  return {
    ok: true,
    status: sent.meta.status,
    statusText: sent.meta.statusText,
    httpVersion: sent.meta.httpVersion,
    url: sent.meta.url,
    timing: sent.timing,
    tls: sent.meta.tls,
    remoteAddr: sent.meta.remoteAddr,
    altSvc: alt.length > 0 ? alt.join(", ") : null,
  };
}

async function sendOnce(requestId: string, url: string, httpVersion: "auto" | "http3"): Promise<H3Outcome> {
  const request: Request = {
    name: "HTTP/3 check",
    seq: 0,
    method: "GET",
    url,
    auth: { type: "none" },
    settings: { httpVersion, timeoutMs: 20000, followRedirects: true },
  };
  try {
    return outcomeOf(await apiClient.call("http.send", { requestId, request, path: null, standalone: true }));
  } catch (error) {
    const e = toRpcError(error);
    return { ok: false, kind: e.networkKind ?? null, message: e.message };
  }
}

export function Http3Tool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, h3Defaults);
  const running = state.runId !== null;
  const stillRunning = (runId: string) => (getTab(tabId) as ToolTab | undefined)?.state.runId === runId;
  const current = () => (getTab(tabId) as ToolTab | undefined)?.state.result as H3Result;
  const check = async () => {
    if (running || state.url.trim() === "") return;
    const { url, note } = http3Url(state.url);
    const runId = newId();
    set({ runId, result: { url, note, auto: null, h3: null } });
    const auto = await sendOnce(`http3-check:${runId}:auto`, url, "auto");
    if (!stillRunning(runId)) return;
    set({ result: { ...current(), auto } });
    const h3 = await sendOnce(`http3-check:${runId}:h3`, url, "http3");
    if (!stillRunning(runId)) return;
    set({ result: { ...current(), h3 }, runId: null });
  };
  const cancel = () => {
    const runId = state.runId;
    if (runId === null) return;
    for (const which of ["auto", "h3"]) void apiClient.call("http.cancel", { requestId: `http3-check:${runId}:${which}` }).catch(() => {});
    set({ runId: null, result: null });
  };
  const r = state.result;
  return (
    <div className="http3-check tool-body">
      <div className="tool-form" onKeyDown={submitOnEnter(() => void check())}>
        <TextInput
          aria-label="URL to check"
          className="mono grow"
          autoFocus
          placeholder="https://example.com"
          value={state.url}
          onChange={(e) => set({ url: e.target.value })}
        />
        {running ? (
          <Button onClick={cancel}>Cancel</Button>
        ) : (
          <Button variant="primary" disabled={state.url.trim() === ""} onClick={() => void check()}>
            Check
          </Button>
        )}
      </div>
      <p className="tool-line">
        Sends a GET twice on fresh connections: as usual (HTTP/1.1 or HTTP/2 over TCP), then over HTTP/3 (QUIC on UDP). Both use your environment variables,
        proxy and TLS settings, and appear in History.
      </p>
      {r && <Http3Report result={r} running={running} />}
    </div>
  );
}

function Http3Report({ result, running }: { result: H3Result; running: boolean }) {
  const { auto, h3 } = result;
  const alt = readAltSvc([auto?.ok ? auto.altSvc : null, h3?.ok ? h3.altSvc : null]);
  const verdict = auto && h3 ? http3Verdict(auto, h3) : null;
  const cell = (o: H3Outcome | null, show: (ok: Extract<H3Outcome, { ok: true }>) => ReactNode) =>
    o === null ? running ? <Spinner /> : "–" : o.ok ? show(o) : "–";
  const rows: [string, (ok: Extract<H3Outcome, { ok: true }>) => ReactNode, string?][] = [
    ["Result", (o) => <span className={`tone-${statusTone(o.status)}-text`}>{`${o.status} ${o.statusText}`.trim()}</span>],
    ["Protocol", (o) => o.httpVersion],
    ["Total time", (o) => formatMs(o.timing?.totalMs)],
    ["DNS lookup", (o) => formatMs(o.timing?.dnsMs)],
    [
      "Handshake",
      (o) => formatMs((o.timing?.connectMs ?? 0) + (o.timing?.tlsMs ?? 0)),
      "TCP connect + TLS for HTTP/1.1 and HTTP/2; the single QUIC handshake (which includes TLS 1.3) for HTTP/3.",
    ],
    ["Waiting (TTFB)", (o) => formatMs(o.timing?.ttfbMs)],
    ["Remote address", (o) => o.remoteAddr ?? "–"],
    ["TLS", (o) => (o.tls ? `${o.tls.version} · ${o.tls.cipher}` : "Not encrypted")],
    ["ALPN", (o) => o.tls?.alpn ?? "–"],
    ["Final URL", (o) => o.url],
  ];
  const firstAlt = auto?.ok ? auto.altSvc : null;
  let altView: ReactNode;
  if (auto === null) altView = "…";
  else if (!auto.ok && !(h3?.ok && h3.altSvc)) altView = "Unknown (the HTTP/1.1 / HTTP/2 request failed).";
  else if (alt.h3.length > 0)
    altView = alt.h3.map((e) => (
      <Badge key={`${e.protocol}${e.authority}`}>
        {altSvcEntryText(e)} for {maxAgeText(e.maxAge)}
      </Badge>
    ));
  else if (alt.cleared) altView = "Alt-Svc: clear (the site withdrew its alternatives).";
  else if (firstAlt) altView = "No HTTP/3 entry.";
  else altView = "No Alt-Svc header.";
  const totals = auto?.ok && h3?.ok ? [auto.timing?.totalMs ?? 0, h3.timing?.totalMs ?? 0] : null;
  return (
    <div className="http3-report">
      {result.note && <ToolNote>{result.note}</ToolNote>}
      {verdict ? (
        <div className={`verdict tone-${verdict.tone}`} role="status" data-testid="http3-verdict">
          <strong>{verdict.title}</strong>
          <p>{verdict.detail}</p>
        </div>
      ) : (
        running && (
          <p>
            <Spinner /> {auto === null ? "Requesting over HTTP/1.1 / HTTP/2…" : "Trying HTTP/3 (QUIC)…"}
          </p>
        )
      )}
      <Section title="Alt-Svc advertised">
        <div className="chips">{altView}</div>
        {firstAlt && <p className="mono">Alt-Svc: {firstAlt}</p>}
      </Section>
      <Section title="Comparison">
        <table className="tool-table" aria-label="Comparison">
          <thead>
            <tr>
              <th />
              <th>HTTP/1.1 / HTTP/2 (TCP)</th>
              <th>HTTP/3 (QUIC)</th>
            </tr>
          </thead>
          <tbody>
            {(auto?.ok === false || h3?.ok === false) && (
              <tr>
                <th scope="row">Error</th>
                <td>{auto?.ok === false ? auto.message : ""}</td>
                <td>{h3?.ok === false ? h3.message : ""}</td>
              </tr>
            )}
            {rows.map(([label, show, tip]) => (
              <tr key={label}>
                <th scope="row" title={tip}>
                  {label}
                </th>
                <td className="mono">{cell(auto, show)}</td>
                <td className="mono">{cell(h3, show)}</td>
              </tr>
            ))}
          </tbody>
        </table>
        {totals && (
          <p data-testid="http3-footer">
            {Math.abs(totals[0]! - totals[1]!) < 1
              ? "Both took about the same time."
              : `HTTP/3 was ${formatMs(Math.abs(totals[0]! - totals[1]!))} ${totals[0]! > totals[1]! ? "faster" : "slower"} in total (one sample each, fresh connections).`}
          </p>
        )}
      </Section>
    </div>
  );
}
