import { currentCompletions, startCompletion } from "@codemirror/autocomplete";
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { argumentsEmpty, catalogItems, filterItems, mcpArguments, mcpDefaultArguments, templateVariables, withMcpOptions, type McpItem } from "../src/lib/mcp";
import { mcpSessions, pickMcpItem } from "../src/state/mcp";
import { defaultDraft } from "../src/state/requests";
import { getTab, hasUnsavedChanges, leaveWorkspace, newRequestTab, updateDraft, updateTab, type RequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import type { AppInfo, SendResult, Variable } from "../src/bridge/records";
import type { McpOptions } from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";
import { McpAnswer, McpCallTab, McpConnectionTab, McpMessagesTab, McpPane, McpResult, McpServerTab } from "../src/ui/McpPanel";

const weather = {
  name: "get_weather",
  annotations: { title: "Weather" },
  description: "Today's weather",
  inputSchema: {
    type: "object",
    required: ["city", "units"],
    properties: {
      city: { type: "string", description: "City name" },
      units: { enum: ["metric", "imperial"] },
      days: { type: "integer", default: 3 },
      tags: { type: "array", items: { type: ["string", "null"] } },
    },
  },
};
const catalog = {
  tools: [
    weather,
    { name: "ping", inputSchema: { type: "object", properties: { loud: { type: "boolean" }, n: { type: ["number", "string"] }, o: { type: "object" } } } },
  ],
  resources: [
    { uri: "file:///a.md", name: "Readme" },
    { uri: "file:///b.md", name: "file:///b.md" },
  ],
  resourceTemplates: [{ uriTemplate: "users://{id}/posts{?page,limit*}{+rest}" }],
  prompts: [{ name: "review", arguments: [{ name: "code", required: true, description: "The code" }, { name: "style" }] }],
};
const items = catalogItems(catalog);
const byName = (list: McpItem[], name: string) => list.find((i) => i.name === name)!;

describe("the MCP catalogue", () => {
  it("names and titles items per kind", () => {
    expect(items.tools.map((i) => [i.name, i.title])).toEqual([
      ["get_weather", "Weather"],
      ["ping", ""],
    ]);
    expect(items.resources.map((i) => [i.name, i.title, i.template])).toEqual([
      ["file:///a.md", "Readme", false],
      ["file:///b.md", "", false],
      ["users://{id}/posts{?page,limit*}{+rest}", "", true],
    ]);
  });

  it("arguments by kind: schema types, template variables, prompt arguments", () => {
    expect(mcpArguments(byName(items.tools, "get_weather"))).toEqual([
      { name: "city", type: "string", required: true, description: "City name" },
      { name: "units", type: '"metric" | "imperial"', required: true, description: "" },
      { name: "days", type: "integer", required: false, description: "" },
      { name: "tags", type: "string | null[]", required: false, description: "" },
    ]);
    expect(templateVariables("users://{id}/posts{?page,limit*}{+rest}")).toEqual(["id", "page", "limit", "rest"]);
    expect(mcpArguments(items.prompts[0]).map((a) => [a.name, a.type, a.required])).toEqual([
      ["code", "string", true],
      ["style", "string", false],
    ]);
  });

  it("default arguments: the required ones (else all) from defaults, enumerations or the type", () => {
    const cases: [McpItem, unknown][] = [
      [byName(items.tools, "get_weather"), { city: "", units: "metric" }],
      [byName(items.tools, "ping"), { loud: false, n: 0, o: {} }],
      [items.prompts[0], { code: "" }],
      [items.resources[2], { id: "", page: "", limit: "", rest: "" }],
    ];
    for (const [item, want] of cases) expect(JSON.parse(mcpDefaultArguments(item)), item.name).toEqual(want);
    expect(mcpDefaultArguments(items.prompts[0])).toBe('{\n  "code": ""\n}');
  });

  it("filters by every word over name, title and description; empty arguments are blank or bare braces", () => {
    expect(filterItems(items.tools, "WEATHER today").map((i) => i.name)).toEqual(["get_weather"]);
    expect(filterItems(items.tools, "weather nothing")).toEqual([]);
    expect(filterItems(items.tools, "  ")).toHaveLength(2);
    for (const [text, empty] of [
      ["", true],
      [" { \n } ", true],
      ["{}", true],
      ['{"a":1}', false],
      ["{{x}}", false],
    ] as const)
      expect(argumentsEmpty(text), text).toBe(empty);
  });
});

describe("the Call tab's arguments", () => {
  // jsdom lays nothing out; the editor's measuring asks ranges for their boxes.
  const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getClientRects ??= emptyRects;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();

  beforeEach(() => leaveWorkspace());
  afterEach(() => {
    cleanup();
    workspaceStore.setState({ variables: [], appInfo: null });
  });

  const argumentsEditor = (text: string) => {
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "http://127.0.0.1:9/mcp" });
    updateDraft(id, { mcp: { call: "tool", name: "get_weather", arguments: text } });
    render(
      <RadixTooltip.Provider>
        <McpCallTab tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const content = screen.getByRole("textbox", { name: "Arguments" });
    return EditorView.findFromDOM(content.closest(".cm-editor") as HTMLElement)!;
  };

  const completionsAtEnd = async (view: EditorView) => {
    act(() => {
      view.dispatch({ selection: EditorSelection.cursor(view.state.doc.length) });
      startCompletion(view);
    });
    let labels: string[] = [];
    await waitFor(() => {
      labels = currentCompletions(view.state).map((c) => c.label);
      expect(labels.length).toBeGreaterThan(0);
    });
    return labels.sort();
  };

  it("completes the workspace's variables and the dynamic ones after {{, following later changes", async () => {
    workspaceStore.setState({ variables: [{ key: "city" }, { key: "apiKey" }] as Variable[], appInfo: { dynamicVariables: ["$guid"] } as AppInfo });
    const view = argumentsEditor('{"city": "{{');
    expect(await completionsAtEnd(view)).toEqual(["$guid", "apiKey", "city"]);

    act(() => workspaceStore.setState({ variables: [{ key: "town" }] as Variable[] }));
    expect(await completionsAtEnd(view)).toEqual(["$guid", "town"]);
  });

  it("marks the references it knows and the ones it does not", () => {
    workspaceStore.setState({ variables: [{ key: "city" }] as Variable[] });
    const view = argumentsEditor('{"city": "{{city}}", "units": "{{units}}", "id": "{{$guid}}"}');
    const marked = (cls: string) => [...view.dom.querySelectorAll(cls)].map((e) => e.textContent);
    expect(marked(".cm-var-ok")).toEqual(["{{city}}", "{{$guid}}"]);
    expect(marked(".cm-var-bad")).toEqual(["{{units}}"]);
  });
});

