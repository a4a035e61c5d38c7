// The network tools' answers and the inner events of "tool" events, as the
// core writes them (every key present, absent values as null).

export type PortCheckStart = { address: string; total: number };

export type PingStart = { mode: "icmp" | "tcp"; address: string; port: number | null; note: string | null };

export type ToolRunEvent =
  | { type: "portResult"; port: number; open: boolean; ms: number; error: "refused" | "timeout" | "other" | null; message: string | null }
  | {
      type: "portsDone";
      address: string;
      open: number[];
      refused: number;
      timedOut: number;
      errors: number;
      checked: number;
      total: number;
      durationMs: number;
      cancelled: boolean;
    }
  | ({ type: "pingStarted" } & PingStart)
  | { type: "pingReply"; seq: number; ms: number | null; ttl: number | null; error: string | null }
  | {
      type: "pingDone";
      sent: number;
      received: number;
      lossPercent: number | null;
      minMs: number | null;
      avgMs: number | null;
      maxMs: number | null;
      jitterMs: number | null;
      cancelled: boolean;
    };
