import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, tabStore, updateDraft, updateTab, type RequestTab } from "../src/state/tabs";
import { grpcCalls, type GrpcCall } from "../src/state/grpc";
import { workspaceStore } from "../src/state/workspace";
import { GrpcMethodPicker, LivePane, LiveSubTab } from "../src/ui/LivePane";
import { deferred, fakeBridge } from "./fakeBridge";

const method = (service: string, name: string, clientStreaming = false, serverStreaming = false) => ({
  path: `${service}/${name}`,
  name,
  clientStreaming,
  serverStreaming,
  inputType: `pkg.${name}Request`,
  outputType: `pkg.${name}Reply`,
  example: "{}",
});
const services = [
  { name: "pkg.Alpha", methods: [method("pkg.Alpha", "One"), method("pkg.Alpha", "Two", true, true)] },
  { name: "pkg.Beta", methods: [method("pkg.Beta", "Three", false, true)] },
];

let port = 40000;
const unsubscribers: (() => void)[] = [];
beforeEach(() => leaveWorkspace());
afterEach(() => {
  unsubscribers.splice(0).forEach((u) => u());
  cleanup();
  vi.unstubAllGlobals();
});

function Shown({ id }: { id: string }) {
  return (
    <RadixTooltip.Provider>
      <GrpcMethodPicker tab={getTab(id) as RequestTab} />
      <div data-testid="message-tab">
        <LiveSubTab tab={getTab(id) as RequestTab} sub="message" />
      </div>
    </RadixTooltip.Provider>
  );
}
// A fresh address each time, so no test meets another's cached services.
async function openPicker(url = `grpc://127.0.0.1:${port++}`) {
  const calls = fakeBridge({ "grpc.describe": () => ({ services, source: "server reflection" }) });
  const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url });
  const out = render(<Shown id={id} />);
  unsubscribers.push(tabStore.subscribe(() => out.rerender(<Shown id={id} />)));
  fireEvent.click(screen.getByRole("button", { name: "gRPC method" }));
  return { id, calls };
}
const lit = () => document.querySelector("[data-highlighted]")?.textContent?.split(" ")[0];

