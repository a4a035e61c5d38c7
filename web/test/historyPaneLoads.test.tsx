import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { apiClient } from "../src/bridge/api";
import type { WorkspaceInfo } from "../src/bridge/records";
import { leaveWorkspace, newRequestTab, tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { HistoryPane } from "../src/ui/HistoryPane";

let history: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  leaveWorkspace();
  workspaceStore.setState({
    info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W", variables: [] } } as unknown as WorkspaceInfo,
  });
  history = vi.spyOn(apiClient, "history").mockResolvedValue([]);
});
afterEach(() => {
  cleanup();
  history.mockRestore();
  vi.useRealTimers();
});

const show = () =>
  render(
    <RadixTooltip.Provider>
      <HistoryPane />
    </RadixTooltip.Provider>,
  );

const finishSend = (id: string, at: number) =>
  act(() => {
    tabStore.setState((s) => ({
      tabs: s.tabs.map((t) => (t.id === id ? ({ ...t, response: { status: "error", error: "refused", at } } as typeof t) : t)),
    }));
  });

describe("when the history list loads", () => {
  it("loads at once when shown and after each finished send, without waiting", () => {
    const id = newRequestTab({ name: "", seq: 0, method: "GET", url: "http://127.0.0.1:9/" });
    show();
    expect(history).toHaveBeenCalledTimes(1);
    finishSend(id, 1);
    expect(history).toHaveBeenCalledTimes(2);
    expect(history).toHaveBeenLastCalledWith("", 300, 0);
  });

  it("waits 150 ms after the search text changes, and loads only the last text typed", () => {
    show();
    history.mockClear();
    const box = screen.getByRole("textbox", { name: "Search history" });
    fireEvent.change(box, { target: { value: "us" } });
    act(() => void vi.advanceTimersByTime(100));
    fireEvent.change(box, { target: { value: "users" } });
    act(() => void vi.advanceTimersByTime(149));
    expect(history).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(history).toHaveBeenCalledTimes(1);
    expect(history).toHaveBeenLastCalledWith("users", 300, 0);
  });
});
