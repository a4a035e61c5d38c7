import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { CertDecoderTool } from "../src/ui/tools/TlsTools";
import { deferred, fakeBridge } from "./fakeBridge";

afterEach(cleanup);

describe("the certificate decoder's error", () => {
  // The last decode failed for revision 1 of the input; `rev` is the input's revision now.
  it.each([
    [1, true],
    [2, false],
  ])("with the input at revision %i, the error banner shows: %s", (rev, shown) => {
    fakeBridge({ "tools.certDecode": () => deferred().promise });
    const tab: ToolTab = {
      id: "c1",
      type: "tool",
      tool: "certs",
      state: { text: "-----BEGIN CERTIFICATE-----\nnot base64", path: null, rev, out: { rev: 1, value: null, error: "no readable certificate" } },
    };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(<CertDecoderTool tabId={tab.id} />);
    expect(screen.queryByText("no readable certificate") !== null).toBe(shown);
  });
});
