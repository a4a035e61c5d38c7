import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import { courseStore } from "../src/state/course";
import { closeModal, layoutStore, setLayout } from "../src/state/layout";
import { defaultDraft } from "../src/state/requests";
import { leaveWorkspace, newRequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { App, consoleHeightAfter } from "../src/ui/App";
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
  courseStore.setState({ mode: "workbench", bootcampPath: null });
  setLayout({ consoleOpen: false });
});

const press = (key: string) => act(() => void fireEvent.keyDown(window, { key, ctrlKey: true }));

async function renderWorkbench() {
  const calls = fakeBridge({
    "http.send": () => {
      throw { code: "network", message: "unreachable", networkKind: "connect" };
    },
  });
  act(() => void newRequestTab({ ...defaultDraft(), url: "http://127.0.0.1:1/" }));
  render(<App start={async () => {}} />);
  await act(flush);
  return () => calls.filter((c) => c.method === "http.send").length;
}

describe("shortcuts held by what is on the screen", () => {
  it("a dialog that is not the modal slot's (an approval request) holds them until it goes", async () => {
    const sends = await renderWorkbench();
    const other = document.createElement("div");
    other.setAttribute("role", "alertdialog");
    document.body.append(other);
    press("Enter");
    await act(flush);
    expect(sends()).toBe(0);
    other.remove();
    press("Enter");
    await act(flush);
    expect(sends()).toBe(1);
  });

  it("the course view holds them; the zoom keys stay", async () => {
    const sends = await renderWorkbench();
    act(() => courseStore.setState({ mode: "academy", bootcampPath: "/ws" }));
    press("Enter");
    await act(flush);
    expect(sends()).toBe(0);
    act(() => courseStore.setState({ mode: "workbench" }));
    press("Enter");
    await act(flush);
    expect(sends()).toBe(1);
  });
});

describe("console drawer", () => {
  it.each([
    [260, -40, 1000, 300],
    [260, 1000, 1000, 120],
    [260, 139, 1000, 121],
    [260, -1000, 1000, 700],
    [699, -1, 1000, 700],
    [699, -2, 999, 699],
  ])("from %i dragged by %i in a %i px window is %i px", (height, delta, windowHeight, want) => {
    expect(consoleHeightAfter(height, delta, windowHeight)).toBe(want);
  });

  it("opens at the remembered height with a divider that changes it", async () => {
    await renderWorkbench();
    act(() => setLayout({ consoleOpen: true, consoleHeight: 300 }));
    const drawer = document.querySelector<HTMLElement>(".console-drawer");
    expect(drawer?.style.height).toBe("300px");
    const divider = document.querySelector<HTMLElement>('[role="separator"]:has(+ .console-drawer)')!;
    expect(divider.hasAttribute("aria-label")).toBe(false);
    expect(divider.getAttribute("aria-orientation")).toBe("horizontal");
    // Dragged by the pointer only: it is no Tab stop and the arrow keys leave it.
    expect(divider.tabIndex).toBe(-1);
    act(() => void fireEvent.keyDown(divider, { key: "ArrowUp" }));
    expect(layoutStore.getState().consoleHeight).toBe(300);
    let captured = false;
    divider.setPointerCapture = () => void (captured = true);
    divider.hasPointerCapture = () => captured;
    act(() => void fireEvent.pointerDown(divider, { pointerId: 1, clientY: 500 }));
    act(() => void fireEvent.pointerMove(divider, { pointerId: 1, clientY: 460 }));
    expect(layoutStore.getState().consoleHeight).toBeGreaterThan(300);
  });
});
