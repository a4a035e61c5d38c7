import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { LiveConnectionPane } from "../src/ui/LivePane";

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({ variables: [{ key: "token", value: "t-1" }] as never });
});
afterEach(() => {
  cleanup();
  workspaceStore.setState({ variables: [] });
});

function showComposer(kind: "websocket" | "socketio" | "tcp", body: { type: "json" | "text"; text: string }) {
  const id = newRequestTab({ ...defaultDraft(kind), name: "Live", url: "ws://127.0.0.1:1/", body });
  render(
    <RadixTooltip.Provider>
      <LiveConnectionPane tab={getTab(id) as RequestTab} />
    </RadixTooltip.Provider>,
  );
  return screen.getByRole("textbox", { name: "Message" });
}

describe("the live composer's editor", () => {
  it.each([
    ["websocket", "json"],
    ["tcp", "text"],
    ["socketio", "json"],
  ] as const)("%s with %s marks known and unknown variables, without line numbers", (kind, type) => {
    const box = showComposer(kind, { type, text: '{"auth": "{{token}}", "who": "{{nobody}}"}' });
    const editor = box.closest(".cm-editor")!;
    expect(editor).not.toBeNull();
    expect([...editor.querySelectorAll(".cm-var-ok")].map((e) => e.textContent)).toEqual(["{{token}}"]);
    expect([...editor.querySelectorAll(".cm-var-bad")].map((e) => e.textContent)).toEqual(["{{nobody}}"]);
    expect(editor.querySelector(".cm-gutters")).toBeNull();
  });

  it("colours JSON only in the JSON format", () => {
    // Highlighted tokens carry the palette's generated classes; bracket and variable marks are named.
    const styled = (box: HTMLElement) => [...box.querySelectorAll(".cm-line span[class]")].filter((e) => !/\bcm-/.test(e.className)).length;
    expect(styled(showComposer("websocket", { type: "json", text: '{"n": 1, "ok": true}' }))).toBeGreaterThan(0);
    cleanup();
    expect(styled(showComposer("websocket", { type: "text", text: '{"n": 1, "ok": true}' }))).toBe(0);
  });

  it("shows the kind's placeholder while empty", () => {
    const box = showComposer("socketio", { type: "json", text: "" });
    expect(box.closest(".cm-editor")!.querySelector(".cm-placeholder")?.textContent).toBe('Arguments as JSON, e.g. ["hi", {"n": 1}]');
  });
});
