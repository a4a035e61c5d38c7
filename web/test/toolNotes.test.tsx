import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { Http3Tool, InterfacesTool, PingTool, PortCheckTool } from "../src/ui/tools/NetTools";
import { EncodersTool } from "../src/ui/tools/Encoders";
import { FilterTool, JsonCompareTool, RegexTool } from "../src/ui/tools/TextTools";
import { CertDecoderTool, TlsInspectorTool, type TlsReport } from "../src/ui/tools/TlsTools";
import { deferred, fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function shownTool(tool: string, state: Record<string, unknown>, screenOf: (id: string) => ReactNode) {
  const tab: ToolTab = { id: `n-${tool}`, type: "tool", tool, state };
  tabStore.setState({ tabs: [tab], activeId: tab.id });
  render(<RadixTooltip.Provider>{screenOf(tab.id)}</RadixTooltip.Provider>);
}

// The tools' notes share one look: a muted box (never a coloured banner), with an icon when it has one.
const noteOf = (text: string | RegExp) => {
  const note = screen.getByText(text).closest(".tool-note");
  expect(note).not.toBeNull();
  expect(note!.getAttribute("role")).toBe("note");
  expect(note!.closest(".banner")).toBeNull();
  return note!;
};

describe("the reachability tools' notes", () => {
  it("draws the scan warning in the note box", () => {
    shownTool("ports", { host: "203.0.113.5", preset: "custom", custom: "1-200" }, (id) => <PortCheckTool tabId={id} />);
    noteOf(/^Only scan hosts you're allowed to test/);
  });

  it("draws the ping's started note in the note box with an information icon, not as a banner", () => {
    const started = { mode: "tcp", address: "127.0.0.1", port: 443, note: "ICMP is not allowed here, so TCP connects are timed." };
    shownTool("ping", { host: "127.0.0.1", status: "running", started }, (id) => <PingTool tabId={id} />);
    expect(noteOf(started.note).querySelector("svg")).not.toBeNull();
  });

  it("draws the interfaces note in the note box", () => {
    shownTool("interfaces", { status: "done", list: [] }, (id) => <InterfacesTool tabId={id} />);
    noteOf(/^Use one of these instead of/);
  });

  it("draws the HTTP/3 https note in the note box, and the line under the address field as plain text", () => {
    const note = "HTTP/3 only works over https, so https:// was checked.";
    shownTool("http3", { url: "http://h.test/", runId: "r1", result: { url: "https://h.test/", note, auto: null, h3: null } }, (id) => (
      <Http3Tool tabId={id} />
    ));
    expect(noteOf(note).querySelector("svg")).toBeNull();
    expect(screen.getByText(/^Sends a GET twice on fresh connections/).closest(".tool-note, .faint, [class*='tone-']")).toBeNull();
  });
});

describe("the TLS tools' secondary lines", () => {
  const report: TlsReport = {
    host: "a.example.test",
    port: 443,
    serverName: "a.example.test",
    remoteAddr: "127.0.0.1:443",
    proxy: null,
    version: "TLS 1.3",
    cipher: "TLS_AES_128_GCM_SHA256",
    keyExchange: null,
    alpn: null,
    trusted: true,
    trustError: null,
    hostnameMatches: true,
    ocspStapled: false,
    chain: [],
    versions: [],
    ciphers: [],
    warnings: [],
    handshakeMs: 3,
    durationMs: 9,
  };
  const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".faint, [class*='tone-']")).toBeNull();

  it("draws the running line, the timings and the lines under the tables in the ordinary text colour", () => {
    shownTool("tls", { host: "a.example.test", sni: "", status: "running", runId: "r1", report, error: null }, (id) => <TlsInspectorTool tabId={id} />);
    plain(/^Connecting, then trying each protocol version/);
    plain(/^Handshake/);
    plain("TLS 1.0 and 1.1 can't be tested: the TLS library used here doesn't implement them.");
    plain("Suites this app can offer (all with forward secrecy). Servers may accept others too.");
  });

  it("draws the decoder's line on private keys plainly and an item's note in the muted colour", () => {
    const out = {
      rev: 0,
      error: null,
      value: { items: [{ kind: "other", label: "Parameters", error: null, note: "EC parameters are not a key." }], warnings: [] },
    };
    shownTool("certs", { text: "-----BEGIN EC PARAMETERS-----", path: null, out }, (id) => <CertDecoderTool tabId={id} />);
    plain("Private keys are only read to find the certificate they belong to: they're never shown or kept.");
    expect(screen.getByText("EC parameters are not a key.").className).toBe("tone-muted");
  });
});

describe("the text tools' notes and secondary lines", () => {
  const plain = (text: string | RegExp) => expect(screen.getByText(text).closest(".faint, .tool-note, [class*='tone-']")).toBeNull();

  it("draws JSON compare's note on a cut list in the note box and the ask for the other document plainly", () => {
    fakeBridge({ "tools.jsonDiff": () => deferred().promise });
    const value = { differences: [{ path: "$.a", kind: "changed", left: "1", right: "2" }], added: 0, removed: 0, changed: 9, cut: true };
    shownTool("jsonCompare", { left: "{}", right: "{}", rev: 1, out: { rev: 1, value, error: null } }, (id) => <JsonCompareTool tabId={id} />);
    noteOf("Showing the first 1 differences.");
    cleanup();
    shownTool("jsonCompare", { left: "{}", right: "" }, (id) => <JsonCompareTool tabId={id} />);
    plain("Add the right document to compare.");
  });

  it("draws the regex tester's syntax note in the note box and the line past 200 rows plainly", () => {
    fakeBridge({ "tools.regexTest": () => deferred().promise });
    const matches = Array.from({ length: 201 }, (_, i) => ({ text: "a", start: i, end: i + 1, groups: [] }));
    const value = { count: 201, countCapped: false, matches, groupNames: [], pattern: "a", capture: "a" };
    shownTool("regex", { pattern: "a", text: "a".repeat(201), rev: 1, out: { rev: 1, value, error: null } }, (id) => <RegexTool tabId={id} />);
    noteOf(/^RE2 regex syntax, as server reply rules/);
    plain("The first 200 are listed here; 201 are highlighted in the text.");
  });

  it("draws the playground's Try: label and the hash tool's SHA-1 line plainly", () => {
    shownTool("filter", {}, (id) => <FilterTool tabId={id} />);
    plain("Try:");
    cleanup();
    shownTool("encoders", { mode: "hash" }, (id) => <EncodersTool tabId={id} />);
    plain("SHA-1 is for checksums and legacy systems only; don't rely on it for security.");
  });
});

describe("the ping chart's caption", () => {
  it("names the replies shown and the slowest one, without a separator of its own", () => {
    const replies = [1, 2, 3].map((seq) => ({ seq, ms: seq, ttl: 64, error: null }));
    const started = { mode: "icmp", address: "127.0.0.1", port: null, note: null };
    shownTool("ping", { host: "127.0.0.1", status: "done", started, replies, stats: { sent: 3, received: 3, sum: 6, min: 1, max: 3 } }, (id) => (
      <PingTool tabId={id} />
    ));
    const caption = document.querySelector("figcaption")!;
    expect([...caption.children].map((c) => c.textContent)).toEqual(["last 3", "max 3 ms"]);
    expect(caption.textContent).not.toContain("·");
  });
});
