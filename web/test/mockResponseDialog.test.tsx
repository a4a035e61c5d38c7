// "Mock this response": the "Add to" choice starts on the first saved HTTP server, also when the
// server list is read again and arrives after the dialog opened.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SendResult, WorkspaceInfo } from "../src/bridge/records";
import { serverStore } from "../src/state/servers";
import type { RequestTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { MockResponseDialog } from "../src/ui/servers/MockDialogs";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const server = (id: string, kind: string, error?: string) => ({
  id,
  name: id,
  kind,
  host: "127.0.0.1",
  port: 4010,
  tls: false,
  seq: 0,
  autoStart: false,
  error,
});
const tab = { id: "t1", type: "request", draft: { kind: "http", method: "GET", url: "http://127.0.0.1:9/users/1", name: "User" } } as unknown as RequestTab;
const result = { meta: { status: 200, headers: [] }, body: { size: 0, kind: "text", text: "" } } as unknown as SendResult;

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the Mock this response dialog", () => {
  it.each([
    ["an HTTP server", [server("dns", "dns"), server("api", "http")], "api"],
    ["only a broken HTTP server and a DNS one", [server("dns", "dns"), server("broken", "http", "unreadable")], "__new__"],
  ])("with %s arriving after it opened, starts on the right choice", async (_what, list, chosen) => {
    workspaceStore.setState({ info: { path: "/ws" } as unknown as WorkspaceInfo });
    serverStore.setState({ saved: [] });
    const answer = deferred<unknown>();
    fakeBridge({ "server.list": () => answer.promise });
    render(
      <RadixTooltip.Provider>
        <MockResponseDialog tab={tab} result={result} onClose={() => {}} />
      </RadixTooltip.Provider>,
    );
    const select = screen.getByRole("combobox", { name: "Mock server" }) as HTMLSelectElement;
    expect(select.value).toBe("__new__");
    await act(async () => {
      answer.resolve(list);
      await flush();
    });
    expect(select.value).toBe(chosen);
  });
});
