import { describe, expect, it, vi } from "vitest";

// The bridge tavrel-desktop injects into its page, in place before the front end loads (the mode
// is decided once, when the shell module loads). Every command is kept.
const calls = vi.hoisted(() => {
  const seen: { name: string; args: unknown }[] = [];
  (window as unknown as { __TAVREL__: unknown }).__TAVREL__ = {
    invoke: async (name: string, args: unknown) => {
      seen.push({ name, args });
      return null;
    },
    listen: () => () => {},
  };
  return seen;
});

import { applyZoom } from "../src/state/settings";

describe("the zoom in the desktop program", () => {
  it.each([
    [125, 1.25],
    [100, 1],
    [null, 1],
    [49, 0.5],
    [201, 2],
    [66.6, 0.67],
  ])("zoom %s sets the web view's zoom factor %s through the window shell", async (zoom, factor) => {
    calls.length = 0;
    applyZoom(zoom);
    await vi.waitFor(() => expect(calls).toEqual([{ name: "plugin:webview|set_webview_zoom", args: { value: factor } }]));
    expect(document.documentElement.style.getPropertyValue("zoom")).toBe("");
  });
});
