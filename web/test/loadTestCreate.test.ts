import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TreeNode } from "../src/bridge/records";
import { isLoadTestTab, loadTestFolder, loadTestRequest, orderAfterDrop } from "../src/state/loadTests";
import { tabStore } from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { fakeBridge } from "./fakeBridge";

const tree = [
  {
    kind: "folder",
    path: "api",
    name: "api",
    seq: 0,
    children: [
      { kind: "request", path: "api/a.yaml", name: "a", seq: 0, requestKind: "http" },
      { kind: "request", path: "api/ws.yaml", name: "ws", seq: 0, requestKind: "websocket" },
      { kind: "request", path: "api/bad.yaml", name: "bad", seq: 0, requestKind: "http", error: "bad YAML" },
    ],
  },
  { kind: "folder", path: "live", name: "live", seq: 0, children: [{ kind: "request", path: "live/ws.yaml", name: "ws", seq: 0, requestKind: "websocket" }] },
] as TreeNode[];

beforeEach(() => tabStore.setState({ tabs: [], activeId: null }));
afterEach(() => vi.unstubAllGlobals());

describe("load tests made from the collection", () => {
  it("a folder gives a test of its readable HTTP requests, opened in a tab", async () => {
    const calls = fakeBridge({ "load.create": () => "api-load-test", "load.read": (p) => ({ name: "api load test", targets: [], stages: [], id: p.id }) });
    await loadTestFolder(tree, "api", "api");
    expect(calls[0]).toEqual({
      method: "load.create",
      params: {
        test: {
          name: "api load test",
          seq: 0,
          model: "virtualUsers",
          targets: [{ request: "api/a.yaml" }],
          stages: [
            { durationSecs: 10, target: 10 },
            { durationSecs: 40, target: 10 },
            { durationSecs: 10, target: 0 },
          ],
          thresholds: [
            { metric: "p95", op: "<", value: 500 },
            { metric: "errorRate", op: "<", value: 1 },
          ],
        },
      },
    });
    expect(
      tabStore
        .getState()
        .tabs.filter(isLoadTestTab)
        .map((t) => t.testId),
    ).toEqual(["api-load-test"]);
  });

  it("a folder without HTTP requests says so and creates nothing", async () => {
    const calls = fakeBridge({});
    await loadTestFolder(tree, "live", "live");
    expect(calls).toEqual([]);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({
      title: "No HTTP requests to load test",
      detail: "“live” has no HTTP requests (WebSocket, TCP and other kinds can't be load tested).",
    });
  });

  it("a core that cannot create one shows its error plainly", async () => {
    fakeBridge({});
    await loadTestRequest("api/a.yaml");
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ title: "Could not create load test", detail: expect.stringContaining("load.create") });
    expect(tabStore.getState().tabs).toEqual([]);
  });
});

describe("reordering load tests by dragging", () => {
  it("puts the dragged test before the one it is dropped on; a drop on itself or an unknown id changes nothing", () => {
    const ids = ["a", "b", "c", "d"];
    const cases: [string, string, string[]][] = [
      ["d", "b", ["a", "d", "b", "c"]],
      ["a", "c", ["b", "a", "c", "d"]],
      ["b", "b", ids],
      ["x", "b", ids],
    ];
    for (const [dragged, target, want] of cases) expect(orderAfterDrop(ids, dragged, target)).toEqual(want);
  });
});
