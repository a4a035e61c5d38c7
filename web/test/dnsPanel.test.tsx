import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { layoutStore, setLayout } from "../src/state/layout";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { workspaceStore } from "../src/state/workspace";
import { DnsLookupTool, DnsResponsePanel } from "../src/ui/tools/DnsTool";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".faint, [class*='tone-']")).toBeNull();
const failed = (kind: string | null, code = "network") => ({ message: "boom", code, kind, durationMs: 12 });

describe("the DNS response panel's error", () => {
  it("draws the hint and the time it took in the ordinary colour", () => {
    render(<DnsResponsePanel status="error" startedAt={null} result={null} error={failed("timeout")} onCancel={() => {}} />);
    plain("The server did not answer. Try another resolver, or raise the timeout in the Resolver tab.");
    plain(/^after /);
    expect(screen.getByText("No answer in time").closest("strong")!.className).toBe("tone-danger-text");
  });

  it("draws a cancelled query's title in the muted colour, without the message", () => {
    render(<DnsResponsePanel status="error" startedAt={null} result={null} error={failed("cancelled")} onCancel={() => {}} />);
    expect(screen.getByText("Query cancelled").closest("strong")!.className).toBe("tone-muted");
    expect(screen.queryByText("boom")).toBeNull();
  });

  it("opens the environments view on the active environment from an undefined variable", () => {
    fakeBridge({});
    const environments = [{ id: "dev", path: ".tavrel/environments/dev.yaml", environment: { name: "Dev", variables: [] } }];
    workspaceStore.setState({ info: { path: "/ws", tree: [], environments, activeEnvironment: "dev", meta: { name: "W" } } as unknown as WorkspaceInfo });
    tabStore.setState({ tabs: [], activeId: null });
    setLayout({ sidebarTab: "collection" });
    render(<DnsResponsePanel status="error" startedAt={null} result={null} error={failed(null, "undefinedVariable")} onCancel={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Open environments" }));
    expect(layoutStore.getState().sidebarTab).toBe("environments");
    const active = tabStore.getState().tabs.find((t) => t.id === tabStore.getState().activeId);
    expect(active).toMatchObject({ type: "variables", scope: "environment", envId: "dev" });
  });
});

describe("the DNS lookup tool's secondary lines", () => {
  function shown(state: Record<string, unknown>) {
    const tab: ToolTab = { id: "d1", type: "tool", tool: "dns", state };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(
      <RadixTooltip.Provider>
        <DnsLookupTool tabId={tab.id} />
      </RadixTooltip.Provider>,
    );
  }

  it("draws the IP address hint, the reverse name line and the resolver's hint in the ordinary colour", () => {
    shown({ name: "192.0.2.1", type: "A" });
    plain(/is an IP address\./);
    plain("The DNS servers in this computer's network settings (VPN and corporate DNS included).");
    cleanup();
    shown({ name: "192.0.2.1", type: "PTR" });
    plain(/^Asks for/);
  });

  it("draws the answer's source line in the ordinary colour", () => {
    const result = {
      rcode: "NOERROR",
      rcodeValue: 0,
      question: { name: "a.test.", class: "IN", type: "A" },
      answers: [],
      authority: [],
      additional: [],
      durationMs: 3,
      size: 0,
      protocol: "UDP",
      server: "127.0.0.1:5353",
      system: false,
      tls: null,
      flags: { aa: false, tc: false, rd: true, ra: true, ad: false, cd: false },
      unresolved: [],
      notes: [],
    };
    render(<DnsResponsePanel status="done" startedAt={null} result={result as never} error={null} onCancel={() => {}} />);
    plain("UDP · 127.0.0.1:5353");
  });
});

describe("the DNS answer's flags", () => {
  it("name each flag and whether it is set, as their tooltips say", () => {
    const result = {
      rcode: "NOERROR",
      rcodeValue: 0,
      question: { name: "a.test.", class: "IN", type: "A" },
      answers: [],
      authority: [],
      additional: [],
      durationMs: 3,
      size: 0,
      protocol: "TCP",
      server: "127.0.0.1:5353",
      system: false,
      tls: null,
      flags: { aa: true, tc: false, rd: true, ra: false, ad: false, cd: true },
      unresolved: [],
      notes: [],
    };
    render(<DnsResponsePanel status="done" startedAt={null} result={result as never} error={null} onCancel={() => {}} />);
    const flags = [...document.querySelectorAll(".dns-flags > *")] as HTMLElement[];
    expect(flags.map((f) => [f.textContent, f.getAttribute("role"), f.getAttribute("aria-label")])).toEqual([
      ["AA", "img", "Authoritative answer: from a server that owns the zone"],
      ["TC", "img", "Truncated: the answer did not fit (not set)"],
      ["RD", "img", "Recursion desired (asked for)"],
      ["RA", "img", "Recursion available on this server (not set)"],
      ["AD", "img", "Authentic data: DNSSEC-validated by the resolver (not set)"],
      ["CD", "img", "Checking disabled: DNSSEC validation was skipped"],
    ]);
    expect(flags.map((f) => f.className)).toEqual(["flag-on", "flag-off", "flag-on", "flag-off", "flag-off", "flag-on"]);
  });
});
