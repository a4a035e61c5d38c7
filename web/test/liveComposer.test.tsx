import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultDraft, type StreamLogEntry } from "../src/state/requests";
import { streamingStates, updateStreamingState } from "../src/state/streaming";
import { putInComposer, SavedMessagesEditor } from "../src/ui/SavedMessages";
import { activate, closeTab, getTab, leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { applyStreamEvent, startRepeat } from "../src/state/live";
import { grpcCalls, type GrpcCall } from "../src/state/grpc";
import { fakeBridge } from "./fakeBridge";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { LiveConnectionPane, LiveSubTab, LogRow, replyPairing, visibleEntries } from "../src/ui/LivePane";

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({ variables: [{ key: "token", value: "t-1" }] as never });
});
afterEach(() => {
  cleanup();
  workspaceStore.setState({ variables: [] });
});

function showComposer(
  kind: "websocket" | "socketio" | "tcp" | "udp" | "mqtt",
  body: { type: "json" | "text"; text: string },
  patch: Partial<RequestTab["draft"]> = {},
) {
  const id = newRequestTab({ ...defaultDraft(kind), name: "Live", url: "ws://127.0.0.1:1/", body, ...patch });
  render(
    <RadixTooltip.Provider>
      <LiveConnectionPane tab={getTab(id) as RequestTab} />
    </RadixTooltip.Provider>,
  );
  return screen.getByRole("textbox", { name: "Message" });
}

describe("the live composer's editor", () => {
  it.each([
    ["websocket", "json"],
    ["tcp", "text"],
    ["socketio", "json"],
  ] as const)("%s with %s marks known and unknown variables, without line numbers", (kind, type) => {
    const box = showComposer(kind, { type, text: '{"auth": "{{token}}", "who": "{{nobody}}"}' });
    const editor = box.closest(".cm-editor")!;
    expect(editor).not.toBeNull();
    expect([...editor.querySelectorAll(".cm-var-ok")].map((e) => e.textContent)).toEqual(["{{token}}"]);
    expect([...editor.querySelectorAll(".cm-var-bad")].map((e) => e.textContent)).toEqual(["{{nobody}}"]);
    expect(editor.querySelector(".cm-gutters")).toBeNull();
  });

  it("colours JSON only in the JSON format", () => {
    // Highlighted tokens carry the palette's generated classes; bracket and variable marks are named.
    const styled = (box: HTMLElement) => [...box.querySelectorAll(".cm-line span[class]")].filter((e) => !/\bcm-/.test(e.className)).length;
    expect(styled(showComposer("websocket", { type: "json", text: '{"n": 1, "ok": true}' }))).toBeGreaterThan(0);
    cleanup();
    expect(styled(showComposer("websocket", { type: "text", text: '{"n": 1, "ok": true}' }))).toBe(0);
  });

  it("shows the kind's placeholder while empty", () => {
    const box = showComposer("socketio", { type: "json", text: "" });
    expect(box.closest(".cm-editor")!.querySelector(".cm-placeholder")?.textContent).toBe('Arguments as JSON, e.g. ["hi", {"n": 1}]');
  });
});

// The variable field's drawn layer marks each reference as known or not.
const marks = (field: Element) => [...field.querySelectorAll(".var-ok, .var-bad")].map((e) => `${e.className}:${e.textContent}`);

