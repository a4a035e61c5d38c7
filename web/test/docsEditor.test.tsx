// The docs editor hands the code editor a language of the editor's own set: Markdown is edited
// as plain text (the preview draws it).
import { cleanup, render } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { CodeEditorProps } from "../src/editor/CodeEditor";

const seen: CodeEditorProps[] = [];
vi.mock("../src/editor/CodeEditor", async (real) => ({
  ...(await real<object>()),
  CodeEditor: (props: CodeEditorProps) => {
    seen.push(props);
    return <textarea aria-label={props.ariaLabel} readOnly value={props.value} />;
  },
}));
const { DocsEditor } = await import("../src/ui/MarkdownView");
afterEach(cleanup);

it("edits docs in the code editor as plain text, without line numbers, with its placeholder", () => {
  render(<DocsEditor value="" onChange={() => {}} placeholder="Notes about this request, in Markdown. Saved with the request." />);
  const props = seen.at(-1)!;
  expect(props.language ?? "text").toBe("text");
  expect(props.lineNumbers).toBe(false);
  expect(props.placeholder).toBe("Notes about this request, in Markdown. Saved with the request.");
});
