import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode, WorkspaceInfo } from "../src/bridge/records";
import { closeModal, layoutStore, openModal, shownModalTypes } from "../src/state/layout";
import { handleWorkspaceChanged, reconcile } from "../src/state/reconcile";
import {
  getTab,
  leaveWorkspace,
  loadTestsChangedListeners,
  moveItem,
  openRequestTab,
  pathDeleted,
  saveTab,
  scenariosChangedListeners,
  serversChangedListeners,
  updateDraft,
  type RequestTab,
} from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { createWorkspace, isAbsolutePath, openOrCreateWorkspace, workspaceStore } from "../src/state/workspace";
import { filterEntries, PALETTE_LIMIT, paletteEntries } from "../src/lib/palette";
import { movesIntoItself } from "../src/ui/Dialogs";
import { dropMove, dropTarget } from "../src/ui/Sidebar";
import { workspaceMenu } from "../src/ui/TitleBar";
import { fakeBridge } from "./fakeBridge";

// Tree rows as the core writes them: every row has its place and a list of children.
type Row = Pick<TreeNode, "kind" | "name" | "path"> & Partial<Omit<TreeNode, "children">> & { children?: Row[] };
const rows = (list: Row[]): TreeNode[] => list.map((r) => ({ seq: 0, ...r, children: rows(r.children ?? []) }));

// The palette's entries for the requests of a tree, without the fixed actions.
const noop = () => {};
const requestEntries = (tree: TreeNode[]) =>
  paletteEntries(
    { tree, servers: [], loadTests: [], scenarios: [], tools: [] },
    { runCollection: noop, newScenario: noop, openAcademy: noop, openRequest: noop, openServer: noop, openLoadTest: noop, openScenario: noop, openTool: noop },
  ).filter((e) => e.key.startsWith("request:"));

const info = (path: string) => ({ path, tree: [], environments: [], activeEnvironment: null, meta: { name: path } as WorkspaceInfo["meta"] });

beforeEach(() => {
  leaveWorkspace();
  closeModal();
  workspaceStore.setState({ info: info("/ws"), variables: [], recent: [], ready: true, appInfo: null });
  toastStore.setState({ toasts: [] });
});
afterEach(() => vi.unstubAllGlobals());

// A small request tree on disk, as the core answers it; moves and deletes
// change it the way the core does.
function diskOf(files: Record<string, { name: string; url: string; seq: number }>) {
  const handlers = {
    "request.read": ({ path }: Record<string, unknown>) => {
      const found = files[String(path)];
      if (!found) throw { code: "notFound", message: `No request at ${path}`, networkKind: null };
      return found;
    },
    "item.move": ({ path, parent }: Record<string, unknown>) => {
      const file = String(path).split("/").pop()!;
      const moved = parent ? `${parent}/${file}` : file;
      files[moved] = { ...files[String(path)], seq: 1 };
      delete files[String(path)];
      return moved;
    },
    "request.save": () => null,
    "workspace.tree": () => [],
  };
  return { files, calls: fakeBridge(handlers) };
}

