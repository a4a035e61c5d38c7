import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ModalDialog } from "../src/ui/controls";

afterEach(cleanup);

function Body() {
  return (
    <>
      <button type="button">First button</button>
      <input type="hidden" value="x" readOnly />
      <input aria-label="Disabled" disabled />
      <input aria-label="Name" />
      <textarea aria-label="Notes" />
    </>
  );
}

describe("ModalDialog focus on opening", () => {
  it("goes to the first field that can be typed in, not the close button or a button before it", async () => {
    render(
      <ModalDialog open onClose={() => {}} title="Rename">
        <Body />
      </ModalDialog>,
    );
    const name = await screen.findByRole("textbox", { name: "Name" });
    expect(document.activeElement).toBe(name);
  });

  it("goes to the dialog itself when the first field is not asked for", async () => {
    render(
      <ModalDialog open onClose={() => {}} title="Rename" focusFirstField={false}>
        <Body />
      </ModalDialog>,
    );
    const dialog = await screen.findByRole("dialog");
    expect(document.activeElement).toBe(dialog);
  });

  it("goes to the dialog when it has no field", async () => {
    render(
      <ModalDialog open onClose={() => {}} title="About">
        <p>Nothing to type.</p>
      </ModalDialog>,
    );
    const dialog = await screen.findByRole("dialog");
    expect(document.activeElement).toBe(dialog);
  });
});
