import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fontInstalled, settingsStore, type Settings } from "../src/state/settings";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { updateStore } from "../src/state/updates";
import { CommandLineTool, ProxyUrlField, WhatIsSent, ZoomControl } from "../src/ui/SettingsDialog";
import type { AppInfo } from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";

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

  it("offers the levels with a zoom that is not one of them in its place, sets a chosen one at once and saves it", async () => {
    const calls = fakeBridge({ "settings.save": () => null });
    settingsStore.setState({ settings: { appearance: { zoom: 85 } } as Settings });
    render(<ZoomControl zoom={85} />);
    const choice = screen.getByRole("combobox", { name: "Zoom" }) as HTMLSelectElement;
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
    // The save follows a moment later; it must not reach the tests after this one.
    await waitFor(() => expect(calls.map((c) => c.method)).toEqual(["settings.save"]));
    expect(calls[0].params).toMatchObject({ settings: { appearance: { zoom: 150 } } });
  });
});

describe("the command-line tool panel", () => {
  const info = (patch: Partial<AppInfo>): AppInfo => ({
    version: "1.0.0",
    build: null,
    dataDir: "/d",
    platform: "linux",
    dynamicVariables: [],
    dynamicCatalog: [],
    cliPath: "/opt/Tavrel/tavrel",
    cliOnPath: false,
    ...patch,
  });
  afterEach(() => {
    workspaceStore.setState({ appInfo: null });
    toastStore.setState({ toasts: [] });
  });

  it.each([
    [{ cliOnPath: true }, "/opt/Tavrel/tavrel On PATH: type tavrel in a terminal."],
    [{}, "/opt/Tavrel/tavrel Not on PATH in this window yet; new terminals find it after installing."],
    [{ platform: "macos" }, "/opt/Tavrel/tavrel Add tavrel to PATH… Links it into /usr/local/bin (asks for your password)."],
    [{ cliPath: null }, "Not found next to the app (the AppImage has none: use the .deb or .rpm for the command line)."],
    [{ cliPath: null, platform: "macos" }, "Not found next to the app. Move Tavrel to Applications and open it from there."],
  ])("%j reads %j", (patch, text) => {
    workspaceStore.setState({ appInfo: info(patch) });
    const { container } = render(<CommandLineTool />);
    expect(container.textContent).toBe(text);
  });

  it.each([
    ["a success takes the new facts", null, [["tavrel is on your PATH", "Open a new terminal to use it."]], true],
    ["a cancel says nothing", { code: "cancelled", message: "Cancelled", networkKind: null }, [], false],
    [
      "a failure says why",
      { code: "failed", message: "ln: permission denied", networkKind: null },
      [["Could not add tavrel to PATH", "ln: permission denied"]],
      false,
    ],
  ])("%s", async (_what, failure, toasts, onPath) => {
    const calls = fakeBridge({
      "app.installCli": () => {
        if (failure) throw failure;
        return info({ platform: "macos", cliOnPath: true });
      },
    });
    workspaceStore.setState({ appInfo: info({ platform: "macos" }) });
    render(<CommandLineTool />);
    fireEvent.click(screen.getByRole("button", { name: "Add tavrel to PATH…" }));
    expect(document.querySelector(".spinner")).not.toBeNull();
    // The call has ended once the button no longer shows its spinner (or is gone, on success).
    await waitFor(() => expect(document.querySelector(".spinner")).toBeNull());
    expect(calls.map((c) => c.method)).toEqual(["app.installCli"]);
    expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual(toasts);
    expect(workspaceStore.getState().appInfo?.cliOnPath).toBe(onPath);
  });
});

describe("what the update check sends", () => {
  it("names the release page by its address", () => {
    updateStore.setState({ info: { downloadPage: "https://example.test/tavrel/releases" } as never });
    try {
      render(<WhatIsSent />);
      expect(document.body.textContent).toContain(
        "Tavrel reads one file, latest.json, from the project's release page (https://example.test/tavrel/releases), and downloads new versions from there.",
      );
    } finally {
      updateStore.setState({ info: null });
    }
  });
});

describe("the manual proxy address", () => {
  it.each(["http://alice:s3cret@proxy.test:3128", "http://proxy.test:3128"])("shows %s as written, also while the field is not focused", (url) => {
    render(<ProxyUrlField value={url} onChange={() => {}} />);
    const field = screen.getByRole("textbox") as HTMLInputElement;
    expect(field.value).toBe(url);
    fireEvent.focus(field);
    fireEvent.blur(field);
    expect(field.value).toBe(url);
  });
});