describe("the composer bars' fields take variables", () => {
  it("the Socket.IO event", () => {
    showComposer("socketio", { type: "json", text: "" }, { socketio: { event: "{{token}}-{{nobody}}" } });
    const field = screen.getByRole("textbox", { name: "Event" }).closest(".var-input")!;
    expect(marks(field)).toEqual(["var-ok:{{token}}", "var-bad:{{nobody}}"]);
  });

  it.each([
    ["", null],
    ["devices/{{token}}", null],
    ["devices/+", "Wildcards (+ and #) are only for subscriptions"],
    ["{{token}}/#", null],
  ])("the MQTT topic %j has the problem %j", (topic, problem) => {
    showComposer("mqtt", { type: "text", text: "" }, { mqtt: { topic, keepAliveSecs: 30, qos: 0 } });
    const box = screen.getByRole("textbox", { name: "Topic" });
    const wrap = box.closest(".emit-field")!;
    expect(wrap.getAttribute("title")).toBe(problem);
    expect(wrap.classList.contains("invalid")).toBe(problem !== null);
    if (topic.includes("{{")) expect(marks(box.closest(".var-input")!)).toEqual(["var-ok:{{token}}"]);
  });

  it("the Socket.IO auth payload and acknowledgement answer mark variables", () => {
    const id = newRequestTab({
      ...defaultDraft("socketio"),
      name: "Live",
      url: "http://127.0.0.1:1/",
      socketio: { auth: '{"t": "{{token}}"}', autoAck: '["{{nobody}}"]' },
    });
    render(
      <RadixTooltip.Provider>
        <LiveSubTab tab={getTab(id) as RequestTab} sub="connection" />
      </RadixTooltip.Provider>,
    );
    const editors = [...document.querySelectorAll(".cm-editor")];
    expect(editors.map((e) => [...e.querySelectorAll(".cm-var")].map((v) => `${v.classList.contains("cm-var-ok") ? "ok" : "bad"}:${v.textContent}`))).toEqual([
      ["ok:{{token}}"],
      ["bad:{{nobody}}"],
    ]);
  });
});

describe("the composer's action", () => {
  afterEach(() => streamingStates.setState({}, true));

  it.each([
    ["websocket", "Send", true],
    ["tcp", "Send", true],
    ["udp", "Send", true],
    ["mqtt", "Send", false],
    ["socketio", "Emit", true],
  ] as const)("%s sends with %s; more ways to send: %s", (kind, label, more) => {
    showComposer(kind, { type: "text", text: "" });
    expect(screen.getByRole("button", { name: label })).not.toBeNull();
    expect(screen.queryByRole("button", { name: "More ways to send" }) !== null).toBe(more);
  });

  it.each([
    ["text", false, "hex", true],
    ["binary typed as hex", true, "hex", true],
    ["a file", true, "file", false],
    ["the microphone", true, "mic", false],
  ] as const)("with %s offers Send: %s", (_, binary, source, offered) => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/" });
    updateStreamingState(id, () => ({ binary: binary }));
    updateStreamingState(id, () => ({ source }));
    render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(screen.queryByRole("button", { name: "Send" }) !== null).toBe(offered);
    expect(screen.queryByRole("button", { name: "More ways to send" }) !== null).toBe(offered);
  });
});

describe("the composer with a file or the microphone", () => {
  afterEach(() => streamingStates.setState({}, true));

  it.each([
    ["file", "Start streaming"],
    ["mic", "Start recording"],
  ] as const)("source %s: the start sits in the composer bar, not in the panel", (source, label) => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/" });
    updateStreamingState(id, () => ({ binary: true }));
    updateStreamingState(id, () => ({ source }));
    render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const bar = document.querySelector<HTMLElement>(".composer-bar")!;
    expect(within(bar).getByRole("button", { name: label })).toBeTruthy();
    expect(screen.getAllByRole("button", { name: label })).toHaveLength(1);
  });

  it("the file's problem shows before a file is chosen", () => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/" });
    updateStreamingState(id, () => ({ binary: true }));
    updateStreamingState(id, () => ({ source: "file" }));
    render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(document.querySelector(".file-panel")!.textContent).toContain("Choose a file to stream");
  });
});

describe("what the composer can send on an open connection", () => {
  it.each([
    ["", false],
    [" ", true],
    ["\n", true],
    ["hi", true],
  ])("text %j: Send enabled %s", (text, enabled) => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/", body: { type: "text", text } });
    act(() => updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId: "c1" } })));
    render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(!enabled);
  });
});

