import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dialogSlot, answerDialog } from "../src/lib/vocab";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { PingTool, PortCheckTool } from "../src/ui/tools/NetTools";

afterEach(cleanup);

const warning = "Only scan hosts you're allowed to test. Scanning other people's servers can be seen as an attack.";

function shown(state: Record<string, unknown>) {
  const tab: ToolTab = { id: "p1", type: "tool", tool: "ports", state: { preset: "custom", custom: "1-200", ...state } };
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  render(
    <RadixTooltip.Provider>
      <PortCheckTool tabId={tab.id} />
    </RadixTooltip.Provider>,
  );
}

describe("the port check's note on many ports", () => {
  it.each([
    ["", true],
    ["203.0.113.5", true],
    ["127.0.0.1", false],
    ["localhost", false],
  ])("host %j with 200 ports shows the note: %s", (host, noted) => {
    shown({ host });
    expect(document.body.textContent?.includes(warning)).toBe(noted);
  });

  it("asks before checking more than 100 ports of another host, without the danger look", async () => {
    shown({ host: "203.0.113.5" });
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    await act(async () => {});
    const question = dialogSlot.getState().current!;
    expect(question).toMatchObject({ title: "Check 200 ports on 203.0.113.5?", message: warning, confirmLabel: "Check ports" });
    expect((question as { danger?: boolean }).danger).toBeFalsy();
    answerDialog(question, false);
  });
});

describe("the ping's TCP port", () => {
  // Types into a field one key at a time, each key added to what the field then shows.
  function typeKeys(field: HTMLInputElement, text: string) {
    fireEvent.change(field, { target: { value: "" } });
    for (const key of text) fireEvent.change(field, { target: { value: field.value + key } });
  }

  it.each([
    ["8080", 8080],
    ["1", 1],
    ["65535", 65535],
    ["65536", 65535],
    ["0", 1],
    ["", 1],
    ["abc", 1],
  ])("typed key by key as %j, then left, is %d", (typed, port) => {
    const tab: ToolTab = { id: "g1", type: "tool", tool: "ping", state: { mode: "tcp" } };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <PingTool tabId={tab.id} />
      </RadixTooltip.Provider>,
    );
    const field = screen.getByRole("textbox", { name: "TCP port" }) as HTMLInputElement;
    typeKeys(field, typed);
    fireEvent.blur(field);
    const state = (tabStore.getState().tabs[0] as ToolTab).state as { port?: number };
    expect(state.port).toBe(port);
  });
});
