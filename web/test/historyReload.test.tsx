import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RequestRecord } from "../src/bridge/records";
import { leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { HistoryPane } from "../src/ui/HistoryPane";
import { fakeBridge } from "./fakeBridge";

beforeEach(() => {
  leaveWorkspace();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// The list is read again as soon as a request tab's send finishes, whatever it answered (only
// typing in the search waits).
describe("the history pane", () => {
  it.each([
    ["an HTTP answer", { status: "done", result: {}, at: 5 }],
    ["a gRPC call's answer", { status: "other", kind: "grpc", result: {}, at: 5 }],
    ["a failure", { status: "error", message: "refused", code: "network", kind: null, at: 5, durationMs: 1 }],
  ])("reloads after %s", async (_what, response) => {
    const calls = fakeBridge({ "history.list": () => [] });
    const reads = () => calls.filter((c) => c.method === "history.list").length;
    const id = newRequestTab({ name: "R", seq: 0, method: "GET", url: "http://127.0.0.1:9/" } as RequestRecord);
    render(
      <RadixTooltip.Provider>
        <HistoryPane />
      </RadixTooltip.Provider>,
    );
    expect(reads()).toBe(1);
    act(() => updateTab<RequestTab>(id, { response: { status: "loading", startedAt: 1 } }));
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(reads()).toBe(1);
    act(() => updateTab<RequestTab>(id, { response: response as RequestTab["response"] }));
    expect(reads()).toBe(2);
  });

  it("waits 150 ms after the search text changes and reads only the last text typed", async () => {
    const calls = fakeBridge({ "history.list": () => [] });
    const searches = () => calls.filter((c) => c.method === "history.list").map((c) => (c.params as { search: string }).search);
    render(
      <RadixTooltip.Provider>
        <HistoryPane />
      </RadixTooltip.Provider>,
    );
    expect(searches()).toEqual([""]);
    const box = screen.getByRole("textbox", { name: "Search history" });
    fireEvent.change(box, { target: { value: "us" } });
    await act(() => vi.advanceTimersByTimeAsync(100));
    fireEvent.change(box, { target: { value: "users" } });
    await act(() => vi.advanceTimersByTimeAsync(149));
    expect(searches()).toEqual([""]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(searches()).toEqual(["", "users"]);
  });

  it("colours each entry's status by its tone; one without a status reads Failed in the tone of none", async () => {
    const entry = (id: string, status: number | null) => ({
      id,
      method: "GET",
      url: `http://127.0.0.1:9/${id}`,
      status,
      durationMs: 12,
      createdAt: Date.now(),
      request: { name: id, seq: 0, method: "GET", url: `http://127.0.0.1:9/${id}` },
    });
    fakeBridge({ "history.list": () => [entry("ok", 200), entry("bad", 503), entry("gone", null)] });
    render(
      <RadixTooltip.Provider>
        <HistoryPane />
      </RadixTooltip.Provider>,
    );
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(screen.getByText("200").className).toContain("tone-success-text");
    expect(screen.getByText("503").className).toContain("tone-danger-text");
    expect(screen.getByText("Failed").className).toContain("tone-muted-text");
  });

  // Any search text, a space included, is a search: an empty answer to it is "No matches".
  it.each([
    ["no search", "", "No history yet", "Requests you send show up here."],
    ["a word", "users", "No matches", "Try another search."],
    ["only a space", " ", "No matches", "Try another search."],
  ])("an empty list with %s", async (_what, typed, title, text) => {
    fakeBridge({ "history.list": () => [] });
    render(
      <RadixTooltip.Provider>
        <HistoryPane />
      </RadixTooltip.Provider>,
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Search history" }), { target: { value: typed } });
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });
});
