import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dialogSlot, answerDialog } from "../src/lib/vocab";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { Http3Tool, InterfacesTool, PingTool, PortCheckTool } from "../src/ui/tools/NetTools";

afterEach(cleanup);

const warning = "Only scan hosts you're allowed to test. Scanning other people's servers can be seen as an attack.";

function shown(state: Record<string, unknown>) {
  const tab: ToolTab = { id: "p1", type: "tool", tool: "ports", state: { preset: "custom", custom: "1-200", ...state } };
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  render(
    <RadixTooltip.Provider>
      <PortCheckTool tabId={tab.id} />
    </RadixTooltip.Provider>,
  );
}

describe("the port check's note on many ports", () => {
  it.each([
    ["", true],
    ["203.0.113.5", true],
    ["127.0.0.1", false],
    ["localhost", false],
  ])("host %j with 200 ports shows the note: %s", (host, noted) => {
    shown({ host });
    expect(document.body.textContent?.includes(warning)).toBe(noted);
  });

  it("asks before checking more than 100 ports of another host, without the danger look", async () => {
    shown({ host: "203.0.113.5" });
    fireEvent.click(screen.getByRole("button", { name: "Check" }));
    await act(async () => {});
    const question = dialogSlot.getState().current!;
    expect(question).toMatchObject({ title: "Check 200 ports on 203.0.113.5?", message: warning, confirmLabel: "Check ports" });
    expect((question as { danger?: boolean }).danger).toBeFalsy();
    answerDialog(question, false);
  });
});

describe("the ping's TCP port", () => {
  // Types into a field one key at a time, each key added to what the field then shows.
  function typeKeys(field: HTMLInputElement, text: string) {
    fireEvent.change(field, { target: { value: "" } });
    for (const key of text) fireEvent.change(field, { target: { value: field.value + key } });
  }

  it.each([
    ["8080", 8080],
    ["1", 1],
    ["65535", 65535],
    ["65536", 65535],
    ["0", 1],
    ["", 1],
    ["abc", 1],
  ])("typed key by key as %j, then left, is %d", (typed, port) => {
    const tab: ToolTab = { id: "g1", type: "tool", tool: "ping", state: { mode: "tcp" } };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <PingTool tabId={tab.id} />
      </RadixTooltip.Provider>,
    );
    const field = screen.getByRole("textbox", { name: "TCP port" }) as HTMLInputElement;
    typeKeys(field, typed);
    fireEvent.blur(field);
    const state = (tabStore.getState().tabs[0] as ToolTab).state as { port?: number };
    expect(state.port).toBe(port);
  });
});

function toolTab(tool: string, state: Record<string, unknown>) {
  const tab: ToolTab = { id: `t-${tool}`, type: "tool", tool, state };
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  return tab.id;
}

describe("what the reachability tools draw without a colour of their own", () => {
  it("draws the scan note as a plain note, not a warning banner", () => {
    shown({ host: "203.0.113.5" });
    const note = screen.getByText(warning);
    expect(note.closest(".banner, [class*='tone-']")).toBeNull();
  });

  it("draws an open port's badge, a down interface's badge, the Alt-Svc chips and the error row in the plain look", () => {
    const ports = toolTab("ports", { host: "127.0.0.1", status: "done", total: 1, results: [{ port: 80, open: true, error: null, message: null, ms: 1 }] });
    const { unmount } = render(<PortCheckTool tabId={ports} />);
    expect(screen.getByText("Open", { selector: ".badge" }).className).toBe("badge tone-muted");
    unmount();

    const nics = toolTab("interfaces", {
      status: "done",
      list: [{ name: "eth9", loopback: false, up: false, addresses: [{ ip: "10.1.2.3", prefix: 8, family: "ipv4", linkLocal: false }] }],
    });
    const second = render(<InterfacesTool tabId={nics} />);
    expect(screen.getByText("down").className).toBe("badge tone-muted");
    second.unmount();

    const ok = {
      ok: true,
      status: 200,
      statusText: "OK",
      httpVersion: "HTTP/2",
      url: "https://h.test/",
      timing: null,
      tls: null,
      remoteAddr: null,
      altSvc: 'h3=":443"; ma=60',
    };
    const h3 = toolTab("http3", {
      url: "https://h.test/",
      runId: null,
      result: { url: "https://h.test/", note: null, auto: ok, h3: { ok: false, kind: "connect", message: "no route" } },
    });
    render(
      <RadixTooltip.Provider>
        <Http3Tool tabId={h3} />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByText(/h3 → port 443/).className).toBe("badge tone-muted");
    const errorRow = screen.getByRole("rowheader", { name: "Error" }).closest("tr")!;
    for (const cell of errorRow.querySelectorAll("td")) expect(cell.className).toBe("");
  });
});

