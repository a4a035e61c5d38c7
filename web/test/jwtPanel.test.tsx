import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { EncodersTool } from "../src/ui/tools/Encoders";

afterEach(cleanup);

describe("the JWT decoder", () => {
  it.each(["", "   ", "Bearer "])("an empty token %j asks for one in red", (token) => {
    const tab: ToolTab = { id: "e1", type: "tool", tool: "encoders", state: { mode: "jwt", inputs: { jwt: token } } };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <EncodersTool tabId={tab.id} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByRole("alert").textContent).toBe("Paste a token (three parts separated by dots)");
  });
});