describe("a saved message put in the composer", () => {
  afterEach(() => streamingStates.setState({}, true));

  it.each([
    ["binary", true, "hex"],
    ["text", false, "file"],
  ] as const)("%s: binary %s, source %s", (format, binary, source) => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/" });
    updateStreamingState(id, () => ({ binary: true }));
    updateStreamingState(id, () => ({ source: "file" }));
    putInComposer(id, { name: "m", format, text: "48 69" });
    expect(streamingStates.getState()[id].binary).toBe(binary);
    expect(streamingStates.getState()[id].source).toBe(source);
    expect((getTab(id) as RequestTab).draft.body?.text).toBe("48 69");
  });
});

describe("a saved message's editor", () => {
  it.each([
    ["websocket", undefined, ["{{token}}"]],
    ["websocket", "json", ["{{token}}"]],
    ["socketio", undefined, ["{{token}}"]],
    ["websocket", "binary", []],
    ["grpc", "json", ["{{token}}"]],
  ] as const)("of %s in the format %s marks the known variables %j", (kind, format, known) => {
    const message = { name: "Hello", text: '{"auth": "{{token}}"}', ...(format ? { format } : {}) };
    const id = newRequestTab({ ...defaultDraft(kind), name: "Live", url: "ws://127.0.0.1:1/", [kind]: { messages: [message] } });
    render(
      <RadixTooltip.Provider>
        <SavedMessagesEditor tab={getTab(id) as RequestTab} kind={kind} />
      </RadixTooltip.Provider>,
    );
    const editor = screen.getByRole("textbox", { name: "Text of Hello" }).closest(".cm-editor")!;
    expect([...editor.querySelectorAll(".cm-var-ok")].map((e) => e.textContent)).toEqual(known);
  });
});

