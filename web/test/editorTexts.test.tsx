// The request editors' explanations stand in the ordinary text colour: no Part gives them a colour.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { buildSchema } from "graphql";
import { graphqlStore, schemaKey } from "../src/lib/graphql";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { AuthEditor } from "../src/ui/AuthEditor";
import { DnsResolverTab } from "../src/ui/dns/DnsRequest";
import { ExamplesEditor } from "../src/ui/ExamplesEditor";
import { GraphqlEditor } from "../src/ui/GraphqlEditor";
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
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".faint, .note, [class*='tone-']")).toBeNull();

describe("the request editors' explanations", () => {
  it.each([
    ["inherit", "Uses the auth configured on the parent folder, or on the workspace."],
    ["none", "No Authorization header is added."],
    ["digest", /^Tavrel sends the request, answers the server's Digest challenge/],
    ["asap", /^Atlassian service-to-service auth/],
  ] as const)("the auth editor's text for %s", (type, text) => {
    render(
      <RadixTooltip.Provider>
        <AuthEditor auth={{ type } as never} onChange={() => {}} />
      </RadixTooltip.Provider>,
    );
    plain(text);
  });

  it("the DNS request's Resolver tab intro and its note on recursion", () => {
    const id = newRequestTab({ ...defaultDraft("dns"), name: "Lookup", url: "www.example.test" });
    render(
      <RadixTooltip.Provider>
        <DnsResolverTab tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    plain(/^Type the name in the address field/);
    plain("Turn off to see only what the server itself knows, e.g. when asking an authoritative server.");
  });

  it("the examples editor's note on the headers", () => {
    render(
      <RadixTooltip.Provider>
        <ExamplesEditor examples={[{ name: "200 OK", status: 200, headers: [], body: "" }]} onChange={() => {}} />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Headers" }));
    plain(/^Mocks built from this request answer with the headers that are switched on\./);
  });

  it("the schema panel's text before a schema is read", () => {
    fakeBridge({ "graphql.schema": () => new Promise(() => {}) });
    graphqlStore.setState({ panelOpen: true });
    const id = newRequestTab({ ...defaultDraft("http"), url: "", body: { type: "graphql", graphql: { query: "{ a }" } } });
    render(
      <RadixTooltip.Provider>
        <GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />
      </RadixTooltip.Provider>,
    );
    plain(/^The schema is read from the server \(introspection\)/);
  });

  it("the schema panel's answer to a search that finds nothing", () => {
    fakeBridge({});
    const url = "http://127.0.0.1:4000/graphql";
    const schema = buildSchema("type Query { user: String }");
    graphqlStore.setState({
      panelOpen: true,
      schemas: { [schemaKey("/ws", null, url)]: { status: "loaded", schema, url, fetchedAt: null, legacy: false, error: null } },
    });
    const id = newRequestTab({ ...defaultDraft("http"), url, body: { type: "graphql", graphql: { query: "{ user }" } } });
    render(
      <RadixTooltip.Provider>
        <GraphqlEditor tab={getTab(id) as RequestTab} variables={{ names: [] }} />
      </RadixTooltip.Provider>,
    );
    plain(/^Schema loaded · \d+ types$/);
    fireEvent.change(screen.getByRole("textbox", { name: "Search schema" }), { target: { value: "zzz" } });
    plain("Nothing matches.");
  });
});
