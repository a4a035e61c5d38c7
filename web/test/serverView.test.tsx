// The server tab's screens rendered: a kind without an editor, and the copy buttons of the MCP
// server's address and stdio command line.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { RunningServer } from "../src/wire/generated";
import type { ServerDraft } from "../src/lib/servers";
import type { ServerTab } from "../src/state/servers";
import { workspaceStore } from "../src/state/workspace";
import { DnsMockEditor, McpMockEditor, RelayEditor } from "../src/ui/servers/OtherMockEditors";
import { HttpMockEditor } from "../src/ui/servers/HttpMockEditor";
import { tabStore } from "../src/state/tabs";
import { toastStore } from "../src/state/toasts";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { flush } from "./fakeBridge";
import { ServerView } from "../src/ui/servers/ServerView";
import { ServersPane } from "../src/ui/servers/ServersPane";
import { serverStore } from "../src/state/servers";
import { SocketMockEditor, SseMockEditor, WebSocketMockEditor } from "../src/ui/servers/SocketMockEditors";
import { tooltipOf } from "./screenHelpers";

afterEach(() => {
  cleanup();
  workspaceStore.setState({ info: null });
});

const shown = (ui: ReactNode) => render(<RadixTooltip.Provider>{ui}</RadixTooltip.Provider>);

const tabOf = (draft: ServerDraft): ServerTab => ({ id: "t1", type: "server", serverId: "s1", draft, saved: draft });

describe("server view", () => {
  it("shows no editor for a kind outside the table, and keeps the address row and the docs", () => {
    const draft = { name: "Odd", kind: "carrier-pigeon", seq: 0, host: "127.0.0.1", port: 7000 } as unknown as ServerDraft;
    const { container } = shown(<ServerView tab={tabOf(draft)} />);
    expect(container.textContent).not.toMatch(/cannot edit/);
    expect(screen.getByText("Listen on")).toBeTruthy();
    expect(screen.getByText("Docs")).toBeTruthy();
    expect(screen.getByText("No docs for this server yet.")).toBeTruthy();
  });
});

describe("the server view's TLS files", () => {
  it("names the certificate and key fields on screen, each writing its own path", () => {
    const draft = { name: "Api", kind: "http", seq: 0, host: "127.0.0.1", port: 7000, tls: { enabled: true } } as ServerDraft;
    const tab = tabOf(draft);
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    shown(<ServerView tab={tab} />);
    for (const [label, key, value] of [
      ["Certificate (PEM)", "certPath", "cert.pem"],
      ["Key (PEM)", "keyPath", "key.pem"],
    ] as const) {
      expect(screen.getByText(label).tagName).toBe("SPAN");
      fireEvent.change(screen.getByLabelText(label), { target: { value } });
      expect((tabStore.getState().tabs[0] as ServerTab).draft.tls?.[key]).toBe(value);
    }
  });
});

describe("MCP server editor", () => {
  const running: RunningServer = {
    runId: "r1",
    workspacePath: "/ws",
    workspaceName: "ws",
    serverId: "s1",
    name: "Tools",
    kind: "mcp",
    // The core's address of a running MCP server ends in its endpoint path.
    url: "http://127.0.0.1:7400/mcp",
    host: "127.0.0.1",
    port: 7400,
    tls: false,
    startedAt: null,
    stats: { requests: 0, errors: 0, bytesIn: 0, bytesOut: 0, connectionsOpen: 0, connectionsTotal: 0 },
  };

  it("copies the running address and the stdio command line with buttons titled Copy", () => {
    const draft = { name: "Tools", kind: "mcp", seq: 0, host: "127.0.0.1", port: 7400 } as ServerDraft;
    shown(<McpMockEditor draft={draft} change={() => {}} running={running} />);
    const address = screen.getByText("http://127.0.0.1:7400/mcp");
    const command = screen.getByText("tavrel serve '<workspace>' Tools --stdio");
    for (const text of [address, command]) {
      const button = text.parentElement!.querySelector("button")!;
      expect([button.getAttribute("aria-label"), tooltipOf(button)]).toEqual(["Copy", "Copy"]);
    }
    expect(screen.queryByRole("button", { name: /Copy (address|command)/ })).toBeNull();
  });

  it("shows the running address as the core gives it, the endpoint path once", () => {
    const draft = { name: "Tools", kind: "mcp", seq: 0, host: "127.0.0.1", port: 7400, mcp: { path: "api/" } } as ServerDraft;
    shown(<McpMockEditor draft={draft} change={() => {}} running={{ ...running, url: "http://127.0.0.1:7400/api" }} />);
    expect(screen.getByText("http://127.0.0.1:7400/api")).toBeTruthy();
  });
});

