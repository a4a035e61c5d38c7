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

describe("the JWT decoder's badges", () => {
  const part = (o: object) => btoa(JSON.stringify(o)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  const token = (payload: object) => `${part({ alg: "HS256", typ: "JWT" })}.${part(payload)}.c2ln`;
  const badges = (payload: object) => {
    const tab: ToolTab = { id: "e2", type: "tool", tool: "encoders", state: { mode: "jwt", inputs: { jwt: token(payload) } } };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <EncodersTool tabId={tab.id} />
      </RadixTooltip.Provider>,
    );
    return Array.from(document.querySelectorAll(".jwt .tool-row .badge")).map((b) => [b.textContent, b.className]);
  };
  const plain = "badge tone-muted";
  const unverified = "Signature not verified: anyone can create a token that decodes like this.";

  it.each([
    ["not expired", { sub: "a", exp: 32503680000 }, "Not expired"],
    ["expired", { sub: "a", exp: 1 }, "Expired"],
    ["not valid yet", { sub: "a", nbf: 32503680000 }, "Not valid yet"],
  ])("a token %s shows its badges in the plain badge look", (_, payload, validity) => {
    expect(badges(payload)).toEqual([
      ["HS256", plain],
      [validity, plain],
      [unverified, plain],
    ]);
  });
});
