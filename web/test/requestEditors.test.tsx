import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RequestRecord, SendResult } from "../src/bridge/records";
import type { MessageScript } from "../src/wire/generated";
import { keepOperationName, operationKind, operationNames, prettifyQuery, urlReadyForSchema } from "../src/lib/graphql";
import {
  appendSnippet,
  messageScriptTitle,
  messageSnippets,
  postResponseSnippets,
  preRequestSnippets,
  scriptCompletions,
  settingsNumber,
  storedMessageScript,
  testTally,
  scriptFailure,
  withSetting,
} from "../src/lib/scripts";
import { evaluateXPath, notXml } from "../src/lib/xpath";
import { closeNote, connectionSummary, hexToBase64 } from "../src/state/live";
import { BodyEditor, contentTypeChoices, withBodyTypeChange } from "../src/ui/BodyEditor";
import { ExamplesEditor, exampleIsJson, exampleLanguage, validStatus } from "../src/ui/ExamplesEditor";
import { exampleFromResponse, filterLanguages, filterOutputLanguage, ResponseView, VisualizationFrame } from "../src/ui/ResponseView";
import { SettingsTab } from "../src/ui/RequestSettings";
import { badgeFor } from "../src/ui/RequestTabView";
import { newRequestTab, tabStore, updateTab, type RequestTab } from "../src/state/tabs";
import { useSlice } from "../src/ui/hooks";
import type { HandshakeResult } from "../src/wire/generated";
import { fakeBridge, flush } from "./fakeBridge";

afterEach(cleanup);
// The code editor measures text ranges, which jsdom does not lay out.
Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;

const draft = (patch: Partial<RequestRecord>): RequestRecord => ({ name: "R", seq: 0, method: "GET", url: "", ...patch });

describe("the binary body", () => {
  it("is a path field named by its placeholder", () => {
    render(
      <RadixTooltip.Provider>
        <BodyEditor draft={draft({ method: "POST", body: { type: "binary", file: "a.bin" } })} onChange={() => {}} onSend={() => {}} inTab />
      </RadixTooltip.Provider>,
    );
    const field = screen.getByRole("textbox", { name: "Path to file (absolute, or relative to the workspace)" }) as HTMLInputElement;
    expect(field.value).toBe("a.bin");
  });
});

describe("Enter in the body's fields", () => {
  it.each([
    ["a URL-encoded form's key", 1, { type: "formUrlencoded", form: [{ key: "a", value: "1" }] }, "Key"],
    ["a URL-encoded form's value", 1, { type: "formUrlencoded", form: [{ key: "a", value: "1" }] }, "Value"],
    ["a multipart field's key", 0, { type: "multipart", multipart: [{ key: "a", value: "1", file: false }] }, "Key"],
    ["a multipart field's value", 0, { type: "multipart", multipart: [{ key: "a", value: "1", file: false }] }, "Value"],
    ["the binary file's path", 0, { type: "binary", file: "a.bin" }, "Path to file (absolute, or relative to the workspace)"],
  ] as const)("%s sends %i times", (_what, sends, body, field) => {
    let sent = 0;
    render(
      <RadixTooltip.Provider>
        <BodyEditor draft={draft({ method: "POST", body: body as RequestRecord["body"] })} onChange={() => {}} onSend={() => sent++} inTab />
      </RadixTooltip.Provider>,
    );
    fireEvent.keyDown(screen.getAllByRole("textbox", { name: field })[0], { key: "Enter" });
    expect(sent).toBe(sends);
  });
});