describe("the Connection tab", () => {
  beforeEach(() => leaveWorkspace());
  afterEach(() => {
    cleanup();
    mcpSessions.setState({}, true);
  });

  const httpNote = "Headers and Auth (their tabs) go with every HTTP request of the session, e.g. a bearer token for a remote MCP server.";
  it.each([
    ["a command line, automatic", "npx -y @scope/server", undefined, true],
    ["an upper-case HTTPS address, automatic", "HTTPS://127.0.0.1:9/mcp", undefined, false],
    ["an address after blanks, automatic", "  http://127.0.0.1:9/mcp", undefined, false],
    ["an address with the program transport", "http://127.0.0.1:9/mcp", "stdio", true],
    ["a command line with the HTTP transport", "npx server", "streamableHttp", false],
  ] as const)("%s: the program's fields or the HTTP note", (_, url, transport, program) => {
    const id = newRequestTab({ ...defaultDraft("mcp"), url });
    if (transport) updateDraft(id, { mcp: { transport } });
    render(<McpConnectionTab tab={getTab(id) as RequestTab} />);
    expect(screen.queryByRole("textbox", { name: "Folder" }) !== null).toBe(program);
    expect(screen.queryByText("Environment") !== null).toBe(program);
    expect(screen.queryByText(httpNote) !== null).toBe(!program);
  });

  it("says when changes wait for the next connect, and edits the draft's options", () => {
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "node server.js" });
    const session = { catalog: null, catalogLoading: false, error: null, log: [], dropped: 0, target: "", info: null };
    const note = () => screen.queryByText("Connection settings apply the next time you connect.");
    const view = () => <McpConnectionTab tab={getTab(id) as RequestTab} />;
    const r = render(view());
    expect(note()).toBeNull();
    for (const status of ["connecting", "open"] as const) {
      act(() => mcpSessions.setState({ [id]: { ...session, status } }));
      expect(note(), status).not.toBeNull();
    }
    fireEvent.change(screen.getByRole("textbox", { name: "Folder" }), { target: { value: "tools" } });
    // The tab record comes from the caller: hand in the one the edit made.
    r.rerender(view());
    fireEvent.change(screen.getByRole("combobox", { name: "Transport" }), { target: { value: "sse" } });
    expect((getTab(id) as RequestTab).draft.mcp).toMatchObject({ cwd: "tools", transport: "sse" });
  });
});

