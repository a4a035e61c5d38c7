import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, tabStore, type RequestTab } from "../src/state/tabs";
import { LiveSubTab } from "../src/ui/LivePane";

const unsubscribers: (() => void)[] = [];
beforeEach(() => leaveWorkspace());
afterEach(() => {
  for (const stop of unsubscribers.splice(0)) stop();
  cleanup();
});

const tabOf = (id: string) => getTab(id) as RequestTab;

function show() {
  const id = newRequestTab({ ...defaultDraft("mqtt"), name: "Broker", url: "mqtt://127.0.0.1:1883" });
  const out = render(<LiveSubTab tab={tabOf(id)} sub="connection" />);
  unsubscribers.push(tabStore.subscribe(() => out.rerender(<LiveSubTab tab={tabOf(id)} sub="connection" />)));
  return id;
}

describe("MQTT keep-alive field", () => {
  // Typed one key at a time, each key added to what the field then shows, then left: the stored
  // value is the typed number's whole part, clamped to 0–65535, 0 for no number.
  it.each([
    ["12.9", 12],
    ["-3", 0],
    ["65535", 65535],
    ["65536", 65535],
    ["0", 0],
    ["x", 0],
    ["45", 45],
  ])("%j typed and left stores %j", (typed, stored) => {
    const id = show();
    const field = screen.getByRole("textbox", { name: "Keep alive (seconds)" }) as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "" } });
    for (const key of typed) fireEvent.change(field, { target: { value: field.value + key } });
    fireEvent.blur(field);
    expect(tabOf(id).draft.mqtt?.keepAliveSecs).toBe(stored);
  });
});