describe("body type changes", () => {
  it("a JSON GraphQL request becomes a GraphQL body and a GET becomes POST", () => {
    const text = JSON.stringify({ query: "query Q { a }", variables: { id: 1 }, operationName: "Q" });
    const out = withBodyTypeChange(draft({ body: { type: "json", text } }), "graphql", true);
    expect(out.method).toBe("POST");
    expect(out.body?.graphql).toEqual({ query: "query Q { a }", variables: '{\n  "id": 1\n}', operationName: "Q" });
    expect(withBodyTypeChange(draft({ method: "PUT", body: { type: "json", text } }), "graphql", true).method).toBe("PUT");
  });

  it("switching to none and back keeps the text", () => {
    const none = withBodyTypeChange(draft({ body: { type: "json", text: "{}" } }), "none", true).body;
    expect(withBodyTypeChange(draft({ body: none }), "json", true).body).toEqual({ type: "json", text: "{}" });
  });

  it("a text body's content type is written, and the default one leaves the key out", () => {
    const changes: Partial<RequestRecord>[] = [];
    render(
      <RadixTooltip.Provider>
        <BodyEditor
          draft={draft({ method: "POST", body: { type: "text", text: "a", contentType: "text/csv" } })}
          onChange={(p) => changes.push(p)}
          onSend={() => {}}
          inTab
        />
      </RadixTooltip.Provider>,
    );
    const picker = screen.getByRole("combobox", { name: "Content type" });
    fireEvent.change(picker, { target: { value: "text/html" } });
    fireEvent.change(picker, { target: { value: "text/plain" } });
    expect(changes[0].body).toEqual({ type: "text", text: "a", contentType: "text/html" });
    expect(changes[1].body).toStrictEqual({ type: "text", text: "a" });
  });

  it("a text body's own content type is a seventh choice", () => {
    expect(contentTypeChoices("text/x-custom")).toHaveLength(7);
    expect(contentTypeChoices("text/csv")).toHaveLength(6);
  });
});

describe("sub-tab badges", () => {
  it.each([
    ["Params", draft({ url: "https://x.test/:id/a?b=1&c" }), 3],
    [
      "Headers",
      draft({
        headers: [
          { key: "A", value: "1" },
          { key: "B", value: "", enabled: false },
          { key: " ", value: "" },
        ],
      }),
      1,
    ],
    ["Auth", draft({ auth: { type: "inherit" } }), undefined],
    ["Auth", draft({ auth: { type: "awsSigV4", accessKey: "", secretKey: "", region: "", service: "" } }), "AWS"],
    ["Body", draft({ body: { type: "formUrlencoded" } }), "Form"],
    ["Scripts", draft({ scripts: { preRequest: "  " } }), undefined],
    ["Scripts", draft({ scripts: { postResponse: "x" } }), "•"],
    ["Examples", draft({ examples: [{ name: "a", status: 200 }] }), 1],
  ])("%s", (label, d, badge) => {
    expect(badgeFor(label, d)).toBe(badge);
  });
});

describe("settings fields", () => {
  it.each([
    ["-5", 0, 0],
    ["", 0, undefined],
    ["abc", 0, 0],
    ["12.9", 0, 12],
    ["50", 100, 100],
  ])("%j with at least %i stores %s", (text, min, out) => {
    expect(settingsNumber(text, min)).toBe(out);
  });

  it.each([
    ["http", false, false, true],
    ["graphql", true, true, true],
    ["sse", false, true, true],
    ["grpc", false, true, false],
    ["websocket", false, false, false],
  ])("a %s request (subscription %s) shows the run section %s and Repeat until %s", (kind, subscription, runs, repeat) => {
    const view = render(<SettingsTab settings={undefined} onChange={() => {}} kind={kind} subscription={subscription} />);
    expect(!!view.queryByRole("heading", { name: "In collection runs" })).toBe(runs);
    expect(!!view.queryByRole("heading", { name: "Repeat until" })).toBe(repeat);
  });

  it("setting a key back to the default removes it, and the last removal drops the record", () => {
    expect(withSetting({ httpVersion: "http2", timeoutMs: 5 }, "httpVersion", undefined)).toEqual({ timeoutMs: 5 });
    expect(withSetting({ timeoutMs: 5 }, "timeoutMs", undefined)).toBeUndefined();
  });
});

