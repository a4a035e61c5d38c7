import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useId, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import type { RequestRecord } from "../bridge/records";
import type { MqttOptions, SavedMessage, SocketIoOptions, SocketOptions } from "../wire/generated";
import { CodeEditor } from "../editor/CodeEditor";
import "./composer.css";
import { grpcDetailsText } from "../lib/grpcDetails";
import { cutChars, formatBytes, formatClock, formatMs, utf8Length } from "../lib/format";
import { expandNestedJson, formatJsonWithPlaceholders, messageFilter, pairAcks, pairReplies, parseMessageJson, type Pair, type Pairing } from "../lib/json";
import { callKindLabel, grpcCalls, grpcCancel, grpcEndStream, grpcSendMessage, isComposing, provideServicesLookup } from "../state/grpc";
import { isSubscriptionRequest } from "../lib/graphql";
import { McpCallTab, McpConnectionTab, McpPane } from "./McpPanel";
import {
  composerLocked,
  pickStreamFile,
  startFileStream,
  startMicStream,
  stopFileStream,
  setMicOptions,
  stopMicStream,
  streamingState,
  streamingStates,
  updateStreamingState,
  type StreamingState,
} from "../state/streaming";
import { clearStreamLog, disconnect, outgoingTarget, repeatText, sendPing, sendStreamMessage, startRepeat, stopRepeat } from "../state/live";
import { confirmDialog, promptDialog } from "../lib/vocab";
import { messageBytes, pcmFormats, type PcmFormat } from "../lib/audio";
import { compressedFormats, micLevelWidth, micStatusText, type MicOptions } from "../lib/mic";
import { notify } from "../state/toasts";
import {
  checkFileStream,
  fileProgressLabel,
  fileProgressShare,
  fileProgressText,
  fileStreamPresets,
  streamPlan,
  wavDescription,
  type FileSettings,
} from "../lib/fileStream";
import { requestKindOf, type StreamLogEntry } from "../state/requests";
import { send } from "../state/send";
import { updateDraft, updateTab, type RequestTab } from "../state/tabs";
import { knownVariableNames, workspaceStore } from "../state/workspace";
import {
  filterServices,
  findMethod,
  grpcErrorLook,
  grpcStatusDescriptions,
  grpcStatusTone,
  methodKind,
  methodKindBadges,
  methodKindLabels,
  protoPath,
  shortName,
  type GrpcMethod,
  type GrpcService,
} from "../lib/grpc";
import { Badge, Banner, Button, Checkbox, DropdownMenu, EmptyState, FieldRow, KeyCap, Segmented, Spinner, Switch, TabStrip } from "./controls";
import { NumberField } from "./NumberField";
import { activeSubscriptions, checkPublishTopic, checkTopicFilter, splitSubprotocols } from "../lib/mqtt";
import { KeyValueTable } from "./KeyValueTable";
import { copyText, modifierLabel, pickFile, pickFolder, pickSavePath } from "./platform";
import { VariableInput } from "./VariableInput";
import { OnConnectSteps, putInComposer, savedMessagesMenu, SavedMessagesEditor } from "./SavedMessages";
import { useSlice } from "./hooks";
import { readStoredText, writeStoredText } from "../lib/storage";
import { ErrorPanel, HeaderTable, ResponseBody, TimingPhases } from "./ResponseView";
import { ErrorKindIcon } from "./icons";
import { DnsRequestResponse, DnsResolverTab } from "./dns/DnsRequest";
import { registerDnsQueries } from "../state/dns";

// A DNS request tab's send runs "dns.query" (its response side is below).
registerDnsQueries();

// ------------------------------------------------------------ live pane

const composerKinds = ["websocket", "tcp", "udp", "mqtt", "socketio"];

const emptyTexts: Record<string, string> = {
  websocket: "Connect, then send messages below. Incoming messages appear here.",
  tcp: "Connect, then send messages below. Bytes from the server appear here.",
  udp: "Send a datagram below. Replies from the host appear here.",
  mqtt: "Connect to receive messages on your subscriptions, and publish below.",
  socketio: "Connect, then emit events below. Events from the server appear here.",
  graphql: "Subscribe to receive the subscription's results here.",
};

const statusLabels = { idle: "Not connected", connecting: "Connecting…", open: "Connected", closed: "Disconnected" };

function base64Hex(b64: string, maxBytes = Infinity): string {
  try {
    const bin = atob(b64);
    const n = Math.min(bin.length, maxBytes);
    const out: string[] = [];
    for (let i = 0; i < n; i++) out.push(bin.charCodeAt(i).toString(16).padStart(2, "0"));
    return out.join(" ");
  } catch {
    return "";
  }
}

// What is worked out of a logged message is worked out once: a log entry never changes, so its
// filter text, JSON value, preview and forms are kept beside it, with its result for the filter
// last applied.
interface Worked {
  text?: string;
  json?: { value: unknown };
  preview?: string;
  full?: string;
  pretty?: { value: string | null };
  filter?: string;
  passes?: boolean;
}
const worked = new WeakMap<StreamLogEntry, Worked>();
function workedOf(e: StreamLogEntry): Worked {
  let w = worked.get(e);
  if (!w) worked.set(e, (w = {}));
  return w;
}

function entryText(e: StreamLogEntry): string {
  const w = workedOf(e);
  return (w.text ??= e.text ?? (e.base64 ? base64Hex(e.base64.slice(0, 4000)) : ""));
}

function entryJson(e: StreamLogEntry): unknown {
  const w = workedOf(e);
  return (w.json ??= { value: parseMessageJson(entryText(e)) }).value;
}

export function visibleEntries(messages: StreamLogEntry[], filter: string): StreamLogEntry[] {
  const predicate = messageFilter(filter);
  if (!predicate) return messages;
  const byJson = filter.startsWith("$");
  return messages.filter((m) => {
    const w = workedOf(m);
    if (w.filter === filter) return w.passes;
    const passes =
      predicate({ text: entryText(m) } as never, () => entryJson(m)) ||
      (!byJson && predicate({ text: [m.kind, m.topic, m.peer].filter(Boolean).join(" ") } as never, () => undefined));
    w.filter = filter;
    w.passes = passes;
    return passes;
  });
}

type TimeMode = "clock" | "delta" | "elapsed";
export const storedTimeMode = (): TimeMode => {
  const v = readStoredText("tavrel.log.time");
  return v === "delta" || v === "elapsed" ? v : "clock";
};
// Raw or pretty is one choice for every row: read once at start, and a change shows in each row.
let rawView = readStoredText("tavrel.log.raw") === "1";
const rawListeners = new Set<() => void>();
const subscribeRaw = (listener: () => void) => {
  rawListeners.add(listener);
  return () => rawListeners.delete(listener);
};
function setRawView(raw: boolean): void {
  rawView = raw;
  writeStoredText("tavrel.log.raw", raw ? "1" : "0");
  for (const listener of rawListeners) listener();
}

export function timeText(mode: TimeMode, entries: StreamLogEntry[], index: number): string {
  const e = entries[index];
  if (mode === "clock") return formatClock(e.timestamp);
  if (mode === "delta") return index === 0 ? "+0 ms" : `+${formatMs(e.timestamp - entries[index - 1].timestamp)}`;
  return `+${formatMs(e.timestamp - entries[0].timestamp)}`;
}

export function ackTag(detail: string | undefined): string | null {
  if (!detail) return null;
  const n = /#\s*(\d+)/.exec(detail)?.[1];
  if (!n) return null;
  if (detail.startsWith("acknowledgement")) return `ack #${n}`;
  if (detail.startsWith("asks for")) return `wants ack #${n}`;
  return null;
}

export async function saveMessageBytes(e: StreamLogEntry): Promise<void> {
  const path = await pickSavePath("Save the message", "message.bin");
  if (!path || !e.base64) return;
  try {
    await apiClient.saveFile(path, { base64: e.base64 });
    notify("success", "Saved", path);
  } catch (error) {
    notify("error", "Could not save", errorText(error));
  }
}

export function messageLogLines(messages: StreamLogEntry[]): string {
  return (
    messages
      .map((m) =>
        JSON.stringify({
          time: new Date(m.timestamp).toISOString(),
          direction: m.direction,
          kind: m.kind,
          ...(m.text !== null ? { text: m.text } : {}),
          ...(m.base64 !== null ? { base64: m.base64 } : {}),
          size: m.size,
          ...(m.topic ? { topic: m.topic } : {}),
          ...(m.peer ? { peer: m.peer } : {}),
          ...(m.detail ? { detail: m.detail } : {}),
          ...(m.eventId ? { id: m.eventId } : {}),
        }),
      )
      .join("\n") + "\n"
  );
}

export async function exportMessageLog(tab: RequestTab): Promise<void> {
  const path = await pickSavePath("Export the message log", `${tab.draft.name || "messages"}.jsonl`, [{ name: "JSON Lines", extensions: ["jsonl"] }]);
  if (!path) return;
  const n = tab.stream.messages.length;
  try {
    await apiClient.saveFile(path, { text: messageLogLines(tab.stream.messages) });
    notify("success", `Exported ${n} ${n === 1 ? "message" : "messages"}`, path);
  } catch (error) {
    notify("error", "Could not export the log", errorText(error));
  }
}

// A logged message as composer content: bytes as hex, JSON as JSON, else text.
export function composerMessageOf(e: StreamLogEntry): SavedMessage {
  if (e.text === null) return { name: "", text: e.base64 ? base64Hex(e.base64) : "", format: "binary" };
  try {
    JSON.parse(e.text);
    return { name: "", text: e.text, format: "json" };
  } catch {
    return { name: "", text: e.text };
  }
}

