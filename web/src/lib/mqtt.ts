import type { StreamLogEntry } from "../state/requests";

// MQTT topic checks and the subscriptions the log says are active.

export function checkTopicFilter(filter: string): string | null {
  if (filter.trim() === "" || filter.includes("{{")) return null;
  const levels = filter.trim().split("/");
  if (levels.some((l) => l.length > 1 && (l.includes("+") || l.includes("#")))) return "+ and # must be a whole level, e.g. sensors/+/temp";
  if (levels.some((l, i) => l === "#" && i !== levels.length - 1)) return "# must be the last level, e.g. sensors/#";
  return null;
}

export function checkPublishTopic(topic: string): string | null {
  if (topic.includes("{{")) return null;
  if (topic.trim() === "") return "Enter a topic";
  if (/[+#]/.test(topic)) return "Wildcards (+ and #) are only for subscriptions";
  return null;
}

export function activeSubscriptions(log: StreamLogEntry[]): Map<string, number> | null {
  let start = -1;
  log.forEach((e, i) => {
    if (e.direction === "info" && (e.text ?? "").startsWith("Connecting to ")) start = i;
  });
  if (start < 0) return null;
  const active = new Map<string, number>();
  for (const e of log.slice(start + 1)) {
    if (e.direction !== "info") continue;
    const text = e.text ?? "";
    const sub = /^Subscribed to (.+) \(QoS (\d)/.exec(text);
    if (sub) active.set(sub[1], Number(sub[2]));
    const unsub = /^Unsubscribed from (.+?)(?: \(.*\))?$/.exec(text);
    if (unsub) active.delete(unsub[1]);
  }
  return active;
}

export const splitSubprotocols = (text: string) =>
  text
    .split(",")
    .map((p) => p.trim())
    .filter(Boolean);
