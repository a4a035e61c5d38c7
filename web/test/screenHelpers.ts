import { act } from "@testing-library/react";
import { expect, vi } from "vitest";

// jsdom lays nothing out: give elements a size so a virtual list draws its rows.
export function giveElementsASize(): void {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
    width: 800,
    height: 30,
    top: 0,
    left: 0,
    right: 800,
    bottom: 30,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  } as DOMRect);
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", { configurable: true, get: () => 30 });
  Object.defineProperty(HTMLElement.prototype, "offsetWidth", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientHeight", { configurable: true, get: () => 800 });
  Object.defineProperty(HTMLElement.prototype, "clientWidth", { configurable: true, get: () => 800 });
}

// The one tooltip a control shows: the shared tooltip opened by focusing it, with no
// browser tooltip of its own beside it.
export function tooltipOf(control: HTMLElement): string | null {
  act(() => control.focus());
  const text = document.querySelector(".tooltip")?.textContent ?? null;
  act(() => control.blur());
  expect(control.getAttribute("title")).toBeNull();
  return text;
}