describe("scripts", () => {
  it("snippets append after a blank line, or make the whole script", () => {
    expect(appendSnippet("", "a();")).toBe("a();\n");
    expect(appendSnippet("x();\n\n  ", "a();")).toBe("x();\n\na();\n");
  });

  // Scripts run as the bodies of async functions: every snippet of the three menus compiles.
  it("every snippet is a script that compiles", () => {
    const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor as new (...args: string[]) => unknown;
    for (const s of [...preRequestSnippets, ...postResponseSnippets, ...messageSnippets]) {
      expect(() => new AsyncFunction("pm", "console", "require", s.text), s.label).not.toThrow();
    }
  });

  // Each message snippet run against a message {"id": 7, "type": "hello"} does what its label says.
  it.each([
    ["Test the message", ["test Has a type: passed"]],
    ["Save a value from the message", ["environment lastId=7"]],
    ["Reply", ['send {"ack":7}']],
    ["Socket.IO: emit an event", ['emit ack ["first"]']],
    ["Log it", ['log greeting {"id":7,"type":"hello"}']],
  ])("the message snippet %j", async (label, effects) => {
    const snippet = messageSnippets.find((s) => s.label === label);
    expect(snippet, label).toBeDefined();
    const seen: string[] = [];
    const text = '{"id":7,"type":"hello"}';
    const pm = {
      message: { json: () => JSON.parse(text), text: () => text, event: "greeting", args: ["first"] },
      test: (name: string, fn: () => void) => {
        let passed = true;
        try {
          fn();
        } catch {
          passed = false;
        }
        seen.push(`test ${name}: ${passed ? "passed" : "failed"}`);
      },
      expect: (v: unknown) => ({ to: { have: { property: (k: string) => expect(v).toHaveProperty(k) } } }),
      environment: { set: (k: string, v: unknown) => seen.push(`environment ${k}=${String(v)}`) },
      connection: {
        send: (v: unknown) => seen.push(`send ${JSON.stringify(v)}`),
        emit: (e: string, ...args: unknown[]) => seen.push(`emit ${e} ${JSON.stringify(args)}`),
      },
    };
    const console = { log: (...args: unknown[]) => seen.push(`log ${args.join(" ")}`) };
    const AsyncFunction = Object.getPrototypeOf(async () => {}).constructor as new (...args: string[]) => (...a: unknown[]) => Promise<void>;
    await new AsyncFunction("pm", "console", snippet!.text)(pm, console);
    expect(seen).toEqual(effects);
  });

  it.each([
    ["pm.", ["test", "expect", "variables", "connection"], []],
    ["pm.response.to.be.", ["ok", "success", "badRequest"], ["have"]],
    ["pm.expect(x).to.", ["equal", "be", "include", "string", "instanceOf", "throw", "satisfy"], ["test"]],
    ["con", ["console", "pm"], []],
  ])("%s offers", (line, has, hasNot) => {
    const labels = scriptCompletions(line)!.options.map((o) => o.label);
    for (const l of has) expect(labels).toContain(l);
    for (const l of hasNot) expect(labels).not.toContain(l);
  });

  it("a chain through an unknown name offers nothing", () => {
    expect(scriptCompletions("pm.nothing.")).toBeNull();
    expect(scriptCompletions("pm.test.")).toBeNull();
  });

  it("tallies tests and words failures", () => {
    const t = (passed: boolean, skipped = false) => ({ passed, skipped });
    expect(testTally([t(true), t(true), t(true), t(false), t(false, true)])).toEqual({ passed: 3, failed: 1, skipped: 1, total: 4 });
    expect(scriptFailure({ script: "Pre-request", line: null, message: "x" })).toBe("Pre-request failed: x");
    expect(scriptFailure({ script: "Tests", line: 3, message: "x" })).toBe("Tests failed at line 3: x");
  });

  it("titles message scripts", () => {
    expect(messageScriptTitle({ script: "", event: "chat", match: "contains" })).toBe('On the event "chat"');
    expect(messageScriptTitle({ script: "", event: "chat", match: "contains", pattern: "hi", direction: "both" })).toBe(
      'On the event "chat" with arguments containing "hi" (sent or received)',
    );
    expect(messageScriptTitle({ script: "", match: "regex", pattern: "a+", direction: "sent" })).toBe("On a sent message matching /a+/");
    expect(messageScriptTitle({ script: "", name: "  Mine " })).toBe("Mine");
  });

  it.each([
    [{ event: "chat", direction: "sent" }, 'On the sent event "chat"'],
    [{ event: "chat", match: "exact", pattern: '["hi"]' }, 'On the event "chat" with arguments exactly ["hi"]'],
    [{ event: "chat", match: "regex", pattern: "h.", direction: "both" }, 'On the event "chat" with arguments matching /h./ (sent or received)'],
    [{ event: "chat", match: "json", pattern: " .[0] == 1 " }, 'On the event "chat" with arguments where .[0] == 1'],
    [{ event: "chat", match: "contains", pattern: "" }, 'On the event "chat"'],
    [{}, "On any message"],
    [{ direction: "sent", match: "contains", pattern: "" }, "On any sent message"],
    [{ match: "contains", pattern: "hi" }, 'On a message containing "hi"'],
    [{ match: "exact", pattern: "ping", direction: "sent" }, 'On the sent message "ping"'],
    [{ match: "regex", pattern: "a+" }, "On a message matching /a+/"],
    [{ match: "json", pattern: " .ok " }, "On a JSON message where .ok"],
  ])("titles the message script %j", (s, title) => {
    expect(messageScriptTitle({ script: "", ...s } as MessageScript)).toBe(title);
  });

  it("stores only what differs from the defaults", () => {
    expect(storedMessageScript({ script: "x", direction: "received", match: "any", enabled: true, name: " ", event: "e" }, false)).toEqual({ script: "x" });
  });
});

