// The import dialog: the cURL tab's field is the code editor, the catalog list moves the focus
// with the selection by keyboard, Back from the group picker returns to Import, and "Add your API
// key" after a catalog import opens the environment it activated.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { layoutStore } from "../src/state/layout";
import { leaveWorkspace, tabStore } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { ImportDialog } from "../src/ui/ImportDialog";
import { dialogSlot } from "../src/lib/vocab";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const stripe = { id: "env-stripe", environment: { name: "Stripe", variables: [{ key: "apiKey", value: "", secret: true }] } };
const info = (environments: unknown[]) =>
  ({ path: "/ws", tree: [], environments, activeEnvironment: null, meta: { name: "ws", variables: [] } }) as unknown as WorkspaceInfo;
const entry = (id: string, name: string) => ({
  id,
  name,
  description: `${name} API`,
  category: "payments",
  format: "OpenAPI 3",
  auth: "API key",
  source: { type: "starter" },
});
const catalog = [entry("stripe", "Stripe"), entry("paddle", "Paddle"), entry("payfast", "PayFast")];

function show(tab = "catalog") {
  render(
    <RadixTooltip.Provider>
      <ImportDialog tab={tab} />
    </RadixTooltip.Provider>,
  );
}

beforeEach(() => {
  leaveWorkspace();
  workspaceStore.setState({ info: info([]) });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the import dialog", () => {
  it("takes a cURL command in the code editor, without line numbers, with the focus", () => {
    fakeBridge({});
    show("curl");
    const field = screen.getByRole("textbox", { name: "cURL command" });
    expect(field.closest(".cm-editor")).not.toBeNull();
    expect(document.querySelector(".import-curl .cm-lineNumbers")).toBeNull();
    expect(field.closest(".cm-editor")!.classList.contains("cm-focused") || document.activeElement === field).toBe(true);
  });

  it("names the OpenAPI URL field on screen, focused, and imports the trimmed address", async () => {
    const calls = fakeBridge({
      "import.url": () => ({ name: "Pets", requests: 2, folders: 1, environments: 0, workspaceVariables: 0, warnings: [] }),
      "workspace.tree": () => [],
    });
    show("url");
    const label = screen.getByText("OpenAPI / Swagger URL");
    expect(label.closest("label")!.querySelector("input")).toBe(document.activeElement);
    const field = screen.getByRole("textbox", { name: "OpenAPI / Swagger URL" });
    fireEvent.change(field, { target: { value: "  http://127.0.0.1:9/openapi.json " } });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await waitFor(() =>
      expect(calls.find((c) => c.method === "import.url")?.params).toEqual({ url: "http://127.0.0.1:9/openapi.json", parent: "", baseUrl: null }),
    );
    await act(async () => {});
  });

  it("says on the catalog tab, in plain text, that another import is running, and a catalog Import meanwhile does nothing", async () => {
    const pending = deferred<unknown>();
    const calls = fakeBridge({ "import.url": () => pending.promise, "catalog.list": () => catalog });
    show("url");
    fireEvent.change(screen.getByLabelText("OpenAPI / Swagger URL"), { target: { value: "https://api.example.test/openapi.json" } });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    fireEvent.click(screen.getByRole("tab", { name: "API catalog" }));
    const note = await screen.findByText("Another import is running. This one can start when it finishes.");
    expect(note.closest(".banner")).toBeNull();
    expect(note.className).not.toMatch(/tone-/);
    fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    await flush();
    expect(calls.map((c) => c.method)).not.toContain("catalog.preview");
    pending.resolve({ name: "Pets", requests: 0, folders: 0, environments: 0, workspaceVariables: 0, warnings: [] });
    await flush();
  });

  it("ignores a second file dropped while the first one's import runs, the drop zone showing only its two lines", async () => {
    const pending = deferred<unknown>();
    const calls = fakeBridge({ "import.file": () => pending.promise });
    show("file");
    const zone = screen.getByRole("button", { name: /Choose a file, or drop it here/ });
    const drop = (name: string) => fireEvent.drop(zone, { dataTransfer: { files: [{ name, text: () => Promise.resolve(`{"name":"${name}"}`) }] } });
    drop("first.json");
    await waitFor(() => expect(calls.filter((c) => c.method === "import.file")).toHaveLength(1));
    drop("second.json");
    await flush();
    expect(calls.filter((c) => c.method === "import.file").map((c) => c.params.text)).toEqual(['{"name":"first.json"}']);
    expect(zone.querySelector(".spinner")).toBeNull();
    expect([...zone.children].map((c) => c.textContent)).toEqual([
      "Choose a file, or drop it here",
      "Postman, OpenAPI / Swagger (JSON or YAML) — detected automatically",
    ]);
    pending.resolve({ name: "first", requests: 0, folders: 0, environments: 0, workspaceVariables: 0, warnings: [] });
    await flush();
  });

  it("asks for the base URL on the tab whose import needs it, and repeats that import with it", async () => {
    const calls = fakeBridge({
      "import.url": (p) => {
        if (!p.baseUrl) throw { code: "needsBaseUrl", message: "The description names no server.", networkKind: null };
        return { name: "Pets", requests: 1, folders: 0, environments: 0, workspaceVariables: 0, warnings: [] };
      },
      "workspace.tree": () => [],
    });
    show("url");
    fireEvent.change(screen.getByLabelText("OpenAPI / Swagger URL"), { target: { value: "https://api.example.test/openapi.json" } });
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    await screen.findByText("The description names no server.");
    const footerImport = () => screen.queryAllByRole("button", { name: "Import" }).filter((b) => b.closest(".dialog-foot") !== null);
    for (const other of ["File", "cURL", "API catalog"]) {
      fireEvent.click(screen.getByRole("tab", { name: other }));
      expect(screen.queryByText("The description names no server.")).toBeNull();
      expect(screen.queryByLabelText("Base URL")).toBeNull();
      expect(footerImport()).toHaveLength(0);
    }
    fireEvent.click(screen.getByRole("tab", { name: "OpenAPI URL" }));
    const base = screen.getByLabelText("Base URL");
    expect(footerImport()).toHaveLength(1);
    expect((footerImport()[0] as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(base, { target: { value: "http://127.0.0.1:4010" } });
    fireEvent.click(footerImport()[0]!);
    await screen.findByText("Imported “Pets”");
    expect(calls.filter((c) => c.method === "import.url").map((c) => c.params.baseUrl)).toEqual([null, "http://127.0.0.1:4010"]);
  });

  it("moves the focus with the selection in the list, Home and End included", async () => {
    fakeBridge({ "catalog.list": () => catalog });
    show();
    const list = await screen.findByRole("listbox", { name: "APIs" });
    const options = () => [...list.querySelectorAll<HTMLElement>('[role="option"]')];
    const focused = () => options().indexOf(document.activeElement as HTMLElement);
    const press = async (key: string, at: number) => {
      fireEvent.keyDown(document.activeElement!, { key });
      await waitFor(() => expect([focused(), options()[at].getAttribute("aria-selected")]).toEqual([at, "true"]));
    };
    act(() => options()[0].focus());
    await press("ArrowDown", 1);
    await press("End", 2);
    await press("ArrowDown", 2);
    await press("Home", 0);
    // From the search field the selection moves and the focus stays in the field.
    const search = screen.getByRole("textbox", { name: "Search APIs" });
    act(() => search.focus());
    fireEvent.keyDown(search, { key: "ArrowDown" });
    await waitFor(() => expect(options()[1].getAttribute("aria-selected")).toBe("true"));
    await new Promise((r) => requestAnimationFrame(r));
    expect(document.activeElement).toBe(search);
  });

  it("returns from the group picker to the Import button", async () => {
    const groups = [
      { tag: "charges", operations: 200 },
      { tag: "refunds", operations: 150 },
    ];
    fakeBridge({ "catalog.list": () => catalog, "catalog.preview": () => ({ groups, operations: 350, selected: [] }) });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    fireEvent.click(await screen.findByRole("button", { name: "Back" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Import" })));
  });

  it('opens the activated environment from "Add your API key"', async () => {
    const summary = {
      name: "Stripe",
      requests: 3,
      folders: 1,
      environments: 1,
      workspaceVariables: 0,
      warnings: [],
      folderPath: "Stripe",
      environmentId: stripe.id,
    };
    fakeBridge({
      "catalog.list": () => catalog,
      "catalog.preview": () => ({ groups: [{ tag: "", operations: 3 }], operations: 3, selected: [] }),
      "catalog.import": () => ({ summary }),
      "workspace.reload": () => info([stripe]),
    });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    const addKey = await screen.findByRole("button", { name: "Add your API key" });
    // The footer offers Done, then the way to the key.
    expect([...addKey.parentElement!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Done", "Add your API key"]);
    fireEvent.click(addKey);
    const { tabs, activeId } = tabStore.getState();
    expect(tabs.find((t) => t.id === activeId)).toMatchObject({ type: "variables", scope: "environment", envId: stripe.id });
    expect(layoutStore.getState().sidebarTab).toBe("environments");
  });
});

describe("a catalog import without a workspace", () => {
  it("asks for one folder only, however often Import is pressed while the chooser is open", async () => {
    workspaceStore.setState({ info: null });
    fakeBridge({ "catalog.list": () => catalog });
    show();
    const importButton = await screen.findByRole("button", { name: "Import" });
    fireEvent.click(importButton);
    await waitFor(() => expect(dialogSlot.getState().current?.title).toBe("Choose a folder for the workspace"));
    const asked = dialogSlot.getState().current;
    fireEvent.click(importButton);
    await flush();
    expect(dialogSlot.getState().current).toBe(asked);
    act(() => {
      if (asked?.kind === "prompt") asked.settle(null);
      dialogSlot.setState({ current: null });
    });
  });
});

describe("what a catalog import is doing, as a status", () => {
  it("names the step beside Import, and in the group picker the ticked count and then the step", async () => {
    const preview = deferred<unknown>();
    const adding = deferred<unknown>();
    const groups = [
      { tag: "charges", operations: 200 },
      { tag: "refunds", operations: 150 },
    ];
    fakeBridge({ "catalog.list": () => catalog, "catalog.preview": () => preview.promise, "catalog.import": () => adding.promise });
    show();
    const status = async () => (await screen.findByRole("status")).textContent?.trim();
    fireEvent.click(await screen.findByRole("button", { name: "Import" }));
    expect(await status()).toBe("Importing Paddle…");
    await act(async () => preview.resolve({ groups, operations: 350, selected: [] }));
    expect(await status()).toBe("350 requests selected");
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(await status()).toBe("Adding 350 requests…");
  });
});
