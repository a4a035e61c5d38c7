// The spec update dialog against a fake bridge: the file the folder keeps as its source, a path
// from the workspace folder, is read there.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { workspaceStore } from "../src/state/workspace";
import { SpecUpdateDialog } from "../src/ui/SpecUpdateDialog";
import { fakeBridge } from "./fakeBridge";

const plan = { added: [], changed: [], removed: [], restored: [], unchanged: 1, variables: [], warnings: [], applied: false };

beforeEach(() => {
  workspaceStore.setState({
    info: { path: "/home/me/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } as WorkspaceInfo["meta"] },
  });
});
afterEach(() => {
  cleanup();
  workspaceStore.setState({ info: null });
});

describe("the spec update dialog", () => {
  it.each([
    ["docs/v1.json", "/home/me/ws/docs/v1.json"],
    ["/srv/specs/v2.yaml", "/srv/specs/v2.yaml"],
    ["C:\\specs\\v2.yaml", "C:\\specs\\v2.yaml"],
  ])("a file source %s is read at %s", async (source, read) => {
    const calls = fakeBridge({
      "folder.read": () => ({ name: "Pets", openapi: { spec: "specs/Pets.json", source } }),
      "import.updatePreview": () => plan,
    });
    render(
      <RadixTooltip.Provider>
        <SpecUpdateDialog folder="Pets" name="Pets" />
      </RadixTooltip.Provider>,
    );
    const field = await screen.findByPlaceholderText("openapi.yaml");
    await waitFor(() => expect((field as HTMLInputElement).value).toBe(source));
    fireEvent.click(screen.getByRole("button", { name: "Preview changes" }));
    await screen.findByText("Nothing to change: the folder already matches this version.");
    expect(calls.filter((c) => c.method === "import.updatePreview").map((c) => c.params)).toEqual([{ folder: "Pets", path: read }]);
  });

  it("shows the plan's warnings as plain paragraphs, one each, in the text's own colour", async () => {
    fakeBridge({
      "folder.read": () => ({ name: "Pets", openapi: { spec: "specs/Pets.json", source: "https://api.example.test/v2.json" } }),
      "import.updatePreview": () => ({
        ...plan,
        added: [{ operation: "GET /pets", name: "List pets" }],
        warnings: ["No servers given", "Two operations share an id"],
      }),
    });
    render(
      <RadixTooltip.Provider>
        <SpecUpdateDialog folder="Pets" name="Pets" />
      </RadixTooltip.Provider>,
    );
    const field = await screen.findByPlaceholderText("https://api.example.test/openapi.json");
    await waitFor(() => expect((field as HTMLInputElement).value).toBe("https://api.example.test/v2.json"));
    fireEvent.click(screen.getByRole("button", { name: "Preview changes" }));
    const warnings = await Promise.all(["No servers given", "Two operations share an id"].map((w) => screen.findByText(w)));
    for (const w of warnings) {
      expect(w.tagName).toBe("P");
      expect(w.className).toBe("");
    }
  });
});
