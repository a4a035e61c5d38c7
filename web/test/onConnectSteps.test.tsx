import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ConnectStep } from "../src/wire/generated";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, tabStore, type RequestTab } from "../src/state/tabs";
import { OnConnectSteps } from "../src/ui/SavedMessages";

const unsubscribers: (() => void)[] = [];
beforeEach(() => leaveWorkspace());
afterEach(() => {
  for (const stop of unsubscribers.splice(0)) stop();
  cleanup();
});

const tabOf = (id: string) => getTab(id) as RequestTab;

function show(steps: ConnectStep[]) {
  const draft = defaultDraft("websocket");
  const id = newRequestTab({ ...draft, name: "Chat", url: "ws://127.0.0.1:1/", websocket: { messages: [{ name: "ping", text: "ping" }], onConnect: steps } });
  const out = render(<OnConnectSteps tab={tabOf(id)} kind="websocket" />);
  unsubscribers.push(tabStore.subscribe(() => out.rerender(<OnConnectSteps tab={tabOf(id)} kind="websocket" />)));
  return id;
}

// Types into a field one key at a time, each key added to what the field then shows.
function typeKeys(field: HTMLInputElement, text: string) {
  fireEvent.focus(field);
  fireEvent.change(field, { target: { value: "" } });
  for (const key of text) fireEvent.change(field, { target: { value: field.value + key } });
}

const step = (id: string) => tabOf(id).draft.websocket!.onConnect![0];

describe("on-connect step numbers", () => {
  it.each([
    ["Every (ms)", { type: "repeat", message: "ping", everyMs: 30000 } as ConnectStep, "500", { everyMs: 500 }],
    ["Every (ms)", { type: "repeat", message: "ping", everyMs: 30000 } as ConnectStep, "10", { everyMs: 10 }],
    ["Every (ms)", { type: "repeat", message: "ping", everyMs: 30000 } as ConnectStep, "9", { everyMs: 10 }],
    ["Every (ms)", { type: "repeat", message: "ping", everyMs: 30000 } as ConnectStep, "", { everyMs: 10 }],
    ["Timeout (ms)", { type: "wait", match: "contains" } as ConnectStep, "250", { timeoutMs: 250 }],
    ["Timeout (ms)", { type: "wait", match: "contains", timeoutMs: 250 } as ConnectStep, "", { timeoutMs: undefined }],
    ["Timeout (ms)", { type: "wait", match: "contains", timeoutMs: 250 } as ConnectStep, "5000", { timeoutMs: undefined }],
    ["Timeout (ms)", { type: "wait", match: "contains" } as ConnectStep, "0", { timeoutMs: 1 }],
  ])("%s typed key by key as %j, then left, stores %j", (label, first, typed, stored) => {
    const id = show([first]);
    const field = screen.getByRole("textbox", { name: label }) as HTMLInputElement;
    typeKeys(field, typed);
    fireEvent.blur(field);
    for (const [key, value] of Object.entries(stored)) expect((step(id) as Record<string, unknown>)[key]).toBe(value);
  });

  it("an absent time-out shows 5000", () => {
    show([{ type: "wait", match: "contains" } as ConnectStep]);
    expect((screen.getByRole("textbox", { name: "Timeout (ms)" }) as HTMLInputElement).value).toBe("5000");
  });
});

describe("an on-connect step row", () => {
  it.each([
    ["a send step naming no saved message", { type: "send", message: "gone" } as ConnectStep, "There's no saved message with this name"],
    ["a wait step with an empty JSON condition", { type: "wait", match: "json" } as ConnectStep, "give a JSON path, e.g. $.id"],
  ])("for %s, shows its problem in the ordinary text colour before Move up, Move down and Remove step", (_what, first, text) => {
    show([first]);
    const row = document.querySelector("li.step-row")!;
    const problem = [...row.querySelectorAll("div")].find((d) => d.textContent === text)!;
    expect(problem).toBeTruthy();
    expect(problem.closest(".field-error, .faint, .note, [class*='tone-']")).toBeNull();
    const moveUp = screen.getByRole("button", { name: "Move up" });
    expect(problem.compareDocumentPosition(moveUp) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

describe("an on-connect step's problem", () => {
  const description = (field: HTMLElement) => document.getElementById(field.getAttribute("aria-describedby") ?? "")?.textContent ?? null;
  it.each([
    ["Saved message", "combobox", { type: "send", message: "gone" } as ConnectStep, "There's no saved message with this name"],
    ["Saved message", "combobox", { type: "send", message: "ping" } as ConnectStep, null],
    ["Pattern", "textbox", { type: "wait", match: "json" } as ConnectStep, "give a JSON path, e.g. $.id"],
    ["Pattern", "textbox", { type: "wait", match: "json", pattern: "$.ok" } as ConnectStep, null],
  ])("the %s field (a %s) of %j is described by %j", (name, role, first, text) => {
    show([first]);
    expect(description(screen.getByRole(role, { name }))).toBe(text);
  });
});
