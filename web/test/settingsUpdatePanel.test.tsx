import { vi } from "vitest";

// The desktop program's window shell, in place before the front end loads (the mode is decided
// once, when the shell module loads).
vi.hoisted(() => {
  (window as unknown as { __TAVREL_SHELL__: unknown }).__TAVREL_SHELL__ = {
    invoke: async () => null,
    listen: async () => () => {},
  };
});

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { settingsStore, type Settings } from "../src/state/settings";
import { updateStore } from "../src/state/updates";
import { SettingsDialog } from "../src/ui/SettingsDialog";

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

describe("the updater's state in the settings", () => {
  it.each([
    [{ state: "checking" }, "Checking GitHub for a new version…"],
    [{ state: "downloading", version: "1.2.0", percent: 40 }, "Downloading 1.2.0: 40%"],
    [{ state: "failed", message: "the download was cut off" }, "the download was cut off"],
  ])("%j is a status that reads %j", (status, text) => {
    settingsStore.setState({ settings: structuredClone(stored) });
    updateStore.setState({ info: { status, canInstall: true, whyNot: null, downloadPage: "https://releases.example.test" } });
    render(<SettingsDialog />);
    fireEvent.click(screen.getByRole("button", { name: "Updates" }));
    expect(screen.getByRole("status").textContent?.trim()).toBe(text);
  });
});