describe("GraphQL operations", () => {
  it.each([
    ["query A { a } subscription B { b }", "B", "subscription"],
    ["query A { a } subscription B { b }", undefined, null],
    ["{ a }", undefined, "query"],
    ["subscription S($x: Int = 1) { s(x: $x) { id } ", undefined, "subscription"],
    ["fragment F on T { a } mutation M { m { ...F } }", undefined, "mutation"],
    ["query ($id: ID) { a } mutation M { m }", "id", null],
  ])("%s (%s) is %s", (query, name, kind) => {
    expect(operationKind(query, name)).toBe(kind);
  });

  it("names, keeps or drops the chosen operation", () => {
    expect(operationNames("query A { a } query B { b }")).toEqual(["A", "B"]);
    expect(operationNames("query A {")).toBe("unknown");
    expect(keepOperationName("query C { a }", "A")).toBeUndefined();
    expect(keepOperationName("query A {", "A")).toBe("A");
  });

  it("prettify reports comments and errors", () => {
    const out = prettifyQuery("# hi\nquery{a}");
    expect(out).toEqual({ text: "{\n  a\n}", hadComments: true });
    expect("error" in prettifyQuery("query {")).toBe(true);
  });

  it.each([
    ["{{host}}/graphql", [], false],
    ["{{host}}/graphql", ["host"], true],
    ["ws://x.test/graphql", [], false],
    ["https://{{$randomDomain}}/q", [], true],
    ["", [], false],
    ["/only-path", [], false],
  ])("%s is ready for a schema with %j: %s", (url, known, ready) => {
    expect(urlReadyForSchema(url, known)).toBe(ready);
  });
});

describe("the examples editor's status field", () => {
  it("has a tooltip only while the typed status is not valid, and keeps the focus as it comes", async () => {
    render(
      <RadixTooltip.Provider>
        <ExamplesEditor examples={[{ name: "OK", status: 200, headers: [], body: "" } as never]} onChange={() => {}} />
      </RadixTooltip.Provider>,
    );
    const field = () => screen.getByRole("textbox", { name: "Status" });
    const hover = () =>
      act(() => {
        fireEvent.pointerMove(field());
        fireEvent.focus(field());
      });
    hover();
    await act(flush);
    expect(screen.queryAllByText("Status", { ignore: "label, .field-label" }).filter((e) => e.closest(".tooltip"))).toEqual([]);
    act(() => field().focus());
    fireEvent.change(field(), { target: { value: "7" } });
    expect(document.activeElement).toBe(field());
    hover();
    expect((await screen.findAllByText("A status code from 100 to 599")).length).toBeGreaterThan(0);
    fireEvent.change(field(), { target: { value: "201" } });
    await act(flush);
    expect(document.activeElement).toBe(field());
    expect(document.querySelector(".tooltip")).toBeNull();
  });
});

describe("examples", () => {
  it("status entries", () => {
    expect(["99", "600", "4O4"].map(validStatus)).toEqual([false, false, false]);
    expect(validStatus(" 404 ")).toBe(true);
  });

  it("a body starting with [ counts as JSON", () => {
    expect(exampleIsJson({ name: "a", status: 200, body: " [1]" })).toBe(true);
    expect(exampleLanguage({ name: "a", status: 200, headers: [{ key: "content-type", value: "text/html" }], body: "[" })).toBe("html");
  });

  it("saving a response twice numbers the name and drops framing headers", () => {
    const result = {
      meta: {
        status: 200,
        statusText: "OK",
        headers: [
          { name: "Date", value: "x" },
          { name: "Set-Cookie", value: "a=1" },
          { name: "Content-Type", value: "application/json" },
        ],
      },
    } as unknown as SendResult;
    const first = exampleFromResponse(result, "{}", "u", []);
    const second = exampleFromResponse(result, "{}", "u", [first]);
    expect([first.name, second.name]).toEqual(["200 OK", "200 OK (2)"]);
    expect(first.headers).toEqual([{ key: "Content-Type", value: "application/json", enabled: true }]);
  });
});