describe("tabs follow the request on disk", () => {
  it("a request moved into a folder keeps its tab, which saves to the new path in the new order", async () => {
    const { calls } = diskOf({ "a.yaml": { name: "A", url: "u", seq: 4 } });
    const id = (await openRequestTab("a.yaml"))!;
    updateDraft(id, { url: "changed" });
    expect(await moveItem("a.yaml", "Users")).toBe("Users/a.yaml");
    const tab = getTab(id) as RequestTab;
    expect(tab).toMatchObject({ path: "Users/a.yaml", draft: { url: "changed", seq: 1 }, saved: { seq: 1 } });
    expect(calls.map((c) => c.method)).toContain("workspace.tree");
  });

  it("the tabs of a deleted folder become unsaved requests that keep their text", async () => {
    diskOf({ "F/a.yaml": { name: "A", url: "u", seq: 1 }, "F/b.yaml": { name: "B", url: "v", seq: 2 }, "c.yaml": { name: "C", url: "w", seq: 3 } });
    const a = (await openRequestTab("F/a.yaml"))!;
    const b = (await openRequestTab("F/b.yaml"))!;
    const c = (await openRequestTab("c.yaml"))!;
    updateDraft(b, { url: "mine" });
    pathDeleted("F");
    expect(getTab(a)).toMatchObject({ path: null, saved: null, orphaned: true, draft: { url: "u" } });
    expect(getTab(b)).toMatchObject({ path: null, saved: null, orphaned: true, draft: { url: "mine" } });
    expect(getTab(c)).toMatchObject({ path: "c.yaml" });
    expect((getTab(c) as RequestTab).orphaned).toBeFalsy();
  });

  it("a request deleted or spoilt outside the program is only marked orphaned, and saving writes it again at its path", async () => {
    const { files, calls } = diskOf({ "a.yaml": { name: "A", url: "u", seq: 1 }, "b.yaml": { name: "B", url: "v", seq: 2 } });
    const gone = (await openRequestTab("a.yaml"))!;
    const broken = (await openRequestTab("b.yaml"))!;
    updateDraft(gone, { url: "mine" });
    delete files["a.yaml"];
    Object.defineProperty(files, "b.yaml", {
      get: () => {
        throw { code: "parse", message: "bad YAML", networkKind: null };
      },
    });
    await reconcile(["requests/a.yaml", "requests/b.yaml"]);
    expect(getTab(gone)).toMatchObject({ path: "a.yaml", saved: { url: "u" }, orphaned: true, draft: { url: "mine" } });
    expect(getTab(broken)).toMatchObject({ path: "b.yaml", orphaned: true });
    expect(await saveTab(gone)).toBe(true);
    expect(calls.filter((c) => c.method === "request.save").map((c) => c.params)).toEqual([
      { path: "a.yaml", request: expect.objectContaining({ url: "mine" }) },
    ]);
    expect(getTab(gone)).toMatchObject({ path: "a.yaml", orphaned: false, saved: { url: "mine" } });
  });

  it("a burst of file changes tells the lists of servers, load tests and scenarios once each, after the batch", async () => {
    vi.useFakeTimers();
    try {
      fakeBridge({});
      const told: string[] = [];
      const listeners = [
        [serversChangedListeners, "servers"],
        [loadTestsChangedListeners, "load tests"],
        [scenariosChangedListeners, "scenarios"],
      ] as const;
      const added = listeners.map(([set, name]) => {
        const f = () => void told.push(name);
        set.add(f);
        return () => set.delete(f);
      });
      handleWorkspaceChanged(["loadtests/a.yaml"]);
      handleWorkspaceChanged(["loadtests/b.yaml", "servers/s.yaml"]);
      handleWorkspaceChanged(["scenarios/f/x.yaml"]);
      await vi.advanceTimersByTimeAsync(249);
      expect(told).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(told.sort()).toEqual(["load tests", "scenarios", "servers"]);
      added.forEach((remove) => remove());
    } finally {
      vi.useRealTimers();
    }
  });

  it("change events that arrive after the workspace closed ask the core nothing", async () => {
    workspaceStore.setState({ info: null });
    const calls = fakeBridge({});
    await reconcile(["tavrel.yaml", "environments/dev.yaml", "requests/a.yaml"]);
    expect(calls).toEqual([]);
  });

  it("a failed move leaves the tab alone and says why", async () => {
    fakeBridge({
      "request.read": () => ({ name: "A", url: "u", seq: 1 }),
      "item.move": () => {
        throw { code: "invalidInput", message: "A folder cannot be moved into itself", networkKind: null };
      },
    });
    const id = (await openRequestTab("a.yaml"))!;
    expect(await moveItem("a.yaml", "x")).toBeNull();
    expect(getTab(id)).toMatchObject({ path: "a.yaml" });
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "Could not move", detail: "A folder cannot be moved into itself" });
  });
});

describe("dragging in the tree", () => {
  const tree = rows([
    {
      kind: "folder" as const,
      name: "F",
      path: "F",
      children: [
        { kind: "request" as const, name: "a", path: "F/a.yaml" },
        { kind: "folder" as const, name: "G", path: "F/G", children: [] },
        { kind: "request" as const, name: "b", path: "F/b.yaml" },
      ],
    },
    { kind: "request" as const, name: "r", path: "r.yaml" },
  ]);

  it("drops into a folder on the lower part of its row, before a row otherwise", () => {
    const folder = tree[0];
    const request = tree[1];
    expect(dropTarget(folder, 0.5)).toEqual({ into: "F" });
    expect(dropTarget(folder, 0.1)).toEqual({ before: "F" });
    expect(dropTarget(request, 0.9)).toEqual({ before: "r.yaml" });
  });

  it("moves into the folder at the end, or before the row at its place among the others", () => {
    const cases: [string, { into: string } | { before: string }, unknown][] = [
      ["r.yaml", { into: "F" }, { parent: "F", index: null }],
      ["r.yaml", { into: "F/G" }, { parent: "F/G", index: null }],
      ["r.yaml", { before: "F/b.yaml" }, { parent: "F", index: 2 }],
      ["F/a.yaml", { before: "F/b.yaml" }, { parent: "F", index: 1 }],
      ["F/b.yaml", { before: "F" }, { parent: "", index: 0 }],
      ["F/a.yaml", { into: "F" }, null],
      ["F", { into: "F/G" }, null],
      ["F", { before: "F/a.yaml" }, null],
      ["r.yaml", { before: "r.yaml" }, null],
    ];
    for (const [dragged, target, expected] of cases) expect(dropMove(tree, dragged, target), `${dragged} → ${JSON.stringify(target)}`).toEqual(expected);
  });
});

