// What a local server saw: connections, messages, HTTP exchanges and DNS queries, with its
// counters; proxied answers become routes; clients can be sent to or dropped.
import { useVirtualizer } from "@tanstack/react-virtual";
import {
  AlertCircle,
  ArrowDownLeft,
  ArrowLeftRight,
  ArrowUpRight,
  ChevronDown,
  ChevronRight,
  Copy,
  Globe,
  Info,
  Link2,
  Reply,
  Save,
  Trash2,
  Unlink,
  X,
} from "lucide-react";
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { apiClient } from "../../bridge/api";
import { errorText } from "../../bridge/rpc";
import { formatBytes, formatClock } from "../../lib/format";
import { formatJsonWithPlaceholders } from "../../lib/json";
import { routeFromExchange, routesFromTraffic } from "../../lib/mockRoutes";
import type * as wire from "../../wire/generated";
import type { RunningServer, TrafficEntry } from "../../wire/generated";
import {
  base64Bytes,
  bytesToBase64,
  counterLine,
  displayMethod,
  filterTraffic,
  hexOf,
  kindInfo,
  openConnections,
  parseHex,
  payloadPreview,
  type DraftOf,
  type ServerDraft,
} from "../../lib/servers";
import { clearServerLog, logOf, serverStore } from "../../state/servers";
import { notify } from "../../state/toasts";
import { Button, EmptyState, IconButton, Segmented, TextInput, Tooltip } from "../controls";
import { useSlice } from "../hooks";
import { copyText, modifierLabel } from "../platform";

type MockRoute = DraftOf<wire.MockRoute>;

const ROW_HEIGHT = 30;

function statusClass(status: number): string {
  return status < 300 ? "success" : status < 400 ? "info" : status < 500 ? "warning" : "danger";
}

function KindIcon({ entry }: { entry: TrafficEntry }) {
  const size = 13;
  switch (entry.kind) {
    case "open":
      return <Link2 size={size} className="tone-success" aria-label="open" />;
    case "close":
      return <Unlink size={size} className="faint" aria-label="close" />;
    case "error":
      return <AlertCircle size={size} className="tone-danger" aria-label="error" />;
    case "info":
      return <Info size={size} className="faint" aria-label="info" />;
    case "http":
    case "dns":
      return <Globe size={size} className="tone-info" aria-label={entry.kind} />;
    default:
      if (entry.direction === "toTarget") return <ArrowLeftRight size={size} className="tone-success" aria-hidden data-direction="toTarget" />;
      if (entry.direction === "fromTarget") return <ArrowLeftRight size={size} className="tone-info" aria-hidden data-direction="fromTarget" />;
      if (entry.direction === "out") return <ArrowUpRight size={size} className="tone-success" aria-label="out" />;
      return <ArrowDownLeft size={size} className="tone-info" aria-label="in" />;
  }
}

const isProxied = (e: TrafficEntry) => e.http?.note === "proxy" && (e.http?.status ?? 0) > 0;

