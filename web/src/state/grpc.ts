import { createStore } from "zustand/vanilla";
import { apiClient } from "../bridge/api";
import { onApiEvent } from "../bridge/events";
import { errorText } from "../bridge/rpc";
import { findMethod, methodKind, type GrpcMethod, type GrpcService } from "../lib/grpc";
import type { GrpcEvent, GrpcInvokeResult, GrpcMessage, GrpcStatus } from "../wire/generated";
import { newId } from "../lib/vocab";
import { getTab, isRequestTab, requestTabClosing, type RequestTab } from "./tabs";
import { notify } from "./toasts";

// gRPC calls of the request tabs, fed by "grpc" events in 40 ms batches.

export interface GrpcCall {
  id: string;
  method: GrpcMethod | null;
  streaming: boolean;
  state: "starting" | "open" | "ended";
  startedAt: number;
  messages: { direction: string; json: unknown; text: string; at: number }[];
  dropped: number;
  headers: { name: string; value: string }[];
  trailers: { name: string; value: string }[];
  status: GrpcStatus | null;
  timing: Record<string, number | null> | null;
  requestHeaders: { name: string; value: string }[];
  remoteAddr: string | null;
  errors: string[];
  notes: string[];
  clientEnded: boolean;
  unresolved: string[];
}

export const grpcCalls = createStore<Record<string, GrpcCall>>(() => ({}));
export const MAX_GRPC_MESSAGES = 5000;
const MAX_NOTES = 20;

const setCall = (tabId: string, call: GrpcCall) => grpcCalls.setState({ [tabId]: call });
const current = (tabId: string, id: string) => (grpcCalls.getState()[tabId]?.id === id ? grpcCalls.getState()[tabId] : undefined);

const pending = new Map<string, (result: unknown) => void>();

// The services known for a request (filled by the method picker's describe).
let servicesFor: (tab: RequestTab) => Promise<GrpcService[] | null> = async () => null;
export function provideServicesLookup(lookup: (tab: RequestTab) => Promise<GrpcService[] | null>): void {
  servicesFor = lookup;
}

export const isComposing = (c: GrpcCall | undefined) => !!c && c.streaming && c.state !== "ended" && !c.clientEnded && !!c.method?.clientStreaming;

// A message as the core reports it (`direction`, `json` as text, `size`, `timestamp`), or the
// message itself.
function messageOf(raw: GrpcMessage | string, direction = "received", at = Date.now()): GrpcCall["messages"][number] {
  if (typeof raw !== "string") return messageOf(raw.json, raw.direction, raw.timestamp ?? at);
  let json: unknown = raw;
  try {
    json = JSON.parse(raw);
  } catch {
    json = raw;
  }
  return { direction, json, text: raw, at };
}

function startingCall(method: GrpcMethod | null, streaming: boolean): GrpcCall {
  return {
    id: newId(),
    method,
    streaming,
    state: "starting",
    startedAt: Date.now(),
    messages: [],
    dropped: 0,
    headers: [],
    trailers: [],
    status: null,
    timing: null,
    requestHeaders: [],
    remoteAddr: null,
    errors: [],
    notes: [],
    clientEnded: false,
    unresolved: [],
  };
}

// A unary call completed by what "grpc.invoke" answered.
function endedCall(call: GrpcCall, r: GrpcInvokeResult): GrpcCall {
  return {
    ...call,
    state: "ended",
    messages: r.messages.map((m) => messageOf(m)),
    headers: r.headers,
    trailers: r.trailers,
    status: r.status,
    timing: r.timing,
    requestHeaders: r.requestHeaders,
    remoteAddr: r.remoteAddr,
    errors: r.warnings,
    notes: r.notes ?? [],
    unresolved: r.unresolved,
    clientEnded: true,
  };
}

// A call an AI agent made, shown in a tab as an ended call of its own (it replaces the tab's call).
export function showAgentGrpcResult(tabId: string, result: GrpcInvokeResult): void {
  setCall(tabId, endedCall(startingCall(null, false), result));
}

export async function grpcSendHandler(tab: RequestTab): Promise<{ kind: string; result: unknown }> {
  if (!tab.draft.method.trim()) throw { code: "invalidInput", message: "Pick a method first (left of the URL).", networkKind: null };
  const services = await servicesFor(tab).catch(() => null);
  const method = services ? (findMethod(services, tab.draft.method) ?? null) : null;
  const streaming = !!method && (method.clientStreaming || method.serverStreaming);
  const call = startingCall(method, streaming);
  setCall(tab.id, call);
  if (!streaming) {
    // Unary (or a method the services do not name: the back end resolves it).
    let r: GrpcInvokeResult;
    try {
      r = await apiClient.grpcInvoke(tab.id, tab.draft, tab.path);
    } catch (error) {
      // A call that failed is over: it does not stay "starting".
      const now = current(tab.id, call.id);
      if (now) setCall(tab.id, { ...now, state: "ended" });
      throw error;
    }
    if (current(tab.id, call.id)) setCall(tab.id, endedCall(call, r));
    return { kind: "grpc", result: r };
  }
  const done = new Promise<unknown>((ok) => pending.set(call.id, ok));
  try {
    const r = await apiClient.grpcStart(call.id, tab.id, tab.draft, tab.path);
    const now = current(tab.id, call.id);
    if (now) {
      setCall(tab.id, {
        ...now,
        method: r.method,
        requestHeaders: r.opened.requestHeaders,
        remoteAddr: r.opened.remoteAddr,
        unresolved: r.unresolved,
        state: now.state === "ended" ? "ended" : "open",
        clientEnded: !method!.clientStreaming,
      });
    }
  } catch (error) {
    pending.delete(call.id);
    const now = current(tab.id, call.id);
    if (now) setCall(tab.id, { ...now, state: "ended" });
    throw error;
  }
  return { kind: "grpc", result: await done };
}

