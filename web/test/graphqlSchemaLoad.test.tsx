// The GraphQL editor loads the schema on its own 700 ms after its address can be resolved: a
// host given by a variable that is not defined waits, and defining the variable later (the
// address and so the schema key unchanged) starts the load. The schema panel opens a type with
// the focus on the panel, at its top.
import { forceLinting } from "@codemirror/lint";
import { EditorView } from "@codemirror/view";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { buildSchema } from "graphql";
import { createRequire } from "node:module";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { graphqlStore, loadSchema, schemaKey, schemaStatusText, type SchemaEntry } from "../src/lib/graphql";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { GraphqlEditor, queryHoverText } from "../src/ui/GraphqlEditor";
import { fakeBridge } from "./fakeBridge";

// jsdom lays nothing out; the code editors measure text ranges.
Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

beforeEach(() => {
  leaveWorkspace();
  graphqlStore.setState({ schemas: {} });
  workspaceStore.setState({
    info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "ws" } } as unknown as WorkspaceInfo,
    variables: [],
  });
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the schema's own load", () => {
  it("keeps the schemas of the 15 addresses used last besides the one loading", () => {
    fakeBridge({ "graphql.schema": () => new Promise(() => {}) });
    const entry = { status: "loaded", schema: null, url: "u", fetchedAt: null, legacy: false, error: null } as const;
    graphqlStore.setState({ schemas: Object.fromEntries(Array.from({ length: 16 }, (_, i) => [`k${i}`, entry])) });
    void loadSchema("new", { ...defaultDraft("http"), url: "http://127.0.0.1:4000/graphql" }, null);
    expect(Object.keys(graphqlStore.getState().schemas)).toEqual([...Array.from({ length: 15 }, (_, i) => `k${i + 1}`), "new"]);
  });

  it("waits for the host's variable, then loads 700 ms after it is defined", () => {
    const calls = fakeBridge({ "graphql.schema": () => new Promise(() => {}) });
    const id = newRequestTab({ ...defaultDraft("http"), url: "http://{{host}}/graphql", body: { type: "graphql", graphql: { query: "{ a }" } } });
    render(<GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />);
    const schemaCalls = () => calls.filter((c) => c.method === "graphql.schema").length;
    act(() => void vi.advanceTimersByTime(2000));
    expect(schemaCalls()).toBe(0);
    act(() => workspaceStore.setState({ variables: [{ key: "host", value: "127.0.0.1:4000" }] as never }));
    act(() => void vi.advanceTimersByTime(699));
    expect(schemaCalls()).toBe(0);
    act(() => void vi.advanceTimersByTime(1));
    expect(schemaCalls()).toBe(1);
  });

  it("opens a type from the panel with the focus on the panel, scrolled to its top", () => {
    vi.useRealTimers();
    fakeBridge({});
    const url = "http://127.0.0.1:4000/graphql";
    const schema = buildSchema("type Query { user: User }\ntype User { id: ID, name: String }");
    graphqlStore.setState({
      panelOpen: true,
      schemas: { [schemaKey("/ws", null, url)]: { status: "loaded", schema, url, fetchedAt: null, legacy: false, error: null } },
    });
    const id = newRequestTab({ ...defaultDraft("http"), url, body: { type: "graphql", graphql: { query: "{ user { id } }" } } });
    render(<GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />);
    const panel = screen.getByRole("complementary", { name: "GraphQL schema" });
    const scrolled: number[] = [];
    Object.defineProperty(panel, "scrollTop", {
      configurable: true,
      get: () => scrolled.at(-1) ?? 0,
      set: (v: number) => {
        scrolled.push(v);
      },
    });
    scrolled.push(120);
    fireEvent.click(screen.getByRole("button", { name: "User" }));
    expect(screen.getByText("Fields")).toBeTruthy();
    expect(document.activeElement).toBe(panel);
    expect(panel.scrollTop).toBe(0);
  });
});