describe("response filter", () => {
  it.each([
    ["application/json", ["jsonPath", "jq"]],
    ["text/xml", ["xpath"]],
    ["text/html; charset=utf-8", ["xpath"]],
    ["text/plain", ["jsonPath", "jq", "xpath"]],
  ])("%s offers %j", (ct, langs) => {
    expect(filterLanguages(ct)).toEqual(langs);
  });

  it("a jq output that is a bare number is plain text", () => {
    expect(filterOutputLanguage("jq", "application/json", "42")).toBe("text");
    expect(filterOutputLanguage("jq", "application/json", "[1]")).toBe("json");
  });

  it("XPath on XML, on HTML leniently, and on broken XML", () => {
    const xml = "<items><item><price>5</price><name>a</name></item><item><price>20</price><name>b</name></item></items>";
    expect(evaluateXPath(xml, "//item[price > 10]/name/text()", false)).toEqual({ ok: true, text: "b", count: 1 });
    // A number, a string and a truth value each come back as one text.
    expect(evaluateXPath(xml, "count(//item)", false)).toEqual({ ok: true, text: "2", count: 1 });
    expect(evaluateXPath(xml, "string(//item[2]/name)", false)).toEqual({ ok: true, text: "b", count: 1 });
    expect(evaluateXPath(xml, "count(//item) > 1", false)).toEqual({ ok: true, text: "true", count: 1 });
    expect(evaluateXPath(xml, "boolean(//missing)", false)).toEqual({ ok: true, text: "false", count: 1 });
    expect(evaluateXPath("<p><b>x</p>", "//b", false)).toEqual({ ok: false, error: notXml });
    const html = evaluateXPath("<p><b>x</p>", "//b", true);
    expect(html.ok && html.count).toBe(1);
  });
});

describe("live connections", () => {
  it("reads hex with 0x, spaces, commas, colons and upper case; refuses odd digits", () => {
    expect(atob(hexToBase64("0x48 0x65, 6c:6c 6F")!)).toBe("Hello");
    expect(hexToBase64("abc")).toBeNull();
    expect(hexToBase64("zz")).toBeNull();
  });

  it("words closes", () => {
    expect(closeNote({ type: "closed", reason: "", byClient: true })).toBe("Disconnected");
    expect(closeNote({ type: "closed", reason: "reset", byClient: false })).toBe("Disconnected (reset)");
    expect(closeNote({ type: "closed", code: 1000, reason: "", byClient: true })).toBe("Disconnected (code 1000)");
    expect(closeNote({ type: "closed", code: 1000, reason: "", byClient: false })).toBe("Disconnected by server (code 1000)");
    expect(closeNote({ type: "closed", code: null, reason: "", byClient: false })).toBe("Disconnected by server");
    expect(closeNote({ type: "closed", code: 1001, reason: "bye", byClient: false, meaning: "Going away" })).toBe(
      "Disconnected by server (code 1001 · bye · Going away)",
    );
  });

  it("summarises a handshake", () => {
    const opened: HandshakeResult = {
      meta: { status: 101, statusText: "Switching Protocols", headers: [{ name: "Sec-WebSocket-Protocol", value: "chat" }] } as never,
      timing: { totalMs: 12.4 } as never,
      unresolved: [],
    };
    expect(connectionSummary(opened)).toBe("101 Switching Protocols · 12 ms · protocol chat");
    expect(connectionSummary({ protocol: "tcp", remoteAddr: "127.0.0.1:9", localAddr: null, tls: null, timing: { totalMs: 3 } as never })).toBe(
      "tcp · 127.0.0.1:9 · 3 ms",
    );
  });
});

describe("the visualisation frame", () => {
  it("holds the HTML itself, sandboxed with scripts but never same-origin", () => {
    const { container } = render(<VisualizationFrame html="<b>x</b>" />);
    const frame = container.querySelector("iframe")!;
    expect(frame.getAttribute("title")).toBe("Visualization");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("srcdoc")).toBe("<b>x</b>");
    expect(frame.hasAttribute("src")).toBe(false);
  });
});

