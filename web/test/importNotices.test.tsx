// The catalog's notices for an entry that cannot be imported: the first line names the entry,
// the reason or the error's message stands below it.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { leaveWorkspace } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { ImportDialog } from "../src/ui/ImportDialog";
import { fakeBridge } from "./fakeBridge";

const entry = (id: string, name: string, source: Record<string, string>) => ({
  id,
  name,
  description: `${name} API`,
  category: "media",
  format: "OpenAPI 3",
  auth: "API key",
  source,
});
// The catalog list is fetched once per run, so one list serves every case of this file.
const catalog = [entry("atlas", "Atlas", { type: "starter" }), entry("maps", "Maps", { type: "link", reason: "It has no public description." })];

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({
    info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "ws", variables: [] } } as unknown as WorkspaceInfo,
  });
  fakeBridge({
    "catalog.list": () => catalog,
    "catalog.preview": () => {
      throw { code: "ioError", message: "the download was refused", networkKind: null };
    },
  });
});
afterEach(cleanup);

describe("a catalog entry that cannot be imported", () => {
  it.each([
    ["a link entry", "Maps", "note", "Tavrel can't import Maps", "It has no public description."],
    ["a failed import", "Atlas", "alert", "Couldn't import Atlas", "the download was refused"],
  ])("names %s in the notice's first line and gives the reason below it", async (_what, name, role, title, reason) => {
    render(
      <RadixTooltip.Provider>
        <ImportDialog tab="catalog" />
      </RadixTooltip.Provider>,
    );
    fireEvent.click(await screen.findByRole("option", { name: new RegExp(name) }));
    if (role === "alert") fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    const notice = await waitFor(() => screen.getByText(title).closest(".banner")!);
    expect(notice.getAttribute("role")).toBe(role);
    expect(notice.querySelector("p")?.textContent).toBe(reason);
    expect(notice.textContent).not.toContain(": ");
  });
});
