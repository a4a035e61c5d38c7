import { appendBounded, type StreamLogEntry } from "./requests";
import { getTab, isRequestTab, tabStore, type RequestTab } from "./tabs";

// Entries of live connections arrive at a high rate; they are queued and
// applied to the tabs in one store update 40 ms after the first queued one.
const BATCH_MS = 40;

interface Queued {
  entry: StreamLogEntry;
  closes: boolean;
}

let nextId = 1;
const queue = new Map<string, Queued[]>();
let timer: ReturnType<typeof setTimeout> | undefined;

export function logEntry(fields: Omit<StreamLogEntry, "id" | "size" | "timestamp" | "base64" | "text"> & Partial<StreamLogEntry>): StreamLogEntry {
  return {
    text: null,
    base64: null,
    size: 0,
    timestamp: Date.now(),
    ...fields,
    id: nextId++,
  };
}

export function flushStreamLog(): void {
  clearTimeout(timer);
  timer = undefined;
  if (!queue.size) return;
  const pending = new Map(queue);
  queue.clear();
  const tabs = tabStore.getState().tabs.map((tab) => {
    const items = pending.get(tab.id);
    if (!items || !isRequestTab(tab)) return tab;
    const closes = items.some((q) => q.closes);
    const messages = appendBounded(
      tab.stream.messages,
      items.map((q) => q.entry),
    );
    return { ...tab, stream: { ...tab.stream, messages, status: closes ? ("closed" as const) : tab.stream.status } } as RequestTab;
  });
  tabStore.setState({ tabs });
}

export function queueStreamEntry(tabId: string, entry: StreamLogEntry, closes = false): void {
  if (!isRequestTab(getTab(tabId))) return;
  const list = queue.get(tabId) ?? [];
  list.push({ entry, closes });
  queue.set(tabId, list);
  if (timer === undefined) timer = setTimeout(flushStreamLog, BATCH_MS);
}
