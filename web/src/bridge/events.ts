import type * as wire from "../wire/generated";
import { isDesktop, shellBridge } from "./shell";

// An application event: one JSON object whose "type" names it (the generated
// type of the back end's event record). A "batch" carries the events it
// gathered, in the order they were produced.
export type ApiEvent = wire.ApiEvent;

export type ApiEventHandler = (event: ApiEvent) => void;

const handlers = new Set<ApiEventHandler>();
let started = false;

const RECONNECT_MS = 1000;

export function dispatchEvent(event: unknown): void {
  if (typeof event !== "object" || event === null) return;
  const record = event as ApiEvent;
  if (record.type === "batch") {
    const inner = Array.isArray(record.events) ? record.events : [];
    for (const each of inner) dispatchEvent(each);
    return;
  }
  // A snapshot, so that a handler that unsubscribes (itself or another)
  // during delivery does not disturb this round.
  for (const handler of [...handlers]) {
    if (!handlers.has(handler)) continue;
    try {
      handler(record);
    } catch (error) {
      console.error("event handler failed", error);
    }
  }
}

function dispatchPayload(payload: unknown): void {
  if (typeof payload === "string") {
    let parsed: unknown;
    try {
      parsed = JSON.parse(payload);
    } catch {
      return;
    }
    dispatchEvent(parsed);
  } else {
    dispatchEvent(payload);
  }
}

function openSocket(): void {
  const scheme = window.location.protocol === "https:" ? "wss" : "ws";
  let socket: WebSocket;
  try {
    socket = new WebSocket(`${scheme}://${window.location.host}/bridge/events`);
  } catch {
    window.setTimeout(openSocket, RECONNECT_MS);
    return;
  }
  socket.onmessage = (message) => {
    if (typeof message.data === "string") dispatchPayload(message.data);
  };
  socket.onclose = () => {
    window.setTimeout(openSocket, RECONNECT_MS);
  };
}

function startStream(): void {
  if (started) return;
  started = true;
  if (isDesktop) {
    const shell = shellBridge();
    void shell?.listen("tv:event", dispatchPayload).catch((error: unknown) => {
      console.error("event subscription failed", error);
    });
  } else if (typeof WebSocket !== "undefined") {
    openSocket();
  }
}

export function onApiEvent(handler: ApiEventHandler): () => void {
  startStream();
  handlers.add(handler);
  return () => {
    handlers.delete(handler);
  };
}