describe("the modal slot", () => {
  it("takes only dialogs that can show, so a missing one never holds the shortcuts", () => {
    for (const type of ["noSuchDialog", "environments"]) {
      expect(openModal({ type })).toBe(false);
      expect(layoutStore.getState().modal.type).toBe("none");
    }
    for (const type of shownModalTypes) {
      expect(openModal({ type })).toBe(true);
      closeModal();
    }
  });
});

describe("workspace folders", () => {
  it("tells full paths from relative ones", () => {
    const cases: [string, boolean][] = [
      ["/home/me/api", true],
      ["C:\\Users\\me\\api", true],
      ["d:/api", true],
      ["\\\\server\\share\\api", true],
      ["api", false],
      ["./api", false],
      ["../api", false],
      ["~/api", false],
      ["C:api", false],
    ];
    for (const [path, absolute] of cases) expect(isAbsolutePath(path), path).toBe(absolute);
  });

  it("a relative folder is refused before the core is asked", async () => {
    const calls = fakeBridge({});
    await expect(openOrCreateWorkspace("projects/api")).rejects.toThrow(/“projects\/api” is not a full folder path/);
    await expect(createWorkspace("api", "Api")).rejects.toThrow(/not a full folder path/);
    expect(calls).toEqual([]);
  });
});

describe("Go to", () => {
  const tree = rows([
    {
      kind: "folder" as const,
      name: "Users",
      path: "Users",
      children: [
        { kind: "request" as const, name: "List users", path: "Users/list.yaml", method: "GET" },
        { kind: "request" as const, name: "Create user", path: "Users/create.yaml", method: "POST" },
        {
          kind: "folder" as const,
          name: "Admin",
          path: "Users/Admin",
          children: [{ kind: "request" as const, name: "Query", path: "Users/Admin/q.yaml", method: "POST", graphql: true }],
        },
      ],
    },
    { kind: "request" as const, name: "Health", path: "health.yaml", method: "GET" },
  ]);

  it("lists requests depth first with their folders as trail, and every word must match", () => {
    const entries = requestEntries(tree);
    expect(entries.map((e) => [e.name, e.trail, e.badge.label])).toEqual([
      ["List users", "Users", "GET"],
      ["Create user", "Users", "POST"],
      ["Query", "Users / Admin", "GQL"],
      ["Health", "", "GET"],
    ]);
    expect(filterEntries(entries, "get users").map((e) => e.name)).toEqual(["List users"]);
    expect(filterEntries(entries, "  ADMIN  ").map((e) => e.name)).toEqual(["Query"]);
    expect(filterEntries(entries, "nothing")).toEqual([]);
  });

  it("shows at most 100 entries; a closer query reaches the others", () => {
    const many = rows(Array.from({ length: 300 }, (_, i) => ({ kind: "request" as const, name: `r${i}`, path: `r${i}.yaml`, method: "GET" })));
    const entries = requestEntries(many);
    expect(filterEntries(entries, "")).toHaveLength(PALETTE_LIMIT);
    expect(filterEntries(entries, "r299").map((e) => e.name)).toEqual(["r299"]);
  });

  it.each([
    ["Users", "Users", true],
    ["Users", "Users/Admin", true],
    ["Users", "Users2", false],
    ["Users", "", false],
    ["Users/Admin", "Users", false],
    ["health.yaml", "Users", false],
  ])("moving %s into %j is refused as into itself: %s", (path, target, refused) => {
    expect(movesIntoItself(path, target)).toBe(refused);
  });
});

describe("workspace menu", () => {
  it("lists up to six other recent workspaces, then Close workspace, which closes through the core", async () => {
    const recent = Array.from({ length: 8 }, (_, i) => ({ name: `w${i}`, path: `/w${i}` }));
    const menu = workspaceMenu("/w1", recent);
    const labels = menu.map((e) => (e.separator ? "—" : e.label));
    expect(labels).toEqual(["Workspace settings…", "Open workspace…", "w0", "w2", "w3", "w4", "w5", "w6", "—", "Close workspace"]);
    const calls = fakeBridge({ "workspace.close": () => null, "workspace.recent": () => [{ name: "w1", path: "/w1", openedAt: 0 }] });
    const close = menu.at(-1)!;
    if (!close.separator) close.onSelect();
    await vi.waitFor(() => expect(workspaceStore.getState().recent).toHaveLength(1));
    expect(calls.map((c) => c.method)).toEqual(["workspace.close", "workspace.recent"]);
    expect(workspaceStore.getState().info).toBeNull();
  });
});
