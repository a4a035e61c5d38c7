import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText, toRpcError } from "../bridge/rpc";
import type { ApiEvent, ChunkMessage, SavedMessage, SocketEvent, SseEvent, VarsRenderParams, WsEvent } from "../wire/generated";
import type { RequestRecord } from "../bridge/records";
import { isSubscriptionRequest } from "../lib/graphql";
import { newId } from "../lib/vocab";
import { requestKindOf, type ConnectionOpened } from "./requests";
import { closeStream, registerConnect } from "./send";
import { logEntry, queueStreamEntry } from "./streamLog";
import { getTab, isRequestTab, newRequestTab, openRequestTab, tabStore, updateTab, type RequestTab } from "./tabs";
import { notify } from "./toasts";
import { chunkMessage } from "../lib/grpc";
import { grpcCalls, isComposing } from "./grpc";
import { streamingState, streamingStates, updateStreamingState } from "./streamingState";
import { promptDialog } from "../lib/vocab";

// The life of a live connection: connect, the events that fill its log,
// sending on it and disconnecting.

export function connectionSummary(opened: ConnectionOpened | null): string {
  const round = (ms: number | null) => (typeof ms === "number" ? `${Math.round(ms)} ms` : "");
  if (opened === null) return "";
  if (!("meta" in opened)) {
    return [opened.protocol, opened.remoteAddr, round(opened.timing.totalMs)].filter((p) => typeof p === "string" && p !== "").join(" · ");
  }
  const { meta } = opened;
  const header = (name: string) => meta.headers.find((h) => h.name.toLowerCase() === name)?.value;
  const parts = [`${meta.status} ${meta.statusText}`.trim(), round(opened.timing.totalMs)];
  const protocol = header("sec-websocket-protocol");
  const extensions = header("sec-websocket-extensions");
  if (protocol) parts.push(`protocol ${protocol}`);
  if (extensions) parts.push(`extensions ${extensions}`);
  return parts.filter(Boolean).join(" · ");
}

const note = (text: string) => logEntry({ direction: "info", kind: "info", text });
const failure = (text: string) => logEntry({ direction: "error", kind: "error", text });

export async function connect(tabId: string): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  if (tab.stream.status === "open" || tab.stream.status === "connecting") return;
  if (tab.draft.url.trim() === "") {
    notify("info", "Enter a URL first");
    return;
  }
  const kind = requestKindOf(tab.draft);
  const subscription = kind === "graphql" && isSubscriptionRequest(tab.draft);
  const connId = newId();
  updateTab<RequestTab>(tabId, { stream: { ...tab.stream, status: "connecting", connId, opened: null, error: null } });
  const address = subscription ? tab.draft.body?.graphql?.subscriptionUrl?.trim() || tab.draft.url : tab.draft.url;
  // The address as the request holds it: its variables may hold secrets, and the log is shown.
  queueStreamEntry(tabId, note(`Connecting to ${address}…`));
  const call: Promise<ConnectionOpened> =
    kind === "websocket"
      ? apiClient.wsConnect(connId, tab.draft, tab.path)
      : kind === "sse"
        ? apiClient.sseConnect(connId, tab.draft, tab.path)
        : apiClient.socketConnect(connId, tab.draft, tab.path).then((answer) => answer.opened);
  try {
    const opened = await call;
    const now = getTab(tabId);
    if (!isRequestTab(now) || now.stream.connId !== connId) {
      void closeById(kind, connId);
      return;
    }
    updateTab<RequestTab>(tabId, (t) => ({ stream: { ...t.stream, status: "open", opened } }));
    queueStreamEntry(tabId, note(`Connected · ${connectionSummary(opened)}`));
  } catch (raw) {
    const now = getTab(tabId);
    if (!isRequestTab(now) || now.stream.connId !== connId) return;
    const message = toRpcError(raw).message;
    updateTab<RequestTab>(tabId, (t) => ({ stream: { ...t.stream, status: "closed", error: message } }));
    queueStreamEntry(tabId, failure(message));
  }
}

// A connection opened elsewhere (by an AI agent) shown in a tab: the saved request's tab, or a
// new unsaved tab holding a copy of the request when there is none or its stream is busy. The
// stream is open on that connection, so its events fill the log from now on. Answers the tab.
export async function adoptConnection(
  path: string | null,
  request: RequestRecord,
  connId: string,
  opened: ConnectionOpened,
  label: string,
  activateIt: boolean,
): Promise<string> {
  const saved = path === null ? null : await openRequestTab(path, activateIt);
  const tab = saved === null ? undefined : getTab(saved);
  const free = isRequestTab(tab) && tab.stream.status !== "open" && tab.stream.status !== "connecting";
  const tabId = free ? tab.id : newRequestTab(structuredClone(request), activateIt);
  updateTab<RequestTab>(tabId, (t) => ({ stream: { ...t.stream, status: "open", connId, opened, error: null } }));
  queueStreamEntry(tabId, note(`${label} · ${connectionSummary(opened)}`));
  return tabId;
}