export const LogRow = memo(function LogRow({
  e,
  kind,
  time,
  tabId,
  reply,
  onJump,
  lit,
}: {
  e: StreamLogEntry;
  kind: string;
  time: string;
  tabId: string;
  reply?: Pair;
  onJump: (id: number | string) => void;
  lit: boolean;
}) {
  const [open, setOpen] = useState(false);
  const raw = useSyncExternalStore(subscribeRaw, () => rawView);
  const isNote = e.direction === "info";
  const canOpen = !isNote || (e.text ?? "").length > 80 || (e.text ?? "").includes("\n");
  const w = workedOf(e);
  const preview = (w.preview ??= e.text !== null ? e.text.slice(0, 300) : e.base64 ? base64Hex(e.base64, 300) : "");
  const arrow = e.direction === "sent" ? "↑" : e.direction === "received" ? "↓" : e.direction === "error" ? "!" : "·";
  // The full and pretty forms only once the row is open.
  const full = open ? (w.full ??= e.text ?? (e.base64 ? base64Hex(e.base64) : "")) : "";
  const pretty = open && e.text ? (w.pretty ??= { value: expandNestedJson(e.text) }).value : null;
  const shown = !raw && pretty !== null ? pretty : full;
  const ack = ackTag(e.detail);
  return (
    <div className={`log-row dir-${e.direction} ${lit ? "lit" : ""}`} data-testid="log-row">
      <button
        type="button"
        className="log-line"
        aria-expanded={canOpen ? open : undefined}
        title={isNote && canOpen && !open ? "Show all of it" : undefined}
        onClick={() => canOpen && setOpen(!open)}
      >
        <span aria-label={e.direction}>{arrow}</span>
        <span className="log-time">{time}</span>
        {kind === "sse" && e.direction === "received" && <Badge>{e.kind}</Badge>}
        {kind === "websocket" && ["binary", "ping", "pong"].includes(e.kind) && <Badge>{e.kind}</Badge>}
        {e.topic && <Badge>{e.topic}</Badge>}
        {ack && <Badge>{ack}</Badge>}
        {e.peer && <span className="log-peer">{e.peer}</span>}
        <span className="log-preview">{preview === "" ? <i>empty</i> : preview}</span>
      </button>
      {reply && (
        <button
          type="button"
          className="link-btn reply-time"
          title="A reply to a message you sent (same reply key, or the acknowledgement of an emit): show that message"
          onClick={() => onJump(reply.partner)}
        >
          {reply.ms < 1 ? "<1 ms" : formatMs(reply.ms)}
        </button>
      )}
      {!isNote && e.direction !== "error" && <span className="log-size">{formatBytes(e.size)}</span>}
      {open && (
        <div className="log-open">
          {e.eventId && <div>{`id: ${e.eventId}`}</div>}
          {e.detail && <div>{e.detail}</div>}
          <pre className="log-full">{shown}</pre>
          <div className="mic-row">
            {pretty !== null && pretty !== e.text && (
              <div role="group" aria-label="View">
                <Segmented
                  options={[
                    { id: "pretty", label: "Pretty" },
                    { id: "raw", label: "Raw" },
                  ]}
                  value={raw ? "raw" : "pretty"}
                  onChange={(v) => setRawView(v === "raw")}
                />
              </div>
            )}
            {kind === "websocket" && e.direction === "sent" && (
              <Button size="sm" variant="ghost" onClick={() => putInComposer(tabId, composerMessageOf(e))}>
                Edit in the composer
              </Button>
            )}
            {e.base64 && (
              <Button size="sm" variant="ghost" onClick={() => void saveMessageBytes(e)}>
                Save to a file
              </Button>
            )}
            <Button size="sm" variant="ghost" title="Copy" onClick={() => void copyText(shown)}>
              Copy message
            </Button>
          </div>
        </div>
      )}
    </div>
  );
});

// Which received messages answer which sent ones: Socket.IO acknowledgements pair with their
// emits, WebSocket replies with the sent message of the same value at the reply key ($.id
// when the request names none).
export function replyPairing(messages: StreamLogEntry[], kind: string, replyKey: string): Pairing {
  if (kind === "socketio") return pairAcks(messages.map((m) => ({ ...m, detail: m.detail ?? null })));
  if (kind !== "websocket") return new Map();
  const byId = new Map(messages.map((m) => [m.id, m]));
  return pairReplies(messages, (id) => parseMessageJson(byId.get(id as number)?.text), replyKey);
}

