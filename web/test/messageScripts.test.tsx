// The message scripts of a WebSocket or Socket.IO request, on its Scripts sub-tab.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { parseJsonCondition } from "../src/lib/json";
import { ScriptsTab } from "../src/ui/RequestSettings";
import type { MessageScript } from "../src/wire/generated";

afterEach(cleanup);

function showMessageScripts(scripts: MessageScript[]) {
  render(
    <RadixTooltip.Provider>
      <ScriptsTab scripts={undefined} onChange={() => {}} live={{ scripts, onChange: () => {}, socketio: false }} />
    </RadixTooltip.Provider>,
  );
}

describe("the message-script list", () => {
  it("names each script's checkbox Enabled without a tooltip of its own", () => {
    showMessageScripts([{ script: "1" }, { script: "2", enabled: false }]);
    const boxes = within(screen.getByRole("list", { name: "Message scripts" })).getAllByRole("checkbox", { name: "Enabled" });
    expect(boxes.map((b) => [(b as HTMLInputElement).checked, b.closest("[title]")])).toEqual([
      [true, null],
      [false, null],
    ]);
  });

  it("writes Enabled beside each box, and a press on the word ticks it", () => {
    const stored: (MessageScript[] | undefined)[] = [];
    render(
      <RadixTooltip.Provider>
        <ScriptsTab
          scripts={undefined}
          onChange={() => {}}
          live={{ scripts: [{ script: "1", enabled: false }], onChange: (l) => stored.push(l), socketio: false }}
        />
      </RadixTooltip.Provider>,
    );
    const item = within(screen.getByRole("list", { name: "Message scripts" })).getByRole("listitem");
    const word = within(item).getByText("Enabled");
    expect(word.closest("[title]")).toBeNull();
    fireEvent.click(word);
    expect(stored.at(-1)?.[0].enabled).not.toBe(false);
    expect(within(item).getByRole("checkbox", { name: "Enabled" })).toBeTruthy();
  });
});

describe("a message script's pattern problem", () => {
  it("stands below the fields in the ordinary text colour", () => {
    const pattern = "$.a[";
    const parsed = parseJsonCondition(pattern);
    expect(parsed.ok).toBe(false);
    showMessageScripts([{ script: "1", match: "json", pattern }]);
    const problem = screen.getByText(parsed.ok ? "" : parsed.error);
    expect(problem.closest(".field-error, .faint, .note, [class*='tone-']")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "On a JSON message where $.a[" }));
    expect(screen.getByRole("textbox", { name: "Pattern" })).toBeTruthy();
  });
});
