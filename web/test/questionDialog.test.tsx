// The confirmation and prompt dialog: a newer question replaces the open one with a body of its
// own, so text typed into the first never carries over to the second.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { confirmDialog, dialogSlot, promptDialog } from "../src/lib/vocab";
import { QuestionDialog } from "../src/ui/Overlays";

afterEach(() => {
  cleanup();
  dialogSlot.setState({ current: null });
});

it("a newer prompt with the same title starts from its own value", async () => {
  render(<QuestionDialog />);
  let first!: Promise<string | null>;
  act(() => {
    first = promptDialog({ title: "Rename", value: "Users" });
  });
  const field = screen.getByRole("textbox", { name: "Rename" }) as HTMLInputElement;
  fireEvent.change(field, { target: { value: "half typed" } });
  let second!: Promise<string | null>;
  act(() => {
    second = promptDialog({ title: "Rename", value: "Orders" });
  });
  await expect(first).resolves.toBeNull();
  expect((screen.getByRole("textbox", { name: "Rename" }) as HTMLInputElement).value).toBe("Orders");
  fireEvent.click(screen.getByRole("button", { name: "OK" }));
  await expect(second).resolves.toBe("Orders");
});

// The text of the element the dialog names as its description, or null without one.
function description(title: string): string | null {
  const id = screen.getByRole("dialog", { name: title }).getAttribute("aria-describedby");
  return id ? (document.getElementById(id)?.textContent ?? "(missing)") : null;
}

it("a question's message is the dialog's accessible description", async () => {
  render(<QuestionDialog />);
  let answer!: Promise<boolean>;
  act(() => {
    answer = confirmDialog({ title: "Delete the folder?", message: "Its 3 requests go to the trash.", confirmLabel: "Delete", danger: true });
  });
  expect(description("Delete the folder?")).toBe("Its 3 requests go to the trash.");
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  await expect(answer).resolves.toBe(false);

  let named!: Promise<string | null>;
  act(() => {
    named = promptDialog({ title: "New folder", message: "Made inside the collection.", value: "" });
  });
  expect(description("New folder")).toBe("Made inside the collection.");
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  await expect(named).resolves.toBeNull();

  // Without a message there is nothing to describe it.
  act(() => {
    named = promptDialog({ title: "Rename", value: "Users" });
  });
  expect(description("Rename")).toBeNull();
  fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
  await expect(named).resolves.toBeNull();
});
