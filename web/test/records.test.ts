// The front end keeps the core's record shapes: a GraphQL operation under "body.graphql", the
// theme at the top of the settings.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RequestRecord } from "../src/bridge/records";
import { bodyText, defaultDraft, withBodyText, withBodyType } from "../src/state/requests";
import { isLive, send } from "../src/state/send";
import { followTheme, settingsStore, stepZoom, type Settings } from "../src/state/settings";
import { getTab, isRequestTab, leaveWorkspace, newRequestTab, restoreTabs, saveTab, updateDraft, updateTab, type RequestTab } from "../src/state/tabs";
import { fakeBridge } from "./fakeBridge";

beforeEach(() => leaveWorkspace());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
});

const query = "query Me { me { id } }";

function draftOf(id: string): RequestRecord {
  const tab = getTab(id);
  if (!isRequestTab(tab)) throw new Error("not a request tab");
  return tab.draft;
}

describe("a GraphQL query", () => {
  it("typed in the body editor is saved and sent where the request record keeps it", async () => {
    const calls = fakeBridge({ "request.save": () => null, "http.send": () => ({ status: 200 }) });
    const id = newRequestTab({ ...defaultDraft("graphql"), url: "http://127.0.0.1:9/graphql" });
    updateTab<RequestTab>(id, { path: "q.yaml" });
    updateDraft(id, { body: withBodyText(draftOf(id).body!, query) });
    expect(bodyText(draftOf(id).body!)).toBe(query);

    await saveTab(id);
    await send(id);
    const sent = calls.map((c) => [c.method, (c.params.request as RequestRecord).body]);
    expect(sent).toEqual([
      ["request.save", { type: "graphql", graphql: { query } }],
      ["http.send", { type: "graphql", graphql: { query } }],
    ]);
  });

  it("read from the core shows in the editor, with the operation's other parts kept on edit", () => {
    const body = { type: "graphql" as const, text: "{}", graphql: { query, variables: '{"a":1}', operationName: "Me" } };
    expect(bodyText(body)).toBe(query);
    expect(withBodyText(body, "{ x }")).toEqual({ ...body, graphql: { ...body.graphql, query: "{ x }" } });
    expect(bodyText({ type: "json", text: "[1]", graphql: { query } })).toBe("[1]");
  });

  it("starting with subscription makes the request live", () => {
    const id = newRequestTab(defaultDraft("graphql"));
    updateDraft(id, { body: withBodyText(draftOf(id).body!, "  subscription { ticks }") });
    expect(isLive(getTab(id) as RequestTab)).toBe(true);
  });

  it("in a draft stored by an earlier version moves under body.graphql on restore", async () => {
    const old = { name: "Q", url: "u", seq: 0, method: "POST", body: { type: "graphql", query } };
    localStorage.setItem("tv:tabs:/ws", JSON.stringify({ tabs: [{ id: "t1", path: null, draft: old }], activeId: "t1" }));
    await restoreTabs("/ws");
    expect(draftOf("t1").body).toEqual({ type: "graphql", graphql: { query } });
  });
});

describe("the body type", () => {
  it("switching to none and back keeps the body's contents", () => {
    const json = { type: "json" as const, text: '{"a":1}' };
    const none = withBodyType(json, "none");
    expect(none).toEqual({ type: "none", text: '{"a":1}' });
    expect(withBodyType(none, "json")).toEqual(json);
    expect(withBodyType({ type: "json" }, "none")).toBeUndefined();
    expect(withBodyType(undefined, "xml")).toEqual({ type: "xml" });
  });
});

describe("settings", () => {
  const settings = (theme: Settings["theme"]) =>
    ({ theme, appearance: { zoom: 100, uiFont: "", codeFont: "", codeFontSize: 13, ligatures: false } }) as Settings;

  it("the theme at the top of the settings applies to the page", () => {
    followTheme();
    settingsStore.setState({ settings: settings("dark") });
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    settingsStore.setState({ settings: settings("light") });
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("zooming before the settings are read saves nothing over them", async () => {
    vi.useFakeTimers();
    const calls = fakeBridge({ "settings.save": () => null });
    settingsStore.setState({ settings: null });
    stepZoom(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).toEqual([]);
    settingsStore.setState({ settings: settings("system") });
    stepZoom(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => (c.params.settings as Settings).appearance.zoom)).toEqual([110]);
  });
});