describe("the response view", () => {
  const tab = (response: RequestTab["response"]) =>
    ({
      id: "t",
      path: null,
      draft: draft({}),
      saved: null,
      response,
      stream: { status: "idle", connId: null, opened: null, messages: [], error: null },
    }) as unknown as RequestTab;

  it("announces a send and then its answer in a live region that shows nothing", () => {
    const result = {
      responseId: "r",
      meta: { status: 200, statusText: "OK", httpVersion: "HTTP/1.1", url: "u", headers: [], cookies: [] },
      timing: { redirectMs: 0, dnsMs: 0, connectMs: 0, tlsMs: 0, ttfbMs: 0, downloadMs: 0, totalMs: 5 },
      body: { kind: "text", size: 0 },
      bodyWireSize: 0,
      unresolved: [],
    } as unknown as SendResult;
    const shown = (response: RequestTab["response"]) => (
      <RadixTooltip.Provider>
        <ResponseView tab={tab(response)} />
      </RadixTooltip.Provider>
    );
    const view = render(shown({ status: "loading", startedAt: Date.now() } as RequestTab["response"]));
    const region = screen.getByRole("status");
    expect(region.classList.contains("sr-only")).toBe(true);
    expect(region.textContent).toBe("Sending");
    // The same region stays in place, so the change is heard.
    view.rerender(shown({ status: "done", result } as RequestTab["response"]));
    expect(screen.getByRole("status")).toBe(region);
    expect(region.textContent).toBe("Response 200 OK in 5 ms");
  });
});

