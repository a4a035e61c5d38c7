// The notifications: stacked in one polite live region, each with its tone's icon, its title,
// its detail when there is one, and a Dismiss button.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { notify, toastStore } from "../src/state/toasts";
import { Toasts } from "../src/ui/Overlays";

afterEach(() => {
  cleanup();
  toastStore.setState({ toasts: [] });
});

describe("notifications", () => {
  it("read as their title and detail, the tone's icon left out of what is announced, and close on Dismiss", () => {
    render(<Toasts />);
    act(() => {
      notify("success", "Settings saved");
      notify("error", "Could not save", "The disk is full");
      notify("info", "Copied", "abc");
    });
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    const toasts = [...region.querySelectorAll(".toast")];
    expect(toasts.map((t) => [...t.querySelectorAll(".toast-icon")].map((i) => [i.textContent, i.getAttribute("aria-hidden")]))).toEqual([
      [["✓", "true"]],
      [["!", "true"]],
      [["i", "true"]],
    ]);
    expect(toasts.map((t) => t.querySelector(".toast-text")!.textContent)).toEqual(["Settings saved", "Could not saveThe disk is full", "Copiedabc"]);
    fireEvent.click(within(toasts[1] as HTMLElement).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByText("Could not save")).toBeNull();
    expect(screen.getByText("Settings saved")).toBeTruthy();
  });
});
