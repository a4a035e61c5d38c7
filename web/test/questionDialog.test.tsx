// The confirmation and prompt dialog: a newer question replaces the open one with a body of its
// own, so text typed into the first never carries over to the second.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { dialogSlot, promptDialog } from "../src/lib/vocab";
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