describe("a paired reply", () => {
  it("shows the reply time before the size", () => {
    const e = { id: 2, direction: "received", kind: "text", text: '{"id":7}', base64: null, size: 8, timestamp: 1250 } as StreamLogEntry;
    render(<LogRow e={e} kind="websocket" time="12:00:01" tabId="t" reply={{ partner: 1, ms: 250 }} onJump={() => {}} lit={false} />);
    const row = screen.getByTestId("log-row");
    const reply = row.querySelector(".reply-time")!;
    const size = [...row.querySelectorAll("span")].find((s) => s.textContent === "8 B")!;
    expect(reply.textContent).toBe("250 ms");
    expect(reply.compareDocumentPosition(size) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

describe("the replies of a log", () => {
  const entry = (id: number, direction: string, text: string, timestamp: number, detail?: string) =>
    ({ id, direction, kind: "text", text, base64: null, size: text.length, timestamp, detail }) as StreamLogEntry;
  const ws = [entry(1, "sent", '{"id":7,"ref":"a"}', 1000), entry(2, "received", '{"id":7,"ref":"b"}', 1250), entry(3, "received", '{"id":8,"ref":"a"}', 1400)];
  it.each([
    ["websocket without a reply key: by $.id", "websocket", "", ws, [[2, 1, 250]]],
    ["websocket, reply key of blanks: by $.id", "websocket", "  ", ws, [[2, 1, 250]]],
    ["websocket, reply key $.ref", "websocket", "$.ref", ws, [[3, 1, 400]]],
    ["tcp: none", "tcp", "", ws, []],
    [
      "socketio: acknowledgements",
      "socketio",
      "",
      [entry(1, "sent", "[]", 10, "asks for an acknowledgement (#4)"), entry(2, "received", "[]", 15, "acknowledgement of #4")],
      [[2, 1, 5]],
    ],
  ] as const)("%s", (_, kind, key, log, pairs) => {
    const got = replyPairing([...log], kind, key);
    expect([...got].map(([id, p]) => [id, p.partner, p.ms])).toEqual(pairs);
  });
});

describe("a saved emit's acknowledgement box", () => {
  it('is named "Ask for acknowledgement" and shows only the tooltip "Ask the server to acknowledge", also over the box', () => {
    const id = newRequestTab({
      ...defaultDraft("socketio"),
      name: "Chat",
      url: "http://127.0.0.1:1/",
      socketio: { messages: [{ name: "Join", text: "[]", format: "json", event: "join" }] },
    });
    render(
      <RadixTooltip.Provider>
        <LiveSubTab tab={getTab(id) as RequestTab} sub="emits" />
      </RadixTooltip.Provider>,
    );
    const box = screen.getByRole("checkbox", { name: "Ask for acknowledgement" });
    expect(box.closest("[title]")?.getAttribute("title")).toBe("Ask the server to acknowledge");
    expect(box.closest("label")?.textContent?.trim()).toBe("Ack");
  });
});

describe("the gRPC on-connect steps", () => {
  it("name the end-of-stream box without a tooltip, and store endAfterSteps only while it is ticked", () => {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "Stream", url: "grpc://127.0.0.1:1" });
    const view = render(
      <RadixTooltip.Provider>
        <LiveSubTab tab={getTab(id) as RequestTab} sub="onconnect" />
      </RadixTooltip.Provider>,
    );
    const box = screen.getByRole("checkbox", { name: "End the stream after the steps" });
    expect(box.closest("[title]")).toBeNull();
    expect(box.closest("label")?.textContent?.trim()).toBe("End the stream after the steps (client and bidirectional streams; runs always do)");
    fireEvent.click(box);
    expect((getTab(id) as RequestTab).draft.grpc?.endAfterSteps).toBe(true);
    view.rerender(
      <RadixTooltip.Provider>
        <LiveSubTab tab={getTab(id) as RequestTab} sub="onconnect" />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("checkbox", { name: "End the stream after the steps" }));
    expect(JSON.stringify((getTab(id) as RequestTab).draft.grpc)).toBe("{}");
  });
});

describe("a client stream's file source", () => {
  it("names the end-when-done box without a tooltip of its own and keeps its choice in the tab's streaming state", () => {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "Speech", url: "grpc://127.0.0.1:1", method: "speech.Speech/Recognize" });
    grpcCalls.setState({
      [id]: { method: { clientStreaming: true }, streaming: true, state: "open", clientEnded: false, messages: [] } as unknown as GrpcCall,
    });
    updateStreamingState(id, () => ({ binary: true, source: "file" }));
    render(
      <RadixTooltip.Provider>
        <LiveSubTab tab={getTab(id) as RequestTab} sub="message" />
      </RadixTooltip.Provider>,
    );
    const box = screen.getByRole("checkbox", { name: "End the stream when done" });
    expect(box.closest("[title]")).toBeNull();
    expect(box.closest("label")?.textContent?.trim()).toBe("End the stream when the file has been sent (speech services then send their final results)");
    fireEvent.click(box);
    expect(streamingStates.getState()[id].endWhenDone).toBe(false);
    grpcCalls.setState({}, true);
  });
});

describe("a closed row", () => {
  it("shows the event, the topic and the acknowledgement tag in the plain badge look, in that order before the peer", () => {
    const e = {
      id: 3,
      direction: "received",
      kind: "text",
      text: '["hi"]',
      base64: null,
      size: 6,
      timestamp: 1,
      topic: "chat",
      detail: "acknowledgement #4",
      peer: "127.0.0.1:3000",
    } as StreamLogEntry;
    render(<LogRow e={e} kind="socketio" time="12:00:01" tabId="t" onJump={() => {}} lit={false} />);
    const line = screen.getByTestId("log-row").querySelector(".log-line")!;
    expect([...line.querySelectorAll(".badge")].map((b) => [b.textContent, b.className])).toEqual([
      ["chat", "badge tone-muted"],
      ["ack #4", "badge tone-muted"],
    ]);
    expect(line.textContent).toBe('↓12:00:01chatack #4127.0.0.1:3000["hi"]');
  });
});

describe("the message log", () => {
  const message = (id: number) => ({ id, direction: "received", kind: "text", text: `m${id}`, base64: null, size: 2, timestamp: id });
  it.each([
    [40, false],
    [41, true],
  ])("scrolled %i pixels above the end, a new message counts as unseen: %s", (distance, counted) => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/" });
    const withMessages = (n: number) =>
      act(() => updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, messages: Array.from({ length: n }, (_, i) => message(i + 1)) } })));
    withMessages(3);
    const view = render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const log = screen.getByRole("log", { name: "Messages" });
    Object.defineProperty(log, "scrollHeight", { configurable: true, value: 1000 });
    Object.defineProperty(log, "clientHeight", { configurable: true, value: 200 });
    log.scrollTop = 800 - distance;
    fireEvent.scroll(log);
    withMessages(4);
    view.rerender(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(screen.queryByRole("button", { name: "1 new message" }) !== null).toBe(counted);
  });
});