function closeById(kind: string, connId: string): Promise<unknown> {
  const closing = kind === "websocket" ? apiClient.wsClose(connId) : kind === "sse" ? apiClient.sseClose(connId) : apiClient.socketClose(connId);
  return closing.catch(() => {});
}

// Called when the user disconnects a tab, before its connection is asked to close: what
// streams into the connection (a recording) ends first, since the connection stays open
// until the back end reports its close.
export const disconnecting = new Set<(tabId: string) => void>();

export function disconnect(tabId: string): void {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  for (const hook of disconnecting) hook(tabId);
  closeStream(tab);
}

export function clearStreamLog(tabId: string): void {
  updateTab<RequestTab>(tabId, (t) => ({ stream: { ...t.stream, messages: [] } }));
}

// Hex typed by the user: "0x" prefixes, white space, commas and colons are
// ignored; null for an odd number of digits or a non-hex character.
export function hexToBase64(text: string): string | null {
  const clean = text.replace(/0x/gi, "").replace(/[\s,:]/g, "");
  if (clean.length % 2 !== 0 || /[^0-9a-f]/i.test(clean)) return null;
  let bin = "";
  for (let i = 0; i < clean.length; i += 2) bin += String.fromCharCode(parseInt(clean.slice(i, i + 2), 16));
  return btoa(bin);
}

async function rendered(text: string): Promise<string> {
  if (!text.includes("{{")) return text;
  const out = await apiClient.call("vars.render", { text } satisfies VarsRenderParams);
  return typeof out === "string" ? out : text;
}

// Where binary data of a tab goes, worked out once for a message or a whole
// recording: a sender of base64 payloads, or the text that says what is missing.
// The id outgoing binary data goes to: a composing gRPC call, or the open connection.
export function outgoingTarget(tab: RequestTab): string | null {
  if (requestKindOf(tab.draft) === "grpc") {
    const call = grpcCalls.getState()[tab.id];
    return isComposing(call) ? call!.id : null;
  }
  return tab.stream.status === "open" ? tab.stream.connId : null;
}

// The binary-message addressing of a tab, worked out once for a message, a recording or a
// file stream: the message record that says where the bytes go (the event, topic or field
// with its variables filled in) and a sender of base64 payloads, or the text that says what
// is missing.
export async function binaryTarget(tab: RequestTab): Promise<{ message: ChunkMessage; send: (base64: string) => Promise<unknown> } | string> {
  if (requestKindOf(tab.draft) === "grpc") {
    const call = grpcCalls.getState()[tab.id];
    if (!isComposing(call)) return "Send to open the stream first";
    if (!chunkMessage(tab.draft.grpc?.chunkField, "")) return "Enter the message field that carries the bytes (Chunk field), e.g. audioContent";
    const field = (tab.draft.grpc?.chunkField ?? "").trim();
    return { message: { type: "grpc", field }, send: (base64) => apiClient.grpcSend(call!.id, JSON.stringify(chunkMessage(field, base64))) };
  }
  const connId = tab.stream.connId;
  if (tab.stream.status !== "open" || !connId) return "Connect first";
  const kind = requestKindOf(tab.draft);
  const draft: RequestRecord = tab.draft;
  if (kind === "socketio") {
    const event = (await rendered(draft.socketio?.event ?? "")).trim();
    if (!event) return "Enter the name of the event to emit";
    const ack = draft.socketio?.ack ?? false;
    return { message: { type: "emit", event, ack }, send: (base64) => apiClient.socketSend(connId, { type: "emit", event, args: "", base64, ack }) };
  }
  if (kind === "mqtt") {
    const topic = (await rendered(draft.mqtt?.topic ?? "")).trim();
    if (!topic) return "Enter a topic to publish to";
    const qos = draft.mqtt?.qos ?? 0;
    const retain = draft.mqtt?.retain ?? false;
    return {
      message: { type: "publish", topic, qos, retain },
      send: (base64) => apiClient.socketSend(connId, { type: "publish", topic, base64, qos, retain }),
    };
  }
  if (kind === "websocket") return { message: { type: "binary" }, send: (base64) => apiClient.wsSend(connId, { type: "binary", base64 }) };
  return { message: { type: "binary" }, send: (base64) => apiClient.socketSend(connId, { type: "binary", base64 }) };
}

