import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { dialogSlot, answerDialog } from "../src/lib/vocab";
import { defaultDraft } from "../src/state/requests";
import { cancelSend, send } from "../src/state/send";
import { nextZoom, safeFontName, applyFonts } from "../src/state/settings";
import {
  closeTab,
  getTab,
  hasUnsavedChanges,
  isRequestTab,
  leaveWorkspace,
  newRequestTab,
  normalise,
  openRequestTab,
  tabStore,
  updateDraft,
  type RequestTab,
  type Tab,
} from "../src/state/tabs";
import { notify, toastStore } from "../src/state/toasts";
import { openOrCreateWorkspace, refreshEnvironments, refreshTree, workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const info = (path: string): WorkspaceInfo => ({ path, tree: [], environments: [], activeEnvironment: null, meta: { name: path } as WorkspaceInfo["meta"] });

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({ info: null, variables: [], recent: [], ready: true, appInfo: null });
  toastStore.setState({ toasts: [] });
  dialogSlot.setState({ current: null });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("tabs", () => {
  it("closing activates the tab that moves into place, or the new last one", async () => {
    const ids = [1, 2, 3, 4, 5].map((n) => newRequestTab({ ...defaultDraft(), name: `r${n}` }));
    tabStore.setState({ activeId: ids[2] });
    await closeTab(ids[2], true);
    expect(tabStore.getState().activeId).toBe(ids[3]);
    tabStore.setState({ activeId: ids[4] });
    await closeTab(ids[4], true);
    expect(tabStore.getState().activeId).toBe(ids[3]);
  });

  it("an untouched new request closes silently; after typing a URL it asks", async () => {
    const quiet = newRequestTab(defaultDraft());
    await expect(closeTab(quiet)).resolves.toBe(true);
    const edited = newRequestTab(defaultDraft());
    updateDraft(edited, { url: "https://x.test" });
    const closing = closeTab(edited);
    await flush();
    const q = dialogSlot.getState().current!;
    expect(q).toMatchObject({ title: "Discard unsaved changes?", message: '"New request" has changes that are not saved.', danger: true });
    answerDialog(q, false);
    await expect(closing).resolves.toBe(false);
    expect(getTab(edited)).toBeDefined();
  });

  it("two quick opens of one path give one tab", async () => {
    const read = deferred<unknown>();
    fakeBridge({ "request.read": () => read.promise });
    const a = openRequestTab("a.yaml");
    const b = openRequestTab("a.yaml");
    read.resolve({ name: "A", url: "u", seq: 1 });
    await Promise.all([a, b]);
    expect(tabStore.getState().tabs).toHaveLength(1);
  });

  it("compares drafts without revision, defaults and empties", () => {
    expect(normalise({ name: "a", seq: 4, kind: "http", headers: [], auth: { enabled: true, type: "" } })).toBe(normalise({ name: "a" }));
    expect(normalise({ tls: { enabled: false, verify: true } })).toBe(normalise({ tls: { verify: true } }));
    expect(normalise({ name: "a" })).not.toBe(normalise({ name: "b" }));
  });

  it.each([
    [{ tls: { enabled: true } }, {}, false],
    [{ tls: { enabled: true } }, { tls: { enabled: false } }, false],
    [{ tls: { enabled: true, certPath: "c.pem" } }, { tls: { certPath: "c.pem" } }, false],
    [{ tls: { enabled: false } }, {}, true],
    [{ tls: { enabled: true } }, { tls: { enabled: true } }, true],
  ])("a TLS switch turned on counts: %j against %j compare equal: %s", (a, b, same) => {
    expect(normalise(a) === normalise(b)).toBe(same);
  });

  it("a server tab whose TLS was switched on has unsaved changes", () => {
    const saved = { name: "api", kind: "http", host: "127.0.0.1", port: 3000 };
    const tab = { id: "s", type: "server", serverId: "api", saved, draft: { ...saved, tls: { enabled: true } } } as unknown as Tab;
    expect(hasUnsavedChanges(tab)).toBe(true);
    expect(hasUnsavedChanges({ ...tab, draft: { ...saved, tls: { enabled: false } } } as Tab)).toBe(false);
  });
});

describe("send", () => {
  it("sends once while loading; a cancel wins over a late answer", async () => {
    const answer = deferred<unknown>();
    const calls = fakeBridge({ "http.send": () => answer.promise, "http.cancel": () => null });
    const id = newRequestTab({ ...defaultDraft(), url: "https://x.test" });
    const first = send(id);
    const second = send(id);
    await flush();
    expect(calls.filter((c) => c.method === "http.send")).toHaveLength(1);
    cancelSend(id);
    answer.resolve({ responseId: "r", meta: { status: 200 } });
    await Promise.all([first, second]);
    const tab = getTab(id) as RequestTab;
    expect(tab.response).toMatchObject({ status: "error", kind: "cancelled" });
    expect(calls.map((c) => c.method)).toContain("http.cancel");
  });

  it("a failed send becomes the error response with code, kind and duration", async () => {
    fakeBridge({ "http.send": () => Promise.reject({ code: "network", message: "refused", networkKind: "connect" }) });
    const id = newRequestTab({ ...defaultDraft(), url: "https://x.test" });
    await send(id);
    const tab = getTab(id);
    expect(isRequestTab(tab) && tab.response).toMatchObject({ status: "error", code: "network", kind: "connect", message: "refused" });
  });

  it("a blank URL sends nothing and says so", async () => {
    const calls = fakeBridge({});
    const id = newRequestTab(defaultDraft());
    await send(id);
    expect(calls).toHaveLength(0);
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ tone: "info", title: "Enter a URL first" });
  });
});