describe("the MCP options the sub-tabs write", () => {
  beforeEach(() => leaveWorkspace());
  afterEach(() => {
    cleanup();
    mcpSessions.setState({}, true);
  });

  // A saved request that says nothing of its call or transport, opened in a tab.
  const savedTab = () => {
    const saved = { ...defaultDraft("mcp"), url: "npx server", mcp: { name: "get_weather" } };
    const id = newRequestTab(saved);
    updateTab<RequestTab>(id, { path: "requests/weather.yaml", saved });
    return id;
  };
  const tabOf = (id: string) => getTab(id) as RequestTab;

  const pickTransport = (value: string) => fireEvent.change(screen.getByRole("combobox", { name: "Transport" }), { target: { value } });
  const pickCall = (value: string) => fireEvent.click(screen.getByRole("button", { name: value[0].toUpperCase() + value.slice(1) }));
  it.each([
    ["transport", McpConnectionTab, pickTransport, "stdio", "auto"],
    ["call", McpCallTab, pickCall, "prompt", "tool"],
  ] as const)("%s: another choice and then the default again leaves the key out and the tab unchanged", (key, Screen, pick, other, byDefault) => {
    const id = savedTab();
    const view = () => (
      <RadixTooltip.Provider>
        <Screen tab={tabOf(id)} />
      </RadixTooltip.Provider>
    );
    const r = render(view());
    pick(other);
    expect(tabOf(id).draft.mcp).toEqual({ name: "get_weather", [key]: other });
    expect(hasUnsavedChanges(tabOf(id))).toBe(true);
    // The tab record comes from the caller: hand in the one the edit made.
    r.rerender(view());
    pick(byDefault);
    expect(tabOf(id).draft.mcp).toEqual({ name: "get_weather" });
    expect(hasUnsavedChanges(tabOf(id))).toBe(false);
  });

  it("a new request writes only its arguments; emptied fields remove their keys", () => {
    expect(defaultDraft("mcp").mcp).toEqual({ arguments: "{}" });
    const cases: [McpOptions | undefined, Partial<McpOptions>, McpOptions | undefined][] = [
      [{ arguments: "{}" }, { call: "tool", transport: "auto" }, { arguments: "{}" }],
      [{ call: "prompt", name: "review" }, { call: "tool" }, { name: "review" }],
      [{ transport: "sse", name: "x" }, { transport: "auto" }, { name: "x" }],
      [{ name: "x", cwd: "tools", env: [{ key: "A", value: "1" }] }, { cwd: "", env: [] }, { name: "x" }],
      [{ name: "x", arguments: "{}" }, { name: "", arguments: "" }, undefined],
      [undefined, { transport: "stdio", call: "resource" }, { transport: "stdio", call: "resource" }],
    ];
    for (const [options, patch, want] of cases) expect(withMcpOptions(options, patch), JSON.stringify(patch)).toEqual(want);
  });
});

