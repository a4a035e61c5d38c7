import type { ConnectStep, SavedMessage } from "../wire/generated";

// Saved messages and on-connect steps of WebSocket, Socket.IO and gRPC
// requests, kept in the kind's options record.
export interface MessageOptions {
  messages?: SavedMessage[];
  onConnect?: ConnectStep[];
}

export function uniqueName(names: string[], base: string): string {
  if (!names.includes(base)) return base;
  for (let n = 2; ; n++) if (!names.includes(`${base} (${n})`)) return `${base} (${n})`;
}

export function nameProblem(list: SavedMessage[], index: number, name: string): string | null {
  if (name.trim() === "") return "Give the message a name";
  if (list.some((m, i) => i !== index && m.name === name)) return "Another message has this name";
  return null;
}

// Renames a saved message; the steps that send or repeat the old name follow
// when it was the first message of that name. Null when refused.
export function renameSavedMessage<T extends MessageOptions>(options: T, index: number, name: string): T | null {
  const list = options.messages ?? [];
  if (nameProblem(list, index, name)) return null;
  const old = list[index].name;
  if (old === name) return options;
  const messages = list.map((m, i) => (i === index ? { ...m, name } : m));
  const first = list.findIndex((m) => m.name === old) === index;
  const onConnect = first
    ? options.onConnect?.map((s) => ((s.type === "send" || s.type === "repeat") && s.message === old ? { ...s, message: name } : s))
    : options.onConnect;
  return { ...options, messages, ...(onConnect ? { onConnect } : {}) };
}

export function newStep(type: ConnectStep["type"], from: ConnectStep | null, messages: SavedMessage[]): ConnectStep {
  const carried = from && (from.type === "send" || from.type === "repeat") ? from.message : (messages[0]?.name ?? "");
  if (type === "send") return { type, message: carried };
  if (type === "repeat") return { type, message: carried, everyMs: 30000 };
  return { type: "wait", match: "contains" } as ConnectStep;
}

export const stepMessageProblem = (step: ConnectStep, messages: SavedMessage[]) =>
  (step.type === "send" || step.type === "repeat") && !messages.some((m) => m.name === step.message) ? "There's no saved message with this name" : null;

// A saved message stored under `name`: replaces one of the same name, else appended.
export function storeMessage(list: SavedMessage[] | undefined, message: SavedMessage): SavedMessage[] {
  const all = list ?? [];
  const at = all.findIndex((m) => m.name === message.name);
  return at >= 0 ? all.map((m, i) => (i === at ? message : m)) : [...all, message];
}
