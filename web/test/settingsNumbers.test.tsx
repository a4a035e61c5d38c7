import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { settingsStore, type Settings } from "../src/state/settings";
import { SettingsDialog } from "../src/ui/SettingsDialog";
import { fakeBridge } from "./fakeBridge";

afterEach(cleanup);

const stored: Settings = {
  theme: "system",
  appearance: { zoom: 100, uiFont: "", codeFont: "", codeFontSize: 13, ligatures: false },
  request: {
    timeoutMs: 30000,
    connectTimeoutMs: 10000,
    followRedirects: true,
    maxRedirects: 10,
    verifyTls: true,
    httpVersion: "auto",
    decompress: true,
    maxResponseMb: 50,
    sendDefaultHeaders: true,
  },
  proxy: { mode: "system" },
  tls: { caCertPath: "", clientCertPath: "", clientKeyPath: "" },
  historyLimit: 500,
  cookieJar: true,
  filesOutsideWorkspace: false,
  scriptTimeoutMs: 5000,
  agents: { enabled: true, changes: "ask", traffic: "askOutside", follow: true, headless: false },
  updates: { mode: "notify" },
};

// Types into the field one key at a time, each key added to what the field shows at that moment,
// as a person typing does; then the field is left.
function typeInto(field: HTMLInputElement, text: string) {
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: "" } });
  for (const key of text) fireEvent.change(field, { target: { value: field.value + key } });
}

function openSection(section: string) {
  settingsStore.setState({ settings: structuredClone(stored) });
  render(<SettingsDialog />);
  fireEvent.click(screen.getByRole("button", { name: section }));
}

describe("number fields of the settings dialog, typed key by key", () => {
  it.each([
    ["Requests", "Max redirects", "12.9", "12.9", "12"],
    ["Requests", "Request timeout", "1e3", "1e3", "1000"],
    ["Requests", "Max response size", "5000", "5000", "2048"],
    ["Data & privacy", "History size", "abc", "abc", "10"],
    ["Requests", "Connect timeout", "50", "50", "100"],
  ])("%s › %s: typing %j shows %j while typing and %j once left", (section, label, typed, whileTyping, afterLeaving) => {
    openSection(section);
    const field = screen.getByLabelText(label) as HTMLInputElement;
    typeInto(field, typed);
    expect(field.value).toBe(whileTyping);
    fireEvent.blur(field);
    expect(field.value).toBe(afterLeaving);
  });

  it.each([
    ["Requests", "Max redirects", "12.9", (s: Settings) => s.request.maxRedirects, 12],
    ["Data & privacy", "History size", "abc", (s: Settings) => s.historyLimit, 10],
  ])("%s › %s: typing %j and saving stores the whole number, raised to the minimum", async (section, label, typed, read, want) => {
    const calls = fakeBridge({ "settings.save": () => null });
    openSection(section);
    const field = screen.getByLabelText(label) as HTMLInputElement;
    typeInto(field, typed);
    fireEvent.blur(field);
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(calls.map((c) => c.method)).toContain("settings.save"));
    const saved = calls.find((c) => c.method === "settings.save")!.params as { settings: Settings };
    expect(read(saved.settings)).toBe(want);
  });
});