export async function grpcSendMessage(tabId: string, text: string): Promise<void> {
  const call = grpcCalls.getState()[tabId];
  if (!isComposing(call)) return;
  try {
    await apiClient.grpcSend(call!.id, text);
    const now = current(tabId, call!.id);
    if (now) setCall(tabId, { ...now, messages: [...now.messages, messageOf(text, "sent")].slice(-MAX_GRPC_MESSAGES) });
  } catch (error) {
    notify("error", "Send failed", errorText(error));
  }
}

export async function grpcEndStream(tabId: string): Promise<void> {
  const call = grpcCalls.getState()[tabId];
  if (!call) return;
  setCall(tabId, { ...call, clientEnded: true });
  try {
    await apiClient.grpcEnd(call.id);
  } catch (error) {
    notify("error", "Could not end the stream", errorText(error));
  }
}

function endCall(tabId: string, call: GrpcCall, patch: Partial<GrpcCall>): void {
  const ended = { ...call, ...patch, state: "ended" as const };
  setCall(tabId, ended);
  const settle = pending.get(call.id);
  if (settle) {
    pending.delete(call.id);
    settle({ status: ended.status, messages: ended.messages.map((m) => m.json), trailers: ended.trailers, timing: ended.timing });
  }
}

export function grpcCancel(tabId: string): void {
  void apiClient.cancel(tabId).catch(() => {});
  const call = grpcCalls.getState()[tabId];
  if (!call || !call.streaming || call.state === "ended") return;
  void apiClient.grpcCancel(call.id).catch(() => {});
  setTimeout(() => {
    const now = current(tabId, call.id);
    if (now && now.state !== "ended") endCall(tabId, now, { status: { code: 1, name: "CANCELLED", message: "Cancelled", details: null, local: true } });
  }, 3000);
}

// ------------------------------------------------------------ events

const queue: { sessionId: string; event: GrpcEvent }[] = [];
let timer: ReturnType<typeof setTimeout> | undefined;

export function applyGrpcEvents(events: { sessionId: string; event: GrpcEvent }[]): void {
  const calls = { ...grpcCalls.getState() };
  for (const { sessionId, event } of events) {
    const tabId = Object.keys(calls).find((k) => calls[k].id === sessionId);
    if (!tabId) continue;
    let call = calls[tabId];
    switch (event.type) {
      case "headers":
        call = { ...call, headers: event.headers };
        break;
      case "message": {
        const all = [...call.messages, messageOf(event.message)];
        const cut = Math.max(0, all.length - MAX_GRPC_MESSAGES);
        call = { ...call, messages: all.slice(cut), dropped: call.dropped + cut };
        break;
      }
      case "error":
        call = { ...call, errors: [...call.errors, event.message].slice(-MAX_NOTES) };
        break;
      case "info":
        call = { ...call, notes: [...call.notes, event.text].slice(-MAX_NOTES) };
        break;
      case "end":
        calls[tabId] = call;
        grpcCalls.setState(calls);
        endCall(tabId, call, { status: event.status, trailers: event.trailers, timing: event.timing });
        Object.assign(calls, grpcCalls.getState());
        continue;
    }
    calls[tabId] = call;
  }
  grpcCalls.setState(calls);
}

let started = false;
export function startGrpcCalls(): void {
  if (started) return;
  started = true;
  onApiEvent((event) => {
    if (event.type !== "grpc") return;
    queue.push({ sessionId: event.sessionId, event: event.event });
    if (timer === undefined)
      timer = setTimeout(() => {
        timer = undefined;
        applyGrpcEvents(queue.splice(0));
      }, 40);
  });
  requestTabClosing.add((tab) => {
    const call = grpcCalls.getState()[tab.id];
    if (call?.streaming && call.state !== "ended") void apiClient.grpcCancel(call.id).catch(() => {});
    const { [tab.id]: _gone, ...rest } = grpcCalls.getState();
    grpcCalls.setState(rest, true);
  });
}

export const callKindLabel = (c: GrpcCall) => (c.method ? methodKind(c.method) : "unary");
export { getTab, isRequestTab };