describe("number fields of the server screens", () => {
  it("a Port that holds no number settles to 0", () => {
    let draft = { name: "Api", kind: "http", seq: 0, host: "127.0.0.1", port: 7000 } as ServerDraft;
    const tab = tabOf(draft);
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    shown(<ServerView tab={tab} />);
    const port = screen.getByRole("textbox", { name: "Port" });
    fireEvent.change(port, { target: { value: "abc" } });
    fireEvent.blur(port);
    draft = (tabStore.getState().tabs.find((t) => t.id === "t1") as ServerTab).draft;
    expect(draft?.port).toBe(0);
  });

  it("a DNS record's TTL that holds no number settles to 0", () => {
    let draft = {
      name: "Names",
      kind: "dns",
      seq: 0,
      dns: { records: [{ name: "a.test", type: "A", value: "127.0.0.1", ttl: 300 }] },
    } as unknown as ServerDraft;
    shown(<DnsMockEditor draft={draft} change={(update) => (draft = update(draft))} running={undefined} />);
    const ttl = screen.getByRole("textbox", { name: "TTL in seconds" });
    fireEvent.change(ttl, { target: { value: "soon" } });
    fireEvent.blur(ttl);
    expect((draft as unknown as { dns: { records: { ttl: number }[] } }).dns.records[0].ttl).toBe(0);
  });

  it("a copy button copies without a toast of its own", async () => {
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void copied.push(t) } });
    toastStore.setState({ toasts: [] });
    const draft = { name: "Tools", kind: "mcp", seq: 0, host: "127.0.0.1", port: 7400 } as ServerDraft;
    shown(<McpMockEditor draft={draft} change={() => {}} running={undefined} />);
    fireEvent.click(screen.getAllByRole("button", { name: "Copy" })[0]);
    await act(flush);
    expect(copied).toHaveLength(1);
    expect(toastStore.getState().toasts).toEqual([]);
  });
});

describe("relay editor", () => {
  it("the Faults header counts the faults above 0, 0 included", () => {
    const draft = { name: "Relay", kind: "tcpProxy", seq: 0, tcpProxy: { target: "127.0.0.1:9" } } as unknown as ServerDraft;
    shown(<RelayEditor draft={draft} change={() => {}} running={undefined} />);
    expect(screen.getByRole("button", { name: /^Faults/ }).textContent).toMatch(/Faults 0$/);
  });
});

describe("event stream editor", () => {
  it.each([
    ["Interval in milliseconds", "intervalMs"],
    ["Retry in milliseconds", "retryMs"],
  ])("%s: 0 leaves the key out, 1 is written", (label, key) => {
    for (const [typed, kept] of [
      ["0", undefined],
      ["1", 1],
    ] as const) {
      cleanup();
      let draft = { name: "Feed", kind: "sse", seq: 0, sse: { [key]: 500 } } as unknown as ServerDraft;
      shown(<SseMockEditor draft={draft} change={(update) => (draft = update(draft))} running={undefined} />);
      const field = screen.getByRole("textbox", { name: label });
      fireEvent.change(field, { target: { value: typed } });
      fireEvent.blur(field);
      const sse = (draft as unknown as { sse: Record<string, unknown> }).sse;
      expect(Object.keys(sse)).toEqual(kept === undefined ? [] : [key]);
      expect(sse[key]).toBe(kept);
    }
  });

  it.each([
    ["Repeat", "repeat"],
    ["End after the last event", "closeAfterLast"],
  ])("%s: switched on writes true, switched off leaves the key out", (label, key) => {
    let draft = { name: "Feed", kind: "sse", seq: 0, sse: {} } as unknown as ServerDraft;
    const sse = () => (draft as unknown as { sse: Record<string, unknown> }).sse;
    const view = shown(<SseMockEditor draft={draft} change={(update) => (draft = update(draft))} running={undefined} />);
    const flip = () => {
      fireEvent.click(screen.getByRole("switch", { name: label }));
      view.rerender(
        <RadixTooltip.Provider>
          <SseMockEditor draft={draft} change={(update) => (draft = update(draft))} running={undefined} />
        </RadixTooltip.Provider>,
      );
    };
    flip();
    expect(sse()).toEqual({ [key]: true });
    flip();
    expect(sse()).toEqual({});
  });
});

describe("servers list rows", () => {
  afterEach(() => serverStore.setState({ saved: [], running: [] }));

  it("draws the port in the success colour while the server runs, and plain while it is stopped", () => {
    workspaceStore.setState({ info: { path: "/ws", name: "ws" } as never });
    serverStore.setState({
      saved: [
        { id: "s1", name: "Stopped one", kind: "http", port: 7001 },
        { id: "s2", name: "Running one", kind: "http", port: 7002 },
      ] as never,
      running: [{ runId: "r2", workspacePath: "/ws", serverId: "s2", port: 7002, url: "http://127.0.0.1:7002" }] as never,
    });
    shown(<ServersPane />);
    expect(
      screen
        .getByText(":7001")
        .className.split(" ")
        .filter((c) => c.startsWith("tone-")),
    ).toEqual([]);
    expect(screen.getByText(":7002").className.split(" ")).toContain("tone-success");
  });
});

