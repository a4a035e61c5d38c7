import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fontInstalled, settingsStore, type Settings } from "../src/state/settings";
import { ZoomControl } from "../src/ui/SettingsDialog";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// A drawing surface on which only the named fonts change the width of the sample.
function surface(installed: string[]) {
  const g = { font: "", measureText: () => ({ width: installed.some((f) => g.font.includes(`"${f}"`)) ? 901 : 900 }) };
  return { getContext: () => g } as unknown as HTMLCanvasElement;
}

describe("font availability", () => {
  it.each([
    ["Fira Code", true],
    ["Nowhere Sans", false],
    ['  ";{}  ', true],
    ["Fira Code;}", true],
  ])("%j installed: %s", (name, want) => {
    expect(fontInstalled(name, surface(["Fira Code"]))).toBe(want);
  });

  it("counts every font as installed on a page that cannot draw", () => {
    expect(fontInstalled("Nowhere Sans", { getContext: () => null } as unknown as HTMLCanvasElement)).toBe(true);
  });
});

describe("zoom control", () => {
  it.each([
    [50, true, false],
    [67, false, false],
    [200, false, true],
  ])("at %i %% Zoom out disabled: %s, Zoom in disabled: %s", (zoom, outOff, inOff) => {
    render(<ZoomControl zoom={zoom} />);
    expect((screen.getByRole("button", { name: "Zoom out" }) as HTMLButtonElement).disabled).toBe(outOff);
    expect((screen.getByRole("button", { name: "Zoom in" }) as HTMLButtonElement).disabled).toBe(inOff);
  });

  it("offers the levels with a zoom that is not one of them in its place, and sets a chosen one at once", () => {
    settingsStore.setState({ settings: { appearance: { zoom: 85 } } as Settings });
    render(<ZoomControl zoom={85} />);
    const choice = screen.getByRole("combobox", { name: "Zoom level" }) as HTMLSelectElement;
    expect([...choice.options].map((o) => o.textContent)).toEqual([
      "50 %",
      "67 %",
      "75 %",
      "80 %",
      "85 %",
      "90 %",
      "100 %",
      "110 %",
      "125 %",
      "150 %",
      "175 %",
      "200 %",
    ]);
    fireEvent.change(choice, { target: { value: "150" } });
    expect(settingsStore.getState().settings?.appearance.zoom).toBe(150);
  });
});
