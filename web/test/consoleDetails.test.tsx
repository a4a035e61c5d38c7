// An opened console line says "No response." only when its exchange failed; a line that simply
// has no answer (a live connection's line) shows its request alone.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { consoleStore } from "../src/state/console";
import { ConsolePanel } from "../src/ui/ConsolePanel";
import type { ConsoleDetails, ConsoleRecord } from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  consoleStore.setState({ lines: [], unseen: 0 });
});

const line = (id: number, protocol: string, error: string | null): ConsoleRecord => ({
  id,
  at: 0,
  source: "user",
  request: null,
  item: {
    type: "exchange",
    protocol,
    method: protocol === "HTTP" ? "GET" : "",
    url: `http://127.0.0.1:9/${id}`,
    status: null,
    statusText: null,
    error,
    durationMs: 1,
    size: null,
    origin: null,
  },
});
const details: ConsoleDetails = {
  requestHeaders: [],
  prepared: true,
  requestBody: null,
  response: null,
  finalUrl: null,
  redirects: [],
  remoteAddr: null,
  proxy: null,
  tls: null,
  timing: null,
};

describe("console details without a response", () => {
  it.each([
    ["a failed send", "HTTP", "Connection refused", true],
    ["a live connection's line", "WS", null, false],
  ])("%s", async (_what, protocol, error, said) => {
    fakeBridge({ "console.details": () => details });
    consoleStore.setState({ lines: [line(1, protocol, error)], unseen: 0 });
    render(
      <RadixTooltip.Provider>
        <ConsolePanel />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    await screen.findByText("Request headers");
    expect(screen.queryByText("No response.") !== null).toBe(said);
  });
});

describe("the colours of a failed exchange's line", () => {
  it("keeps the danger colour for the URL alone: ERROR and the error text in the ordinary colour, a missing method's protocol muted", async () => {
    fakeBridge({ "console.details": () => details });
    consoleStore.setState({ lines: [line(1, "WS", "Connection refused")], unseen: 0 });
    render(
      <RadixTooltip.Provider>
        <ConsolePanel />
      </RadixTooltip.Provider>,
    );
    const toned = (el: Element) => el.closest(".faint, [class*='tone-']");
    expect(toned(screen.getByText("http://127.0.0.1:9/1"))!.className).toContain("tone-danger-text");
    expect(toned(screen.getByText("ERROR"))).toBeNull();
    expect(toned(screen.getByText("Connection refused"))).toBeNull();
    const protocol = screen.getByText("WS");
    expect(toned(protocol)).toBeNull();
    expect((protocol as HTMLElement).style.color).toBe("var(--muted)");

    fireEvent.click(screen.getByRole("button", { expanded: false }));
    await screen.findByText("Request headers");
    expect(toned(screen.getByText("Connection refused"))).toBeNull();
  });
});

describe("details that could not be read", () => {
  it("show the back end's message in the ordinary colour", async () => {
    fakeBridge({
      "console.details": () => {
        throw { code: "internal", message: "The console is busy", networkKind: null };
      },
    });
    consoleStore.setState({ lines: [line(1, "HTTP", null)], unseen: 0 });
    render(
      <RadixTooltip.Provider>
        <ConsolePanel />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(screen.getByRole("button", { expanded: false }));
    const message = await screen.findByText("The console is busy");
    expect(message.closest("[class*='tone-']")).toBeNull();
  });
});