describe("the message filter", () => {
  const entry = (id: number, text: string | null, more: Partial<StreamLogEntry> = {}) => ({
    id,
    direction: "received",
    kind: "text",
    text,
    base64: null,
    size: 1,
    timestamp: id,
    ...more,
  });
  it.each([
    ["$.n == 5", [1]],
    ["$ == 5", []],
    ["$", [1, 3]],
    ["prices", [4]],
    ["PONG", [5]],
    // Only a filter whose first character is "$" leaves out the kind, topic and peer.
    [" $sys", [6]],
    ["$sys", []],
  ])("%s shows %j", (filter, ids) => {
    const log = [
      entry(1, '{"n": 5}'),
      entry(2, "5"),
      entry(3, " [1] "),
      entry(4, "x", { topic: "prices" }),
      entry(5, null, { kind: "pong" }),
      entry(6, "x", { topic: "$sys/broker" }),
    ];
    expect(visibleEntries(log, filter).map((e) => e.id)).toEqual(ids);
  });
});

describe("the message filter over a growing log", () => {
  const entry = (id: number) => ({
    id,
    direction: "received",
    kind: "text",
    text: id === 1 ? '{"n": 1}' : `{"n": ${id}, "m": true}`,
    base64: null,
    size: 8,
    timestamp: id,
  });
  it("reads each message once: a message that arrives is the only one looked at again, and a new filter parses nothing again", () => {
    const parse = vi.spyOn(JSON, "parse");
    try {
      const log = [entry(1), entry(2), entry(3)];
      expect(visibleEntries(log, "$.m").map((e) => e.id)).toEqual([2, 3]);
      expect(parse).toHaveBeenCalledTimes(3);
      parse.mockClear();
      const grown = [...log, entry(4)];
      expect(visibleEntries(grown, "$.m").map((e) => e.id)).toEqual([2, 3, 4]);
      expect(parse).toHaveBeenCalledTimes(1);
      parse.mockClear();
      expect(visibleEntries(grown, "$.n").map((e) => e.id)).toEqual([1, 2, 3, 4]);
      expect(parse).not.toHaveBeenCalled();
    } finally {
      parse.mockRestore();
    }
  });
});

describe("an opened message", () => {
  it("copies what it shows without a notice", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    toastStore.setState({ toasts: [] });
    const e = { id: 1, direction: "received", kind: "text", text: '{"a":1}', base64: null, size: 7, timestamp: 1 } as StreamLogEntry;
    render(<LogRow e={e} kind="websocket" time="12:00:01" tabId="t" onJump={() => {}} lit={false} />);
    fireEvent.click(screen.getByTestId("log-row").querySelector(".log-line")!);
    fireEvent.click(screen.getByRole("button", { name: "Copy message" }));
    await act(() => Promise.resolve());
    expect(writeText).toHaveBeenCalledWith(expect.stringContaining('"a": 1'));
    expect(toastStore.getState().toasts).toEqual([]);
  });
});

