import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { courseStore, openBootcamp } from "../src/state/course";
import { leaveWorkspace, openToolTab, restoreTabs, tabStore } from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { fakeBridge } from "./fakeBridge";

const info = { path: "/w", tree: [], environments: [], activeEnvironment: null, meta: { name: "Work" } } as unknown as WorkspaceInfo;

beforeEach(() => {
  localStorage.clear();
  toastStore.setState({ toasts: [] });
  workspaceStore.setState({ info });
  courseStore.setState({ bootcampPath: "/camp", mode: "workbench" });
});
afterEach(() => {
  leaveWorkspace();
  vi.unstubAllGlobals();
});

describe("opening the Training Bootcamp", () => {
  it("gives the workspace left open its tabs back when the Bootcamp cannot be opened", async () => {
    await restoreTabs("/w");
    const dns = openToolTab("dns");
    fakeBridge({
      "workspace.open": () => {
        throw { code: "ioError", message: "the folder is gone", networkKind: null };
      },
    });
    expect(await openBootcamp()).toBe(false);
    expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toContainEqual(["Could not open the Training Bootcamp", "the folder is gone"]);
    expect(workspaceStore.getState().info?.path).toBe("/w");
    expect(tabStore.getState().tabs.map((t) => t.id)).toEqual([dns]);
    expect(tabStore.getState().activeId).toBe(dns);
  });
});
