import { apiClient } from "../bridge/api";
import { isSubscriptionRequest } from "../lib/graphql";
import { toRpcError } from "../bridge/rpc";
import { newId } from "../lib/vocab";
import type { SendResult } from "../bridge/records";
import { liveKinds, requestKindOf } from "./requests";
import { getTab, isRequestTab, requestTabClosing, updateTab, type RequestTab } from "./tabs";
import { notify } from "./toasts";
import { refreshVariables } from "./workspace";

export type SendHandler = (tab: RequestTab) => Promise<{ kind: string; result: unknown }>;
export type RetryHook = (tab: RequestTab, message: string) => Promise<boolean>;

const sendHandlers = new Map<string, SendHandler>();
const retryHooks = new Map<string, RetryHook>();

export function registerSendHandler(kind: string, handler: SendHandler): void {
  sendHandlers.set(kind, handler);
}

export function registerRetryHook(code: string, hook: RetryHook): void {
  retryHooks.set(code, hook);
}

export function isLive(tab: RequestTab): boolean {
  const kind = requestKindOf(tab.draft);
  if (liveKinds.includes(kind)) return true;
  // A GraphQL subscription runs as a live connection.
  return kind === "graphql" && isSubscriptionRequest(tab.draft);
}

// Live connections are opened by the live pane; until it registers, a live
// tab's send does nothing here.
let connectHandler: ((tabId: string) => Promise<void>) | null = null;
export function registerConnect(handler: (tabId: string) => Promise<void>): void {
  connectHandler = handler;
}

// What a send shows in its tab's response view: what "http.send" answered, or what a kind's own
// handler answered under that kind.
export type ShownResult = { status: "done"; result: SendResult } | { status: "other"; kind: string; result: unknown };

export function showResult(tabId: string, shown: ShownResult): void {
  updateTab<RequestTab>(tabId, { response: { ...shown, at: Date.now() } });
}

export async function send(tabId: string, retried = false): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  if (isLive(tab)) {
    await connectHandler?.(tabId);
    return;
  }
  if (tab.response.status === "loading") return;
  const kind = tab.draft.kind ?? "http";
  if (tab.draft.url.trim() === "") {
    notify("info", kind === "dns" ? "Enter a name to look up" : "Enter a URL first");
    return;
  }
  const startedAt = Date.now();
  const loading = { status: "loading" as const, startedAt };
  updateTab<RequestTab>(tabId, { response: loading });
  // Only the send that set this very loading record may write its outcome: a
  // cancel or a newer send wins.
  const stillMine = () => {
    const now = getTab(tabId);
    return isRequestTab(now) && now.response === loading;
  };
  try {
    const handler = sendHandlers.get(kind);
    if (handler) {
      const { kind: resultKind, result } = await handler(tab);
      if (stillMine()) showResult(tabId, { status: "other", kind: resultKind, result });
      return;
    }
    const result = await apiClient.send(tabId, tab.draft, tab.path, { standalone: false });
    if (stillMine()) showResult(tabId, { status: "done", result });
    if (result && result.scripts) void refreshVariables();
  } catch (raw) {
    const error = toRpcError(raw);
    if (error.code === "script") void refreshVariables();
    if (!stillMine()) return;
    const hook = retryHooks.get(error.code);
    if (!retried && hook) {
      const current = getTab(tabId);
      if (isRequestTab(current) && (await hook(current, error.message))) {
        updateTab<RequestTab>(tabId, { response: { status: "idle" } });
        await send(tabId, true);
        return;
      }
    }
    if (!stillMine()) return;
    updateTab<RequestTab>(tabId, {
      response: {
        status: "error",
        message: error.message,
        code: error.code,
        kind: error.networkKind ?? null,
        at: Date.now(),
        durationMs: Date.now() - startedAt,
      },
    });
  }
}

// Cancelling resets the tab at once (a late answer of the cancelled send is
// then recognised and dropped) and asks the back end to stop.
export function cancelSend(tabId: string): void {
  const tab = getTab(tabId);
  if (isRequestTab(tab) && tab.response.status === "loading") {
    const now = Date.now();
    updateTab<RequestTab>(tabId, {
      response: { status: "error", code: "cancelled", kind: "cancelled", message: "Cancelled", at: now, durationMs: now - tab.response.startedAt },
    });
  }
  void apiClient.cancel(tabId).catch(() => {});
}

// Closes the tab's connection on the back end. A connection still being made is closed
// here at once under a new id, so that its late answer is discarded; an open one stays
// open until its close event arrives, which logs how it ended and closes the stream. When
// the back end no longer knows the connection, no event will come and the stream is closed
// here, its log kept.
export function closeStream(tab: RequestTab): void {
  const { status, connId } = tab.stream;
  if ((status !== "open" && status !== "connecting") || !connId) return;
  const kind = requestKindOf(tab.draft);
  const closing = kind === "websocket" ? apiClient.wsClose(connId) : kind === "sse" ? apiClient.sseClose(connId) : apiClient.socketClose(connId);
  if (status === "connecting") {
    void closing.catch(() => {});
    if (getTab(tab.id)) updateTab<RequestTab>(tab.id, (t) => ({ stream: { ...t.stream, status: "closed", connId: newId() } }));
    return;
  }
  void closing.catch(() => {
    const now = getTab(tab.id);
    if (isRequestTab(now) && now.stream.connId === connId && now.stream.status === "open")
      updateTab<RequestTab>(tab.id, (t) => ({ stream: { ...t.stream, status: "closed" } }));
  });
}

requestTabClosing.add((tab) => {
  if (tab.response.status === "loading") cancelSend(tab.id);
  closeStream(tab);
});