function Block({ title, text }: { title: string; text: string }) {
  const pretty = text ? formatJsonWithPlaceholders(text) : null;
  const shown = pretty && /^\s*[[{]/.test(text) ? pretty : text;
  return (
    <div className="traffic-block">
      <div className="traffic-block-head">
        <span className="small-heading">{title}</span>
        <IconButton label={`Copy ${title}`} onClick={() => void copyText(text)}>
          <Copy size={12} />
        </IconButton>
      </div>
      {text ? <pre className="selectable traffic-pre">{shown}</pre> : <em className="faint">empty</em>}
    </div>
  );
}

function Details({ entry }: { entry: TrafficEntry }) {
  const h = entry.http;
  const headers = (list?: { name: string; value: string }[]) => (list ?? []).map((x) => `${x.name}: ${x.value}`).join("\n");
  return (
    <div className="traffic-details">
      {entry.peer && <div className="faint small">{`From ${entry.peer}`}</div>}
      {h ? (
        <>
          <div className="small">
            {`${h.method} ${h.path} · ${h.httpVersion ?? ""} → ${h.status || h.note || ""} · ${Math.round(h.durationMs ?? 0)} ms`}
            {h.route ? ` · route ${h.route}` : " · no route matched"}
            {h.note && h.status ? ` · ${h.note}` : ""}
          </div>
          <Block title="Request headers" text={headers(h.requestHeaders)} />
          {h.requestBody ? <Block title="Request body" text={h.requestBody} /> : null}
          <Block title="Response headers" text={headers(h.responseHeaders)} />
          {h.responseBody ? <Block title="Response body" text={h.responseBody} /> : null}
        </>
      ) : entry.base64 ? (
        <Block title="Payload (hex)" text={hexOf(base64Bytes(entry.base64))} />
      ) : (
        <Block title="Payload" text={entry.text ?? ""} />
      )}
      {entry.truncated && <div className="faint small">{`Only the first 64 KB of ${formatBytes(entry.size ?? 0)} is shown.`}</div>}
    </div>
  );
}

interface RowProps {
  entry: TrafficEntry;
  expanded: boolean;
  toggle: (id: number) => void;
  httpMock: boolean;
  clients: boolean;
  running: boolean;
  onSaveRoute: (e: TrafficEntry) => void;
  onReply: (conn: number) => void;
  onDisconnect: (conn: number) => void;
}

const TrafficRow = memo(function TrafficRow({ entry, expanded, toggle, httpMock, clients, running, onSaveRoute, onReply, onDisconnect }: RowProps) {
  const expandable = entry.kind === "data" || entry.kind === "http" || entry.kind === "dns";
  const h = entry.http;
  const conn = entry.conn;
  const hasStatus = !!h && h.status > 0;
  let main: string;
  if (entry.kind === "http" && h && hasStatus) main = `${h.method} ${h.path}`;
  else if (entry.kind === "data") main = payloadPreview(entry);
  else main = entry.summary ?? "";
  const complete = h?.responseBodyComplete !== false;
  return (
    <div className={`traffic-entry ${expanded ? "expanded" : ""}`}>
      <div className={`traffic-row ${expandable ? "expandable" : ""}`} onClick={expandable ? () => toggle(entry.id) : undefined}>
        <span className="traffic-arrow">
          {expandable && (
            <button
              type="button"
              className="icon-btn"
              aria-expanded={expanded}
              aria-label={`Details of entry ${entry.id}`}
              onClick={(e) => {
                e.stopPropagation();
                toggle(entry.id);
              }}
            >
              {expanded ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            </button>
          )}
        </span>
        <KindIcon entry={entry} />
        <span className="traffic-time faint">{entry.timestamp === null ? "" : formatClock(entry.timestamp)}</span>
        {entry.conn != null && <span className="traffic-conn">{`#${entry.conn}`}</span>}
        {entry.direction === "toTarget" && <span className="faint">→ target</span>}
        {entry.direction === "fromTarget" && <span className="faint">← target</span>}
        {entry.kind === "data" && entry.summary && (
          <span className="traffic-chip" title={entry.summary}>
            {entry.summary}
          </span>
        )}
        {entry.kind === "http" && h && hasStatus && <span className={`tone-${statusClass(h.status)} traffic-status`}>{h.status}</span>}
        <span className="traffic-main">{main ? main : <em className="faint">empty</em>}</span>
        {entry.kind === "data" && <span className="faint small">{formatBytes(entry.size ?? 0)}</span>}
        {entry.kind === "http" && h && hasStatus && <span className="faint small">{`${Math.round(h.durationMs ?? 0)} ms`}</span>}
        <span className="traffic-actions" onClick={(e) => e.stopPropagation()}>
          {httpMock && isProxied(entry) && (
            // The tooltip sits on a wrapper: a disabled button gets no pointer events to show it.
            <Tooltip
              content={
                complete
                  ? "Save as route: the mock answers this request like the backend did"
                  : "The answer's body was cut, binary or compressed: it can't be saved as a route"
              }
            >
              <span tabIndex={complete ? undefined : 0}>
                <IconButton label="Save as route" tooltip="" disabled={!complete} onClick={() => onSaveRoute(entry)}>
                  <Save size={12} />
                </IconButton>
              </span>
            </Tooltip>
          )}
          {clients && running && conn !== null && entry.kind !== "close" && (
            <>
              <IconButton label={`Reply to #${conn}`} tooltip={`Send to #${conn}`} onClick={() => onReply(conn)}>
                <Reply size={12} />
              </IconButton>
              <IconButton label={`Disconnect #${conn}`} onClick={() => onDisconnect(conn)}>
                <X size={12} />
              </IconButton>
            </>
          )}
        </span>
      </div>
      {expanded && <Details entry={entry} />}
    </div>
  );
});

export function TrafficPanel({
  serverId,
  draft,
  running,
  addRoutes,
}: {
  serverId: string;
  draft: ServerDraft;
  running?: RunningServer;
  addRoutes?: (routes: MockRoute[]) => void;
}) {
  const log = useSlice(serverStore, (s) => logOf(s, serverId));
  const [filter, setFilter] = useState("");
  const [expanded, setExpanded] = useState<Set<number>>(new Set());
  const [target, setTarget] = useState<number | null>(null);
  const kind = draft.kind ?? "http";
  const info = kindInfo(kind);
  const httpMock = kind === "http" && !!addRoutes;
  const shown = useMemo(() => filterTraffic(log, filter), [log, filter]);
  const connections = useMemo(() => openConnections(log), [log]);
  useEffect(() => {
    if (target !== null && !connections.some((c) => c.conn === target)) setTarget(null);
  }, [connections, target]);

  const scroller = useRef<HTMLDivElement>(null);
  const atEnd = useRef(true);
  const virtual = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
    initialRect: { width: 600, height: 600 },
  });
  // Sticks to the end: placed before the frame is painted, so new entries show in the same frame.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && atEnd.current && shown.length > 0) el.scrollTop = el.scrollHeight;
  }, [shown.length]);

  const toggle = (id: number) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const routes = draft.http?.routes ?? [];
  const saveRoute = (entry: TrafficEntry) => {
    if (!entry.http || !addRoutes) return;
    const made = routeFromExchange(entry.http);
    if (!made) return;
    addRoutes([made.route]);
    notify(
      "success",
      "Route added",
      [`${displayMethod(made.route.method)} ${made.route.path} → ${made.route.status}. Save the server to keep it.`, ...made.notes].join(" "),
    );
  };
  const saveAll = () => {
    if (!addRoutes) return;
    const { routes: fresh, skipped, notes } = routesFromTraffic(log, routes);
    const skippedText = skipped ? ` ${skipped} answer${skipped === 1 ? " was" : "s were"} cut, binary or compressed and can't be replayed.` : "";
    if (fresh.length > 0) {
      addRoutes(fresh);
      notify(
        "success",
        `${fresh.length} route${fresh.length === 1 ? "" : "s"} added`,
        ["Matching requests are answered by the mock now. Save the server to keep them." + skippedText, ...notes].join(" "),
      );
    } else {
      notify("info", "No new answers to save", "Every proxied answer already has a route." + skippedText);
    }
  };
  const disconnect = (conn: number) => {
    if (running) void apiClient.serverDisconnect(running.runId, conn).catch(() => {});
  };
  const stats = running?.stats;
  const counters = stats ? counterLine(kind, stats, formatBytes) : null;

  return (
    <div className="traffic-panel">
      <div className="traffic-head">
        <h3 className="form-section-title">Traffic</h3>
        <TextInput placeholder="Filter traffic" aria-label="Filter traffic" value={filter} onChange={(e) => setFilter(e.target.value)} />
        {httpMock && log.some(isProxied) && (
          <IconButton label="Save proxied answers as routes" onClick={saveAll}>
            <Save size={13} />
          </IconButton>
        )}
        <IconButton label="Clear traffic" onClick={() => void clearServerLog(serverId)}>
          <Trash2 size={13} />
        </IconButton>
      </div>
      <div className="traffic-counters small" data-testid="traffic-counters">
        {counters ? (
          <>
            {counters.text}
            {counters.errors && <span className="tone-danger">{` · ${counters.errors}`}</span>}
          </>
        ) : log.length > 0 ? (
          "Stopped · showing the last run"
        ) : (
          "Start the server to see traffic"
        )}
      </div>
      {log.length === 0 ? (
        <EmptyState title="No traffic yet" text="Connections, messages and requests show up here as they happen." />
      ) : (
        <div
          className="traffic-log"
          ref={scroller}
          role="log"
          aria-label="Traffic log"
          onScroll={(e) => {
            const el = e.currentTarget;
            atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 40;
          }}
        >
          <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
            {virtual.getVirtualItems().map((item) => {
              const entry = shown[item.index];
              return (
                <div
                  key={entry.id}
                  data-index={item.index}
                  ref={virtual.measureElement}
                  style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
                >
                  <TrafficRow
                    entry={entry}
                    expanded={expanded.has(entry.id)}
                    toggle={toggle}
                    httpMock={httpMock}
                    clients={info.clients}
                    running={!!running}
                    onSaveRoute={saveRoute}
                    onReply={setTarget}
                    onDisconnect={disconnect}
                  />
                </div>
              );
            })}
          </div>
        </div>
      )}
      {info.clients && running && <ServerComposer runId={running.runId} kind={kind} target={target} setTarget={setTarget} connections={connections} />}
    </div>
  );
}