describe("the server tab and the answer view", () => {
  beforeEach(() => leaveWorkspace());
  afterEach(cleanup);

  const showServer = () => {
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "http://127.0.0.1:9/mcp" });
    mcpSessions.setState({
      [id]: {
        status: "open",
        info: { name: "demo", capabilities: { tools: {} }, sessionId: "s1" },
        catalog,
        catalogLoading: false,
        error: null,
        log: [],
        dropped: 0,
        target: "",
      },
    });
    const view = () => (
      <RadixTooltip.Provider>
        <McpServerTab tab={getTab(id) as RequestTab} session={mcpSessions.getState()[id]} />
      </RadixTooltip.Provider>
    );
    const r = render(view());
    return { id, rerender: () => r.rerender(view()) };
  };

  it("lists sections with counts, filters them, and picking an item sets the call and opens the Call tab", () => {
    const { id } = showServer();
    expect(screen.getByRole("region", { name: "Tools" }).textContent).toMatch(/^Tools 2/);
    expect(screen.getByRole("region", { name: "Resources" }).textContent).toContain("template");
    const filter = screen.getByPlaceholderText("Filter");
    expect(filter.hasAttribute("aria-label")).toBe(false);
    fireEvent.change(filter, { target: { value: "weather" } });
    expect(screen.getByRole("region", { name: "Prompts" }).textContent).toContain("Nothing matches.");
    fireEvent.click(screen.getByRole("button", { name: /get_weather/ }));
    const tab = getTab(id) as RequestTab;
    expect(tab.requestTab).toBe("call");
    // A tool is what a request calls by default: the choice is not written.
    expect(tab.draft.mcp).toMatchObject({ name: "get_weather" });
    expect(tab.draft.mcp).not.toHaveProperty("call");
    expect(JSON.parse(tab.draft.mcp!.arguments!)).toEqual({ city: "", units: "metric" });
    fireEvent.change(filter, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: /review/ }));
    expect((getTab(id) as RequestTab).draft.mcp).toMatchObject({ call: "prompt", name: "review" });
  });

  it("picking the item already called keeps the arguments written for it", () => {
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "x" });
    updateDraft(id, { mcp: { call: "tool", name: "get_weather", arguments: '{"city":"Oslo"}' } });
    pickMcpItem(id, byName(items.tools, "get_weather"));
    expect((getTab(id) as RequestTab).draft.mcp!.arguments).toBe('{"city":"Oslo"}');
    pickMcpItem(id, byName(items.tools, "ping"));
    expect((getTab(id) as RequestTab).draft.mcp).toMatchObject({ name: "ping" });
  });

  const answers: [string, Record<string, unknown>, string[]][] = [
    ["an error", { error: { code: -32602, message: "Unknown tool", data: { tool: "x" } } }, ["Error -32602: Unknown tool", '"tool": "x"']],
    ["a failed tool", { isError: true, content: [{ type: "text", text: '{"a":1}' }] }, ["The tool reported that it failed (isError).", '"a": 1']],
    ["no content", { content: [] }, ["The answer has no content."]],
    [
      "a resource read",
      { contents: [{ uri: "file:///b.bin", mimeType: "application/octet-stream", blob: "AAAAAAAA" }] },
      ["file:///b.bin · application/octet-stream", "Binary data, 6 B"],
    ],
    ["a prompt", { description: "Review it", messages: [{ role: "user", content: { type: "text", text: "look" } }] }, ["Review it", "user", "look"]],
    ["a link", { content: [{ type: "resource_link", uri: "file:///x", description: "X file" }] }, ["file:///x — X file"]],
  ];
  for (const [name, answer, texts] of answers)
    it(`answer view: ${name}`, () => {
      render(<McpAnswer answer={answer} />);
      const text = screen.getByTestId("mcp-answer").textContent!;
      for (const t of texts) expect(text).toContain(t);
    });
});