describe("the schema's status line", () => {
  const schema = buildSchema("type Query { a: Int }");
  const entry = (e: Partial<SchemaEntry>): SchemaEntry => ({
    status: "loaded",
    schema: null,
    url: "http://127.0.0.1/",
    fetchedAt: null,
    legacy: false,
    error: null,
    ...e,
  });
  it.each([
    [undefined, "Schema not loaded"],
    [entry({ status: "loading" }), "Loading schema…"],
    [entry({ status: "loading", schema }), "Refreshing schema…"],
    [entry({ status: "error", error: "HTTP 500" }), "HTTP 500"],
    [entry({ status: "error" }), "The schema could not be loaded"],
    // Query, its Int, the other built-in scalars and the introspection types.
    [entry({ schema }), "Schema loaded · 12 types"],
  ])("%#", (e, text) => {
    expect(schemaStatusText(e)).toBe(text);
  });
});

describe("the schema panel's search", () => {
  const url = "http://127.0.0.1:4000/graphql";
  const shownWith = () => {
    vi.useRealTimers();
    fakeBridge({});
    const schema = buildSchema("type Query { user: User }\ntype User { id: ID, name: String, nickname: String }");
    graphqlStore.setState({
      panelOpen: true,
      schemas: { [schemaKey("/ws", null, url)]: { status: "loaded", schema, url, fetchedAt: null, legacy: false, error: null } },
    });
    const id = newRequestTab({ ...defaultDraft("http"), url, body: { type: "graphql", graphql: { query: "{ user { id } }" } } });
    render(<GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />);
  };

  it.each([
    ["NAME", ["User.name: String", "User.nickname: String"]],
    ["name ", []],
    [" nick", []],
  ])("looks for %j as typed, any case", (typed, hits) => {
    shownWith();
    fireEvent.change(screen.getByRole("textbox", { name: "Search schema" }), { target: { value: typed } });
    const panel = screen.getByRole("complementary", { name: "GraphQL schema" });
    const found = [...panel.querySelectorAll(".schema-hit")].map((b) => b.textContent);
    expect(found).toEqual(hits);
    expect(screen.queryByText("Nothing matches.") !== null).toBe(hits.length === 0);
  });
});

describe("the subscription settings", () => {
  it("name the address field URL on screen", () => {
    vi.useRealTimers();
    fakeBridge({});
    const url = "http://127.0.0.1:4000/graphql";
    const id = newRequestTab({ ...defaultDraft("http"), url, body: { type: "graphql", graphql: { query: "subscription { ticks }" } } });
    render(<GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />);
    fireEvent.click(screen.getByRole("button", { name: "Subscription" }));
    const field = screen.getByRole("textbox", { name: "Subscription URL" });
    expect(field.previousElementSibling?.textContent).toBe("URL");
  });
});

describe("the query's marks", () => {
  it.each([
    ["a blank query has none", "  \n ", 0],
    ["a query that does not parse is marked", " {", 1],
  ])("with the schema loaded, %s", async (_, query, marks) => {
    vi.useRealTimers();
    fakeBridge({});
    const url = "http://127.0.0.1:4000/graphql";
    const schema = buildSchema("type Query { user: String }");
    graphqlStore.setState({
      schemas: { [schemaKey("/ws", null, url)]: { status: "loaded", schema, url, fetchedAt: null, legacy: false, error: null } },
    });
    const id = newRequestTab({ ...defaultDraft("http"), url, body: { type: "graphql", graphql: { query } } });
    render(<GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />);
    const editor = screen.getByRole("textbox", { name: "Request body" });
    const view = EditorView.findFromDOM(editor)!;
    await act(async () => {
      forceLinting(view);
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    expect(editor.querySelectorAll(".cm-lintRange-error")).toHaveLength(marks);
  });
});

describe("the query's hover help", () => {
  // The editor's language service reads the schema through the package's own module of graphql.
  const { buildSchema: buildServiceSchema } = createRequire(import.meta.url)("graphql") as typeof import("graphql");
  const schema = buildServiceSchema('type Query {\n  "The signed-in user"\n  user(id: ID): User\n}\ntype User { id: ID }');
  it.each([
    ["a field, with its description", "{ user { id } }", 0, 3, "Query.user: User\n\nThe signed-in user"],
    ["a field of a nested type", "{ user { id } }", 0, 10, "User.id: ID"],
    ["an argument", "{\n  user(id: 1) { id }\n}", 1, 8, "Query.user(id: ID)"],
    ["a brace: nothing", "{ user { id } }", 0, 1, null],
  ])("%s", (_, query, line, character, text) => {
    expect(queryHoverText(schema, query, line, character)).toBe(text);
  });
});
