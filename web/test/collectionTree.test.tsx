import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, createEvent, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import { setLayout } from "../src/state/layout";
import { workspaceStore } from "../src/state/workspace";
import { Sidebar } from "../src/ui/Sidebar";
import { dialogSlot } from "../src/lib/vocab";

const tree = [
  { kind: "folder", name: "Users", path: "Users", seq: 0, children: [{ kind: "request", name: "List users", path: "Users/list.yaml", method: "GET", seq: 0 }] },
  { kind: "request", name: "Health", path: "health.yaml", method: "GET", seq: 1 },
  { kind: "request", name: "Broken", path: "broken.yaml", method: "GET", seq: 2, error: "bad YAML" },
] as TreeNode[];

beforeEach(() => {
  setLayout({ sidebarTab: "collection", expanded: { Users: true } });
  workspaceStore.setState({
    info: { path: "/ws", tree, environments: [], activeEnvironment: null, meta: { name: "Demo" } as WorkspaceInfo["meta"] },
    variables: [],
    recent: [],
    ready: true,
    appInfo: null,
  });
});
afterEach(cleanup);

const menuLabels = () => screen.queryAllByRole("menuitem").map((m) => m.textContent);
const row = (name: string) => screen.getAllByRole("treeitem").find((r) => r.textContent?.includes(name))!;

describe("collection tree menus", () => {
  // The tree has one context menu; it serves the row it was opened on.
  it.each([
    [
      "a folder's row",
      () => fireEvent.contextMenu(row("Users")),
      ["Run…", "New scenario…", "New folder", "Load test this folder…"],
      ["Open", "Update from API spec…"],
    ],
    ["a request's row", () => fireEvent.contextMenu(row("Health")), ["Open", "Load test…", "Rename…", "Delete"], ["Run…"]],
    ["an unreadable request's row", () => fireEvent.contextMenu(row("Broken")), ["Open", "Delete"], ["Load test…"]],
    ["a request's actions button", () => fireEvent.click(row("List users").querySelector('[aria-label="Item actions"]')!), ["Open", "Rename…"], ["Run…"]],
    [
      "the free area",
      () => fireEvent.contextMenu(screen.getByRole("tree", { name: "Collection" })),
      ["New folder", "Run…", "Load test the collection…"],
      ["Open", "Load test this folder…"],
    ],
  ])("opened on %s it offers that item's actions", (_where, open, present, absent) => {
    render(
      <RadixTooltip.Provider>
        <Sidebar />
      </RadixTooltip.Provider>,
    );
    act(() => open());
    const labels = menuLabels();
    for (const l of present) expect(labels).toContain(l);
    for (const l of absent) expect(labels).not.toContain(l);
  });
});

describe("dragging over the tree", () => {
  // jsdom has no DragEvent: the pointer's height goes on the plain event, the row's box is set.
  function dragOver(target: HTMLElement, clientY: number) {
    target.getBoundingClientRect = () => ({ top: 100, height: 20, bottom: 120, left: 0, right: 200, width: 200, x: 0, y: 100, toJSON: () => ({}) });
    const dataTransfer = { types: ["application/x-tv-item"], getData: () => "health.yaml", dropEffect: "none" };
    const event = createEvent.dragOver(target, { dataTransfer });
    Object.defineProperty(event, "clientY", { value: clientY });
    fireEvent(target, event);
  }

  it("lights the tree and outlines a folder for a drop inside, or marks the row's top for a drop before it", () => {
    render(
      <RadixTooltip.Provider>
        <Sidebar />
      </RadixTooltip.Provider>,
    );
    const area = screen.getByRole("tree", { name: "Collection" });
    expect(area.className).not.toContain("drag-over");
    act(() => dragOver(row("Users"), 115));
    expect(area.className).toContain("drag-over");
    expect(row("Users").className).toContain("drop-inside");
    act(() => dragOver(row("Users"), 103));
    expect(row("Users").className).toContain("drop-before");
    expect(row("Users").className).not.toContain("drop-inside");
    // A request's row always takes the node before it.
    act(() => dragOver(row("Health"), 115));
    expect(row("Health").className).toContain("drop-before");
    expect(row("Users").className).not.toContain("drop-");
    act(() => void fireEvent.dragLeave(area, { relatedTarget: document.body }));
    expect(area.className).not.toContain("drag-over");
    expect(row("Health").className).not.toContain("drop-");
  });

  it("shows a folder icon beside a folder's chevron", () => {
    render(
      <RadixTooltip.Provider>
        <Sidebar />
      </RadixTooltip.Provider>,
    );
    expect(row("Users").querySelector(".tree-folder-icon")).not.toBeNull();
    expect(row("Health").querySelector(".tree-folder-icon")).toBeNull();
  });

  it("draws the same folder icon for an open and a closed folder; only the chevron turns", () => {
    const drawn = (open: boolean) => {
      setLayout({ expanded: { Users: open } });
      render(
        <RadixTooltip.Provider>
          <Sidebar />
        </RadixTooltip.Provider>,
      );
      const users = row("Users");
      const seen = [
        users.getAttribute("aria-expanded"),
        users.querySelector(".tree-folder-icon")!.getAttribute("class"),
        users.querySelector(".chevron")!.className,
      ];
      cleanup();
      return seen;
    };
    const [open, closed] = [drawn(true), drawn(false)];
    expect([open[0], closed[0]]).toEqual(["true", "false"]);
    expect(closed[1]).toBe(open[1]);
    expect([open[2], closed[2]]).toEqual(["chevron open", "chevron "]);
  });
});

describe("the sidebar's sections", () => {
  it("a section this version does not know shows the history", () => {
    setLayout({ sidebarTab: "somethingNew" as never });
    render(
      <RadixTooltip.Provider>
        <Sidebar />
      </RadixTooltip.Provider>,
    );
    expect(document.querySelector(".sidebar-head")!.textContent).toBe("History");
    expect(screen.getByRole("textbox", { name: "Search history" })).toBeTruthy();
    expect(screen.queryByText("Coming to this window soon.")).toBeNull();
  });
});

describe("a new request from the collection menu", () => {
  it.each([
    ["New HTTP request", "New request"],
    ["New Event stream (SSE)", "New event stream"],
    ["New MQTT client", "New MQTT client"],
  ])("%s asks under the kind's new-request title %j, offering it as the name", (entry, title) => {
    render(
      <RadixTooltip.Provider>
        <Sidebar />
      </RadixTooltip.Provider>,
    );
    act(() => void fireEvent.contextMenu(screen.getByRole("tree", { name: "Collection" })));
    act(() => void fireEvent.click(screen.getByRole("menuitem", { name: entry })));
    expect(dialogSlot.getState().current).toMatchObject({ title, value: title, confirmLabel: "Create" });
  });
});
