// The help texts' light markup, and the folding of port-check and ping
// events into their tool state.
import { describe, expect, it } from "vitest";
import { helpSpans, helpTopics, keyLabel, quickStart, shortcuts, splitKeys } from "../src/lib/helpContent";
import { foldPingEvents, foldPortEvents, type PingState, type PortState } from "../src/state/toolRuns";
import type { ToolRunEvent } from "../src/lib/netRecords";

describe("help texts", () => {
  it.each([
    ["Press [mod+N] now", [{ text: "Press " }, { keys: ["mod", "N"] }, { text: " now" }]],
    ["[mod++] and [mod+-]", [{ keys: ["mod", "+"] }, { text: " and " }, { keys: ["mod", "-"] }]],
    ["run `tavrel run` here", [{ text: "run " }, { code: "tavrel run" }, { text: " here" }]],
    ["[Ctrl+Tab]", [{ keys: ["Ctrl", "Tab"] }]],
    ["a [link text] stays text when it has spaces", [{ text: "a [link text] stays text when it has spaces" }]],
    ["plain", [{ text: "plain" }]],
  ])("%s", (text, spans) => {
    expect(helpSpans(text)).toEqual(spans);
  });

  it.each([
    ["mod", true, "⌘"],
    ["mod", false, "Ctrl"],
    ["Enter", true, "↩"],
    ["Enter", false, "Enter"],
  ])("%s on Apple %s reads %s", (key, mac, label) => {
    expect(keyLabel(key, mac)).toBe(label);
  });

  // The quick start walks from a workspace to a sent and saved request, and each key it names is
  // one the shortcut list shows.
  it("the quick start opens a workspace, sends a request, then saves it", () => {
    expect(quickStart).toHaveLength(3);
    expect(quickStart[0]).toMatch(/^Create a workspace, or open a folder/);
    expect(quickStart[1]).toContain("[mod+Enter] to send");
    expect(quickStart[2]).toContain("[mod+S] to save");
    const listed = new Set(shortcuts.map(([keys]) => keys));
    for (const step of quickStart) for (const span of helpSpans(step)) if ("keys" in span) expect(listed.has(span.keys.join("+"))).toBe(true);
  });

  it("splits a lone plus key", () => {
    expect(splitKeys("+")).toEqual(["+"]);
  });

  it("lists the topics in order, each under its group with its title and tagline", () => {
    expect(helpTopics.map((t) => [t.id, t.group, t.title, t.tagline])).toEqual([
      ["academy", "Learn", "Training Bootcamp", "Learn networks and APIs hands-on, from zero to load testing."],
      ["requests", "Build & send", "HTTP requests", "Craft any call and see exactly what happened on the wire."],
      ["mcp", "Build & send", "MCP: test AI tools", "See what AI agents see: call, test and mock MCP servers."],
      ["graphql", "Build & send", "GraphQL", "Queries that know your schema."],
      ["grpc", "Build & send", "gRPC", "Call services by reflection or `.proto` files: unary and streaming."],
      ["realtime", "Build & send", "WebSocket, Socket.IO, SSE, TCP, UDP & MQTT", "Talk to live connections and watch every message."],
      ["variables", "Organize", "Environments, variables & secrets", "One request, many environments, without leaking secrets into Git."],
      ["auth", "Organize", "Auth", "Set it once on a folder; every request inside inherits it."],
      ["scripts", "Test", "Scripts & tests", "Postman-compatible JavaScript before and after every request."],
      ["runner", "Test", "Collection runner", "Run a whole folder end to end, with data files and reports."],
      ["scenarios", "Test", "Scenarios", "Chain saved requests into a flow: pass values on, check, branch and loop."],
      ["load", "Test", "Load testing", "Find the breaking point before your users do."],
      ["servers", "Simulate", "Mock servers & servers", "Stand in for backends that don't exist yet."],
      ["tools", "Inspect", "Tools", "A pocket toolkit for when something's off."],
      ["import", "Organize", "Import & export", "Bring your collections; take your requests anywhere."],
      ["workspace", "Organize", "Workspaces, Git & history", "Your collection is a folder of YAML: review it, diff it, share it."],
      ["cli", "Automate", "Command line & CI", "The same engine in your terminal and your pipelines."],
      ["agents", "Automate", "AI agents", "Let Claude Code, Codex or Gemini drive Tavrel while you watch."],
    ]);
  });

  it("lists every topic once, with its picture", () => {
    const ids = helpTopics.map((t) => t.id);
    expect(new Set(ids).size).toBe(ids.length);
    expect(helpTopics.find((t) => t.id === "scenarios")!.image).toBe("docs-runner");
    expect(helpTopics.find((t) => t.id === "tools")!.image).toBe("docs-tools");
  });

  // A topic's body names each thing it covers, in its intro, its lines or its tip.
  it.each([
    ["scripts", "older postman API"],
    ["scenarios", "moving"],
    ["load", "timing"],
    ["servers", "busy ports"],
    ["cli", "main options"],
    ["academy", "test-out"],
  ])("the %s topic covers %s", (id, subject) => {
    const t = helpTopics.find((x) => x.id === id)!;
    const body = [t.intro, ...t.features, ...t.tryIt, t.tip ?? ""].join("\n").toLowerCase();
    expect(body).toContain(subject.toLowerCase());
  });
});

const portState = (): PortState => ({ status: "running", address: null, total: 2, results: [], summary: null });
const pingState = (): PingState => ({
  status: "running",
  started: null,
  replies: [],
  stats: { sent: 0, received: 0, sum: 0, min: null, max: null },
  summary: null,
});

describe("tool events", () => {
  it("applies a port result and its done event of the same batch", () => {
    const events: ToolRunEvent[] = [
      { type: "portResult", port: 80, open: true, ms: 1.5, error: null, message: null },
      { type: "portResult", port: 81, open: false, ms: 0.2, error: "refused", message: "Connection refused" },
      { type: "portsDone", address: "127.0.0.1", open: [80], refused: 1, timedOut: 0, errors: 0, checked: 2, total: 2, durationMs: 3, cancelled: false },
    ];
    const patch = foldPortEvents(portState(), events);
    expect(patch.results!.map((r) => [r.port, r.open, r.error])).toEqual([
      [80, true, null],
      [81, false, "refused"],
    ]);
    expect(patch.status).toBe("done");
    expect(patch.address).toBe("127.0.0.1");
    expect(patch.summary!.open).toEqual([80]);
  });

  it("folds ping replies into the totals and keeps the started record", () => {
    const events: ToolRunEvent[] = [
      { type: "pingStarted", mode: "tcp", address: "127.0.0.1", port: 80, note: null },
      { type: "pingReply", seq: 1, ms: 2, ttl: null, error: null },
      { type: "pingReply", seq: 2, ms: null, ttl: null, error: "timeout" },
      { type: "pingReply", seq: 3, ms: 4, ttl: null, error: null },
    ];
    const patch = foldPingEvents(pingState(), events);
    expect(patch.started!.address).toBe("127.0.0.1");
    expect(patch.stats).toEqual({ sent: 3, received: 2, sum: 6, min: 2, max: 4 });
    expect(patch.status).toBeUndefined();
    const done = foldPingEvents({ ...pingState(), ...patch } as PingState, [
      { type: "pingDone", sent: 3, received: 2, lossPercent: 33, minMs: 2, avgMs: 3, maxMs: 4, jitterMs: 2, cancelled: true },
    ]);
    expect(done.status).toBe("done");
    expect(done.summary!.cancelled).toBe(true);
    expect(done.stats).toBeUndefined();
  });
});