export function ServerComposer({
  runId,
  kind,
  target,
  setTarget,
  connections,
}: {
  runId: string;
  kind: string;
  target: number | null;
  setTarget: (t: number | null) => void;
  connections: { conn: number; peer: string }[];
}) {
  const [format, setFormat] = useState<"text" | "hex">("text");
  const [text, setText] = useState("");
  const [event, setEvent] = useState(kind === "socketio" ? "message" : "");
  const [namespace, setNamespace] = useState("/");
  const [sending, setSending] = useState(false);
  const sio = kind === "socketio";
  const sse = kind === "sse";
  const nothing = sio ? event.trim() === "" : text === "";
  const send = async () => {
    if (sending || nothing) return;
    let message: Record<string, unknown>;
    if (sio) message = { type: "emit", event: event.trim(), args: text, namespace };
    else if (sse) message = { type: "event", event, data: text, id: "" };
    else if (format === "hex") {
      const bytes = parseHex(text);
      if (!bytes) return void notify("error", "Invalid hex", "Enter bytes like 48 65 6c 6c 6f");
      message = { type: "binary", base64: bytesToBase64(bytes) };
    } else message = { type: "text", text };
    setSending(true);
    try {
      if (message.type === "text" && text.includes("{{")) message = { ...message, text: String(await apiClient.renderVariables(text)) };
      await apiClient.serverSend(runId, target, message);
    } catch (error) {
      notify("error", "Not sent", errorText(error));
    } finally {
      setSending(false);
    }
  };
  return (
    <div className="server-composer">
      <div className="row-gap">
        <select aria-label="Send to" value={target ?? ""} onChange={(e) => setTarget(e.target.value === "" ? null : Number(e.target.value))}>
          <option value="">{`All clients (${connections.length})`}</option>
          {connections.map((c) => (
            <option key={c.conn} value={c.conn}>{`#${c.conn} ${c.peer}`}</option>
          ))}
        </select>
        {sio && (
          <>
            <TextInput aria-label="Event name" placeholder="event" value={event} onChange={(e) => setEvent(e.target.value)} />
            <TextInput aria-label="Namespace" title="Namespace" placeholder="/" value={namespace} onChange={(e) => setNamespace(e.target.value)} />
          </>
        )}
        {sse && <TextInput aria-label="Event name" placeholder="event name (optional)" value={event} onChange={(e) => setEvent(e.target.value)} />}
        {!sio && !sse && (
          <Segmented
            options={[
              { id: "text", label: "Text" },
              { id: "hex", label: "Hex" },
            ]}
            value={format}
            onChange={setFormat}
          />
        )}
        <span className="spacer" />
        <span className="faint small">{`${modifierLabel()}+Enter`}</span>
        <Button size="sm" variant="primary" loading={sending} disabled={nothing} onClick={() => void send()}>
          {sio ? "Emit" : "Send"}
        </Button>
      </div>
      <textarea
        className="text-area"
        rows={3}
        aria-label="Message to send"
        spellCheck={false}
        placeholder={sio ? 'Arguments as JSON, e.g. ["hello", {"n": 1}]' : sse ? "Event data" : format === "hex" ? "48 65 6c 6c 6f" : "Message to send"}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
            e.preventDefault();
            void send();
          }
        }}
      />
    </div>
  );
}
