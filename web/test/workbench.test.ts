import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeModal, layoutStore, openModal, shownModalTypes } from "../src/state/layout";
import { reconcile } from "../src/state/reconcile";
import { getTab, leaveWorkspace, moveItem, openRequestTab, pathDeleted, tabStore, updateDraft, type RequestTab } from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { createWorkspace, isAbsolutePath, openOrCreateWorkspace, workspaceStore } from "../src/state/workspace";
import { filterEntries, moveTargets, PALETTE_LIMIT, requestEntries } from "../src/ui/Dialogs";
import { workspaceMenu } from "../src/ui/TitleBar";
import { fakeBridge } from "./fakeBridge";

const info = (path: string) => ({ path, tree: [], environments: [], activeEnvironment: null, meta: { name: path } });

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

  it("a deleted request closes its tab when nothing is unsaved, and keeps the changes as a new request otherwise", async () => {
    diskOf({ "a.yaml": { name: "A", url: "u", seq: 1 }, "b.yaml": { name: "B", url: "v", seq: 2 } });
    const clean = (await openRequestTab("a.yaml"))!;
    const dirty = (await openRequestTab("b.yaml"))!;
    updateDraft(dirty, { url: "mine" });
    pathDeleted("a.yaml");
    pathDeleted("b.yaml");
    expect(getTab(clean)).toBeUndefined();
    expect(getTab(dirty)).toMatchObject({ path: null, saved: null, orphaned: true, draft: { url: "mine" } });
    expect(tabStore.getState().activeId).toBe(dirty);
  });

  it("a request gone from disk outside the program no longer points at its old file", async () => {
    const { files } = diskOf({ "a.yaml": { name: "A", url: "u", seq: 1 }, "b.yaml": { name: "B", url: "v", seq: 2 } });
    const clean = (await openRequestTab("a.yaml"))!;
    const dirty = (await openRequestTab("b.yaml"))!;
    updateDraft(dirty, { url: "mine" });
    delete files["a.yaml"];
    delete files["b.yaml"];
    await reconcile(["requests/a.yaml", "requests/b.yaml"]);
    expect(getTab(clean)).toBeUndefined();
    expect(getTab(dirty)).toMatchObject({ path: null, orphaned: true, draft: { url: "mine" } });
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

describe("the modal slot", () => {
  it("takes only dialogs that can show, so a missing one never holds the shortcuts", () => {
    for (const type of ["settings", "export", "import", "folderSettings", "environments"]) {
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
  const tree = [
    {
      kind: "folder" as const, name: "Users", path: "Users", children: [
        { kind: "request" as const, name: "List users", path: "Users/list.yaml", method: "GET" },
        { kind: "request" as const, name: "Create user", path: "Users/create.yaml", method: "POST" },
        { kind: "folder" as const, name: "Admin", path: "Users/Admin", children: [{ kind: "request" as const, name: "Query", path: "Users/Admin/q.yaml", method: "POST", graphql: true }] },
      ],
    },
    { kind: "request" as const, name: "Health", path: "health.yaml", method: "GET" },
  ];

  it("lists requests depth first with their folders as trail, and every word must match", () => {
    const entries = requestEntries(tree, () => {});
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
    const many = Array.from({ length: 300 }, (_, i) => ({ kind: "request" as const, name: `r${i}`, path: `r${i}.yaml`, method: "GET" }));
    const entries = requestEntries(many, () => {});
    expect(filterEntries(entries, "")).toHaveLength(PALETTE_LIMIT);
    expect(filterEntries(entries, "r299").map((e) => e.name)).toEqual(["r299"]);
  });

  it("offers as move targets the root and every folder but the item and what it holds", () => {
    expect(moveTargets(tree, "Users/Admin").map((t) => t.path)).toEqual(["", "Users"]);
    expect(moveTargets(tree, "Users").map((t) => t.path)).toEqual([""]);
    expect(moveTargets(tree, "health.yaml").map((t) => t.label)).toEqual(["Workspace root", "Users", "Admin"]);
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