describe("the gRPC method picker by keyboard", () => {
  it("Down and Up move within the listed methods, stopping at both ends, and Enter picks", async () => {
    const { id } = await openPicker();
    await screen.findByRole("heading", { name: "pkg.Beta" });
    const search = screen.getByRole("textbox", { name: "Search methods" });
    expect(lit()).toBe("One");
    const moves: [string, string][] = [
      ["ArrowUp", "One"],
      ["ArrowDown", "Two"],
      ["ArrowDown", "Three"],
      ["ArrowDown", "Three"],
      ["ArrowUp", "Two"],
    ];
    for (const [key, want] of moves) {
      fireEvent.keyDown(search, { key });
      expect(lit(), `after ${key}`).toBe(want);
    }
    fireEvent.keyDown(search, { key: "Enter" });
    const tab = getTab(id) as RequestTab;
    expect(tab.draft.method).toBe("pkg.Alpha/Two");
    expect(tab.requestTab).toBe("message");
    expect(screen.queryByRole("dialog", { name: "Methods" })).toBeNull();
  });

  it("the highlight goes back to the first match when the search changes; Enter while composing picks nothing", async () => {
    const { id } = await openPicker();
    await screen.findByRole("heading", { name: "pkg.Beta" });
    const search = screen.getByRole("textbox", { name: "Search methods" });
    fireEvent.keyDown(search, { key: "ArrowDown" });
    fireEvent.keyDown(search, { key: "ArrowDown" });
    expect(lit()).toBe("Three");
    // Every method still matches, and the highlight is on the first again.
    fireEvent.change(search, { target: { value: "pkg" } });
    expect(lit()).toBe("One");
    fireEvent.change(search, { target: { value: "thr" } });
    expect(lit()).toBe("Three");
    fireEvent.keyDown(search, { key: "Enter", isComposing: true });
    expect((getTab(id) as RequestTab).draft.method).toBe("");
    fireEvent.keyDown(search, { key: "Enter" });
    expect((getTab(id) as RequestTab).draft.method).toBe("pkg.Beta/Three");
  });

  it("keeps working where scrolling the highlight into view answers a promise, as in Chromium", async () => {
    const scroll = vi.fn(() => Promise.resolve());
    const own = Object.getOwnPropertyDescriptor(Element.prototype, "scrollIntoView");
    Element.prototype.scrollIntoView = scroll as unknown as Element["scrollIntoView"];
    try {
      await openPicker();
      await screen.findByRole("heading", { name: "pkg.Beta" });
      const search = screen.getByRole("textbox", { name: "Search methods" });
      fireEvent.keyDown(search, { key: "ArrowDown" });
      fireEvent.change(search, { target: { value: "zzzz" } });
      expect(screen.getByText("No methods match “zzzz”.")).toBeTruthy();
      fireEvent.change(search, { target: { value: "" } });
      expect(lit()).toBe("One");
      expect(scroll).toHaveBeenCalled();
    } finally {
      if (own) Object.defineProperty(Element.prototype, "scrollIntoView", own);
      else delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("makes the highlighted method the search field's active entry", async () => {
    await openPicker();
    await screen.findByRole("heading", { name: "pkg.Beta" });
    const search = screen.getByRole("textbox", { name: "Search methods" });
    expect(search.getAttribute("aria-controls")).toBe(screen.getByRole("list", { name: "Methods" }).id);
    const active = () => document.getElementById(search.getAttribute("aria-activedescendant") ?? "")?.textContent?.split(" ")[0];
    expect(active()).toBe("One");
    fireEvent.keyDown(search, { key: "ArrowDown" });
    fireEvent.keyDown(search, { key: "ArrowDown" });
    expect(active()).toBe("Three");
    fireEvent.change(search, { target: { value: "nothing like it" } });
    expect(search.getAttribute("aria-activedescendant")).toBeNull();
  });

  it("a described method's badge on the button names its kind", async () => {
    await openPicker();
    fireEvent.click(await screen.findByRole("button", { name: /^Two/ }));
    const button = screen.getByRole("button", { name: "gRPC method" });
    expect(button.textContent).toContain("bidi");
    expect(button.querySelector("[title]:not(button)")?.getAttribute("title")).toBe("Bidi stream");
  });
});

describe("the gRPC method picker's list", () => {
  it("holds one list item a service, each with its heading and its methods, and the not-yet-loaded text as an item too", async () => {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "" });
    fakeBridge({ "grpc.describe": () => ({ services, source: "server reflection" }) });
    const out = render(<Shown id={id} />);
    unsubscribers.push(tabStore.subscribe(() => out.rerender(<Shown id={id} />)));
    fireEvent.click(screen.getByRole("button", { name: "gRPC method" }));
    const list = screen.getByRole("list", { name: "Methods" });
    // Every child of the list is an item of it.
    const children = () => [...list.children].map((c) => c.getAttribute("role"));
    expect(children()).toEqual(["listitem"]);
    expect(within(list).getByRole("listitem").textContent).toMatch(/^Enter the server URL/);
    act(() => updateDraft(id, { url: `grpc://127.0.0.1:${port++}` }));
    fireEvent.click(screen.getByRole("button", { name: "Load services" }));
    await screen.findByRole("heading", { name: "pkg.Beta" });
    expect(children()).toEqual(["listitem", "listitem"]);
    const [alpha, beta] = within(list).getAllByRole("listitem");
    expect(within(alpha).getByRole("heading").textContent).toBe("pkg.Alpha");
    expect(
      within(alpha)
        .getAllByRole("button")
        .map((b) => b.textContent?.split(" ")[0]),
    ).toEqual(["One", "Two"]);
    expect(
      within(beta)
        .getAllByRole("button")
        .map((b) => b.textContent?.split(" ")[0]),
    ).toEqual(["Three"]);
  });
});

describe("the gRPC method picker before anything is described", () => {
  it("offers Load services once a URL is set, and describes on it", async () => {
    const calls = fakeBridge({ "grpc.describe": () => ({ services, source: "server reflection" }) });
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "" });
    const out = render(<Shown id={id} />);
    unsubscribers.push(tabStore.subscribe(() => out.rerender(<Shown id={id} />)));
    fireEvent.click(screen.getByRole("button", { name: "gRPC method" }));
    expect(screen.getByText(/^Enter the server URL/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Load services" })).toBeNull();
    act(() => updateDraft(id, { url: `grpc://127.0.0.1:${port++}` }));
    expect(screen.getByText(/^Services are not loaded yet\./)).toBeTruthy();
    expect(calls).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Load services" }));
    await screen.findByRole("heading", { name: "pkg.Alpha" });
    expect(calls.map((c) => [c.method, c.params.refresh])).toEqual([["grpc.describe", false]]);
  });
});

// A client stream the tab holds open, as the call's start leaves it.
const openStream = (m: ReturnType<typeof method>): GrpcCall => ({
  id: "call-1",
  method: m,
  streaming: true,
  state: "open",
  startedAt: Date.now(),
  messages: [],
  dropped: 0,
  headers: [],
  trailers: [],
  status: null,
  timing: null,
  requestHeaders: [],
  remoteAddr: null,
  errors: [],
  notes: [],
  clientEnded: false,
  unresolved: [],
});

describe("the gRPC message tab", () => {
  afterEach(() => {
    grpcCalls.setState({}, true);
    workspaceStore.setState({ variables: [] });
  });

  it("heads with the described method's input type and kind, and marks variables in the message", async () => {
    workspaceStore.setState({ variables: [{ key: "token", value: "t" }] as never });
    const { id } = await openPicker();
    const tabView = () => screen.getByTestId("message-tab");
    expect(tabView().textContent).toContain("No method picked");
    fireEvent.click(await screen.findByRole("button", { name: /^Three/ }));
    expect(screen.getByTestId("grpc-input-type").textContent).toBe("pkg.ThreeRequest server stream");
    act(() => updateDraft(id, { body: { type: "json", text: '{"a": "{{token}}", "b": "{{gone}}"}' } }));
    const editor = tabView().querySelector(".cm-editor")!;
    expect([...editor.querySelectorAll(".cm-var-ok")].map((e) => e.textContent)).toEqual(["{{token}}"]);
    expect([...editor.querySelectorAll(".cm-var-bad")].map((e) => e.textContent)).toEqual(["{{gone}}"]);
    // A server stream takes no data from this side: no stream source.
    expect(tabView().querySelector(".grpc-source")).toBeNull();
  });

  it.each([
    ["before the stream opens", false, "audioContent", "Send to open the stream first"],
    ["with a blank chunk field", true, "", "Enter the field that carries the bytes"],
    ["open with a chunk field", true, "audioContent", null],
  ] as const)("a client stream's Start recording %s", async (_, open, chunkField, blockedBy) => {
    const { id } = await openPicker();
    fireEvent.click(await screen.findByRole("button", { name: /^Two/ }));
    act(() => updateDraft(id, { grpc: { chunkField: chunkField || undefined } }));
    // Described as a client stream, the source choice is there before any call.
    fireEvent.click(screen.getByRole("button", { name: "Microphone" }));
    if (open) act(() => grpcCalls.setState({ [id]: openStream(services[0].methods[1]) }));
    const start = screen.getByRole("button", { name: "Start recording" }) as HTMLButtonElement;
    expect(start.disabled).toBe(blockedBy !== null);
    expect(start.getAttribute("title")).toBe(blockedBy);
  });
});

describe("the note on a client stream's message tab", () => {
  afterEach(() => grpcCalls.setState({}, true));

  it("follows the message editor, after the stream source", async () => {
    await openPicker();
    fireEvent.click(await screen.findByRole("button", { name: /^Two/ }));
    const view = screen.getByTestId("message-tab");
    const editor = view.querySelector(".cm-editor")!;
    const source = view.querySelector(".grpc-source")!;
    const note = [...view.querySelectorAll("p.note")].find((p) => p.textContent?.startsWith("Send opens the stream."))!;
    expect(editor.compareDocumentPosition(source) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(source.compareDocumentPosition(note) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it.each([
    ["Messages", "before the stream opens", false, true],
    ["File", "before the stream opens", false, true],
    ["Microphone", "before the stream opens", false, true],
    ["Messages", "while composing", true, false],
    ["File", "while composing", true, false],
  ] as const)("with %s chosen, %s", async (source, _, composing, shown) => {
    const { id } = await openPicker();
    fireEvent.click(await screen.findByRole("button", { name: /^Two/ }));
    fireEvent.click(screen.getByRole("button", { name: source }));
    if (composing) act(() => grpcCalls.setState({ [id]: openStream(services[0].methods[1]) }));
    const note = [...screen.getByTestId("message-tab").querySelectorAll("p.note")].find((p) => p.textContent?.startsWith("Send opens the stream."));
    expect(note !== undefined).toBe(shown);
    if (note)
      expect(note.textContent).toMatch(
        /^Send opens the stream\. Then each Send message \(\S+\+Enter\) sends the JSON above, and End stream tells the server you are done\.$/,
      );
  });
});

describe("a failed gRPC call's error panel", () => {
  it.each([
    ["connect", "internal", "Could not connect", "connect"],
    ["dns", "internal", "Could not resolve host", "dns"],
    ["tls", "internal", "TLS / certificate error", "tls"],
    ["proxy", "internal", "Proxy error", "proxy"],
    ["timeout", "internal", "Timed out", "timeout"],
    ["protocol", "internal", "Could not talk gRPC", "protocol"],
    ["invalidRequest", "invalidInput", "Invalid request", "invalidRequest"],
    ["cancelled", "cancelled", "Call cancelled", "cancelled"],
    ["io", "internal", "Call failed", "failed"],
    ["connect", "undefinedVariable", "Undefined variable", "undefinedVariable"],
  ] as const)("of kind %s (code %s) is titled %s beside the kind's icon", (kind, code, title, icon) => {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "grpc://127.0.0.1:1" });
    updateTab<RequestTab>(id, { response: { status: "error", code, kind, message: "it broke", at: 0, durationMs: 12 } });
    render(<LivePane tab={getTab(id) as RequestTab} />);
    const head = document.querySelector(".response-error .error-title")!;
    expect(head.textContent).toBe(title);
    expect(head.querySelector("svg")?.getAttribute("data-icon")).toBe(icon);
    expect(document.querySelector(".response-error")!.classList.contains("muted")).toBe(kind === "cancelled");
  });
});

describe("described services and the workspace", () => {
  afterEach(() => workspaceStore.setState({ info: null }));

  it("another workspace starts without the services, and a describe answering after the switch is dropped", async () => {
    workspaceStore.setState({ info: { path: "/ws/a" } as never });
    const url = `grpc://127.0.0.1:${port++}`;
    await openPicker(url);
    await screen.findByRole("heading", { name: "pkg.Alpha" });
    act(() => workspaceStore.setState({ info: { path: "/ws/b" } as never }));
    expect(screen.queryByRole("heading", { name: "pkg.Alpha" })).toBeNull();
    expect(screen.getByText("Services are not loaded yet.")).toBeTruthy();

    // A describe under way while the workspace changes.
    const answer = deferred<unknown>();
    fakeBridge({ "grpc.describe": () => answer.promise });
    fireEvent.click(screen.getByRole("button", { name: "Load services" }));
    await screen.findByText(/Loading services/);
    act(() => workspaceStore.setState({ info: { path: "/ws/c" } as never }));
    await act(async () => {
      answer.resolve({ services, source: "server reflection" });
      await answer.promise;
    });
    expect(screen.queryByRole("heading", { name: "pkg.Alpha" })).toBeNull();
    expect(screen.getByText("Services are not loaded yet.")).toBeTruthy();
  });
});

describe("the gRPC call view's sub-tabs", () => {
  afterEach(() => grpcCalls.setState({}, true));

  function showCall(call: GrpcCall) {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "grpc://127.0.0.1:1", method: call.method?.path ?? "" });
    grpcCalls.setState({ [id]: call });
    updateTab<RequestTab>(id, { response: { status: "other", kind: "grpc", result: null, at: 0 } });
    const View = () => (
      <RadixTooltip.Provider>
        <LivePane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>
    );
    const out = render(<View />);
    unsubscribers.push(tabStore.subscribe(() => out.rerender(<View />)));
    return id;
  }
  // Each sub-tab as its label, with its count badge in brackets.
  const labels = () =>
    [...document.querySelectorAll(".grpc-result [role='tab']")].map((b) => {
      const badge = b.querySelector(".strip-badge");
      return badge ? `${b.firstChild?.textContent} [${badge.textContent}]` : b.textContent;
    });
  const message = (n: number) => ({ direction: "received", json: { n }, text: `{"n":${n}}`, at: 0 });
  const timing = { redirectMs: 0, dnsMs: 1, connectMs: 2, tlsMs: 0, ttfbMs: 3, downloadMs: 0, totalMs: 6 };

  it.each([
    ["a stream with timing", true, timing, ["Messages [2]", "Headers [0]", "Trailers [0]", "Request metadata", "Timing"]],
    ["a stream without timing", true, null, ["Messages [2]", "Headers [0]", "Trailers [0]", "Request metadata"]],
    ["a unary call", false, timing, ["Messages", "Headers [0]", "Trailers [0]", "Request metadata", "Timing"]],
  ])("%s", (_, streaming, t, want) => {
    showCall({ ...openStream(method("pkg.S", "M", streaming, streaming)), state: "ended", streaming, messages: [message(1), message(2)], timing: t });
    expect(labels()).toEqual(want);
  });

  it("names each message row's direction for assistive technology", () => {
    const sent = { direction: "sent", json: { q: 1 }, text: '{"q":1}', at: 0 };
    showCall({ ...openStream(method("pkg.S", "M", true, true)), state: "ended", messages: [sent, message(1)] });
    const rows = [...document.querySelectorAll(".grpc-result summary")];
    expect(
      rows.map((r) =>
        within(r as HTMLElement)
          .getByRole("img")
          .getAttribute("aria-label"),
      ),
    ).toEqual(["Sent", "Received"]);
  });

  it("gives a message's size in UTF-8 bytes", () => {
    const text = '{"n":"é€"}';
    showCall({ ...openStream(method("pkg.S", "M", false, true)), state: "ended", messages: [{ direction: "received", json: { n: "é€" }, text, at: 0 }] });
    expect(document.querySelector(".grpc-result summary .grpc-size")!.textContent).toBe("13 B");
  });

  it.each([
    ["while the call runs", true, "Waiting for messages…", true],
    ["once it ended", false, "No messages", false],
  ])("a stream without messages %s", (_, running, title, spins) => {
    const id = showCall({ ...openStream(method("pkg.S", "M", false, true)), state: running ? "open" : "ended", clientEnded: true });
    if (running) act(() => updateTab<RequestTab>(id, { response: { status: "loading", startedAt: Date.now() } }));
    expect(screen.getByText(title)).toBeTruthy();
    expect(document.querySelector(".spinner") !== null).toBe(spins);
  });

  it("says how a call stands in its own head line only, with no hidden words of its own", () => {
    const id = showCall({ ...openStream(method("pkg.S", "M", false, true)), state: "open" });
    act(() => updateTab<RequestTab>(id, { response: { status: "loading", startedAt: Date.now() } }));
    expect(screen.getByText("Stream open")).toBeTruthy();
    expect(document.querySelectorAll(".sr-only[role='status']")).toHaveLength(0);
    act(() =>
      grpcCalls.setState({
        [id]: { ...grpcCalls.getState()[id], state: "ended", status: { code: 0, name: "OK", message: "", details: null, local: false }, timing },
      }),
    );
    expect(screen.getByTestId("grpc-status").textContent).toBe("0 OK");
    expect(screen.queryByText(/^(Calling|Call ended)/)).toBeNull();
    expect(document.querySelectorAll(".sr-only[role='status']")).toHaveLength(0);
  });

  it.each([
    ["starting", { state: "starting" }, "Starting…"],
    ["open", { state: "open" }, "Stream open"],
    ["ended on the client side", { state: "open", clientEnded: true }, "Waiting for the server…"],
  ] as const)("a call without a status, %s, heads with a dot and how it stands", (_, patch, text) => {
    const id = showCall({ ...openStream(method("pkg.S", "M", true, true)), ...patch });
    act(() => updateTab<RequestTab>(id, { response: { status: "loading", startedAt: Date.now() } }));
    const head = document.querySelector(".grpc-result .result-head")!;
    const first = head.firstElementChild!;
    expect(first.textContent).toBe(text);
    expect(first.querySelector(".status-dot")).not.toBeNull();
  });

  it("Cancel under a unary call that is loading asks the back end to cancel and waits for its answer", () => {
    const calls = fakeBridge({ "http.cancel": () => null });
    const id = showCall({ ...openStream(method("pkg.S", "M")), streaming: false, state: "starting" });
    act(() => updateTab<RequestTab>(id, { response: { status: "loading", startedAt: Date.now() } }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(calls.map((c) => c.method)).toEqual(["http.cancel"]);
    expect((getTab(id) as RequestTab).response.status).toBe("loading");
  });

  it("keeps the chosen sub-tab as the tab's response sub-tab and shows the timing rows", () => {
    const id = showCall({ ...openStream(method("pkg.S", "M", true, true)), state: "ended", timing });
    fireEvent.click(screen.getByRole("tab", { name: "Timing" }));
    expect((getTab(id) as RequestTab).responseTab).toBe("timing");
    expect(screen.getByTestId("timing").textContent).toContain("Waiting (TTFB)");
    // A sub-tab of another kind of answer shows the messages.
    act(() => updateTab<RequestTab>(id, { responseTab: "body" }));
    expect(screen.queryByTestId("timing")).toBeNull();
    expect(document.querySelector(".grpc-result [role='tab'][aria-selected='true']")?.firstChild?.textContent).toBe("Messages");
  });
});

describe("the gRPC screens' secondary texts", () => {
  const colour = ".faint, .note, .field-error, [class*='tone-']";
  afterEach(() => grpcCalls.setState({}, true));

  it("the picker's type names and source line in the ordinary look", async () => {
    await openPicker();
    const one = await screen.findByRole("button", { name: /^One/ });
    expect(within(one).getByText("OneRequest → OneReply").closest(colour)).toBeNull();
    expect(screen.getByText("From server reflection").closest(colour)).toBeNull();
  });

  it("a describe error's text in the picker and on the Proto files tab in the ordinary text colour", async () => {
    fakeBridge({ "grpc.describe": () => Promise.reject({ code: "network", message: "Reflection is off", networkKind: "protocol" }) });
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: `grpc://127.0.0.1:${port++}` });
    const View = () => (
      <RadixTooltip.Provider>
        <GrpcMethodPicker tab={getTab(id) as RequestTab} />
        <LiveSubTab tab={getTab(id) as RequestTab} sub="protofiles" />
      </RadixTooltip.Provider>
    );
    const out = render(<View />);
    unsubscribers.push(tabStore.subscribe(() => out.rerender(<View />)));
    fireEvent.click(screen.getByRole("button", { name: "gRPC method" }));
    await screen.findByRole("button", { name: "Retry" });
    const shown = screen.getAllByText(/Reflection is off/);
    expect(shown).toHaveLength(2);
    for (const el of shown) expect(el.closest(colour)).toBeNull();
  });

  it("a blank chunk field marks the field and leaves its problem to the start button's tooltip", async () => {
    const { id } = await openPicker();
    fireEvent.click(await screen.findByRole("button", { name: /^Two/ }));
    fireEvent.click(screen.getByRole("button", { name: "File" }));
    act(() => grpcCalls.setState({ [id]: openStream(services[0].methods[1]) }));
    expect(screen.getByRole("textbox", { name: "Chunk field" }).getAttribute("aria-invalid")).toBe("true");
    expect(screen.queryByText("Enter the field that carries the bytes")).toBeNull();
    expect(screen.getByRole("button", { name: "Start streaming" }).getAttribute("title")).toBe("Enter the field that carries the bytes");
  });

  it("the call view's count of earlier problems, its dropped note and a message's size in the ordinary look", () => {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "grpc://127.0.0.1:1", method: "pkg.S/M" });
    grpcCalls.setState({
      [id]: {
        ...openStream(method("pkg.S", "M", false, true)),
        state: "ended",
        errors: ["e1", "e2", "e3", "e4"],
        dropped: 1,
        messages: [{ direction: "received", json: { n: 1 }, text: '{"n":1}', at: 0 }],
      },
    });
    updateTab<RequestTab>(id, { response: { status: "other", kind: "grpc", result: null, at: 0 } });
    render(
      <RadixTooltip.Provider>
        <LivePane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByText("and 1 earlier problems").closest(colour)).toBeNull();
    expect(screen.getByText(/^1 earlier message is not shown/).closest(colour)).toBeNull();
    expect(screen.getByText("7 B").closest(colour)).toBeNull();
  });
  it("a failed status's panel in the ordinary look, not a danger banner", () => {
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "grpc://127.0.0.1:1", method: "pkg.S/M" });
    grpcCalls.setState({
      [id]: {
        ...openStream(method("pkg.S", "M")),
        streaming: false,
        state: "ended",
        status: { code: 1, name: "CANCELLED", message: "stopped", details: null, local: true },
      },
    });
    updateTab<RequestTab>(id, { response: { status: "other", kind: "grpc", result: null, at: 0 } });
    render(
      <RadixTooltip.Provider>
        <LivePane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const panel = screen.getByText(/^CANCELLED \(set by Tavrel\): stopped /);
    expect(panel.closest(".banner, " + colour)).toBeNull();
    expect(panel.closest("[role='alert']")).not.toBeNull();
  });
});