export async function binaryAddress(tab: RequestTab): Promise<((base64: string) => Promise<unknown>) | string> {
  const target = await binaryTarget(tab);
  return typeof target === "string" ? target : target.send;
}

export async function sendStreamMessage(tabId: string, text: string, binary: boolean): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab) || tab.stream.status !== "open" || !tab.stream.connId) return;
  const connId = tab.stream.connId;
  const kind = requestKindOf(tab.draft);
  const draft: RequestRecord = tab.draft;
  try {
    if (binary) {
      const base64 = hexToBase64(text);
      if (base64 === null) {
        notify("error", "Invalid hex", "Binary messages are entered as hex bytes, e.g. 48 65 6c 6c 6f");
        return;
      }
      const address = await binaryAddress(tab);
      if (typeof address === "string") notify("info", address);
      else await address(base64);
      return;
    }
    if (kind === "socketio") {
      const event = (await rendered(draft.socketio?.event ?? "")).trim();
      if (!event) {
        notify("info", "Enter the name of the event to emit");
        return;
      }
      const body = await rendered(text);
      const args = draft.body?.type === "json" ? body : JSON.stringify(body);
      await apiClient.socketSend(connId, { type: "emit", event, args, ack: draft.socketio?.ack ?? false });
    } else if (kind === "mqtt") {
      const topic = (await rendered(draft.mqtt?.topic ?? "")).trim();
      if (!topic) {
        notify("info", "Enter a topic to publish to");
        return;
      }
      await apiClient.socketSend(connId, {
        type: "publish",
        topic,
        text: await rendered(text),
        qos: draft.mqtt?.qos ?? 0,
        retain: draft.mqtt?.retain ?? false,
      });
    } else {
      const message = { type: "text" as const, text: await rendered(text) };
      if (kind === "websocket") await apiClient.wsSend(connId, message);
      else await apiClient.socketSend(connId, message);
    }
  } catch (error) {
    notify("error", "Send failed", errorText(error));
  }
}

// ------------------------------------------------------------ events

function tabOfConn(connId: string): RequestTab | undefined {
  return tabStore.getState().tabs.find((t): t is RequestTab => isRequestTab(t) && t.stream.connId === connId);
}

type WsMessage = Extract<WsEvent, { type: "message" }>;
type SocketMessage = Extract<SocketEvent, { type: "message" }>;
type WsClosed = Extract<WsEvent, { type: "closed" }>;
type SocketClosed = Extract<SocketEvent, { type: "closed" }>;

// A WebSocket close carries its code (null when the peer gave none); a socket's close does not.
export function closeNote(e: WsClosed | SocketClosed): string {
  if (!("code" in e)) return `Disconnected${e.reason ? ` (${e.reason})` : ""}`;
  const parts = [e.code !== null ? `code ${e.code}` : "", e.reason, e.meaning ?? ""].filter(Boolean);
  return `Disconnected${e.byClient ? "" : " by server"}${parts.length ? ` (${parts.join(" · ")})` : ""}`;
}

// A received server-sent event: its fields come nested under "event", its time beside them.
export function sseEventEntry(e: Extract<SseEvent, { type: "event" }>) {
  const { data, id } = e.event;
  return logEntry({
    direction: "received",
    kind: e.event.event || "message",
    text: data,
    size: data.length,
    timestamp: e.timestamp ?? Date.now(),
    ...(id ? { eventId: id } : {}),
  });
}

// A message either way: a WebSocket message names its frame kind; a socket's is text or binary.
function messageEntry(e: WsMessage | SocketMessage) {
  const socket = "peer" in e ? e : null;
  return logEntry({
    direction: e.direction,
    kind: "kind" in e ? e.kind : e.text == null ? "binary" : "text",
    text: e.text,
    base64: e.base64,
    size: e.size,
    timestamp: e.timestamp ?? Date.now(),
    ...(socket?.peer ? { peer: socket.peer } : {}),
    ...(socket?.topic ? { topic: socket.topic } : {}),
    ...(socket?.detail ? { detail: socket.detail } : {}),
  });
}

