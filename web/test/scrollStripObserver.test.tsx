import { cleanup, render } from "@testing-library/react";
import { useRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useScrollStrip } from "../src/ui/scrollStrip";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function Strip() {
  const ref = useRef<HTMLDivElement>(null);
  useScrollStrip(ref, "b");
  return (
    <div ref={ref} role="tablist" data-testid="strip">
      <button role="tab">a</button>
      <button role="tab" aria-selected="true">
        b
      </button>
    </div>
  );
}

describe("useScrollStrip", () => {
  // The chosen tab is brought back into view when the strip's width changes, and only then: a
  // change of its height alone (the observer reports every change of the box) leaves where the
  // user scrolled it.
  it("brings the chosen tab back only when the strip's width changes", () => {
    let notify = () => {};
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          notify = callback;
        }
        observe() {}
        disconnect() {}
      },
    );
    let width = 300;
    const clientWidth = vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => width);
    const { getByTestId } = render(<Strip />);
    const strip = getByTestId("strip");
    // Room kept at the end for the chosen tab is given up whenever the chosen tab is shown again.
    strip.style.paddingRight = "40px";
    notify();
    expect(strip.style.paddingRight).toBe("40px");
    width = 240;
    notify();
    expect(strip.style.paddingRight).toBe("");
    strip.style.paddingRight = "40px";
    notify();
    expect(strip.style.paddingRight).toBe("40px");
    clientWidth.mockRestore();
  });
});