describe("the body's view while its result stays shown", () => {
  it("keeps the view, the wrapping and the filter across the result's tabs, without filtering again", async () => {
    const calls = fakeBridge({ "response.filter": () => ({ text: '["Ada"]', count: 1, cut: false }) });
    const result = {
      responseId: "r1",
      meta: { status: 200, statusText: "OK", httpVersion: "HTTP/1.1", url: "u", headers: [{ name: "Content-Type", value: "application/json" }], cookies: [] },
      timing: { redirectMs: 0, dnsMs: 0, connectMs: 0, tlsMs: 0, ttfbMs: 0, downloadMs: 0, totalMs: 5 },
      body: { kind: "text", size: 17, contentType: "application/json", text: '{"name": "Ada"}', pretty: '{\n  "name": "Ada"\n}' },
      bodyWireSize: 17,
      unresolved: [],
    } as unknown as SendResult;
    const id = newRequestTab(draft({ url: "http://127.0.0.1:9/" }));
    updateTab<RequestTab>(id, { response: { status: "done", result } as RequestTab["response"] });
    function Shown() {
      const t = useSlice(tabStore, (st) => st.tabs.find((x) => x.id === id)) as RequestTab;
      return <ResponseView tab={t} />;
    }
    render(
      <RadixTooltip.Provider>
        <Shown />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Raw" }));
    fireEvent.click(screen.getByRole("button", { name: "Don't wrap lines" }));
    fireEvent.click(screen.getByRole("button", { name: "Filter (JSONPath, jq, XPath)" }));
    fireEvent.click(screen.getByRole("button", { name: "jq" }));
    fireEvent.change(screen.getByRole("textbox", { name: "jq expression" }), { target: { value: "[.name]" } });
    await vi.waitFor(() => expect(screen.getByTestId("filter-status").textContent).toBe("1 match"));

    fireEvent.click(screen.getByRole("tab", { name: /^Headers/ }));
    expect(screen.queryByTestId("filter-status")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Body" }));

    expect(screen.getByRole("button", { name: "Raw" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Wrap lines" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "jq" }).getAttribute("aria-pressed")).toBe("true");
    expect((screen.getByRole("textbox", { name: "jq expression" }) as HTMLInputElement).value).toBe("[.name]");
    expect(screen.getByTestId("filter-status").textContent).toBe("1 match");
    expect(screen.getByTestId("response-body").textContent).toContain('["Ada"]');
    await act(flush);
    expect(calls.filter((c) => c.method === "response.filter")).toEqual([
      { method: "response.filter", params: { responseId: "r1", language: "jq", expression: "[.name]" } },
    ]);

    // A new send starts the next result afresh.
    act(() => updateTab<RequestTab>(id, { response: { status: "loading", startedAt: Date.now() } as RequestTab["response"] }));
    act(() => updateTab<RequestTab>(id, { response: { status: "done", result: { ...result, responseId: "r2" } } as RequestTab["response"] }));
    expect(screen.getByRole("button", { name: "Pretty" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Don't wrap lines" })).toBeTruthy();
    expect(screen.queryByTestId("filter-status")).toBeNull();
  });
});

describe("the live log", () => {
  const entry = (id: number, timestamp: number, patch: Partial<import("../src/state/requests").StreamLogEntry> = {}) => ({
    id,
    direction: "received",
    kind: "text",
    text: "x",
    base64: null,
    size: 1,
    timestamp,
    ...patch,
  });

  it("shows clock, delta and elapsed times", async () => {
    const { timeText } = await import("../src/ui/LivePane");
    const log = [entry(1, 1000), entry(2, 1250), entry(3, 1600)];
    expect([0, 1, 2].map((i) => timeText("delta", log, i))).toEqual(["+0 ms", "+250 ms", "+350 ms"]);
    expect(timeText("elapsed", log, 2)).toBe("+600 ms");
  });

  it("tags acknowledgements and counts topics, most first", async () => {
    const { ackTag, topicChips } = await import("../src/ui/LivePane");
    expect(ackTag("acknowledgement of #12")).toBe("ack #12");
    expect(ackTag("asks for an acknowledgement #3")).toBe("wants ack #3");
    expect(ackTag("something else")).toBeNull();
    expect(topicChips([entry(1, 0, { topic: "a" }), entry(2, 0, { topic: "b" }), entry(3, 0, { topic: "b" })])).toEqual([
      ["b", 2],
      ["a", 1],
    ]);
  });

  it("exports JSON Lines with only the fields present", async () => {
    const { messageLogLines } = await import("../src/ui/LivePane");
    const text = messageLogLines([entry(1, 0, { eventId: "7" }), entry(2, 0, { text: null, base64: "AA==", topic: "t" })]);
    expect(text.endsWith("\n")).toBe(true);
    expect(
      text
        .trimEnd()
        .split("\n")
        .map((l) => JSON.parse(l)),
    ).toEqual([
      { time: "1970-01-01T00:00:00.000Z", direction: "received", kind: "text", text: "x", size: 1, id: "7" },
      { time: "1970-01-01T00:00:00.000Z", direction: "received", kind: "text", base64: "AA==", size: 1, topic: "t" },
    ]);
  });
});

describe("periodic sends and close codes", () => {
  it("words intervals and reads close answers", async () => {
    const { parseCloseAnswer, repeatText } = await import("../src/state/live");
    expect([250, 1500, 1000, 30000, 1250].map(repeatText)).toEqual(["250 ms", "1.5 s", "1 s", "30 s", "1250 ms"]);
    expect(parseCloseAnswer("4001 Session expired")).toEqual({ code: 4001, reason: "Session expired" });
    expect(parseCloseAnswer("1000")).toEqual({ code: 1000, reason: "" });
    expect(parseCloseAnswer("2000")).toBeNull();
    expect(parseCloseAnswer("bye")).toBeNull();
  });

  it.each([
    ["2999", null],
    ["3000", { code: 3000, reason: "" }],
    ["4999 gone ", { code: 4999, reason: "gone " }],
    ["5000", null],
    ["4001  two  spaces", { code: 4001, reason: "two  spaces" }],
  ])("reads the close answer %j as %j: the reason is the rest as typed", async (answer, parsed) => {
    const { parseCloseAnswer } = await import("../src/state/live");
    expect(parseCloseAnswer(answer)).toEqual(parsed);
  });
});

describe("editing a logged message in the composer", () => {
  it("takes bytes as hex, JSON as JSON and anything else as text", async () => {
    const { composerMessageOf } = await import("../src/ui/LivePane");
    const e = (text: string | null, base64: string | null = null) => ({ id: 1, direction: "sent", kind: "text", text, base64, size: 0, timestamp: 0 });
    expect(composerMessageOf(e(null, btoa("Hi")))).toEqual({ name: "", text: "48 69", format: "binary" });
    expect(composerMessageOf(e('{"a":1}'))).toEqual({ name: "", text: '{"a":1}', format: "json" });
    expect(composerMessageOf(e("hello"))).toEqual({ name: "", text: "hello" });
  });
});
