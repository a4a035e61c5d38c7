import { currentCompletions, startCompletion } from "@codemirror/autocomplete";
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { cleanup, render, waitFor } from "@testing-library/react";
import { createRequire } from "node:module";
import { completion, graphqlLanguageSupport, stateExtensions } from "cm6-graphql";
import { afterEach, describe, expect, it } from "vitest";
import { CodeEditor } from "../src/editor/CodeEditor";

afterEach(cleanup);

// jsdom lays nothing out; the editor's measuring asks ranges for their boxes.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

// The language service loads graphql as CommonJS under the test runner; the
// schema has to come from that same copy. The query language goes without its
// checks here, which would run on the other copy.
const { buildSchema } = createRequire(import.meta.url)("graphql") as typeof import("graphql");
const schema = buildSchema("type Query { user(id: ID): User } type User { name: String email: String }");
const graphql = (s: typeof schema) => [graphqlLanguageSupport(), completion, stateExtensions(s)];
const variables = { names: ["userId", "$guid"] };

async function completionsAt(doc: string, props: Omit<Parameters<typeof CodeEditor>[0], "value">) {
  const { container } = render(<CodeEditor value={doc} {...props} />);
  const view = EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
  view.dispatch({ selection: EditorSelection.cursor(doc.length) });
  startCompletion(view);
  let labels: string[] = [];
  await waitFor(
    () => {
      labels = currentCompletions(view.state).map((c) => c.label);
      expect(labels.length).toBeGreaterThan(0);
    },
    { timeout: 5000 },
  );
  return labels;
}

describe("completion in editors with a language of their own", () => {
  it("offers the variables inside {{ of a GraphQL query", async () => {
    const labels = await completionsAt('query { user(id: "{{us', { extensions: [graphql(schema)], variables });
    expect(labels).toContain("userId");
  });

  it("keeps the schema's fields next to the variables", async () => {
    const labels = await completionsAt("query { user { ", { extensions: [graphql(schema)], variables });
    expect(labels).toEqual(expect.arrayContaining(["name", "email"]));
  });

  it("completes a name in letters beyond ASCII", async () => {
    const labels = await completionsAt("x {{gr\u00f6", { language: "text", variables: { names: ["gr\u00f6\u00dfe", "userId"] } });
    expect(labels).toContain("gr\u00f6\u00dfe");
  });

  it("a plain editor still completes the variables", async () => {
    const labels = await completionsAt('{"id": "{{', { language: "json", variables });
    expect(labels).toEqual(expect.arrayContaining(["userId", "$guid"]));
  });
});