describe("the pretty or raw choice of opened messages", () => {
  it("is one for every row: choosing Raw in one row shows the raw text in another row already on screen", () => {
    const entry = (id: number) => ({ id, direction: "received", kind: "text", text: '{"a":{"b":1}}', base64: null, size: 13, timestamp: id }) as StreamLogEntry;
    render(
      <>
        <LogRow e={entry(1)} kind="websocket" time="12:00:01" tabId="t" onJump={() => {}} lit={false} />
        <LogRow e={entry(2)} kind="websocket" time="12:00:02" tabId="t" onJump={() => {}} lit={false} />
      </>,
    );
    const [first, second] = screen.getAllByTestId("log-row");
    fireEvent.click(first.querySelector(".log-line")!);
    fireEvent.click(within(first).getByRole("button", { name: "Raw" }));
    expect(first.querySelector(".log-full")!.textContent).toBe('{"a":{"b":1}}');
    fireEvent.click(second.querySelector(".log-line")!);
    expect(second.querySelector(".log-full")!.textContent).toBe('{"a":{"b":1}}');
    fireEvent.click(within(second).getByRole("button", { name: "Pretty" }));
    expect(first.querySelector(".log-full")!.textContent).toContain('"b": 1');
  });
});

describe("a tab's streaming state", () => {
  it("goes with its tab: the binary choice and the source of a closed tab are dropped, another tab's stay", async () => {
    const kept = newRequestTab({ ...defaultDraft("websocket"), name: "Kept", url: "ws://127.0.0.1:1/" });
    const gone = newRequestTab({ ...defaultDraft("websocket"), name: "Gone", url: "ws://127.0.0.1:1/" });
    for (const id of [kept, gone]) {
      updateStreamingState(id, () => ({ binary: true }));
      updateStreamingState(id, () => ({ source: "file" }));
    }
    await act(() => closeTab(gone, true));
    expect(Object.keys(streamingStates.getState())).toEqual([kept]);
    expect(streamingStates.getState()[kept]).toMatchObject({ binary: true, source: "file" });
  });

  it("keeps a periodic send across a tab switch, until the back end stops it", async () => {
    const calls = fakeBridge({ "ws.repeat": () => null });
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/", body: { type: "text", text: "tick" } });
    updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId: "c1" } }));
    await startRepeat(id, 1500, { name: "", text: "tick" });
    expect(calls.map((c) => c.method)).toEqual(["ws.repeat"]);
    expect(streamingStates.getState()[id]?.repeat).toEqual({ everyMs: 1500, connId: "c1" });
    const show = () =>
      render(
        <RadixTooltip.Provider>
          <LiveConnectionPane tab={getTab(id) as RequestTab} />
        </RadixTooltip.Provider>,
      );
    const other = newRequestTab({ ...defaultDraft("websocket"), name: "Other", url: "ws://127.0.0.1:1/" });
    show();
    expect(screen.getByText("Sending every 1.5 s")).toBeTruthy();
    cleanup();
    activate(other);
    activate(id);
    show();
    expect(screen.getByText("Sending every 1.5 s")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Send" })).toBeNull();
    act(() =>
      applyStreamEvent({ type: "ws", connId: "c1", event: { type: "error", message: "Stopped sending the message every 1.5 s: the connection is busy" } }),
    );
    expect(screen.queryByText("Sending every 1.5 s")).toBeNull();
    expect(screen.getByRole("button", { name: "Send" })).toBeTruthy();
    expect(streamingStates.getState()[id]?.repeat).toBeNull();
    vi.unstubAllGlobals();
  });
});

describe("a connection that failed", () => {
  it("says why in its log, and nowhere else in the pane", () => {
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/" });
    const failure = { id: 1, direction: "error", kind: "error", text: "Connection refused", base64: null, size: 0, timestamp: 1 };
    updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "closed", error: "Connection refused", messages: [failure] } }));
    render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByTestId("live-status").textContent).toBe("Disconnected");
    // The log holds the error entry (its rows are drawn only in a real layout); no banner repeats it.
    expect(screen.getByRole("log", { name: "Messages" })).toBeTruthy();
    const outsideLog = [...document.querySelectorAll(".live-pane *")].filter((e) => !e.closest(".message-log") && e.textContent === "Connection refused");
    expect(outsideLog).toEqual([]);
  });
});

describe("the composer bars' checkboxes", () => {
  it.each([
    ["socketio", "Ask for acknowledgement", "The server answers with an acknowledgement"],
    ["mqtt", "Retain", "The broker keeps the last retained message and sends it to new subscribers"],
  ] as const)("%s: the box is named %j and carries no tooltip beside the label's", (kind, name, tooltip) => {
    showComposer(kind, { type: "text", text: "" });
    const box = screen.getByRole("checkbox", { name });
    expect(box.getAttribute("title")).toBeNull();
    expect(box.closest("label")!.getAttribute("title")).toBe(tooltip);
  });
});