describe("the MCP result", () => {
  afterEach(cleanup);
  const result = (text: string, status = 200, statusText = "OK") =>
    ({
      responseId: "r",
      meta: {
        status,
        statusText,
        httpVersion: "",
        headers: [],
        url: "",
        remoteAddr: null,
        tls: null,
        redirects: [],
        request: { method: "tools/call", url: "", httpVersion: "", headers: [], bodySize: 0, proxy: null },
        headersSize: 0,
        cookies: [],
      },
      timing: { totalMs: 12 },
      body: { text, size: text.length },
      bodyWireSize: text.length,
      unresolved: ["city"],
    }) as unknown as SendResult;

  it("a call under way shows the time it has taken and Cancel", () => {
    leaveWorkspace();
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "http://127.0.0.1:9/mcp" });
    updateTab<RequestTab>(id, { response: { status: "loading", startedAt: Date.now() } });
    render(
      <RadixTooltip.Provider>
        <McpPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(document.querySelector(".response-loading .elapsed")).toBeTruthy();
  });

  it("heads the answer with its status, time, size and the MCP method; View shows the answer, JSON the text", () => {
    render(
      <RadixTooltip.Provider>
        <McpResult result={result('{"content":[{"type":"text","text":"sunny"}]}')} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByTestId("status").textContent).toBe("OK");
    expect(document.querySelector(".result-head")!.textContent).toContain("tools/call");
    // The method stands beside the time and the size, in the same look.
    expect(screen.getByText("tools/call").closest(".faint, [class*='tone-']")).toBeNull();
    expect(screen.getByText("Sent with undefined values: {{city}}")).toBeTruthy();
    expect(screen.getByTestId("mcp-answer").textContent).toContain("sunny");
    fireEvent.click(screen.getByRole("button", { name: "JSON" }));
    expect(screen.queryByTestId("mcp-answer")).toBeNull();
    expect(screen.getByRole("textbox", { name: "Answer as JSON" }).textContent).toContain('"type": "text"');
  });

  it("a body that is not a JSON object is shown as text", () => {
    render(
      <RadixTooltip.Provider>
        <McpResult result={result("[1,2]", 502, "Bad Gateway")} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByTestId("status").textContent).toBe("Bad Gateway");
    expect(screen.queryByTestId("mcp-answer")).toBeNull();
  });
});

describe("the message log", () => {
  afterEach(cleanup);

  it("shows each event at the time the core stamped it, not when it arrived", () => {
    const stamped = new Date(2026, 0, 2, 9, 8, 7).getTime();
    const arrived = new Date(2026, 0, 2, 23, 59, 59).getTime();
    const events = [
      {
        type: "message",
        direction: "sent",
        text: '{"jsonrpc":"2.0","id":"1","method":"tools/list"}',
        method: "tools/list",
        id: "1",
        size: 48,
        timestamp: stamped,
      },
      { type: "stderr", text: "listening", timestamp: stamped + 1000 },
      { type: "info", text: "Streamable HTTP refused (405): using HTTP+SSE", timestamp: stamped + 2000 },
    ];
    const log = events.map((event, i) => ({ seq: i + 1, at: arrived, event }));
    render(
      <McpMessagesTab
        session={{ status: "open", info: null, catalog: null, catalogLoading: false, error: null, log, dropped: 0, target: "" } as never}
        tabId="t"
      />,
    );
    const text = screen.getByTestId("mcp-messages").textContent ?? "";
    expect(text).toContain("09:08:07");
    expect(text).toContain("09:08:08 log listening");
    expect(text).toContain("09:08:09 info Streamable HTTP refused (405): using HTTP+SSE");
    expect(text).not.toContain("23:59:59");
  });
});

// The message log of an open session whose log holds these events, in order.
function showMessages(events: unknown[]) {
  render(
    <McpMessagesTab
      session={
        {
          status: "open",
          info: null,
          catalog: null,
          catalogLoading: false,
          error: null,
          log: events.map((event, i) => ({ seq: i + 1, at: 0, event })),
          dropped: 0,
          target: "",
        } as never
      }
      tabId="t"
    />,
  );
}

describe("the MCP panel's colours", () => {
  afterEach(cleanup);

  it("draws a program's own log (stderr) in the muted colour and other events' texts plainly", () => {
    const events = [
      { type: "stderr", text: "listening" },
      { type: "error", message: "broken pipe" },
    ];
    showMessages(events);
    expect(screen.getByText("listening").className).toBe("tone-muted");
    expect(screen.getByText("broken pipe").className).toBe("");
  });

  it("shows a JSON-RPC error answer as its text, without a danger banner", () => {
    render(<McpAnswer answer={{ error: { code: -32602, message: "Unknown tool" } }} />);
    expect(screen.getByText("Error -32602: Unknown tool").closest(".banner, .faint, [class*='tone-']")).toBeNull();
  });
});

