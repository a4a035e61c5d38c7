import { closeCompletion, completionStatus, startCompletion } from "@codemirror/autocomplete";
import { EditorSelection } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodeEditor } from "../src/editor/CodeEditor";
import { ModalDialog } from "../src/ui/controls";

afterEach(cleanup);

// jsdom lays nothing out; the editor's measuring asks ranges for their boxes.
Range.prototype.getClientRects ??= () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

function dialogWithEditor(onClose: () => void) {
  render(
    <ModalDialog open onClose={onClose} title="Edit the step">
      <CodeEditor value='{"id": "{{' language="json" variables={{ names: ["userId"] }} ariaLabel="Body" />
    </ModalDialog>,
  );
  const editor = screen.getByRole("dialog").querySelector(".cm-editor") as HTMLElement;
  const view = EditorView.findFromDOM(editor)!;
  view.dispatch({ selection: EditorSelection.cursor(view.state.doc.length) });
  return { view, content: editor.querySelector(".cm-content") as HTMLElement };
}

describe("Escape in a code editor inside a dialog", () => {
  it("closes the completion list and leaves the dialog open; a second Escape closes the dialog", async () => {
    const onClose = vi.fn();
    const { view, content } = dialogWithEditor(onClose);
    startCompletion(view);
    await waitFor(() => expect(completionStatus(view.state)).toBe("active"), { timeout: 5000 });
    await waitFor(() => expect(view.dom.classList.contains("completion-open")).toBe(true));

    fireEvent.keyDown(content, { key: "Escape", code: "Escape", keyCode: 27 });
    expect(onClose).not.toHaveBeenCalled();
    await waitFor(() => expect(completionStatus(view.state)).toBeNull());
    expect(screen.getByRole("dialog")).toBeTruthy();

    fireEvent.keyDown(content, { key: "Escape", code: "Escape", keyCode: 27 });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("closes the dialog at once when no list is open", async () => {
    const onClose = vi.fn();
    const { view, content } = dialogWithEditor(onClose);
    closeCompletion(view);
    expect(view.dom.classList.contains("completion-open")).toBe(false);
    fireEvent.keyDown(content, { key: "Escape", code: "Escape", keyCode: 27 });
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
