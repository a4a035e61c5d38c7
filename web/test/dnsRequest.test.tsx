import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { workspaceStore } from "../src/state/workspace";
import { dnsAddressHint, registerDnsQueries, withDnsOptions, withDnsTimeout } from "../src/state/dns";
import { layoutStore, setLayout } from "../src/state/layout";
import { defaultDraft } from "../src/state/requests";
import { cancelSend, send } from "../src/state/send";
import { getTab, leaveWorkspace, newRequestTab, tabStore, type RequestTab } from "../src/state/tabs";
import { DnsRequestResponse, DnsResolverTab } from "../src/ui/dns/DnsRequest";
import { DnsLookupTool } from "../src/ui/tools/DnsTool";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const record = (name: string, type: string, data: string, ttl = 300) => ({ name, ttl, class: "IN", type, data });
const result = (patch: Record<string, unknown> = {}) => ({
  rcode: "NOERROR",
  rcodeValue: 0,
  question: { name: "www.example.test.", class: "IN", type: "A" },
  answers: [record("www.example.test.", "A", "192.0.2.10")],
  authority: [],
  additional: [],
  durationMs: 3,
  size: 64,
  protocol: "UDP",
  server: "127.0.0.1:5353",
  system: false,
  tls: null,
  flags: { aa: true, tc: false, rd: true, ra: false, ad: false, cd: false },
  unresolved: [],
  notes: [],
  ...patch,
});