describe("the MCP panel's secondary texts", () => {
  const colour = ".faint, .note, [class*='tone-']";
  beforeEach(() => leaveWorkspace());
  afterEach(cleanup);

  it("the server tab's counts, item texts and empty lines in the ordinary look", () => {
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "http://127.0.0.1:9/mcp" });
    const open = (c: typeof catalog | Record<string, never>) =>
      ({ status: "open", info: { name: "demo" }, catalog: c, catalogLoading: false, error: null, log: [], dropped: 0, target: "" }) as never;
    const r = render(
      <RadixTooltip.Provider>
        <McpServerTab tab={getTab(id) as RequestTab} session={open(catalog)} />
      </RadixTooltip.Provider>,
    );
    const tools = screen.getByRole("region", { name: "Tools" });
    expect(within(tools).getByText(String(items.tools.length)).closest(colour)).toBeNull();
    const weatherRow = within(tools).getByRole("button", { name: /get_weather/ });
    for (const span of weatherRow.querySelectorAll("span")) expect(span.closest(colour), span.textContent ?? "").toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Filter"), { target: { value: "weather" } });
    expect(
      within(screen.getByRole("region", { name: "Prompts" }))
        .getByText("Nothing matches.")
        .closest(colour),
    ).toBeNull();
    r.rerender(
      <RadixTooltip.Provider>
        <McpServerTab tab={getTab(id) as RequestTab} session={open({})} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByText("The server offers no tools, resources or prompts.").closest(colour)).toBeNull();
  });

  it("the answer view's no-content and binary lines in the ordinary look", () => {
    render(<McpAnswer answer={{ content: [], contents: [{ uri: "file:///b.bin", blob: "AAAAAAAA" }] }} />);
    expect(screen.getByText("The answer has no content.").closest(colour)).toBeNull();
    expect(screen.getByText(/^Binary data, /).closest(colour)).toBeNull();
  });

  it("the message log's count, times and sizes in the ordinary look", () => {
    const events = [
      {
        type: "message",
        direction: "sent",
        text: '{"id":"1","method":"ping"}',
        method: "ping",
        id: "1",
        size: 26,
        timestamp: new Date(2026, 0, 2, 9, 8, 7).getTime(),
      },
      { type: "info", text: "hello", timestamp: new Date(2026, 0, 2, 9, 8, 8).getTime() },
    ];
    showMessages(events);
    for (const text of ["2 entries", "09:08:07", "26 B", "09:08:08"]) expect(screen.getByText(text).closest(colour), text).toBeNull();
  });
});

describe("the Call tab's name field", () => {
  beforeEach(() => leaveWorkspace());
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("takes Enter as a key like any other: it does not send", () => {
    const calls = fakeBridge({});
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "http://127.0.0.1:9/mcp" });
    render(
      <RadixTooltip.Provider>
        <McpCallTab tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const name = screen.getByRole("textbox", { name: "Tool" });
    fireEvent.change(name, { target: { value: "echo" } });
    fireEvent.keyDown(name, { key: "Enter" });
    expect((getTab(id) as RequestTab).response.status).toBe("idle");
    expect(calls).toEqual([]);
  });
});

describe("the MCP session bar", () => {
  afterEach(cleanup);

  it("says the address changed in the ordinary text colour, beside Reconnect", () => {
    leaveWorkspace();
    const id = newRequestTab({ ...defaultDraft("mcp"), url: "http://127.0.0.1:9/mcp" });
    act(() =>
      mcpSessions.setState({
        [id]: { status: "open", info: { name: "srv" }, catalog: null, catalogLoading: false, error: null, log: [], dropped: 0, target: "an older address" },
      } as never),
    );
    render(
      <RadixTooltip.Provider>
        <McpPane tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const note = screen.getByText("The address changed: Send connects anew until you reconnect");
    expect(note.closest(".faint, [class*='tone-']")).toBeNull();
    expect(screen.getByRole("button", { name: "Reconnect" })).toBeTruthy();
  });
});