describe("workspace state", () => {
  it("drops a tree answer that arrives after another workspace opened", async () => {
    const tree = deferred<unknown>();
    fakeBridge({ "workspace.tree": () => tree.promise });
    workspaceStore.setState({ info: info("/a") });
    const refreshing = refreshTree();
    workspaceStore.setState({ info: info("/b") });
    tree.resolve([{ kind: "request", name: "late", path: "late" }]);
    await refreshing;
    expect(workspaceStore.getState().info).toMatchObject({ path: "/b", tree: [] });
  });

  it("forgets an active environment that is no longer listed", async () => {
    fakeBridge({ "env.list": () => [{ id: "b", environment: { name: "B" } }], "vars.list": () => [] });
    workspaceStore.setState({ info: { ...info("/a"), activeEnvironment: "a" } });
    await refreshEnvironments();
    expect(workspaceStore.getState().info?.activeEnvironment).toBeNull();
  });

  it("asks before making a workspace in a plain folder, named after its last segment", async () => {
    const calls = fakeBridge({
      "workspace.open": () => Promise.reject({ code: "notAWorkspace", message: "no" }),
      "workspace.create": (p) => info(String(p.path)),
      "workspace.recent": () => [],
      "vars.list": () => [],
    });
    const declined = openOrCreateWorkspace("/home/me/api/");
    await flush();
    answerDialog(dialogSlot.getState().current!, false);
    await expect(declined).resolves.toBe(false);
    const accepted = openOrCreateWorkspace("/home/me/api/");
    await flush();
    expect(dialogSlot.getState().current).toMatchObject({ title: "Create a workspace here?", confirmLabel: "Create workspace" });
    answerDialog(dialogSlot.getState().current!, true);
    await expect(accepted).resolves.toBe(true);
    expect(calls.find((c) => c.method === "workspace.create")?.params).toEqual({ path: "/home/me/api/", name: "api" });
  });
});

describe("notifications and appearance", () => {
  it("keeps four toasts; errors stay 7 s, others 3.5 s", () => {
    vi.useFakeTimers();
    for (let i = 0; i < 5; i++) notify("success", `t${i}`);
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["t1", "t2", "t3", "t4"]);
    toastStore.setState({ toasts: [] });
    notify("error", "bad");
    notify("success", "good");
    vi.advanceTimersByTime(3600);
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["bad"]);
    vi.advanceTimersByTime(3500);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it.each([
    ["error", 7000],
    ["success", 3500],
  ] as const)("a %s notification stays %d ms", (tone, ms) => {
    vi.useFakeTimers();
    notify(tone, "shown");
    vi.advanceTimersByTime(ms - 1);
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["shown"]);
    vi.advanceTimersByTime(1);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("steps the zoom through the levels", () => {
    const table: [number, -1 | 0 | 1, number][] = [
      [100, 1, 110],
      [110, 1, 125],
      [67, -1, 50],
      [50, -1, 50],
      [175, 0, 100],
      [200, 1, 200],
    ];
    for (const [from, step, to] of table) expect(nextZoom(from, step), `${from} ${step}`).toBe(to);
  });

  it("applies safe font names and clamps the code size", () => {
    expect(safeFontName(" Fira Code;} ")).toBe('"Fira Code"');
    expect(safeFontName("';")).toBeNull();
    applyFonts({ codeFontSize: 40 });
    expect(document.documentElement.style.getPropertyValue("--code-size")).toBe("32px");
    applyFonts({});
    expect(document.documentElement.style.getPropertyValue("--code-size")).toBe("13px");
  });
});
