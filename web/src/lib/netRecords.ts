// The network tools' answers as the core writes them (every key present, absent
// values as null), and the inner events of "tool" events.

export type PortCheckStart = { address: string; total: number };

export type PingStart = { mode: "icmp" | "tcp"; address: string; port: number | null; note: string | null };

// The inner event of a "tool" event.
export type { ToolEvent as ToolRunEvent } from "../wire/generated";