describe("copy buttons with a tooltip of their own", () => {
  const runningAt = (kind: string, url: string) =>
    ({
      runId: "r1",
      workspacePath: "/ws",
      workspaceName: "ws",
      serverId: "s1",
      name: "S",
      kind,
      url,
      host: "127.0.0.1",
      port: 7400,
      tls: false,
      startedAt: null,
      stats: { requests: 0, errors: 0, bytesIn: 0, bytesOut: 0, connectionsOpen: 0, connectionsTotal: 0 },
    }) as RunningServer;

  it.each([
    [
      "a route's address",
      () => (
        <HttpMockEditor
          draft={{ name: "Api", kind: "http", seq: 0, port: 7400, http: { routes: [{ method: "GET", path: "/a", status: 200 }] } } as ServerDraft}
          change={() => {}}
          running={runningAt("http", "http://127.0.0.1:7400")}
          tabId="t1"
          section="route:0"
        />
      ),
      [["Copy route address", "Copy address"]],
    ],
    [
      "the DNS commands",
      () => (
        <DnsMockEditor
          draft={
            { name: "Names", kind: "dns", seq: 0, port: 1053, dns: { records: [{ name: "a.test", type: "A", value: "127.0.0.1", ttl: 60 }] } } as ServerDraft
          }
          change={() => {}}
          running={runningAt("dns", "dns://127.0.0.1:1053")}
        />
      ),
      [
        ["Copy macOS / Linux command", "Copy command"],
        ["Copy Windows command", "Copy command"],
      ],
    ],
    [
      "the relay's address",
      () => (
        <RelayEditor
          draft={{ name: "Relay", kind: "tcpProxy", seq: 0, port: 9100, proxy: { target: "127.0.0.1:5432" } } as ServerDraft}
          change={() => {}}
          running={runningAt("tcpProxy", "tcp://127.0.0.1:9100")}
        />
      ),
      [["Copy relay address", "Copy address"]],
    ],
  ])("%s: the button is named for what it copies and shows its own tooltip", (_, ui, buttons) => {
    shown(ui());
    for (const [name, tip] of buttons) expect(tooltipOf(screen.getByRole("button", { name }))).toBe(tip);
  });
});

describe("reply rules table", () => {
  it.each([
    [
      "TCP",
      () => <SocketMockEditor draft={{ name: "T", kind: "tcp", seq: 0, port: 9000, socket: { mode: "rules" } } as ServerDraft} change={() => {}} />,
      false,
    ],
    [
      "WebSocket",
      () => <WebSocketMockEditor draft={{ name: "W", kind: "websocket", seq: 0, port: 3001, websocket: { mode: "rules" } } as ServerDraft} change={() => {}} />,
      true,
    ],
  ])("%s: shows its column heads before the first rule is added", (_, ui, close) => {
    shown(ui());
    const heads = screen.getAllByRole("columnheader").map((h) => h.textContent);
    expect(heads.filter(Boolean)).toEqual(["When", "Message", "Reply", "Delay ms", ...(close ? ["Then close"] : [])]);
    expect(screen.queryAllByRole("checkbox", { name: /Use this rule/ })).toEqual([]);
  });
});

describe("servers list keys", () => {
  afterEach(() => serverStore.setState({ saved: [], running: [] }));

  // Here the command key is Ctrl (the test runs on no Apple platform).
  it("deletes a focused row with Delete or Ctrl+Backspace, not with Backspace alone or Meta+Backspace", async () => {
    workspaceStore.setState({ info: { path: "/ws", name: "ws" } as never });
    serverStore.setState({ saved: [{ id: "s1", name: "Api", kind: "http", port: 7001 }] as never, running: [] });
    shown(<ServersPane />);
    const row = screen.getByRole("treeitem");
    const asked = () => dialogSlot.getState().current?.title ?? null;
    for (const key of [{ key: "Backspace" }, { key: "Backspace", metaKey: true }]) {
      fireEvent.keyDown(row, key);
      await act(flush);
      expect(asked()).toBeNull();
    }
    for (const key of [{ key: "Backspace", ctrlKey: true }, { key: "Delete" }]) {
      fireEvent.keyDown(row, key);
      await act(flush);
      expect(asked()).toBe("Delete server?");
      act(() => answerDialog(dialogSlot.getState().current!, false));
    }
  });
});