beforeEach(() => {
  leaveWorkspace();
  registerDnsQueries();
  setLayout({ sidebarTab: "collection" });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function dnsTab(patch: Partial<RequestTab["draft"]> = {}): string {
  return newRequestTab({ ...defaultDraft("dns"), name: "Lookup", url: "www.example.test", ...patch });
}
const tabOf = (id: string) => getTab(id) as RequestTab;

// Renders a tab's view and follows the tab's changes.
function Shown({ id, view: View }: { id: string; view: (p: { tab: RequestTab }) => React.ReactNode }) {
  return (
    <RadixTooltip.Provider>
      <View tab={tabOf(id)} />
    </RadixTooltip.Provider>
  );
}
function show(id: string, view: (p: { tab: RequestTab }) => React.ReactNode) {
  const out = render(<Shown id={id} view={view} />);
  const unsubscribe = tabStore.subscribe(() => out.rerender(<Shown id={id} view={view} />));
  return { ...out, unsubscribe };
}

describe("the request's resolver record and timeout", () => {
  it.each([
    [undefined, { server: "1.1.1.1" }, { server: "1.1.1.1" }],
    [{ server: "1.1.1.1" }, { server: "" }, undefined],
    [{ server: "1.1.1.1" }, { recursion: false }, { server: "1.1.1.1", recursion: false }],
    [{ recursion: false }, { recursion: true }, undefined],
    [{ server: "tls://dns.example", recursion: false }, { server: "" }, { recursion: false }],
  ])("%j changed by %j is %j", (dns, patch, out) => {
    expect(withDnsOptions(dns, patch)).toEqual(out);
  });

  it.each([
    ["", { followRedirects: false }, { followRedirects: false }],
    ["", { timeoutMs: 9000 }, undefined],
    ["7000", undefined, { timeoutMs: 7000 }],
    ["-5", undefined, { timeoutMs: 0 }],
    ["abc", undefined, { timeoutMs: 0 }],
    ["1500.8", { decompress: false }, { decompress: false, timeoutMs: 1500 }],
  ])("the timeout %j over %j gives %j", (text, settings, out) => {
    expect(withDnsTimeout(settings, text)).toEqual(out);
  });
});

describe("the address hints", () => {
  it.each([
    ["8.8.8.8", "A", { type: "offerPtr", host: "8.8.8.8" }],
    ["8.8.8.8", "ptr", { type: "reverse", name: "8.8.8.8.in-addr.arpa" }],
    ["::1", "PTR", { type: "reverse", name: `1.${"0.".repeat(31)}ip6.arpa` }],
    ["udp://[2001:db8::1]:53/x", "AAAA", { type: "offerPtr", host: "2001:db8::1" }],
    ["example.com", "A", null],
    ["{{host}}", "PTR", null],
    ["10.0.0.{{n}}", "A", null],
    ["256.1.1.1", "A", null],
  ])("%s with %s", (address, type, hint) => {
    expect(dnsAddressHint(address, type)).toEqual(hint);
  });
});

describe("sending a DNS request tab", () => {
  it("asks dns.query with the tab's edited request and keeps the answer as a DNS response", async () => {
    const calls = fakeBridge({ "dns.query": () => result() });
    const id = dnsTab({ method: "AAAA", dns: { server: "127.0.0.1:5353", recursion: false }, settings: { timeoutMs: 800 } });
    await send(id);
    expect(calls.map((c) => c.method)).toEqual(["dns.query"]);
    expect(calls[0]!.params).toEqual({
      requestId: id,
      request: expect.objectContaining({
        kind: "dns",
        method: "AAAA",
        url: "www.example.test",
        dns: { server: "127.0.0.1:5353", recursion: false },
        settings: { timeoutMs: 800 },
      }),
      path: null,
    });
    expect(tabOf(id).response).toMatchObject({ status: "other", kind: "dns", result: { rcode: "NOERROR" } });
  });

  it("a saved DNS request sends its path", async () => {
    const calls = fakeBridge({ "dns.query": () => result() });
    const id = dnsTab();
    tabStore.setState((s) => ({ tabs: s.tabs.map((t) => (t.id === id ? { ...t, path: "lookups/www.yaml" } : t)) }));
    await send(id);
    expect(calls[0]!.params).toMatchObject({ requestId: id, path: "lookups/www.yaml" });
  });

  it("a failure keeps its network kind and code; a cancel drops the late answer", async () => {
    fakeBridge({ "dns.query": () => Promise.reject({ code: "network", message: "connection refused", networkKind: "connect" }) });
    const failing = dnsTab();
    await send(failing);
    expect(tabOf(failing).response).toMatchObject({ status: "error", kind: "connect", code: "network", message: "connection refused" });

    const late = deferred<unknown>();
    fakeBridge({ "dns.query": () => late.promise, "http.cancel": () => null });
    const cancelled = dnsTab();
    const sending = send(cancelled);
    await flush();
    cancelSend(cancelled);
    late.resolve(result());
    await sending;
    expect(tabOf(cancelled).response).toMatchObject({ status: "error", kind: "cancelled" });
  });
});

describe("the DNS response side", () => {
  it("before the first query an IP address is offered the PTR type, then shows its reverse name", async () => {
    const id = dnsTab({ url: "192.0.2.10" });
    const view = show(id, DnsRequestResponse);
    screen.getByText("Query to see the answer");
    screen.getByText("This is an IP address: use the PTR type to find its name.");
    fireEvent.click(screen.getByRole("button", { name: "Look up the name of 192.0.2.10 (PTR)" }));
    expect(tabOf(id).draft.method).toBe("PTR");
    expect(screen.getByTestId("dns-reverse").textContent).toBe("Asks for 10.2.0.192.in-addr.arpa");
    view.unsubscribe();
  });

  it.each([
    [
      {
        rcode: "NXDOMAIN",
        rcodeValue: 3,
        answers: [],
        authority: [record("example.test.", "SOA", "ns.example.test. admin.example.test. 1 3600 600 86400 60")],
      },
      "The name does not exist. The SOA record below says how long resolvers may cache this.",
    ],
    [{ answers: [], question: { name: "www.example.test.", class: "IN", type: "AAAA" } }, "The name exists but has no AAAA records."],
    [{ rcode: "YXDOMAIN", rcodeValue: 6, answers: [] }, "The server answered YXDOMAIN."],
  ])("an answer without records says why: %j", async (patch, sentence) => {
    fakeBridge({ "dns.query": () => result(patch) });
    const id = dnsTab();
    await send(id);
    const view = show(id, DnsRequestResponse);
    screen.getByText(sentence);
    expect(screen.queryByRole("table", { name: "Answer" })).toBeNull();
    view.unsubscribe();
  });

  it("a result shows its source, flags and sections", async () => {
    fakeBridge({ "dns.query": () => result({ unresolved: ["zone"], additional: [record("ns.example.test.", "A", "192.0.2.53", 90061)] }) });
    const id = dnsTab();
    await send(id);
    const view = show(id, DnsRequestResponse);
    expect(screen.getByTestId("dns-source").textContent).toBe("UDP · 127.0.0.1:5353");
    expect(screen.getByText("AA").getAttribute("title")).toBe("Authoritative answer: from a server that owns the zone");
    expect(screen.getByText("RA").getAttribute("title")).toBe("Recursion available on this server (not set)");
    screen.getByText("Sent with undefined values: {{zone}}");
    screen.getByRole("table", { name: "Answer" });
    expect(screen.getByRole("table", { name: "Additional" }).textContent).toContain("1d 1h");
    // Unencrypted: no lock.
    expect(document.querySelector(".dns-lock")).toBeNull();
    view.unsubscribe();
  });

  it("an encrypted answer carries a drawn lock, not an emoji a system may lack", async () => {
    fakeBridge({ "dns.query": () => result({ protocol: "DoT", server: "127.0.0.1:853", tls: { version: "TLSv1.3" } }) });
    const id = dnsTab();
    await send(id);
    const view = show(id, DnsRequestResponse);
    const lock = document.querySelector(".dns-lock")!;
    expect(lock.tagName.toLowerCase()).toBe("svg");
    expect(lock.getAttribute("aria-hidden")).toBe("true");
    expect(lock.hasAttribute("aria-label")).toBe(false);
    expect(document.body.textContent).not.toContain("🔒");
    view.unsubscribe();
  });

  it.each([
    ["undefinedVariable", null, "Undefined variable", "Open environments", false],
    ["network", "tls", "TLS / certificate error", "Open settings", true],
    ["network", "timeout", "No answer in time", null, true],
  ])("a failure %s/%s is titled %s", async (code, kind, title, button, timed) => {
    fakeBridge({ "dns.query": () => Promise.reject({ code, message: "the core's reason", networkKind: kind }) });
    const id = dnsTab();
    await send(id);
    const view = show(id, DnsRequestResponse);
    screen.getByText(title);
    screen.getByText("the core's reason");
    expect(screen.queryByText(/^after /) !== null).toBe(timed);
    if (button === "Open environments") {
      // The environments view is the open workspace's.
      workspaceStore.setState({ info: { path: "/ws", tree: [], environments: [], activeEnvironment: null, meta: { name: "W" } } as unknown as WorkspaceInfo });
      fireEvent.click(screen.getByRole("button", { name: button }));
      expect(layoutStore.getState().sidebarTab).toBe("environments");
    } else if (button === "Open settings") {
      fireEvent.click(screen.getByRole("button", { name: button }));
      expect(layoutStore.getState().modal.type).toBe("settings");
    } else {
      expect(screen.queryByRole("button", { name: /^Open / })).toBeNull();
    }
    view.unsubscribe();
  });

  it("a cancelled query shows its muted title without the message", async () => {
    const late = deferred<unknown>();
    fakeBridge({ "dns.query": () => late.promise, "http.cancel": () => null });
    const id = dnsTab();
    const sending = send(id);
    await flush();
    const view = show(id, DnsRequestResponse);
    act(() => fireEvent.click(screen.getByRole("button", { name: "Cancel" })));
    late.reject({ code: "cancelled", message: "Cancelled by the user", networkKind: "cancelled" });
    await sending;
    screen.getByText("Query cancelled");
    expect(screen.queryByText("Cancelled")).toBeNull();
    view.unsubscribe();
  });
});

describe("the Resolver tab", () => {
  it("stores the chosen server, the recursion flag and the timeout in the request", () => {
    const id = dnsTab();
    const view = show(id, DnsResolverTab);
    expect(screen.getByRole("radio", { name: "System" }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByRole("radio", { name: "Cloudflare" }));
    expect(tabOf(id).draft.dns).toEqual({ server: "1.1.1.1" });
    fireEvent.click(screen.getByRole("radio", { name: "Custom…" }));
    const server = screen.getByRole("textbox", { name: "DNS server" });
    expect(server).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Ask for recursion (RD)" }));
    expect(tabOf(id).draft.dns).toEqual({ server: "1.1.1.1", recursion: false });
    const timeout = screen.getByLabelText("Timeout (ms)");
    fireEvent.change(timeout, { target: { value: "2500" } });
    expect(tabOf(id).draft.settings).toEqual({ timeoutMs: 2500 });
    fireEvent.change(timeout, { target: { value: "" } });
    expect(tabOf(id).draft.settings).toBeUndefined();
    fireEvent.click(screen.getByRole("radio", { name: "System" }));
    expect(tabOf(id).draft.dns).toEqual({ recursion: false });
    view.unsubscribe();
  });
});

describe("the DNS lookup tool's recent lookups", () => {
  it("lead with an icon named Recent, not a word, and a chip looks its entry up again", async () => {
    const calls = fakeBridge({ "dns.query": () => result() });
    const recent = [{ name: "www.example.test", type: "AAAA", server: "127.0.0.1:5353" }];
    tabStore.setState({ tabs: [{ id: "look", type: "tool", tool: "dns", state: { recent } }], activeId: "look" });
    const { container } = render(
      <RadixTooltip.Provider>
        <DnsLookupTool tabId="look" />
      </RadixTooltip.Provider>,
    );
    const row = container.querySelector('.chips[aria-label="Recent"]')!;
    expect(row.querySelector("svg")?.getAttribute("aria-label")).toBe("Recent");
    expect(row.textContent).toBe("AAAA www.example.test");
    fireEvent.click(screen.getByTitle("AAAA www.example.test @127.0.0.1:5353"));
    await act(flush);
    expect(calls.find((c) => c.method === "dns.query")?.params.request).toMatchObject({
      method: "AAAA",
      url: "www.example.test",
      dns: { server: "127.0.0.1:5353" },
    });
  });
});