describe("the reachability tools' secondary lines, in the ordinary text colour", () => {
  const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".banner, .faint, [class*='tone-']")).toBeNull();

  it("draws the no-open-port line plainly", () => {
    const ports = toolTab("ports", {
      host: "127.0.0.1",
      status: "done",
      total: 1,
      results: [{ port: 81, open: false, error: "refused", message: null, ms: 1 }],
    });
    render(<PortCheckTool tabId={ports} />);
    plain("No open ports found.");
  });

  it("draws the ping chart's caption and the line about the latest 200 replies plainly", () => {
    const replies = Array.from({ length: 201 }, (_, i) => ({ seq: i + 1, ms: 1, ttl: 64, error: null }));
    const ping = toolTab("ping", {
      host: "127.0.0.1",
      status: "done",
      started: { mode: "icmp", address: "127.0.0.1", port: null, note: null },
      replies,
      stats: { sent: 201, received: 201, sum: 201, min: 1, max: 1 },
    });
    render(<PingTool tabId={ping} />);
    plain(/^last 80/);
    plain("Showing the latest 200 replies; totals cover all of them.");
  });

  it("draws the HTTP/3 check's intro, its https note, the raw Alt-Svc line and the time comparison plainly", () => {
    const ok = (totalMs: number) => ({
      ok: true,
      status: 200,
      statusText: "OK",
      httpVersion: "HTTP/2",
      url: "https://h.test/",
      timing: { totalMs },
      tls: null,
      remoteAddr: null,
      altSvc: 'h3=":443"',
    });
    const note = "HTTP/3 only works over https, so https:// was checked.";
    const h3 = toolTab("http3", { url: "http://h.test/", runId: null, result: { url: "https://h.test/", note, auto: ok(30), h3: ok(10) } });
    render(
      <RadixTooltip.Provider>
        <Http3Tool tabId={h3} />
      </RadixTooltip.Provider>,
    );
    plain(/^Sends a GET twice on fresh connections/);
    plain(note);
    plain('Alt-Svc: h3=":443"');
    plain(/^HTTP\/3 was .* faster in total/);
  });

  it("draws the line of a running HTTP/3 check plainly", () => {
    const h3 = toolTab("http3", { url: "https://h.test/", runId: "r1", result: { url: "https://h.test/", note: null, auto: null, h3: null } });
    render(
      <RadixTooltip.Provider>
        <Http3Tool tabId={h3} />
      </RadixTooltip.Provider>,
    );
    plain("Requesting over HTTP/1.1 / HTTP/2…");
  });
});

describe("the ping chart", () => {
  const reply = (seq: number, ms: number | null) => ({ seq, ms, ttl: 64, error: ms === null ? "timeout" : null });
  const draw = (replies: ReturnType<typeof reply>[]) => {
    const tab = toolTab("ping", {
      host: "127.0.0.1",
      status: "done",
      started: { mode: "icmp", address: "127.0.0.1", port: null, note: null },
      replies,
      stats: { sent: replies.length, received: replies.length, sum: 0, min: 0, max: 0 },
    });
    const { container } = render(<PingTool tabId={tab} />);
    return container;
  };

  it("names the slowest reply shown as its maximum, also below a millisecond, and scales the bars to it", () => {
    const chart = draw([reply(1, 0.2), reply(2, 0.1)]);
    expect(chart.querySelector("figcaption")!.textContent).toContain("max 0.20 ms");
    const heights = [...chart.querySelectorAll("rect.ping-bar")].map((r) => Number(r.getAttribute("height")));
    expect(heights).toEqual([68, 34]);
  });

  it("draws replies that took no measurable time at the least height", () => {
    const chart = draw([reply(1, 0), reply(2, null)]);
    expect(chart.querySelector("rect.ping-bar")!.getAttribute("height")).toBe("2");
    expect(chart.querySelector("figcaption")!.textContent).toContain("max 0.00 ms");
  });
});

describe("the port table's status tooltip", () => {
  it.each([
    [{ port: 22, open: true, error: null, message: "connected" }, "Open", null],
    [{ port: 23, open: false, error: "refused", message: "connection refused" }, "Closed", null],
    [{ port: 24, open: false, error: "timeout", message: "timed out" }, "No answer", null],
    [{ port: 25, open: false, error: "unreachable", message: "network is unreachable" }, "Error: network is unreachable", "network is unreachable"],
    [{ port: 26, open: false, error: "unreachable", message: null }, "Error", null],
  ])("a result %j shows %j with the tooltip %j", (result, status, tooltip) => {
    toolTab("ports", { host: "127.0.0.1", status: "done", total: 1, results: [{ ms: 1, ...result }] });
    render(
      <RadixTooltip.Provider>
        <PortCheckTool tabId="t-ports" />
      </RadixTooltip.Provider>,
    );
    const cell = screen.getByTestId(`port-${result.port}`).querySelectorAll("td")[2]!;
    expect(cell.textContent).toBe(status);
    expect(cell.getAttribute("title")).toBe(tooltip);
  });
});
