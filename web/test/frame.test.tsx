import { readFileSync } from "node:fs";
import { join } from "node:path";
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import { closeModal, layoutStore, openModal } from "../src/state/layout";
import { defaultDraft } from "../src/state/requests";
import { leaveWorkspace, newRequestTab } from "../src/state/tabs";
import { notify, toastStore } from "../src/state/toasts";
import { updateStore } from "../src/state/updates";
import { workspaceStore } from "../src/state/workspace";
import type { UpdateInfo } from "../src/lib/updates";
import { App } from "../src/ui/App";
import { fakeBridge, flush } from "./fakeBridge";

const tree = [{ kind: "request", name: "Health", path: "health.yaml", method: "GET" }] as TreeNode[];

beforeEach(() => {
  leaveWorkspace();
  closeModal();
  workspaceStore.setState({
    info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "Demo" } as WorkspaceInfo["meta"] },
    variables: [],
    recent: [],
    ready: true,
    appInfo: null,
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const press = (key: string) => act(() => void fireEvent.keyDown(window, { key, ctrlKey: true }));

async function renderWorkbench() {
  const calls = fakeBridge({
    "http.send": () => {
      throw { code: "network", message: "unreachable", networkKind: "connect" };
    },
    "request.read": () => ({ name: "Health", url: "http://h.test", seq: 1 }),
  });
  act(() => void newRequestTab({ ...defaultDraft(), url: "http://x.test/" }));
  render(<App start={async () => {}} />);
  await act(flush);
  const sends = () => calls.filter((c) => c.method === "http.send").length;
  return { calls, sends };
}

describe("application shortcuts", () => {
  it("keys of screens this version lacks leave every shortcut working", async () => {
    const { sends } = await renderWorkbench();
    for (const [i, key] of ["e", "j"].entries()) {
      press(key);
      press("Enter");
      await act(flush);
      expect(sends(), key).toBe(i + 1);
    }
  });

  it("Go to opens on Ctrl+K and Ctrl+P, holds the other shortcuts while open, and opens a request", async () => {
    const { sends } = await renderWorkbench();
    for (const key of ["k", "p"]) {
      press(key);
      expect(screen.getByRole("dialog", { name: "Go to" })).toBeTruthy();
      press("Enter");
      await act(flush);
      expect(sends()).toBe(0);
      act(() => void fireEvent.keyDown(screen.getByRole("textbox", { name: "Go to" }), { key: "Escape" }));
      expect(screen.queryByRole("dialog", { name: "Go to" })).toBeNull();
    }
    press("Enter");
    await act(flush);
    expect(sends()).toBe(1);

    press("k");
    const input = screen.getByRole("textbox", { name: "Go to" });
    fireEvent.change(input, { target: { value: "heal" } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["GETHealth"]);
    await act(async () => void fireEvent.keyDown(input, { key: "Enter" }));
    await act(flush);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByRole("tab", { name: /Health/ }).length).toBeGreaterThan(0);
  });
});

describe("frame", () => {
  it("the rail shows icons named by their section; the title bar has the workspace and no window buttons in a browser", async () => {
    await renderWorkbench();
    const rail = screen.getByRole("navigation", { name: "Sidebar sections" });
    const buttons = [...rail.querySelectorAll("button")];
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual([
      "Collection",
      "Environments",
      "Scenarios",
      "Load tests",
      "Servers",
      "History",
      "Tools",
      "AI agents",
      "Docs",
      "Console",
    ]);
    for (const b of buttons) {
      expect(b.querySelector("svg")).not.toBeNull();
      expect(b.textContent).toBe("");
    }
    expect(screen.getByRole("button", { name: "Workspace Demo" }).getAttribute("title")).toBe("/ws");
    for (const name of ["Minimize", "Maximize", "Restore", "Close"]) expect(screen.queryByRole("button", { name })).toBeNull();
  });

  it("the notifications lie over the dialogs, under the celebrations and the update notice", async () => {
    updateStore.setState({ info: { status: { state: "ready", version: "9.9.9" } } as unknown as UpdateInfo, dismissed: null });
    try {
      await renderWorkbench();
      const toasts = document.querySelector(".toasts")!;
      const notice = screen.getByRole("region", { name: "Update" });
      expect(toasts.compareDocumentPosition(notice) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    } finally {
      updateStore.setState({ info: null });
    }
    // The layers themselves: each lies over the one before it.
    const css = readFileSync(join(__dirname, "..", "src", "styles.css"), "utf8");
    const layer = (selector: string) => {
      const at = css.indexOf(`\n${selector} {`);
      expect(at, selector).toBeGreaterThanOrEqual(0);
      return Number(/z-index: (\d+);/.exec(css.slice(at, css.indexOf("}", at)))![1]);
    };
    const order = [".dialog", ".toasts", ".overlay.celebration-layer", ".dialog.celebration-layer", ".update-notice"].map(layer);
    expect([...order].sort((a, b) => a - b)).toEqual(order);
    expect(new Set(order).size).toBe(order.length);
    expect(layer(".lesson-done")).toBeGreaterThan(layer(".toasts"));
    expect(layer(".lesson-done")).toBeLessThan(layer(".update-notice"));
  });

  it("what lies over an open dialog takes the pointer, and a press on it is a press outside the dialog", async () => {
    // A modal dialog turns the pointer off for the whole page: the layers over it turn it on again.
    const css = readFileSync(join(__dirname, "..", "src", "styles.css"), "utf8");
    const rule = /\n\.toasts,\n\.lesson-done,\n\.update-notice \{\n {2}pointer-events: auto;\n\}/;
    expect(css).toMatch(rule);
    await renderWorkbench();
    act(() => openModal({ type: "shortcuts" }));
    const dialog = await screen.findByRole("dialog", { name: "Keyboard shortcuts" });
    await act(flush);
    act(() => void notify("info", "Saved"));
    const dismiss = document.querySelector<HTMLButtonElement>('.toasts button[aria-label="Dismiss"]')!;
    fireEvent.pointerDown(dismiss);
    fireEvent.click(dismiss);
    await act(flush);
    expect(toastStore.getState().toasts).toEqual([]);
    expect(layoutStore.getState().modal.type).toBe("none");
    expect(dialog.isConnected).toBe(false);
    // So is a press anywhere else beside the dialog.
    act(() => openModal({ type: "shortcuts" }));
    await screen.findByRole("dialog", { name: "Keyboard shortcuts" });
    await act(flush);
    const beside = document.querySelector(".titlebar")!;
    fireEvent.pointerDown(beside);
    fireEvent.click(beside);
    await act(flush);
    expect(layoutStore.getState().modal.type).toBe("none");
  });

  it("a send failure for an undefined variable opens the environments", async () => {
    const { ResponseView } = await import("../src/ui/ResponseView");
    const tab = {
      id: "t",
      path: null,
      draft: defaultDraft(),
      saved: null,
      stream: { status: "idle" as const, connId: null, opened: null, messages: [], error: null },
    };
    const response = { status: "error" as const, message: "x", code: "undefinedVariable", kind: null, at: 0, durationMs: 1 };
    render(
      <RadixTooltip.Provider>
        <ResponseView tab={{ ...tab, response }} />
      </RadixTooltip.Provider>,
    );
    const button = screen.getByRole("button", { name: "Open environments" }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(screen.queryByText(/^after /)).toBeNull();
    fireEvent.click(button);
    expect(layoutStore.getState().sidebarTab).toBe("environments");
  });
});
