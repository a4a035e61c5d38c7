// The microphone panel lists the input devices when it shows and again whenever a run starts or
// ends: the devices' names are only given once access to the microphone has been granted.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultDraft } from "../src/state/requests";
import { updateStreamingState } from "../src/state/streaming";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import { MicPanel } from "../src/ui/LivePane";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the microphone list", () => {
  it("is read when the panel shows and again when a run starts, taking the names given then", async () => {
    leaveWorkspace();
    let granted = false;
    const enumerateDevices = vi.fn(async () => [
      { kind: "audioinput", deviceId: "default", label: "" },
      { kind: "audioinput", deviceId: "usb-1", label: granted ? "USB Mic" : "" },
      { kind: "videoinput", deviceId: "cam", label: "" },
    ]);
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: { enumerateDevices } });
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
    render(
      <RadixTooltip.Provider>
        <MicPanel tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const names = () => [...screen.getByRole<HTMLSelectElement>("combobox", { name: "Microphone" }).options].map((o) => o.textContent);
    await screen.findByRole("option", { name: "Microphone 1" });
    expect(names()).toEqual(["Default microphone", "Microphone 1"]);
    granted = true;
    act(() =>
      updateStreamingState(id, (s) => ({ mic: { ...s.mic, run: { status: "starting", startedAt: 0, bytes: 0, messages: 0, level: 0 }, error: null } })),
    );
    await screen.findByRole("option", { name: "USB Mic" });
    expect(enumerateDevices).toHaveBeenCalledTimes(2);
  });
});

// Shows a new WebSocket tab's microphone panel, with no devices to list; the tab's id.
function renderMicPanel() {
  leaveWorkspace();
  vi.stubGlobal("navigator", { ...navigator, mediaDevices: { enumerateDevices: async () => [] } });
  const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
  render(
    <RadixTooltip.Provider>
      <MicPanel tab={getTab(id) as RequestTab} />
    </RadixTooltip.Provider>,
  );
  return id;
}

describe("the microphone options", () => {
  it("offer Mono and Stereo as a choice of two, with no name of their own", () => {
    renderMicPanel();
    const mono = screen.getByRole("button", { name: "Mono" });
    const stereo = screen.getByRole("button", { name: "Stereo" });
    expect(mono.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(stereo);
    expect(screen.getByRole("button", { name: "Stereo" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText(/stereo, interleaved\.$/)).toBeTruthy();
    expect(screen.queryByRole("combobox", { name: "Channels" })).toBeNull();
  });

  it("are all held while a run exists", () => {
    leaveWorkspace();
    vi.stubGlobal("navigator", { ...navigator, mediaDevices: { enumerateDevices: async () => [] } });
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
    updateStreamingState(id, (s) => ({ mic: { ...s.mic, run: { status: "recording", startedAt: 0, bytes: 0, messages: 0, level: 0 }, error: null } }));
    render(
      <RadixTooltip.Provider>
        <MicPanel tab={getTab(id) as RequestTab} />
      </RadixTooltip.Provider>,
    );
    const controls = [
      ...screen.getAllByRole("combobox"),
      ...screen.getAllByRole("checkbox"),
      screen.getByRole("button", { name: "Mono" }),
      screen.getByRole("button", { name: "Stereo" }),
    ];
    expect(screen.getAllByRole("checkbox").map((c) => c.getAttribute("aria-label"))).toEqual([
      "WAV header first",
      "Echo cancellation",
      "Noise suppression",
      "Auto gain",
    ]);
    for (const c of controls) expect((c as HTMLInputElement).disabled, c.getAttribute("aria-label") ?? c.textContent ?? "").toBe(true);
    updateStreamingState(id, (s) => ({ mic: { ...s.mic, run: null, error: null } }));
  });
});

describe("the microphone checkboxes", () => {
  it("carry only the WAV header's tooltip, also over the box itself", () => {
    renderMicPanel();
    const tooltips = Object.fromEntries(
      screen.getAllByRole("checkbox").map((c) => [c.getAttribute("aria-label"), c.closest("[title]")?.getAttribute("title") ?? null]),
    );
    expect(tooltips).toEqual({
      "WAV header first": "Send a 44-byte WAV header before the samples, so the stream plays as a .wav file",
      "Echo cancellation": null,
      "Noise suppression": null,
      "Auto gain": null,
    });
  });
});

describe("the microphone panel's lines", () => {
  it("show the summary and the stored error in the ordinary look (no muted colour, no danger banner)", () => {
    const id = renderMicPanel();
    const summary = screen.getByText(/ every 20 ms \(.*\/s\): PCM 16-bit \(s16le\), 16 kHz, /);
    expect(summary.closest(".faint, .note, [class*='tone-'], .banner")).toBeNull();
    act(() => updateStreamingState(id, (s) => ({ mic: { ...s.mic, error: "The microphone stopped (unplugged, or access was turned off)." } })));
    const error = screen.getByText("The microphone stopped (unplugged, or access was turned off).");
    expect(error.closest(".faint, .note, [class*='tone-'], .banner")).toBeNull();
    // Still announced when it appears, as an alert (a live region changes nothing on screen).
    expect(error.closest("[role='alert']")).not.toBeNull();
    act(() => updateStreamingState(id, (s) => ({ mic: { ...s.mic, error: null } })));
  });
});