describe("the live pane's secondary texts", () => {
  const muted = ".faint, .note, [class*='tone-']";
  it("draw the counts, the chips' numbers and the send hint in the ordinary look", () => {
    const id = newRequestTab({ ...defaultDraft("socketio"), name: "Live", url: "ws://127.0.0.1:1/" });
    updateTab<RequestTab>(id, (t) => ({
      stream: {
        ...t.stream,
        messages: [{ id: 1, direction: "received", kind: "text", text: "[1]", base64: null, size: 3, timestamp: 1, topic: "chat" } as StreamLogEntry],
      },
    }));
    render(
      <RadixTooltip.Provider>
        <LiveConnectionPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByTestId("live-counts").closest(muted)).toBeNull();
    const chip = within(screen.getByRole("group", { name: "Events" })).getByRole("button");
    expect(within(chip).getByText("1").closest(muted)).toBeNull();
    expect(screen.getByText(/\+Enter$/).closest(muted)).toBeNull();
  });

  it("draw a row's peer and size, and an opened row's event id and detail, in the ordinary look", () => {
    const e = {
      id: 2,
      direction: "received",
      kind: "text",
      text: "hello",
      base64: null,
      size: 5,
      timestamp: 1,
      peer: "127.0.0.1:4000",
      detail: "from the relay",
      eventId: "e-7",
    } as StreamLogEntry;
    render(<LogRow e={e} kind="sse" time="12:00:01" tabId="t" onJump={() => {}} lit={false} />);
    expect(screen.getByText("127.0.0.1:4000").closest(muted)).toBeNull();
    expect(screen.getByText("5 B").closest(muted)).toBeNull();
    fireEvent.click(screen.getByTestId("log-row").querySelector(".log-line")!);
    expect(screen.getByText("id: e-7").closest(muted)).toBeNull();
    expect(screen.getByText("from the relay").closest(muted)).toBeNull();
  });
});

describe("a saved message's name", () => {
  it.each([
    ["", "Give the message a name"],
    ["Bye", "Another message has this name"],
  ])("typed as %j shows %j in the ordinary text colour, the field unmarked", (typed, text) => {
    const messages = [
      { name: "Hello", text: "hi" },
      { name: "Bye", text: "bye" },
    ];
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/", websocket: { messages } });
    render(
      <RadixTooltip.Provider>
        <SavedMessagesEditor tab={getTab(id) as RequestTab} kind="websocket" />
      </RadixTooltip.Provider>,
    );
    const field = screen.getAllByRole("textbox", { name: "Message name" })[0];
    fireEvent.change(field, { target: { value: typed } });
    expect(screen.getByText(text).closest(".field-error, .faint, .note, [class*='tone-']")).toBeNull();
    // Named invalid for assistive technology; the field itself keeps its look.
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(field.classList.contains("invalid")).toBe(false);
  });

  it("is described by its problem while there is one, and by nothing once the edit is dropped", () => {
    const messages = [
      { name: "Hello", text: "hi" },
      { name: "Bye", text: "bye" },
    ];
    const id = newRequestTab({ ...defaultDraft("websocket"), name: "Live", url: "ws://127.0.0.1:1/", websocket: { messages } });
    render(
      <RadixTooltip.Provider>
        <SavedMessagesEditor tab={getTab(id) as RequestTab} kind="websocket" />
      </RadixTooltip.Provider>,
    );
    const field = screen.getAllByRole("textbox", { name: "Message name" })[0];
    expect(field.getAttribute("aria-describedby")).toBeNull();
    fireEvent.change(field, { target: { value: "Bye" } });
    expect(document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent).toBe("Another message has this name");
    fireEvent.blur(field);
    expect(field.getAttribute("aria-describedby")).toBeNull();
  });
});
