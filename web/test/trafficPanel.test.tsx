// The traffic panel's row buttons: what each one is named, and the one tooltip it shows.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import type { ServerDraft } from "../src/lib/servers";
import { serverStore } from "../src/state/servers";
import { workspaceStore } from "../src/state/workspace";
import { TrafficPanel } from "../src/ui/servers/TrafficPanel";
import type { RunningServer, TrafficEntry } from "../src/wire/generated";
import { giveElementsASize, tooltipOf } from "./screenHelpers";

afterEach(() => {
  cleanup();
  workspaceStore.setState({ info: null });
});

beforeAll(giveElementsASize);

const shown = (ui: ReactNode) => render(<RadixTooltip.Provider>{ui}</RadixTooltip.Provider>);

describe("traffic row buttons", () => {
  afterEach(() => serverStore.setState({ logs: {}, running: [] }));

  const entry = (over: Partial<TrafficEntry>): TrafficEntry => ({ id: 1, timestamp: 0, kind: "info", summary: "", size: 0, ...over }) as TrafficEntry;
  const proxied = (id: number, complete: boolean) =>
    entry({
      id,
      kind: "http",
      summary: "GET /a",
      http: {
        method: "GET",
        path: `/a${id}`,
        httpVersion: "HTTP/1.1",
        status: 200,
        note: "proxy",
        durationMs: 3,
        route: null,
        requestHeaders: [],
        responseHeaders: [],
        requestBody: "",
        responseBody: "{}",
        responseBodyComplete: complete,
      } as TrafficEntry["http"],
    });
  const running = {
    runId: "r1",
    workspacePath: "/ws",
    serverId: "s1",
    url: "ws://127.0.0.1:3001",
    port: 3001,
    stats: { requests: 0, errors: 0, bytesIn: 0, bytesOut: 0, connectionsOpen: 1, connectionsTotal: 1 },
  } as unknown as RunningServer;

  it("a proxied answer's Save as route names its state in the tooltip, also while it is disabled", () => {
    workspaceStore.setState({ info: { path: "/ws", name: "ws" } as never });
    serverStore.setState({ logs: { "/ws\u0000s1": [proxied(1, true), proxied(2, false)] } });
    const draft = { name: "Api", kind: "http", seq: 0, port: 3000, http: { routes: [] } } as ServerDraft;
    shown(<TrafficPanel serverId="s1" draft={draft} running={undefined} addRoutes={() => {}} />);
    const [saveable, cut] = screen.getAllByRole("button", { name: "Save as route" }) as HTMLButtonElement[];
    expect([saveable.disabled, cut.disabled]).toEqual([false, true]);
    expect(tooltipOf(saveable)).toBe("Save as route: the mock answers this request like the backend did");
    expect(tooltipOf(cut.parentElement!)).toBe("The answer's body was cut, binary or compressed: it can't be saved as a route");
  });

  it("a client's entry offers Reply to and Disconnect, each with its own tooltip", () => {
    workspaceStore.setState({ info: { path: "/ws", name: "ws" } as never });
    serverStore.setState({ logs: { "/ws\u0000s1": [entry({ id: 1, kind: "open", conn: 3, peer: "127.0.0.1:5000", summary: "connected" })] } });
    const draft = { name: "Echo", kind: "websocket", seq: 0, port: 3001 } as ServerDraft;
    shown(<TrafficPanel serverId="s1" draft={draft} running={running} />);
    expect(tooltipOf(screen.getByRole("button", { name: "Reply to #3" }))).toBe("Send to #3");
    expect(tooltipOf(screen.getByRole("button", { name: "Disconnect #3" }))).toBe("Disconnect #3");
  });
});
