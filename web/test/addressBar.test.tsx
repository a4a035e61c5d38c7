import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RequestRecord } from "../src/bridge/records";
import { getTab, isRequestTab, leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { RequestTabView } from "../src/ui/RequestTabView";
import { fakeBridge, flush } from "./fakeBridge";

beforeEach(() => leaveWorkspace());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function shown(draft: Partial<RequestRecord>) {
  const id = newRequestTab({ name: "R", seq: 0, method: "GET", url: "https://x.test/a", ...draft } as RequestRecord);
  const tab = () => getTab(id) as RequestTab;
  const Shown = () => (
    <RadixTooltip.Provider>
      <RequestTabView tab={tab()} />
    </RadixTooltip.Provider>
  );
  const view = render(<Shown />);
  return { id, tab, rerender: () => view.rerender(<Shown />) };
}

describe("the method menu", () => {
  it("Enter in the custom input sets the method, empties the input and closes the menu; the input has no label beside it", () => {
    const v = shown({});
    fireEvent.keyDown(screen.getByRole("button", { name: "HTTP method" }), { key: "Enter" });
    const input = screen.getByPlaceholderText("Custom method…") as HTMLInputElement;
    expect(screen.getByRole("menu").textContent).not.toContain("Custom method…");
    expect(screen.queryByRole("menuitem", { name: /Custom method/ })).toBeNull();
    fireEvent.change(input, { target: { value: "purge me!" } });
    expect(input.value).toBe("PURGEME");
    fireEvent.keyDown(input, { key: "Enter" });
    v.rerender();
    expect(v.tab().draft.method).toBe("PURGEME");
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.keyDown(screen.getByRole("button", { name: "HTTP method" }), { key: "Enter" });
    expect((screen.getByPlaceholderText("Custom method…") as HTMLInputElement).value).toBe("");
  });
});

describe("Cancel while a call is under way", () => {
  it("on a gRPC tab only cancels the call: no local Cancelled mark, one http.cancel", async () => {
    const calls = fakeBridge({ "http.cancel": () => null });
    const v = shown({ kind: "grpc", url: "grpc://127.0.0.1:1", grpc: { service: "s.S", method: "M" } } as Partial<RequestRecord>);
    updateTab<RequestTab>(v.id, { response: { status: "loading", startedAt: Date.now() } as RequestTab["response"] });
    v.rerender();
    fireEvent.click(within(document.querySelector<HTMLElement>(".address-bar")!).getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(calls.filter((c) => c.method === "http.cancel")).toHaveLength(1);
    const tab = getTab(v.id);
    expect(isRequestTab(tab) && tab.response.status).toBe("loading");
  });

  it("on an HTTP tab marks the answer Cancelled and cancels the send", async () => {
    const calls = fakeBridge({ "http.cancel": () => null });
    const v = shown({});
    updateTab<RequestTab>(v.id, { response: { status: "loading", startedAt: Date.now() } as RequestTab["response"] });
    v.rerender();
    fireEvent.click(within(document.querySelector<HTMLElement>(".address-bar")!).getByRole("button", { name: "Cancel" }));
    await act(flush);
    expect(calls.filter((c) => c.method === "http.cancel")).toHaveLength(1);
    expect((getTab(v.id) as RequestTab).response).toMatchObject({ status: "error", message: "Cancelled" });
  });
});

describe("the connect button of a live tab", () => {
  it("disconnects while still connecting: it shows a spinner but stays usable, and only Connect carries the shortcut title", async () => {
    const calls = fakeBridge({ "ws.close": () => null });
    const v = shown({ kind: "websocket", url: "ws://127.0.0.1:1/socket" } as Partial<RequestRecord>);
    const bar = () => within(document.querySelector<HTMLElement>(".address-bar")!);
    expect(bar().getByRole("button", { name: "Connect" }).getAttribute("title")).toMatch(/\+Enter$/);
    updateTab<RequestTab>(v.id, (t) => ({ stream: { ...t.stream, status: "connecting", connId: "c1" } }));
    v.rerender();
    const button = bar().getByRole("button", { name: "Disconnect" }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(button.querySelector(".spinner")).not.toBeNull();
    expect(button.hasAttribute("title")).toBe(false);
    fireEvent.click(button);
    await act(flush);
    expect(v.tab().stream.status).toBe("closed");
    expect(calls.filter((c) => c.method === "ws.close")).toHaveLength(1);
  });
});
