import { describe, expect, it } from "vitest";
import { composerPlaceholder } from "../src/ui/LivePane";

describe("composer placeholder", () => {
  it.each([
    ["websocket", "binary", "48 65 6c 6c 6f"],
    ["tcp", "binary", "48 65 6c 6c 6f"],
    ["socketio", "json", 'Arguments as JSON, e.g. ["hi", {"n": 1}]'],
    ["socketio", "text", "Text, sent as one argument"],
    ["websocket", "json", "Message to send"],
    ["mqtt", "text", "Message to send"],
    ["udp", "text", "Message to send"],
  ] as const)("%s with %s says %j", (kind, format, want) => {
    expect(composerPlaceholder(kind, format)).toBe(want);
  });
});
