import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, tabStore, updateDraft, type RequestTab } from "../src/state/tabs";
import { GrpcMethodPicker } from "../src/ui/LivePane";
import { fakeBridge } from "./fakeBridge";

const method = (service: string, name: string, clientStreaming = false, serverStreaming = false) => ({
  path: `${service}/${name}`,
  name,
  clientStreaming,
  serverStreaming,
  inputType: `pkg.${name}Request`,
  outputType: `pkg.${name}Reply`,
  example: "{}",
});
const services = [
  { name: "pkg.Alpha", methods: [method("pkg.Alpha", "One"), method("pkg.Alpha", "Two", true, true)] },
  { name: "pkg.Beta", methods: [method("pkg.Beta", "Three", false, true)] },
];

let port = 40000;
const unsubscribers: (() => void)[] = [];
beforeEach(() => leaveWorkspace());
afterEach(() => {
  unsubscribers.splice(0).forEach((u) => u());
  cleanup();
  vi.unstubAllGlobals();
});

function Shown({ id }: { id: string }) {
  return (
    <RadixTooltip.Provider>
      <GrpcMethodPicker tab={getTab(id) as RequestTab} />
    </RadixTooltip.Provider>
  );
}
// A fresh address each time, so no test meets another's cached services.
async function openPicker(url = `grpc://127.0.0.1:${port++}`) {
  const calls = fakeBridge({ "grpc.describe": () => ({ services, source: "server reflection" }) });
  const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url });
  const out = render(<Shown id={id} />);
  unsubscribers.push(tabStore.subscribe(() => out.rerender(<Shown id={id} />)));
  fireEvent.click(screen.getByRole("button", { name: "gRPC method" }));
  return { id, calls };
}
const lit = () => document.querySelector("[data-highlighted]")?.textContent?.split(" ")[0];

describe("the gRPC method picker by keyboard", () => {
  it("Down and Up move within the listed methods, stopping at both ends, and Enter picks", async () => {
    const { id } = await openPicker();
    await screen.findByRole("heading", { name: "pkg.Beta" });
    const search = screen.getByRole("textbox", { name: "Search methods" });
    expect(lit()).toBe("One");
    const moves: [string, string][] = [
      ["ArrowUp", "One"],
      ["ArrowDown", "Two"],
      ["ArrowDown", "Three"],
      ["ArrowDown", "Three"],
      ["ArrowUp", "Two"],
    ];
    for (const [key, want] of moves) {
      fireEvent.keyDown(search, { key });
      expect(lit(), `after ${key}`).toBe(want);
    }
    fireEvent.keyDown(search, { key: "Enter" });
    const tab = getTab(id) as RequestTab;
    expect(tab.draft.method).toBe("pkg.Alpha/Two");
    expect(tab.requestTab).toBe("message");
    expect(screen.queryByRole("dialog", { name: "Methods" })).toBeNull();
  });

  it("the highlight goes back to the first match when the search changes; Enter while composing picks nothing", async () => {
    const { id } = await openPicker();
    await screen.findByRole("heading", { name: "pkg.Beta" });
    const search = screen.getByRole("textbox", { name: "Search methods" });
    fireEvent.keyDown(search, { key: "ArrowDown" });
    fireEvent.keyDown(search, { key: "ArrowDown" });
    expect(lit()).toBe("Three");
    // Every method still matches, and the highlight is on the first again.
    fireEvent.change(search, { target: { value: "pkg" } });
    expect(lit()).toBe("One");
    fireEvent.change(search, { target: { value: "thr" } });
    expect(lit()).toBe("Three");
    fireEvent.keyDown(search, { key: "Enter", isComposing: true });
    expect((getTab(id) as RequestTab).draft.method).toBe("");
    fireEvent.keyDown(search, { key: "Enter" });
    expect((getTab(id) as RequestTab).draft.method).toBe("pkg.Beta/Three");
  });

  it("a described method's badge on the button names its kind", async () => {
    await openPicker();
    fireEvent.click(await screen.findByRole("button", { name: /^Two/ }));
    const button = screen.getByRole("button", { name: "gRPC method" });
    expect(button.textContent).toContain("bidi");
    expect(button.querySelector("[title]:not(button)")?.getAttribute("title")).toBe("Bidi stream");
  });
});

describe("the gRPC method picker before anything is described", () => {
  it("offers Load services once a URL is set, and describes on it", async () => {
    const calls = fakeBridge({ "grpc.describe": () => ({ services, source: "server reflection" }) });
    const id = newRequestTab({ ...defaultDraft("grpc"), name: "G", url: "" });
    const out = render(<Shown id={id} />);
    unsubscribers.push(tabStore.subscribe(() => out.rerender(<Shown id={id} />)));
    fireEvent.click(screen.getByRole("button", { name: "gRPC method" }));
    expect(screen.getByText(/^Enter the server URL/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Load services" })).toBeNull();
    act(() => updateDraft(id, { url: `grpc://127.0.0.1:${port++}` }));
    expect(screen.getByText(/^Services are not loaded yet\./)).toBeTruthy();
    expect(calls).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Load services" }));
    await screen.findByRole("heading", { name: "pkg.Alpha" });
    expect(calls.map((c) => [c.method, c.params.refresh])).toEqual([["grpc.describe", false]]);
  });
});