function MessageLog({ tab, entries, kind, timeMode }: { tab: RequestTab; entries: StreamLogEntry[]; kind: string; timeMode: TimeMode }) {
  const scroller = useRef<HTMLDivElement>(null);
  const [lit, setLit] = useState<number | string | null>(null);
  const replyKey = tab.draft.websocket?.replyKey ?? "";
  const pairing = useMemo(() => replyPairing(tab.stream.messages, kind, replyKey), [tab.stream.messages, kind, replyKey]);
  const entriesRef = useRef(entries);
  entriesRef.current = entries;
  const jump = useCallback((id: number | string) => {
    const entries = entriesRef.current;
    const index = entries.findIndex((m) => m.id === id);
    if (index < 0) return;
    follow.current = false;
    virtual.scrollToIndex(index, { align: "center" });
    setLit(id);
    setTimeout(() => setLit((now) => (now === id ? null : now)), 1200);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const follow = useRef(true);
  const seen = useRef(entries.length);
  const [unseen, setUnseen] = useState(0);
  const virtual = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 28,
    overscan: 4,
    // Rows keep their measured height by message id while old messages drop off the front.
    getItemKey: (i) => entriesRef.current[i]?.id ?? i,
  });
  useEffect(() => {
    if (follow.current && entries.length) virtual.scrollToIndex(entries.length - 1, { align: "end" });
    else if (entries.length > seen.current) setUnseen((n) => n + entries.length - seen.current);
    seen.current = entries.length;
  }, [entries.length, virtual]);
  if (!tab.stream.messages.length) return <EmptyState title="No messages yet" text={emptyTexts[kind] ?? "Connect to start receiving events."} />;
  return (
    <div className="message-log-wrap">
      <div
        className="message-log"
        ref={scroller}
        role="log"
        aria-label="Messages"
        onScroll={(ev) => {
          const el = ev.currentTarget;
          follow.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 40;
          if (follow.current) setUnseen(0);
        }}
      >
        <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
          {virtual.getVirtualItems().map((item) => (
            <div
              key={entries[item.index].id}
              data-index={item.index}
              ref={virtual.measureElement}
              style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${item.start}px)` }}
            >
              <LogRow
                e={entries[item.index]}
                kind={kind}
                time={timeText(timeMode, entries, item.index)}
                tabId={tab.id}
                reply={pairing.get(entries[item.index].id)}
                onJump={jump}
                lit={lit === entries[item.index].id}
              />
            </div>
          ))}
        </div>
      </div>
      {unseen > 0 && (
        <Button
          size="sm"
          className="new-messages"
          onClick={() => {
            follow.current = true;
            setUnseen(0);
            virtual.scrollToIndex(entries.length - 1, { align: "end" });
          }}
        >
          {`${unseen} new ${unseen === 1 ? "message" : "messages"}`}
        </Button>
      )}
    </div>
  );
}

const micRates = [8000, 16000, 22050, 24000, 32000, 44100, 48000];
const micLengths = [10, 20, 40, 60, 100, 250, 500, 1000];
const micBitrates = [16000, 24000, 32000, 48000, 64000, 96000, 128000];

// The microphone's settings and its recording over the tab's connection. The recording
// belongs to the tab, not to this panel: it goes on while another tab is shown.
// `blocked` (a gRPC stream's reason it cannot take data yet) holds back the start and says why.
// "Start recording" / "Stop recording": the microphone's action, in the composer bar or the gRPC
// source row.
export function MicAction({ tab, blocked = null }: { tab: RequestTab; blocked?: string | null }) {
  const run = useStreamingState(tab.id).mic.run;
  useSlice(grpcCalls, (st) => st[tab.id]);
  const target = outgoingTarget(tab);
  return run ? (
    <Button size="sm" disabled={run.status === "stopping"} onClick={() => void stopMicStream(tab.id, null)}>
      Stop recording
    </Button>
  ) : (
    <Button
      size="sm"
      disabled={!target || !!blocked}
      title={blocked ?? (target ? undefined : requestKindOf(tab.draft) === "grpc" ? "Send to open the stream first" : undefined)}
      onClick={() => void startMicStream(tab.id)}
    >
      Start recording
    </Button>
  );
}

export function MicPanel({ tab }: { tab: RequestTab }) {
  const { options, run, error } = useStreamingState(tab.id).mic;
  const [now, setNow] = useState(Date.now);
  const recording = run !== null;
  useEffect(() => {
    if (!recording) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [recording]);
  const set = (patch: Partial<MicOptions>) => setMicOptions(tab.id, patch);
  const pcm = options.format in pcmFormats;
  const locked = run !== null;
  const size = pcm ? messageBytes(options.format as PcmFormat, options.sampleRate, options.chunkMs, options.channels) : 0;
  const [devices, setDevices] = useState<{ id: string; label: string }[]>([]);
  const refreshDevices = () =>
    void navigator.mediaDevices
      ?.enumerateDevices()
      .then((all) =>
        setDevices(
          all
            .filter((d) => d.kind === "audioinput" && d.deviceId !== "" && d.deviceId !== "default")
            .map((d, i) => ({ id: d.deviceId, label: d.label || `Microphone ${i + 1}` })),
        ),
      )
      .catch(() => {});
  // The devices are read again when a run starts or ends: their names show once access is granted.
  const runStatus = run?.status;
  useEffect(refreshDevices, [runStatus]);
  return (
    <div className="mic-panel">
      <div className="mic-row">
        <select aria-label="Microphone" disabled={locked} value={options.deviceId} onFocus={refreshDevices} onChange={(e) => set({ deviceId: e.target.value })}>
          <option value="">Default microphone</option>
          {devices.map((d) => (
            <option key={d.id} value={d.id}>
              {d.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Audio format"
          disabled={locked}
          value={options.format}
          onChange={(e) => {
            const format = e.target.value as MicOptions["format"];
            const rate = (pcmFormats as Record<string, { rate: number }>)[format]?.rate;
            set({ format, ...(rate ? { sampleRate: rate } : {}), ...(!(format in pcmFormats) && options.chunkMs < 20 ? { chunkMs: 100 } : {}) });
          }}
        >
          {Object.entries(pcmFormats).map(([id, f]) => (
            <option key={id} value={id}>
              {f.label}
            </option>
          ))}
          {Object.entries(compressedFormats).map(([id, f]) => (
            <option key={id} value={id} disabled={typeof MediaRecorder === "undefined" || !MediaRecorder.isTypeSupported(f.mediaType)}>
              {typeof MediaRecorder === "undefined" || !MediaRecorder.isTypeSupported(f.mediaType) ? `${f.label} (not available here)` : f.label}
            </option>
          ))}
        </select>
        {pcm && (
          <select aria-label="Sample rate" disabled={locked} value={options.sampleRate} onChange={(e) => set({ sampleRate: Number(e.target.value) })}>
            {micRates.map((r) => (
              <option key={r} value={r}>{`${r / 1000} kHz`}</option>
            ))}
          </select>
        )}
        {!pcm && (
          <select aria-label="Bitrate" disabled={locked} value={options.bitrate} onChange={(e) => set({ bitrate: Number(e.target.value) })}>
            {micBitrates.map((b) => (
              <option key={b} value={b}>{`${b / 1000} kbps`}</option>
            ))}
          </select>
        )}
        <select aria-label="Message length" disabled={locked} value={options.chunkMs} onChange={(e) => set({ chunkMs: Number(e.target.value) })}>
          {micLengths.map((n) => (
            <option key={n} value={n}>{`every ${n} ms`}</option>
          ))}
        </select>
        {pcm && (
          <Segmented
            options={[
              { id: "1", label: "Mono" },
              { id: "2", label: "Stereo" },
            ]}
            value={String(options.channels) as "1" | "2"}
            disabled={locked}
            onChange={(v) => set({ channels: Number(v) })}
          />
        )}
        {pcm && (
          <label title="Send a 44-byte WAV header before the samples, so the stream plays as a .wav file">
            <Checkbox checked={options.wavHeader} label="WAV header first" disabled={locked} onChange={(v) => set({ wavHeader: v })} /> WAV header first
          </label>
        )}
        {(
          [
            ["echoCancellation", "Echo cancellation"],
            ["noiseSuppression", "Noise suppression"],
            ["autoGainControl", "Auto gain"],
          ] as const
        ).map(([key, label]) => (
          <label key={key}>
            <Checkbox checked={options[key]} label={label} disabled={locked} onChange={(v) => set({ [key]: v })} /> {label}
          </label>
        ))}
      </div>
      <div className="mic-summary">
        {pcm
          ? `${formatBytes(size)} every ${options.chunkMs} ms (${formatBytes(Math.round((size * 1000) / options.chunkMs))}/s): ${pcmFormats[options.format as PcmFormat].label}, ${options.sampleRate / 1000} kHz, ${options.channels === 1 ? "mono" : "stereo, interleaved"}.`
          : `${compressedFormats[options.format].label} at ${options.bitrate / 1000} kbps, about every ${options.chunkMs} ms. The first message carries the container header; later ones only play after it.`}
      </div>
      {run && (
        <div role="status" data-testid="mic-status" className="mic-row">
          <span className={`mic-mark ${run.status === "recording" ? "pulse-dot" : ""}`} aria-hidden />
          <span className="mic-level" role="meter" aria-label="Input level" aria-valuemin={0} aria-valuemax={100} aria-valuenow={micLevelWidth(run.level)}>
            <span style={{ width: `${micLevelWidth(run.level)}%` }} />
          </span>
          <span>{micStatusText(run, now, formatBytes)}</span>
        </div>
      )}
      {error && (
        <div className="mic-error" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}

// Streaming a file over the connection: the back end reads and paces it.
function useFileStream(tab: RequestTab, kind: string) {
  const f = useStreamingState(tab.id).file;
  // A gRPC tab's target is its call while the client side takes messages.
  useSlice(grpcCalls, (st) => st[tab.id]);
  const target = outgoingTarget(tab);
  const running = f.run?.status === "running";
  const problem = checkFileStream(kind, f, tab.draft.socket);
  return { f, target, running, problem };
}

// "Start streaming" / "Stop": the file's action, in the composer bar or the gRPC source row.
export function FileStreamAction({ tab, kind, blocked = null }: { tab: RequestTab; kind: string; blocked?: string | null }) {
  const { target, running, problem } = useFileStream(tab, kind);
  return running ? (
    <Button size="sm" onClick={() => stopFileStream(tab.id)}>
      Stop
    </Button>
  ) : (
    <Button size="sm" disabled={!target || !!problem || !!blocked} title={(blocked ?? problem) || undefined} onClick={() => void startFileStream(tab.id)}>
      Start streaming
    </Button>
  );
}

export function FileStreamPanel({ tab, kind }: { tab: RequestTab; kind: string }) {
  const { f, running, problem } = useFileStream(tab, kind);
  const set = (patch: Partial<FileSettings>) => updateStreamingState(tab.id, (st) => ({ file: { ...st.file, ...patch } }));
  const plan = streamPlan(f);
  // Whole numbers from `min` up: an emptied field comes back as `emptied` once it is left (the
  // text stays empty while the user types the next number), or as none when that is null.
  const num = (label: string, value: number | null, min: number, emptied: number | null, onChange: (v: number | null) => void, placeholder?: string) => (
    <NumberField
      className="file-num"
      aria-label={label}
      value={value}
      min={min}
      optional={emptied === null}
      fallback={emptied ?? undefined}
      placeholder={placeholder}
      disabled={running}
      onChange={onChange}
    />
  );
  const wav = f.info?.wav ?? null;
  const presets = fileStreamPresets(f.info);
  return (
    <div className="file-panel">
      <div className="mic-row">
        {f.info ? (
          <span>
            <span title={f.path ?? undefined}>{f.info.name}</span> <span>{[formatBytes(f.info.size), ...(wav ? [wavDescription(wav)] : [])].join(" · ")}</span>
          </span>
        ) : (
          <span>No file chosen. Any file works: audio, video, images, captures.</span>
        )}
        <Button size="sm" onClick={() => void pickStreamFile(tab.id)} disabled={running}>
          {f.info ? "Change…" : "Choose file…"}
        </Button>
      </div>
      {f.info && (
        <>
          <div className="mic-row">
            Send {num("Bytes per message", f.chunkSize, 1, 1, (v) => set({ chunkSize: v ?? 1 }))} bytes every{" "}
            {num("Interval in milliseconds", f.intervalMs, 1, 1, (v) => set({ intervalMs: v ?? 1 }))} ms
            <DropdownMenu
              items={presets.map((p) => ({ label: p.label, disabled: running, onSelect: () => set(p.settings) }))}
              trigger={
                <Button size="sm" variant="ghost" disabled={running}>
                  Presets
                </Button>
              }
            />
            <span data-testid="file-plan">
              {`${formatBytes(Math.round(plan.bytesPerSecond))}/s · ${plan.messages} ${plan.messages === 1 ? "message" : "messages"} · ${formatMs(plan.durationMs)}`}
            </span>
          </div>
          <div className="mic-row">
            From byte {num("Start byte", f.offset, 0, 0, (v) => set({ offset: v ?? 0 }))} for{" "}
            {num("Bytes to send", f.length, 1, null, (v) => set({ length: v }), "all")} bytes
            {wav && (f.offset !== wav.dataOffset || f.length !== wav.dataSize) && (
              <Button size="sm" variant="ghost" disabled={running} onClick={() => set({ offset: wav.dataOffset, length: wav.dataSize })}>
                Samples only
              </Button>
            )}
            {wav && f.offset === wav.dataOffset && <span>(the WAV header is skipped)</span>}
            <label>
              <Checkbox checked={f.repeat} label="Loop until stopped" disabled={running} onChange={(v) => set({ repeat: v })} /> Loop until stopped
            </label>
          </div>
        </>
      )}
      {problem && <div>{problem}</div>}
      {f.run && <FileStreamProgress file={f} />}
    </div>
  );
}

function FileStreamProgress({ file }: { file: FileSettings }) {
  const run = file.run!;
  const [now, setNow] = useState(Date.now);
  const labelId = useId();
  useEffect(() => {
    if (run.status !== "running") return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [run.status]);
  const share = fileProgressShare(run);
  const tone = run.status === "error" ? "danger" : run.status === "stopped" ? "warning" : run.status === "done" ? "success" : "accent";
  return (
    <div className="file-progress" role="status" data-testid="file-progress">
      <span
        className="file-progress-bar"
        role="progressbar"
        aria-labelledby={labelId}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(share * 100)}
      >
        <span style={{ width: `${share * 100}%`, background: `var(--${tone})` }} />
      </span>
      <span id={labelId}>{fileProgressLabel[run.status]}</span>
      <span>{fileProgressText(run, file.repeat, now, formatBytes, formatMs)}</span>
      {run.error && <div>{run.error}</div>}
    </div>
  );
}

function useStreamingState(tabId: string): StreamingState {
  return useSlice(streamingStates, (st) => st[tabId]) ?? streamingState(tabId);
}

// What the composer's empty text says it takes.
export function composerPlaceholder(kind: string, format: "text" | "json" | "binary"): string {
  if (format === "binary") return "48 65 6c 6c 6f";
  if (kind === "socketio") return format === "json" ? 'Arguments as JSON, e.g. ["hi", {"n": 1}]' : "Text, sent as one argument";
  return "Message to send";
}

function Composer({ tab, kind }: { tab: RequestTab; kind: string }) {
  const text = tab.draft.body?.text ?? "";
  const setText = (t: string) => updateDraft(tab.id, { body: { ...tab.draft.body, type: tab.draft.body?.type === "json" ? "json" : "text", text: t } });
  const { source, binary, repeat } = useStreamingState(tab.id);
  const setSource = (next: StreamingState["source"]) => updateStreamingState(tab.id, () => ({ source: next }));
  const format: "text" | "json" | "binary" = binary ? "binary" : tab.draft.body?.type === "json" ? "json" : "text";
  const setFormat = (f: "text" | "json" | "binary") => updateStreamingState(tab.id, () => ({ binary: f === "binary" }));
  const open = tab.stream.status === "open";
  const mod = modifierLabel();
  const locked = composerLocked(tab.id);
  // A file or the microphone has its own start and stop in place of the send: no typed message goes.
  const streamsSource = format === "binary" && source !== "hex";
  const known = useSlice(workspaceStore, (st) => st.variables);
  const appInfo = useSlice(workspaceStore, (st) => st.appInfo);
  const variables = useMemo(() => ({ names: knownVariableNames({ ...workspaceStore.getState(), variables: known, appInfo }) }), [known, appInfo]);
  const sendNow = () => {
    if (!repeat) void sendStreamMessage(tab.id, text, format === "binary");
  };
  // Blank text is a message too (spaces, a line break); only an empty one is not.
  const canSend = open && (kind === "socketio" || text !== "");
  const verb = kind === "socketio" ? "Emit" : "Send";
  const repeatNow = (everyMs: number) => {
    if (kind === "socketio" ? !(tab.draft.socketio?.event ?? "").trim() : text === "") {
      notify("info", kind === "socketio" ? "Enter the event to emit first" : "Type the message to send first");
      return;
    }
    const message: SavedMessage = {
      name: "",
      text,
      ...(format === "binary" ? { format: "binary" as const } : format === "json" ? { format: "json" as const } : {}),
    };
    if (kind === "socketio") {
      message.event = tab.draft.socketio?.event ?? "";
      if (tab.draft.socketio?.ack) message.ack = true;
    }
    void startRepeat(tab.id, everyMs, message);
  };
  const askInterval = async () => {
    const answer = await promptDialog({
      title: "Send every…",
      message: "Milliseconds between sends (10 or more). {{variables}} are filled in each time.",
      value: "2000",
      confirmLabel: "Start",
    });
    if (answer === null) return;
    const n = Number(answer);
    if (!Number.isFinite(n) || n < 10) {
      notify("error", "Enter at least 10 milliseconds");
      return;
    }
    repeatNow(Math.round(n));
  };
  return (
    <div className="composer">
      <div className="composer-bar">
        {kind === "socketio" && <SocketIoEmitBar tab={tab} />}
        {kind === "mqtt" && <MqttPublishBar tab={tab} />}
        {(kind === "websocket" || kind === "socketio") && savedMessagesMenu(tab, kind, locked)}
        <Segmented
          options={[
            { id: "text", label: "Text" },
            { id: "json", label: "JSON" },
            { id: "binary", label: "Binary" },
          ]}
          value={format}
          disabled={locked}
          onChange={(f) => {
            setFormat(f);
            if (f !== "binary") updateDraft(tab.id, { body: { ...tab.draft.body, type: f } });
          }}
        />
        {format === "binary" && (
          <Segmented
            options={[
              { id: "hex", label: "Hex" },
              { id: "file", label: "File" },
              { id: "mic", label: "Microphone" },
            ]}
            value={source}
            disabled={locked}
            onChange={setSource}
          />
        )}
        <div className="composer-action">
          {repeat ? (
            <>
              <span>{`${kind === "socketio" ? "Emitting" : "Sending"} every ${repeatText(repeat.everyMs)}`}</span>
              <Button size="sm" onClick={() => stopRepeat(tab.id)}>
                Stop
              </Button>
            </>
          ) : streamsSource ? (
            source === "mic" ? (
              <MicAction tab={tab} />
            ) : (
              <FileStreamAction tab={tab} kind={kind} />
            )
          ) : (
            <>
              <span className="send-hint">{`${mod}+Enter`}</span>
              <Button variant="primary" disabled={!canSend} onClick={sendNow}>
                {verb}
              </Button>
              {kind !== "mqtt" && (
                <DropdownMenu
                  align="end"
                  trigger={
                    <button type="button" className="btn btn-sm btn-ghost" aria-label="More ways to send">
                      ⋯
                    </button>
                  }
                  items={[
                    { label: `${verb} every second`, disabled: !canSend, onSelect: () => repeatNow(1000) },
                    { label: `${verb} every 5 seconds`, disabled: !canSend, onSelect: () => repeatNow(5000) },
                    { label: `${verb} every 30 seconds`, disabled: !canSend, onSelect: () => repeatNow(30000) },
                    { label: `${verb} every…`, disabled: !canSend, onSelect: () => void askInterval() },
                    ...(kind === "websocket"
                      ? [{ separator: true as const }, { label: "Send a ping", disabled: !open, onSelect: () => void sendPing(tab.id) }]
                      : []),
                  ]}
                />
              )}
            </>
          )}
        </div>
      </div>
      {format === "binary" && source === "mic" ? (
        <MicPanel tab={tab} />
      ) : format === "binary" && source === "file" ? (
        <FileStreamPanel tab={tab} kind={kind} />
      ) : (
        <div className="composer-editor">
          <CodeEditor
            value={text}
            onChange={setText}
            language={format === "json" ? "json" : "text"}
            lineNumbers={false}
            variables={variables}
            placeholder={composerPlaceholder(kind, format)}
            ariaLabel="Message"
            onSubmit={() => {
              if (canSend) sendNow();
            }}
          />
        </div>
      )}
    </div>
  );
}

function SocketIoEmitBar({ tab }: { tab: RequestTab }) {
  const o: SocketIoOptions = tab.draft.socketio ?? {};
  const set = (patch: Partial<SocketIoOptions>) => updateDraft(tab.id, { socketio: { ...o, ...patch } });
  return (
    <span className="emit-bar">
      <span className="emit-field">
        <VariableInput value={o.event ?? ""} label="Event" placeholder="message" onChange={(event) => set({ event })} />
      </span>
      <label title="The server answers with an acknowledgement">
        <Checkbox checked={!!o.ack} label="Ask for acknowledgement" onChange={(v) => set({ ack: v || undefined })} /> Ack
      </label>
    </span>
  );
}

const mqttDefaults = (o: MqttOptions | undefined): MqttOptions => ({ keepAliveSecs: 30, qos: 0, ...o });

function MqttPublishBar({ tab }: { tab: RequestTab }) {
  const o = mqttDefaults(tab.draft.mqtt);
  const set = (patch: Partial<MqttOptions>) => updateDraft(tab.id, { mqtt: { ...o, ...patch } });
  const problem = o.topic ? checkPublishTopic(o.topic) : null;
  return (
    <span className="emit-bar">
      <span className={`emit-field ${problem ? "invalid" : ""}`} title={problem || undefined}>
        <VariableInput value={o.topic ?? ""} label="Topic" placeholder="devices/42/state" onChange={(topic) => set({ topic })} />
      </span>
      <select aria-label="QoS" value={o.qos} onChange={(e) => set({ qos: Number(e.target.value) })}>
        {[0, 1, 2].map((q) => (
          <option key={q} value={q}>{`QoS ${q}`}</option>
        ))}
      </select>
      <label title="The broker keeps the last retained message and sends it to new subscribers">
        <Checkbox checked={!!o.retain} label="Retain" onChange={(v) => set({ retain: v || undefined })} /> Retain
      </label>
    </span>
  );
}

export function topicChips(messages: StreamLogEntry[]): [string, number][] {
  const counts = new Map<string, number>();
  for (const m of messages) if (m.topic) counts.set(m.topic, (counts.get(m.topic) ?? 0) + 1);
  return [...counts.entries()].sort((x, y) => y[1] - x[1]).slice(0, 30);
}

export function LiveConnectionPane({ tab }: { tab: RequestTab }) {
  const kind = requestKindOf(tab.draft);
  const [filter, setFilter] = useState("");
  const [direction, setDirection] = useState<"all" | "sent" | "received">("all");
  const [timeMode, setTimeMode] = useState<TimeMode>(storedTimeMode);
  const [chosen, setChosen] = useState<string | null>(null);
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const composer = composerKinds.includes(kind);
  const entries = useMemo(() => {
    const byView = tab.stream.messages.filter(
      (m) => (direction === "all" || m.direction === direction) && (!chosen || m.topic === chosen) && !(m.topic && hidden.has(m.topic)),
    );
    return visibleEntries(byView, filter);
  }, [tab.stream.messages, filter, direction, chosen, hidden]);
  const sent = tab.stream.messages.filter((m) => m.direction === "sent").length;
  const received = tab.stream.messages.filter((m) => m.direction === "received").length;
  const counts = composer ? `${sent} sent · ${received} received` : `${received} ${kind === "graphql" ? "results" : "events"}`;
  const narrowed = filter.trim() !== "" || direction !== "all" || chosen !== null || hidden.size > 0;
  const shown = narrowed && tab.stream.messages.length ? ` · ${entries.length} shown` : "";
  const mod = modifierLabel();
  const chips = kind === "mqtt" || kind === "socketio" ? topicChips(tab.stream.messages) : [];
  const noun = kind === "mqtt" ? "topic" : "event";
  const setMode = (m: TimeMode) => {
    setTimeMode(m);
    writeStoredText("tavrel.log.time", m);
  };
  return (
    <div className="live-pane">
      <div className="live-head">
        <span
          className={`status-dot ${tab.stream.status === "open" ? "success" : tab.stream.status === "connecting" ? "warning pulse" : "faint"}`}
          aria-hidden
        />
        <span data-testid="live-status">{statusLabels[tab.stream.status]}</span>
        <span data-testid="live-counts">{counts + shown}</span>
        <input
          className="text-input"
          aria-label="Filter messages"
          placeholder="Filter, or $.type == trade"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        <DropdownMenu
          align="end"
          trigger={
            <button type="button" className={`btn btn-sm btn-ghost ${direction !== "all" ? "on" : ""}`}>
              View
            </button>
          }
          items={[
            ...(composer
              ? [
                  { label: "All messages", ticked: direction === "all", onSelect: () => setDirection("all") },
                  { label: "Sent only", ticked: direction === "sent", onSelect: () => setDirection("sent") },
                  { label: "Received only", ticked: direction === "received", onSelect: () => setDirection("received") },
                  { separator: true as const },
                ]
              : []),
            { label: "Time of day", ticked: timeMode === "clock", onSelect: () => setMode("clock") },
            { label: "Time since the previous message", ticked: timeMode === "delta", onSelect: () => setMode("delta") },
            { label: "Time since the first message", ticked: timeMode === "elapsed", onSelect: () => setMode("elapsed") },
            { separator: true as const },
            { label: "Export the log…", disabled: tab.stream.messages.length === 0, onSelect: () => void exportMessageLog(tab) },
          ]}
        />
        <Button size="sm" variant="ghost" onClick={() => clearStreamLog(tab.id)}>
          Clear messages
        </Button>
      </div>
      {chips.length > 0 && (
        <div className="chips" role="group" aria-label={kind === "mqtt" ? "Topics" : "Events"}>
          {chips.map(([topic, n]) => (
            <button
              type="button"
              key={topic}
              className={`chip ${chosen === topic ? "on" : ""} ${hidden.has(topic) ? "struck" : ""}`}
              title={`${chosen === topic ? "Show every" : "Show only this"} ${noun} · ${mod}-click: ${hidden.has(topic) ? "show it" : "hide it"}`}
              onClick={(e) => {
                if (e.ctrlKey || e.metaKey) {
                  const next = new Set(hidden);
                  if (next.has(topic)) next.delete(topic);
                  else next.add(topic);
                  setHidden(next);
                  if (chosen === topic) setChosen(null);
                } else setChosen(chosen === topic ? null : topic);
              }}
            >
              {topic} <span className="chip-count">{n}</span>
            </button>
          ))}
          {(chosen || hidden.size > 0) && (
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                setChosen(null);
                setHidden(new Set());
              }}
            >
              Show all
            </Button>
          )}
        </div>
      )}
      <MessageLog tab={tab} entries={entries} kind={kind} timeMode={timeMode} />
      {composer && <Composer tab={tab} kind={kind} />}
    </div>
  );
}

// ------------------------------------------------------------ gRPC

interface ServicesEntry {
  status: "loading" | "loaded" | "error";
  services: GrpcService[];
  source: string | null;
  error: string | null;
}
const servicesCache = new Map<string, ServicesEntry>();
const servicesListeners = new Set<() => void>();
// Described services belong to the workspace they were read in: another one starts
// with none, and a describe that answers after the switch is dropped.
let servicesWorkspace = workspaceStore.getState().info?.path ?? null;
workspaceStore.subscribe((st) => {
  const path = st.info?.path ?? null;
  if (path === servicesWorkspace) return;
  servicesWorkspace = path;
  servicesCache.clear();
  servicesListeners.forEach((l) => l());
});

function servicesKey(draft: RequestRecord): string {
  const files = (draft.grpc?.protoFiles ?? []).filter((f) => f.trim());
  if (files.length) return `files\n${files.join("\n")}\n${(draft.grpc?.importPaths ?? []).join("\n")}`;
  return `url\n${workspaceStore.getState().info?.activeEnvironment ?? ""}\n${draft.url.trim()}`;
}

async function describeServices(tab: RequestTab, refresh: boolean): Promise<void> {
  const key = servicesKey(tab.draft);
  const workspace = servicesWorkspace;
  const before = servicesCache.get(key);
  servicesCache.set(key, { services: before?.services ?? [], source: before?.source ?? null, status: "loading", error: null });
  servicesListeners.forEach((l) => l());
  try {
    const { services, source } = await apiClient.grpcDescribe(tab.draft, tab.path, refresh);
    if (workspace !== servicesWorkspace) return;
    servicesCache.set(key, { status: "loaded", services, source, error: null });
  } catch (error) {
    if (workspace !== servicesWorkspace) return;
    servicesCache.set(key, { services: before?.services ?? [], source: before?.source ?? null, status: "error", error: errorText(error) });
  }
  servicesListeners.forEach((l) => l());
}

function useServices(tab: RequestTab): ServicesEntry | undefined {
  const [, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((n) => n + 1);
    servicesListeners.add(l);
    return () => {
      servicesListeners.delete(l);
    };
  }, []);
  return servicesCache.get(servicesKey(tab.draft));
}

export function applyMethod(tab: RequestTab, m: GrpcMethod): void {
  const text = tab.draft.body?.text ?? "";
  const blank = text.trim() === "" || text.trim() === "{}";
  updateDraft(tab.id, { method: m.path, body: { ...tab.draft.body, type: "json", text: blank && m.example ? m.example : text } });
  updateTab<RequestTab>(tab.id, { requestTab: "message" });
}

function GrpcPane({ tab }: { tab: RequestTab }) {
  const r = tab.response;
  const mod = modifierLabel();
  // The call's kind is known only once its method is looked up, after the send began.
  const streaming = useSlice(grpcCalls, (st) => !!st[tab.id]?.streaming);
  if (r.status === "error") {
    const look = grpcErrorLook(r.code, r.kind);
    return <ErrorPanel response={r} look={{ ...look, icon: <ErrorKindIcon kind={look.icon} /> }} />;
  }
  if (r.status === "loading" && !streaming) return <ResponseBody tab={tab} onCancel={() => grpcCancel(tab.id)} />;
  if (r.status !== "other" && r.status !== "loading") {
    const method = tab.draft.method.trim();
    return (
      <EmptyState
        title={method ? `Send to call ${shortName(method)}` : "Pick a method, then send"}
        text={
          <span>
            <KeyCap>{mod}</KeyCap> <KeyCap>Enter</KeyCap> send · services come from server reflection or the Proto files tab
          </span>
        }
      />
    );
  }
  return <GrpcCallView tab={tab} />;
}

function GrpcCallView({ tab }: { tab: RequestTab }) {
  const call = useSlice(grpcCalls, (st) => st[tab.id]);
  if (!call) return null;
  // The call's sub-tab is the tab's own response sub-tab, when it is one of these.
  const views = ["messages", "headers", "trailers", "metadata", ...(call.timing ? ["timing"] : [])];
  const view = views.includes(tab.responseTab ?? "") ? tab.responseTab! : "messages";
  const setView = (id: string) => updateTab<RequestTab>(tab.id, { responseTab: id });
  const running = tab.response.status === "loading";
  const sent = call.messages.filter((m) => m.direction === "sent").length;
  const received = call.messages.length - sent;
  const status = call.status;
  const rows = (list: { name: string; value: string }[]) => <HeaderTable headers={list} />;
  return (
    <div className="grpc-result">
      <div className="result-head">
        {status ? (
          <Badge
            tone={grpcStatusTone(status.code)}
            title={`${grpcStatusDescriptions[status.name] ?? `Status code ${status.code}`}${status.local ? " (set by Tavrel, not sent by the server)" : ""}`}
          >
            <span data-testid="grpc-status">{`${status.code} ${status.name}`}</span>
          </Badge>
        ) : (
          <span className="grpc-call-state">
            <span className={`status-dot ${call.state === "starting" ? "warning pulse" : "success"}`} aria-hidden />
            {call.state === "starting" ? "Starting…" : call.clientEnded ? "Waiting for the server…" : "Stream open"}
          </span>
        )}
        {call.timing?.totalMs != null && <span title="Total time">{formatMs(call.timing.totalMs)}</span>}
        {call.streaming && <span>{`${methodKindLabels[callKindLabel(call)]} · ${sent} sent · ${received} received`}</span>}
        {status?.message && <span title={status.message}>{status.message}</span>}
        {running && isComposing(call) && (
          <Button size="sm" onClick={() => void grpcEndStream(tab.id)}>
            End stream
          </Button>
        )}
        {running && (
          <Button size="sm" onClick={() => grpcCancel(tab.id)}>
            Cancel
          </Button>
        )}
      </div>
      {call.unresolved.length > 0 && <Banner>{`Sent with undefined values: ${call.unresolved.map((n) => `{{${n}}}`).join(", ")}`}</Banner>}
      {call.errors.slice(-3).map((e, i) => (
        <Banner key={i} tone="danger">
          {e}
        </Banner>
      ))}
      {call.errors.length > 3 && <div>{`and ${call.errors.length - 3} earlier problems`}</div>}
      {call.notes.length > 0 && (
        <ul aria-label="What the steps did">
          {call.notes.slice(-4).map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
      <TabStrip
        label="Call"
        tabs={[
          { id: "messages", label: "Messages", ...(call.streaming ? { badge: String(call.messages.length) } : {}) },
          { id: "headers", label: "Headers", badge: String(call.headers.length) },
          { id: "trailers", label: "Trailers", badge: String(call.trailers.length) },
          { id: "metadata", label: "Request metadata" },
          ...(call.timing ? [{ id: "timing", label: "Timing" }] : []),
        ]}
        selected={view}
        onSelect={setView}
      />
      {view === "timing" && call.timing && <TimingPhases timing={call.timing} httpVersion="HTTP/2" />}
      {view === "headers" && rows(call.headers)}
      {view === "trailers" && rows(call.trailers)}
      {view === "metadata" && (
        <>
          {call.remoteAddr && <p>{`Connected to ${call.remoteAddr}`}</p>}
          {rows(call.requestHeaders)}
        </>
      )}
      {view === "messages" && (
        <>
          {status && status.code !== 0 && (
            <div className="grpc-status-panel" data-testid="grpc-status-panel" role="alert">
              <div>{`${status.name}${status.local ? " (set by Tavrel)" : ""}: ${status.message ?? ""} ${grpcStatusDescriptions[status.name] ?? ""}`}</div>
              {status.details && <pre className="selectable">{grpcDetailsText(status.details)}</pre>}
            </div>
          )}
          {call.dropped > 0 && (
            <p>{`${call.dropped} earlier ${call.dropped === 1 ? "message is" : "messages are"} not shown (only the newest ${(5000).toLocaleString()} are kept).`}</p>
          )}
          {!call.streaming && call.messages.length === 1 ? (
            <CodeEditor value={JSON.stringify(call.messages[0].json, null, 2)} readOnly language="json" ariaLabel="Message" />
          ) : call.messages.length === 0 ? (
            call.streaming ? (
              <EmptyState
                icon={running ? <Spinner /> : undefined}
                title={running ? "Waiting for messages…" : "No messages"}
                text={running && isComposing(call) ? "Send messages from the Message tab; End stream when you are done." : undefined}
              />
            ) : (
              !(status && status.code !== 0) && <EmptyState title="No message in the answer" />
            )
          ) : (
            <div className="grpc-messages">
              {call.messages.map((m, i) => (
                <details key={i} open={call.messages.length <= 3}>
                  <summary>
                    <span role="img" aria-label={m.direction === "sent" ? "Sent" : "Received"}>
                      {m.direction === "sent" ? "↑" : "↓"}
                    </span>{" "}
                    <span title="Since the call started">{`+${formatMs(Math.max(0, m.at - call.startedAt))}`}</span>{" "}
                    <code>
                      {cutChars(
                        (() => {
                          try {
                            return JSON.stringify(JSON.parse(m.text));
                          } catch {
                            return m.text;
                          }
                        })(),
                        300,
                      )}
                    </code>{" "}
                    <span className="grpc-size">{formatBytes(utf8Length(m.text))}</span>
                  </summary>
                  <pre>{JSON.stringify(m.json, null, 2)}</pre>
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => void copyText(JSON.stringify(m.json, null, 2)).then(() => notify("success", "Copied to clipboard"))}
                  >
                    Copy message
                  </Button>
                </details>
              ))}
            </div>
          )}
        </>
      )}
    </div>
  );
}

provideServicesLookup(async (tab) => {
  if (servicesCache.get(servicesKey(tab.draft))?.status !== "loaded") await describeServices(tab, false);
  const entry = servicesCache.get(servicesKey(tab.draft));
  return entry?.status === "loaded" ? entry.services : null;
});

export function GrpcMethodPicker({ tab }: { tab: RequestTab }) {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const entry = useServices(tab);
  const services = entry?.services ?? [];
  const found = findMethod(services, tab.draft.method);
  const hasFiles = !!tab.draft.grpc?.protoFiles?.length;
  const shown = filterServices(services, search);
  // The methods the list shows, in order, for the arrow keys and Enter.
  const listed = entry?.status === "error" ? [] : shown.flatMap((s) => s.methods);
  const [highlight, setHighlight] = useState(0);
  const highlighted = useRef<HTMLButtonElement>(null);
  // The search field keeps the focus; the highlighted method is its active entry in the list.
  const ids = useId();
  const optionId = (i: number) => `${ids}-method-${i}`;
  useEffect(() => setHighlight(0), [search, open]);
  // A block body: Chromium's scrollIntoView answers a promise, which React would take for a cleanup.
  useEffect(() => {
    highlighted.current?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, open]);
  const pick = (m: GrpcMethod) => {
    applyMethod(tab, m);
    setOpen(false);
    setSearch("");
  };
  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setHighlight((h) => Math.max(0, Math.min(listed.length - 1, h + (e.key === "ArrowDown" ? 1 : -1))));
    } else if (e.key === "Enter" && !e.nativeEvent.isComposing && listed[highlight]) {
      e.preventDefault();
      pick(listed[highlight]);
    }
  };
  // Each entry of the list is an item of it: a service with its methods, or the one line that
  // says why there is none.
  let list: React.ReactNode;
  if (entry?.status === "error")
    list = (
      <div role="alert">
        {entry.error}{" "}
        <Button size="sm" onClick={() => void describeServices(tab, true)}>
          Retry
        </Button>
      </div>
    );
  else if (entry?.status === "loading" && !services.length)
    list = (
      <div>
        <Spinner /> Loading services…
      </div>
    );
  else if (entry?.status === "loaded" && !services.length) list = <div>{`The ${entry.source ?? "server"} has no services.`}</div>;
  else if (services.length && !shown.length) list = <div>{`No methods match “${search}”.`}</div>;
  else if (services.length)
    list = shown.map((s) => (
      <div key={s.name} role="listitem">
        <h5>{s.name}</h5>
        {s.methods.map((m) => {
          const badge = methodKindBadges[methodKind(m)];
          const lit = listed[highlight] === m;
          return (
            <button
              type="button"
              key={m.path}
              id={optionId(listed.indexOf(m))}
              ref={lit ? highlighted : undefined}
              className={`link-btn grpc-method ${m.path === found?.path ? "on" : ""} ${lit ? "highlighted" : ""}`}
              aria-current={m.path === found?.path ? "true" : undefined}
              data-highlighted={lit ? "true" : undefined}
              onClick={() => pick(m)}
            >
              {m.name} <span>{`${m.inputType.split(".").pop()} → ${m.outputType.split(".").pop()}`}</span>{" "}
              {badge && <Badge title={methodKindLabels[methodKind(m)]}>{badge}</Badge>}
            </button>
          );
        })}
      </div>
    ));
  else
    list = (
      <div>
        {tab.draft.url.trim() || hasFiles
          ? "Services are not loaded yet."
          : "Enter the server URL (grpc://host:port) to load its services through reflection, or add .proto files in the Proto files tab."}
        {(tab.draft.url.trim() || hasFiles) && (
          <>
            {" "}
            <Button size="sm" onClick={() => void describeServices(tab, false)}>
              Load services
            </Button>
          </>
        )}
      </div>
    );
  return (
    <span className="grpc-picker">
      <button
        type="button"
        className="method-btn"
        aria-label="gRPC method"
        title={tab.draft.method || "Pick a method"}
        onClick={() => {
          setOpen(!open);
          if (!open && !entry && (tab.draft.url.trim() || hasFiles)) void describeServices(tab, false);
        }}
      >
        <span style={{ color: "var(--m-grpc)" }}>gRPC</span> {tab.draft.method ? shortName(tab.draft.method) : "Pick method"}
        {found && methodKindBadges[methodKind(found)] && <Badge title={methodKindLabels[methodKind(found)]}>{methodKindBadges[methodKind(found)]}</Badge>}
      </button>
      {open && (
        <div className="grpc-picker-pop" role="dialog" aria-label="Methods">
          <div className="mic-row">
            <input
              className="text-input"
              autoFocus
              aria-label="Search methods"
              aria-controls={`${ids}-methods`}
              aria-activedescendant={listed[highlight] ? optionId(highlight) : undefined}
              placeholder="Search methods"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={onKeyDown}
            />
            <Button size="sm" variant="ghost" loading={entry?.status === "loading"} onClick={() => void describeServices(tab, true)}>
              {hasFiles ? "Reload the .proto files" : "Reload from the server (reflection)"}
            </Button>
          </div>
          <div role="list" aria-label="Methods" id={`${ids}-methods`}>
            {entry?.status !== "error" && shown.length > 0 ? list : <div role="listitem">{list}</div>}
          </div>
          <div className="grpc-picker-source">{entry?.source ? `From ${entry.source}` : hasFiles ? "From the .proto files" : "From server reflection"}</div>
        </div>
      )}
    </span>
  );
}

function ProtoFilesTab({ tab }: { tab: RequestTab }) {
  const d = tab.draft;
  const entry = useServices(tab);
  const files = d.grpc?.protoFiles ?? [];
  const imports = d.grpc?.importPaths ?? [];
  const workspace = workspaceStore.getState().info?.path ?? null;
  const add = (key: "protoFiles" | "importPaths", list: string[], picked: string | null) => {
    if (!picked) return;
    const p = protoPath(picked, workspace);
    if (!list.includes(p)) updateDraft(tab.id, { grpc: { ...d.grpc, [key]: [...list, p] } });
  };
  const remove = (key: "protoFiles" | "importPaths", list: string[], p: string) => {
    const next = list.filter((x) => x !== p);
    updateDraft(tab.id, { grpc: { ...d.grpc, [key]: next.length ? next : undefined } });
  };
  const section = (title: string, key: "protoFiles" | "importPaths", list: string[], empty: string, action: React.ReactNode) => (
    <section>
      <h2 className="pane-heading">{title}</h2>
      {list.length === 0 && <p className="note">{empty}</p>}
      {list.map((p) => (
        <div key={p} title={p} className="mic-row">
          <code>{p}</code>
          <Button size="sm" variant="ghost" onClick={() => remove(key, list, p)}>{`Remove ${p}`}</Button>
        </div>
      ))}
      {action}
    </section>
  );
  const count = entry?.services.reduce((n, s) => n + s.methods.length, 0) ?? 0;
  return (
    <div className="sub-tab-body">
      {section(
        "Proto files",
        "protoFiles",
        files,
        "None: services come from server reflection.",
        <Button size="sm" onClick={() => void pickFile("Add .proto file", ["proto"]).then((p) => add("protoFiles", files, p))}>
          Add .proto file…
        </Button>,
      )}
      {section(
        "Import folders",
        "importPaths",
        imports,
        "The folder of each .proto file is searched for imports; add the root of your proto tree if imports start there.",
        <Button size="sm" onClick={() => void pickFolder("Add import folder").then((p) => add("importPaths", imports, p))}>
          Add folder…
        </Button>,
      )}
      <div className="mic-row">
        <Button size="sm" disabled={!files.length && !d.url.trim()} onClick={() => void describeServices(tab, true)}>
          {files.length ? "Load services from the files" : "Load services from the server"}
        </Button>
        {entry?.status === "loading" && <Spinner />}
        {entry?.status === "loaded" && (
          <span>{`${entry.services.length} ${entry.services.length === 1 ? "service" : "services"}, ${count} methods from ${entry.source ?? "the server"}`}</span>
        )}
        {entry?.status === "error" && <span>{entry.error}</span>}
      </div>
      <p className="note">
        Paths inside the workspace are saved relative to it, so the request works for everyone who opens the workspace. Files outside the workspace need
        Settings → Data &amp; privacy → allow files outside the workspace. Well-known types (<code>google/protobuf/*.proto</code>) are built in.
      </p>
    </div>
  );
}

// ------------------------------------------------------------ MCP

export function LivePane({ tab }: { tab: RequestTab }) {
  const kind = requestKindOf(tab.draft);
  if (kind === "grpc") return <GrpcPane tab={tab} />;
  if (kind === "mcp") return <McpPane tab={tab} />;
  if (kind === "dns") return <DnsRequestResponse tab={tab} />;
  return <LiveConnectionPane tab={tab} />;
}

// ------------------------------------------------------------ sub-tabs of the live kinds

function field(label: string, control: React.ReactNode, hint?: string) {
  return (
    <FieldRow label={label} hint={hint}>
      {control}
    </FieldRow>
  );
}

export function LiveSubTab({ tab, sub }: { tab: RequestTab; sub: string }) {
  const kind = requestKindOf(tab.draft);
  const d = tab.draft;
  const busy = tab.stream.status === "open" || tab.stream.status === "connecting";
  const applyNote = busy ? <p className="note">Connection settings apply the next time you connect.</p> : null;
  const known = useSlice(workspaceStore, (st) => st.variables);
  const appInfo = useSlice(workspaceStore, (st) => st.appInfo);
  const variables = useMemo(() => ({ names: knownVariableNames({ ...workspaceStore.getState(), variables: known, appInfo }) }), [known, appInfo]);
  switch (sub) {
    case "subprotocols":
      return <WebSocketSubprotocols tab={tab} />;
    case "messages":
    case "emits":
    case "savedmessages":
      return <SavedMessagesEditor tab={tab} kind={kind === "socketio" ? "socketio" : kind === "grpc" ? "grpc" : "websocket"} />;
    case "onconnect":
      return <OnConnectSteps tab={tab} kind={kind === "socketio" ? "socketio" : kind === "grpc" ? "grpc" : "websocket"} />;
    case "connection":
      if (kind === "socketio") {
        const o: SocketIoOptions = d.socketio ?? {};
        const set = (patch: Partial<SocketIoOptions>) => updateDraft(tab.id, { socketio: { ...o, ...patch } });
        return (
          <div className="sub-tab-body">
            {applyNote}
            <p className="note">
              Socket.IO 3 and 4 servers. The URL is the server and the namespace to join, e.g. http://localhost:3000/chat (no path: the main namespace). Its
              query parameters (Params tab) and headers go with the handshake; auth from the Auth tab becomes a header.
            </p>
            {field(
              "Path",
              <input className="text-input" aria-label="Socket.IO path" value={o.path ?? "/socket.io/"} onChange={(e) => set({ path: e.target.value })} />,
              "The server's path option (socket.io's default: /socket.io/).",
            )}
            {field(
              "Transport",
              <select aria-label="Transport" value={o.transport ?? "auto"} onChange={(e) => set({ transport: e.target.value as SocketIoOptions["transport"] })}>
                <option value="auto">WebSocket, else long-polling</option>
                <option value="websocket">WebSocket only</option>
                <option value="polling">HTTP long-polling only</option>
              </select>,
            )}
            {field(
              "Auth payload (JSON)",
              <CodeEditor
                value={o.auth ?? ""}
                language="json"
                lineNumbers={false}
                placeholder={'{"token": "{{token}}"}'}
                variables={variables}
                onChange={(auth) => set({ auth: auth || undefined })}
                ariaLabel="Auth payload"
              />,
              "Sent when joining the namespace, like socket.io-client's auth option. Can use {{variables}}.",
            )}
            {field(
              "Answer acknowledgements (JSON)",
              <CodeEditor
                value={o.autoAck ?? ""}
                language="json"
                lineNumbers={false}
                placeholder={'["ok"]'}
                variables={variables}
                onChange={(autoAck) => set({ autoAck: autoAck || undefined })}
                ariaLabel="Answer acknowledgements"
              />,
              "When the server emits an event that asks for an acknowledgement, answer it right away with these arguments (an array for several). Empty: don't answer. Can use {{variables}}.",
            )}
          </div>
        );
      }
      if (kind === "mqtt") {
        const o = mqttDefaults(d.mqtt);
        const set = (patch: Partial<MqttOptions>) => updateDraft(tab.id, { mqtt: { ...o, ...patch } });
        return (
          <div className="sub-tab-body">
            {applyNote}
            <p className="note">
              Address: <code>mqtt://host:1883</code>, or <code>mqtts://host:8883</code> for TLS (verified with this computer's trusted certificates and Settings
              → Certificates). The user name and password come from Basic auth in the Auth tab. Connections are direct, without the proxy.
            </p>
            {field(
              "Client ID",
              <VariableInput value={o.clientId ?? ""} label="Client ID" placeholder="random" onChange={(v) => set({ clientId: v || undefined })} />,
              "Empty: a new random ID (tavrel-…) on every connect. Brokers drop an older connection with the same ID.",
            )}
            {field(
              "MQTT version",
              <select aria-label="MQTT version" value={o.version ?? "v311"} onChange={(e) => set({ version: e.target.value as MqttOptions["version"] })}>
                <option value="v311">3.1.1</option>
                <option value="v5">5</option>
              </select>,
            )}
            {field(
              "Keep alive (seconds)",
              <NumberField
                aria-label="Keep alive (seconds)"
                min={0}
                max={65535}
                fallback={0}
                value={o.keepAliveSecs}
                onChange={(n) => set({ keepAliveSecs: n ?? 0 })}
              />,
              "A ping goes out when nothing else was sent for this long; the connection closes when the broker stops answering. 0 = off.",
            )}
            <Switch checked={o.cleanSession !== false} onChange={(v) => set({ cleanSession: v ? undefined : false })} label="Clean session" />
            <p className="note">
              Off: the broker keeps your subscriptions and queued QoS 1/2 messages while you are away (MQTT 5: for up to an hour). Use a fixed client ID for
              that.
            </p>
          </div>
        );
      }
      return <McpConnectionTab tab={tab} />;
    case "subscriptions":
      return <MqttSubscriptions tab={tab} />;
    case "options": {
      const o: SocketOptions = d.socket ?? {};
      const set = (patch: Partial<SocketOptions>) => updateDraft(tab.id, { socket: { ...o, ...patch } });
      return (
        <div className="sub-tab-body">
          <p className="note">
            {kind === "tcp" ? (
              <>
                Address: <code>tcp://host:port</code>, or <code>tls://host:port</code> for TLS. Messages you send go out as typed; incoming bytes are split into
                messages as set below.
              </>
            ) : (
              <>
                Address: <code>udp://host:port</code>. Each message is one datagram; replies from the host show up in the log.
              </>
            )}
          </p>
          {kind === "tcp" &&
            field(
              "Message framing",
              <select aria-label="Message framing" value={o.framing ?? "raw"} onChange={(e) => set({ framing: e.target.value as SocketOptions["framing"] })}>
                <option value="raw">As they arrive</option>
                <option value="line">One message per line</option>
                <option value="lengthPrefixed">Length prefix (big-endian)</option>
              </select>,
              "How incoming bytes are split into messages.",
            )}
          {kind === "tcp" &&
            o.framing === "lengthPrefixed" &&
            field(
              "Prefix size",
              <select aria-label="Prefix size" value={o.lengthBytes ?? 2} onChange={(e) => set({ lengthBytes: Number(e.target.value) })}>
                <option value={1}>1 byte</option>
                <option value={2}>2 bytes</option>
                <option value={4}>4 bytes</option>
              </select>,
              "Sent messages get the same prefix.",
            )}
          {field(
            "Add to each text message",
            <select
              aria-label="Add to each text message"
              value={o.lineEnding ?? "none"}
              onChange={(e) => set({ lineEnding: e.target.value as SocketOptions["lineEnding"] })}
            >
              <option value="none">Nothing</option>
              <option value="lf">{"\\n (LF)"}</option>
              <option value="crLf">{"\\r\\n (CRLF)"}</option>
            </select>,
          )}
          {kind === "udp" && (
            <Switch checked={!!o.broadcast} onChange={(v) => set({ broadcast: v || undefined })} label="Allow broadcast addresses (e.g. 255.255.255.255)" />
          )}
        </div>
      );
    }
    case "message":
      return <GrpcMessageTab tab={tab} />;
    case "metadata":
      return (
        <div className="sub-tab-body">
          <KeyValueTable
            rows={d.headers ?? []}
            keySuggestions={["authorization", "x-api-key", "x-request-id", "grpc-trace-bin", "user-agent"]}
            onEnter={() => void send(tab.id)}
            onChange={(headers) => updateDraft(tab.id, { headers: headers.length ? headers : undefined })}
          />
          <p className="note">
            Sent as gRPC metadata (request headers). Keys ending in <code>-bin</code> carry binary values as base64. Folder and workspace headers are inherited,
            and Auth adds <code>authorization</code>.
          </p>
        </div>
      );
    case "protofiles":
      return <ProtoFilesTab tab={tab} />;
    case "call":
      return <McpCallTab tab={tab} />;
    case "resolver":
      return <DnsResolverTab tab={tab} />;
    default:
      return null;
  }
}

async function exampleMessage(tab: RequestTab): Promise<void> {
  const method = findMethod(servicesCache.get(servicesKey(tab.draft))?.services ?? [], tab.draft.method);
  if (!method) {
    notify("info", "Pick a method first", "The example is built from the method's input message.");
    return;
  }
  const example = method.example ?? "{}";
  const text = (tab.draft.body?.text ?? "").trim();
  if (text !== "" && text !== "{}" && text !== example.trim()) {
    const yes = await confirmDialog({
      title: "Replace the message?",
      message: `The message is replaced with an example ${method.inputType}.`,
      confirmLabel: "Replace",
    });
    if (!yes) return;
  }
  updateDraft(tab.id, { body: { ...tab.draft.body, type: "json", text: example } });
}

// Streaming a file or the microphone into a field of a client stream's messages.
function GrpcStreamSource({ tab, composing }: { tab: RequestTab; composing: boolean }) {
  const streaming = useStreamingState(tab.id);
  const source = !streaming.binary ? "messages" : streaming.source === "mic" ? "mic" : "file";
  const setSource = (next: "messages" | "file" | "mic") =>
    updateStreamingState(tab.id, () => (next === "messages" ? { binary: false } : { binary: true, source: next }));
  const running = streaming.mic.run !== null || streaming.file.run?.status === "running";
  const field = tab.draft.grpc?.chunkField ?? "";
  const blocked = !composing ? "Send to open the stream first" : !field.trim() ? "Enter the field that carries the bytes" : null;
  return (
    <div className="grpc-source">
      <Segmented
        options={[
          { id: "messages", label: "Messages" },
          { id: "file", label: "File" },
          { id: "mic", label: "Microphone" },
        ]}
        value={source}
        disabled={running}
        onChange={setSource}
      />
      {source !== "messages" && (
        <>
          <div className="mic-row">
            <input
              className={`text-input ${field.trim() ? "" : "invalid"}`}
              aria-label="Chunk field"
              aria-invalid={!field.trim()}
              placeholder="audioContent"
              disabled={running}
              value={field}
              onChange={(e) => updateDraft(tab.id, { grpc: { ...tab.draft.grpc, chunkField: e.target.value || undefined } })}
            />
            {source === "file" ? <FileStreamAction tab={tab} kind="grpc" blocked={blocked} /> : <MicAction tab={tab} blocked={blocked} />}
          </div>
          <p className="note">
            Each chunk is sent as <code>{`{"${field.trim() || "field"}": "<bytes as base64>"}`}</code>. Send the first message (a config) from the editor above,
            then start.
          </p>
          <label>
            <Checkbox
              checked={streaming.endWhenDone}
              label="End the stream when done"
              onChange={(v) => updateStreamingState(tab.id, () => ({ endWhenDone: v }))}
            />{" "}
            {`End the stream when the ${source === "file" ? "file has been sent" : "recording stops"} (speech services then send their final results)`}
          </label>
          {source === "file" ? <FileStreamPanel tab={tab} kind="grpc" /> : <MicPanel tab={tab} />}
        </>
      )}
    </div>
  );
}

function GrpcMessageTab({ tab }: { tab: RequestTab }) {
  const d = tab.draft;
  const call = useSlice(grpcCalls, (st) => st[tab.id]);
  const composing = isComposing(call);
  const mod = modifierLabel();
  const text = d.body?.text ?? "";
  const method = findMethod(useServices(tab)?.services ?? [], d.method);
  const badge = method ? methodKindBadges[methodKind(method)] : null;
  const clientStream = !!(method?.clientStreaming || call?.method?.clientStreaming);
  const known = useSlice(workspaceStore, (st) => st.variables);
  const appInfo = useSlice(workspaceStore, (st) => st.appInfo);
  const variables = useMemo(() => ({ names: knownVariableNames({ ...workspaceStore.getState(), variables: known, appInfo }) }), [known, appInfo]);
  return (
    <div className="sub-tab-body fill">
      <div className="mic-row">
        {method ? (
          <span data-testid="grpc-input-type">
            {method.inputType} {badge && <Badge title={methodKindLabels[methodKind(method)]}>{badge}</Badge>}
          </span>
        ) : (
          <span data-testid="grpc-input-type">{d.method || "No method picked"}</span>
        )}
        <Button size="sm" variant="ghost" onClick={() => void exampleMessage(tab)}>
          Example message
        </Button>
        <Button
          size="sm"
          variant="ghost"
          onClick={() => {
            const pretty = formatJsonWithPlaceholders(text);
            if (pretty === null) notify("error", "The message is not valid JSON");
            else updateDraft(tab.id, { body: { ...d.body, type: "json", text: pretty } });
          }}
        >
          Beautify
        </Button>
        {composing && (
          <>
            <Button size="sm" title={`Send this message (${mod}+Enter)`} onClick={() => void grpcSendMessage(tab.id, text)}>
              Send message
            </Button>
            <Button size="sm" title="Tell the server no more messages follow" onClick={() => void grpcEndStream(tab.id)}>
              End stream
            </Button>
          </>
        )}
      </div>
      <CodeEditor
        value={text}
        language="json"
        variables={variables}
        placeholder={'{"field": "value"}'}
        onSubmit={() => {
          const c = grpcCalls.getState()[tab.id];
          if (c && c.streaming && c.state !== "ended") {
            if (isComposing(c)) void grpcSendMessage(tab.id, text);
          } else void send(tab.id);
        }}
        onChange={(t) => updateDraft(tab.id, { body: { ...d.body, type: "json", text: t } })}
        ariaLabel="Message"
      />
      {clientStream && <GrpcStreamSource tab={tab} composing={composing} />}
      {clientStream && !composing && (
        <p className="note">
          Send opens the stream. Then each <b>Send message</b> ({mod}+Enter) sends the JSON above, and <b>End stream</b> tells the server you are done.
        </p>
      )}
    </div>
  );
}

function WebSocketSubprotocols({ tab }: { tab: RequestTab }) {
  const stored = tab.draft.websocket?.subprotocols ?? [];
  const [typed, setTyped] = useState<string | null>(null);
  const shown = typed !== null && JSON.stringify(splitSubprotocols(typed)) === JSON.stringify(stored) ? typed : stored.join(", ");
  return field(
    "Subprotocols",
    <input
      className="text-input"
      aria-label="Subprotocols"
      placeholder="graphql-transport-ws, chat.v2"
      value={shown}
      onChange={(e) => {
        setTyped(e.target.value);
        const next = splitSubprotocols(e.target.value);
        updateDraft(tab.id, { websocket: { ...tab.draft.websocket, subprotocols: next.length ? next : undefined } });
      }}
    />,
    "Sent as Sec-WebSocket-Protocol, the preferred first (comma-separated). The one the server picks shows when you connect. A Sec-WebSocket-Protocol header of your own wins.",
  );
}

async function mqttSubscribe(tab: RequestTab, action: "subscribe" | "unsubscribe", filter: string, qos: number): Promise<void> {
  const connId = tab.stream.connId;
  if (tab.stream.status !== "open" || !connId) return;
  // A filter whose variables cannot be rendered fails like a refused subscription.
  try {
    const topic = (filter.includes("{{") ? String(await apiClient.renderVariables(filter)) : filter).trim();
    if (!topic) return;
    await apiClient.socketSend(connId, action === "subscribe" ? { type: "subscribe", topic, qos } : { type: "unsubscribe", topic });
  } catch (error) {
    notify("error", action === "subscribe" ? "Could not subscribe" : "Could not unsubscribe", errorText(error));
  }
}

function MqttSubscriptions({ tab }: { tab: RequestTab }) {
  const o = mqttDefaults(tab.draft.mqtt);
  const subs = o.subscriptions ?? [];
  const connected = tab.stream.status === "open";
  const focusTopic = useRef("");
  const active = useMemo(() => activeSubscriptions(tab.stream.messages), [tab.stream.messages]);
  const store = (next: typeof subs) => updateDraft(tab.id, { mqtt: { ...o, subscriptions: next.length ? next : undefined } });
  const usable = (t: string) => t.trim() !== "" && !checkTopicFilter(t);
  const rows = [...subs, { topic: "", qos: 0 }];
  const firstProblem = subs.map((x) => checkTopicFilter(x.topic)).find(Boolean);
  // Leaving a topic field, or pressing Enter in it, moves the subscription of a row that is on
  // from the topic it had when it got the focus to the one it has now.
  const applyTopic = (row: (typeof subs)[number], adding: boolean) => {
    const was = focusTopic.current;
    const now = row.topic.trim();
    if (!connected || adding || row.enabled === false || now === was) return;
    if (usable(was)) void mqttSubscribe(tab, "unsubscribe", was, row.qos);
    if (usable(now)) void mqttSubscribe(tab, "subscribe", now, row.qos);
    focusTopic.current = now;
  };
  return (
    <div className="sub-tab-body">
      <p className="note">
        Topic filters to receive, e.g. <code>sensors/+/temperature</code> or <code>devices/#</code>.{" "}
        {connected ? "Changes apply right away on this connection." : "Subscribed right after connecting."}
      </p>
      <table className="grid" aria-label="Subscriptions">
        <thead>
          <tr>
            <th />
            <th>Topic filter</th>
            <th>QoS</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {rows.map((row, i) => {
            const adding = i === subs.length;
            const on = row.enabled !== false;
            const problem = checkTopicFilter(row.topic);
            const update = (patch: Partial<(typeof subs)[number]>) =>
              store(adding ? [...subs, { ...row, ...patch }] : subs.map((x, k) => (k === i ? { ...x, ...patch } : x)));
            const subscribed = !row.topic.includes("{{") && active?.has(row.topic.trim());
            return (
              <tr key={i}>
                <td>
                  {!adding && (
                    <Checkbox
                      checked={on}
                      title={on ? "Turn off" : "Turn on"}
                      onChange={(v) => {
                        update({ enabled: v ? undefined : false });
                        if (connected && usable(row.topic)) void mqttSubscribe(tab, v ? "subscribe" : "unsubscribe", row.topic, row.qos);
                      }}
                    />
                  )}
                </td>
                <td>
                  <span
                    className={`emit-field ${problem ? "invalid" : ""}`}
                    title={problem ?? undefined}
                    onFocus={() => (focusTopic.current = row.topic.trim())}
                    onBlur={() => applyTopic(row, adding)}
                  >
                    <VariableInput
                      value={row.topic}
                      label="Topic filter"
                      placeholder={adding ? "Add a topic filter…" : "topic/#"}
                      onChange={(topic) => update({ topic })}
                      onEnter={() => applyTopic(row, adding)}
                    />
                  </span>
                </td>
                <td>
                  <select
                    aria-label="QoS"
                    disabled={adding}
                    value={row.qos}
                    onChange={(e) => {
                      const qos = Number(e.target.value);
                      update({ qos });
                      if (connected && on && usable(row.topic)) void mqttSubscribe(tab, "subscribe", row.topic, qos);
                    }}
                  >
                    {[0, 1, 2].map((q) => (
                      <option key={q} value={q}>{`QoS ${q}`}</option>
                    ))}
                  </select>
                </td>
                <td>
                  {connected && on && !adding && row.topic.trim() && (
                    <span
                      className={`status-dot ${subscribed ? "success" : "faint"}`}
                      title={subscribed ? `Subscribed (QoS ${active!.get(row.topic.trim())})` : "Not subscribed on this connection"}
                    />
                  )}
                  {!adding && (
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() => {
                        store(subs.filter((_, k) => k !== i));
                        if (connected && on && usable(row.topic)) void mqttSubscribe(tab, "unsubscribe", row.topic, row.qos);
                      }}
                    >
                      Remove subscription
                    </Button>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      {firstProblem && <div className="subscription-problem">{firstProblem}</div>}
    </div>
  );
}

export const isLiveSubscription = isSubscriptionRequest;
export { disconnect };
