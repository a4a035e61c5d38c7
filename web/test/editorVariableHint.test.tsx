import { EditorView } from "@codemirror/view";
import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { AppInfo, Variable } from "../src/bridge/records";
import { CodeEditor, referenceHint } from "../src/editor/CodeEditor";
import { dynamicCatalogByName, workspaceStore } from "../src/state/workspace";

// jsdom lays nothing out; the editor's measuring asks ranges for their boxes.
const emptyRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= emptyRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

afterEach(() => {
  cleanup();
  workspaceStore.setState({ variables: [], appInfo: null });
});

const variables: Variable[] = [
  { key: "city", value: "Oslo", source: "environment", secret: false, local: false },
  { key: "token", value: "", source: "workspace", secret: false, local: true },
];
const appInfo = {
  dynamicVariables: ["$randomInt", "$guid"],
  dynamicCatalog: [{ name: "$randomInt", group: "numbers", description: "A whole number", example: "42", args: "(min, max)" }],
} as unknown as AppInfo;

const editor = (doc: string, names?: string[]) => {
  const { container } = render(<CodeEditor value={doc} language="json" variables={names ? { names } : undefined} />);
  return EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
};

// The card a pointer resting on the text `at` would show, line by line as "style: text".
const cardAt = (view: EditorView, at: string) => {
  const tooltip = referenceHint(view, view.state.doc.toString().indexOf(at) + 2);
  if (!tooltip) return null;
  const dom = tooltip.create(view).dom;
  return [...dom.children].map((row) => `${row.className.replace("hint-", "")}: ${row.textContent}`);
};

describe("the code editor's hint card", () => {
  it.each([
    ["a variable of the active environment", "{{city}}", ["name: {{city}}", "value: Oslo", "source: From the active environment"]],
    [
      "an empty value set by a script",
      "{{ token }}",
      ["name: {{token}}", "empty: empty", "source: From workspace variables · set by a script (this computer only)"],
    ],
    ["an unknown name", "{{nope}}", ["name: {{nope}}", "danger: Not defined in the active environment or workspace"]],
    [
      "a dynamic value of the catalogue",
      "{{$randomInt}}",
      ["name: {{$randomInt}}", "muted: A whole number", "faint: e.g. 42", "faint: {{$randomInt(min, max)}}"],
    ],
    ["a dynamic value without a description", "{{$guid}}", ["name: {{$guid}}", "muted: Dynamic value, generated on every send"]],
  ])("%s", (_, reference, lines) => {
    workspaceStore.setState({ variables, appInfo });
    const view = editor(`{"a": "${reference}"}`, ["city", "token", "$randomInt", "$guid"]);
    expect(cardAt(view, reference)).toEqual(lines);
  });

  it("reads the variables as they are when the pointer rests, and shows nothing off a reference", () => {
    const view = editor('{"a": "{{city}}", "b": 1}', ["city"]);
    expect(cardAt(view, "{{city}}")).toEqual(["name: {{city}}", "danger: Not defined in the active environment or workspace"]);
    act(() => workspaceStore.setState({ variables }));
    expect(cardAt(view, "{{city}}")).toEqual(["name: {{city}}", "value: Oslo", "source: From the active environment"]);
    expect(cardAt(view, '"b"')).toBeNull();
  });

  it("an editor without variable names shows no card", () => {
    workspaceStore.setState({ variables });
    expect(cardAt(editor('{"a": "{{city}}"}'), "{{city}}")).toBeNull();
  });

  it("the dynamic values' catalogue is looked up by name", () => {
    expect(dynamicCatalogByName({ ...workspaceStore.getState(), appInfo }).get("$randomInt")?.example).toBe("42");
    expect(dynamicCatalogByName({ ...workspaceStore.getState(), appInfo: null }).size).toBe(0);
  });
});