export function applyStreamEvent(event: Extract<ApiEvent, { type: "ws" | "sse" | "socket" }>): void {
  const tab = tabOfConn(event.connId);
  if (!tab) return;
  if (event.type === "sse") {
    const e = event.event;
    if (e.type === "event") queueStreamEntry(tab.id, sseEventEntry(e));
    else if (e.type === "error") queueStreamEntry(tab.id, failure(e.message));
    else queueStreamEntry(tab.id, note(e.reason), true);
    return;
  }
  const e = event.event;
  if (e.type === "message") {
    queueStreamEntry(tab.id, messageEntry(e));
  } else if (e.type === "error") {
    queueStreamEntry(tab.id, failure(e.message));
    if (e.message.startsWith("Stopped sending the message every ") && streamingState(tab.id).repeat?.connId === event.connId)
      updateStreamingState(tab.id, () => ({ repeat: null }));
  } else if (e.type === "info") queueStreamEntry(tab.id, logEntry({ direction: "info", kind: "info", text: e.text, timestamp: e.timestamp ?? Date.now() }));
  else queueStreamEntry(tab.id, note(closeNote(e)), true);
}

let started = false;
export function startLiveConnections(): void {
  if (started) return;
  started = true;
  registerConnect(async (tabId) => {
    const tab = getTab(tabId);
    if (isRequestTab(tab) && (tab.stream.status === "open" || tab.stream.status === "connecting")) return;
    await connect(tabId);
  });
  onApiEvent((event) => {
    if (event.type === "ws" || event.type === "sse" || event.type === "socket") applyStreamEvent(event);
  });
  tabStore.subscribe(dropStaleRepeats);
}

// ------------------------------------------------------------ periodic sends, ping, close codes

export const repeatText = (ms: number) => (ms < 1000 || ms % 100 !== 0 ? `${ms} ms` : `${ms / 1000} s`);

export function parseCloseAnswer(answer: string): { code: number; reason: string } | null {
  const m = /^\s*(\d+)\s*(.*)$/s.exec(answer);
  if (!m) return null;
  const code = Number(m[1]);
  if (code !== 1000 && (code < 3000 || code > 4999)) return null;
  return { code, reason: m[2] };
}

// A periodic send lasts as long as its tab holds the open connection it runs on: once the
// connection closes (either end), the tab connects anew or the tab closes, the composer is
// back to sending by hand.
export function dropStaleRepeats(): void {
  const all = streamingStates.getState();
  for (const tabId of Object.keys(all)) {
    const repeat = all[tabId].repeat;
    if (repeat === null) continue;
    const tab = getTab(tabId);
    if (!isRequestTab(tab) || tab.stream.status !== "open" || tab.stream.connId !== repeat.connId) updateStreamingState(tabId, () => ({ repeat: null }));
  }
}

export async function startRepeat(tabId: string, everyMs: number, message: SavedMessage): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab) || tab.stream.status !== "open" || !tab.stream.connId) return;
  const connId = tab.stream.connId;
  const kind = requestKindOf(tab.draft);
  try {
    await (kind === "websocket" ? apiClient.wsRepeat(connId, message, everyMs) : apiClient.socketRepeat(connId, message, everyMs));
    const now = getTab(tabId);
    if (isRequestTab(now) && now.stream.connId === connId && now.stream.status === "open") updateStreamingState(tabId, () => ({ repeat: { everyMs, connId } }));
  } catch (error) {
    notify("error", "Can't send repeatedly", errorText(error));
  }
}

export function stopRepeat(tabId: string): void {
  const r = streamingState(tabId).repeat;
  if (!r) return;
  updateStreamingState(tabId, () => ({ repeat: null }));
  const tab = getTab(tabId);
  const kind = isRequestTab(tab) ? requestKindOf(tab.draft) : "websocket";
  void (kind === "websocket" ? apiClient.wsStopRepeat(r.connId) : apiClient.socketStopRepeat(r.connId)).catch(() => {});
}

export async function sendPing(tabId: string): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab) || tab.stream.status !== "open" || !tab.stream.connId) return;
  try {
    await apiClient.wsSend(tab.stream.connId, { type: "ping" });
  } catch (error) {
    notify("error", "Ping failed", errorText(error));
  }
}

export async function closeWithCode(tabId: string): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab) || tab.stream.status !== "open" || !tab.stream.connId) return;
  const answer = await promptDialog({
    title: "Close with a code",
    message: "The close code, then an optional reason: 1000 is a normal close; 4000 to 4999 are yours to define.",
    value: "1000",
    placeholder: "4001 Session expired",
    confirmLabel: "Close connection",
  });
  if (answer === null) return;
  const parsed = parseCloseAnswer(answer);
  if (!parsed) {
    notify("error", "Use 1000, or a code from 3000 to 4999");
    return;
  }
  try {
    await apiClient.wsClose(tab.stream.connId, parsed.code, parsed.reason);
  } catch (error) {
    notify("error", "Close failed", errorText(error));
  }
}
