import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { StreamLogEntry } from "../src/state/requests";

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const entry = { id: 1, direction: "received", kind: "text", text: '{"a":{"b":1}}', base64: null, size: 13, timestamp: 1 } as StreamLogEntry;

// The log's view choices are kept as the plain texts "1"/"0" and the time mode's name.
describe("the message log's remembered view", () => {
  it('reads a stored "1" as raw at start, and a choice of Pretty stores "0"', async () => {
    localStorage.setItem("tavrel.log.raw", "1");
    vi.resetModules();
    const { LogRow } = await import("../src/ui/LivePane");
    render(<LogRow e={entry} kind="websocket" time="12:00:01" tabId="t" onJump={() => {}} lit={false} />);
    fireEvent.click(screen.getByTestId("log-row").querySelector(".log-line")!);
    expect(screen.getByTestId("log-row").querySelector(".log-full")!.textContent).toBe('{"a":{"b":1}}');
    fireEvent.click(screen.getByRole("button", { name: "Pretty" }));
    expect(localStorage.getItem("tavrel.log.raw")).toBe("0");
  });

  it.each([
    ["delta", "delta"],
    ["elapsed", "elapsed"],
    ["clock", "clock"],
    ['"delta"', "clock"],
    ["sideways", "clock"],
  ])("reads a stored time mode %s as %s", async (stored, mode) => {
    localStorage.setItem("tavrel.log.time", stored);
    vi.resetModules();
    const { storedTimeMode } = await import("../src/ui/LivePane");
    expect(storedTimeMode()).toBe(mode);
  });
});
