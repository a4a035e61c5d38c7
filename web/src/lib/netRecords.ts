// The inner events of "tool" events (the tools' start answers are the rpc results of
// "tools.ping" and "tools.portCheck").

// The inner event of a "tool" event.
export type { ToolEvent as ToolRunEvent } from "../wire/generated";
