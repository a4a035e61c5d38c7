import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultDraft } from "../src/state/requests";
import { toastStore } from "../src/state/toasts";
import { getTab, leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { LiveSubTab } from "../src/ui/LivePane";
import { fakeBridge, flush } from "./fakeBridge";

beforeEach(() => leaveWorkspace());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

// An MQTT tab connected as "c1" with these subscriptions, its Subscriptions sub-tab shown.
function connected(subscriptions: { topic: string; qos: number; enabled?: boolean }[]) {
  const id = newRequestTab({ ...defaultDraft("mqtt"), name: "Broker", url: "mqtt://127.0.0.1:1883", mqtt: { keepAliveSecs: 30, qos: 0, subscriptions } });
  updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId: "c1", messages: [] } }));
  const calls = fakeBridge({ "socket.send": () => null });
  const view = render(
    <RadixTooltip.Provider>
      <LiveSubTab tab={getTab(id) as RequestTab} sub="subscriptions" />
    </RadixTooltip.Provider>,
  );
  const rerender = () =>
    view.rerender(
      <RadixTooltip.Provider>
        <LiveSubTab tab={getTab(id) as RequestTab} sub="subscriptions" />
      </RadixTooltip.Provider>,
    );
  const sent = () => calls.filter((c) => c.method === "socket.send").map((c) => c.params.message);
  return { rerender, sent };
}

describe("an MQTT subscription edited while connected", () => {
  it.each([
    ["leaving the field", (box: HTMLElement) => fireEvent.blur(box)],
    ["pressing Enter in it", (box: HTMLElement) => fireEvent.keyDown(box, { key: "Enter" })],
  ])("moves from a/# to b/# once, on %s", async (_how, finish) => {
    const { rerender, sent } = connected([{ topic: "a/#", qos: 1 }]);
    const box = screen.getAllByRole("textbox", { name: "Topic filter" })[0];
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "b/#" } });
    rerender();
    expect(sent()).toEqual([]);
    await act(async () => {
      finish(screen.getAllByRole("textbox", { name: "Topic filter" })[0]);
      await flush();
    });
    expect(sent()).toEqual([
      { type: "unsubscribe", topic: "a/#" },
      { type: "subscribe", topic: "b/#", qos: 1 },
    ]);
  });

  it("does not unsubscribe a topic it left that has a problem", async () => {
    const { rerender, sent } = connected([{ topic: "a/#/b", qos: 0 }]);
    const box = screen.getAllByRole("textbox", { name: "Topic filter" })[0];
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: "a/b" } });
    rerender();
    await act(async () => {
      fireEvent.blur(screen.getAllByRole("textbox", { name: "Topic filter" })[0]);
      await flush();
    });
    expect(sent()).toEqual([{ type: "subscribe", topic: "a/b", qos: 0 }]);
  });
});

describe("a subscription whose filter cannot be rendered", () => {
  it.each([
    ["turning it on", "subscribe", "Could not subscribe"],
    ["turning it off", "unsubscribe", "Could not unsubscribe"],
  ])("%s tells so in an error notice and sends nothing", async (_how, _action, title) => {
    toastStore.setState({ toasts: [] });
    const { sent } = connected([{ topic: "rooms/{{room}}", qos: 0, enabled: title === "Could not subscribe" ? false : undefined }]);
    const calls = fakeBridge({
      "vars.render": () => {
        throw { code: "invalidInput", message: "No variable room", networkKind: null };
      },
      "socket.send": () => null,
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("checkbox"));
      await flush();
      await flush();
    });
    expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toEqual([[title, "No variable room"]]);
    expect([...sent(), ...calls.filter((c) => c.method === "socket.send")]).toEqual([]);
  });
});

describe("a topic filter's problem", () => {
  it("marks the filter's field and is its tooltip; a sound filter and the adding row stay plain", () => {
    connected([
      { topic: "a/#/b", qos: 0 },
      { topic: "a/b+", qos: 0 },
      { topic: "a/+/b", qos: 0 },
    ]);
    const fields = screen.getAllByRole("textbox", { name: "Topic filter" }).map((box) => box.closest(".emit-field")!);
    expect(fields.map((f) => [f.classList.contains("invalid"), f.getAttribute("title")])).toEqual([
      [true, "# must be the last level, e.g. sensors/#"],
      [true, "+ and # must be a whole level, e.g. sensors/+/temp"],
      [false, null],
      [false, null],
    ]);
  });

  it("stands below the table, the first one only, in the ordinary text colour", () => {
    connected([
      { topic: "a/#/b", qos: 0 },
      { topic: "a/b+", qos: 0 },
    ]);
    const below = screen.getAllByText("# must be the last level, e.g. sensors/#").find((el) => !el.closest(".emit-field"))!;
    expect(below.compareDocumentPosition(screen.getByRole("table", { name: "Subscriptions" })) & Node.DOCUMENT_POSITION_PRECEDING).toBeTruthy();
    expect(below.closest(".field-error, .faint, [class*='tone-']")).toBeNull();
    expect(screen.queryAllByText("+ and # must be a whole level, e.g. sensors/+/temp").filter((el) => !el.closest(".emit-field"))).toEqual([]);
  });
});
