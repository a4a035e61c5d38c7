import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { tabStore, type ToolTab } from "../src/state/tabs";
import { CertDecoderTool, CertificateCard, TlsInspectorTool, type TlsReport } from "../src/ui/tools/TlsTools";
import { deferred, fakeBridge } from "./fakeBridge";

afterEach(cleanup);

describe("the certificate decoder's error", () => {
  // The last decode failed for revision 1 of the input; `rev` is the input's revision now.
  it.each([
    [1, true],
    [2, false],
  ])("with the input at revision %i, the error banner shows: %s", (rev, shown) => {
    fakeBridge({ "tools.certDecode": () => deferred().promise });
    const tab: ToolTab = {
      id: "c1",
      type: "tool",
      tool: "certs",
      state: { text: "-----BEGIN CERTIFICATE-----\nnot base64", path: null, rev, out: { rev: 1, value: null, error: "no readable certificate" } },
    };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(<CertDecoderTool tabId={tab.id} />);
    expect(screen.queryByText("no readable certificate") !== null).toBe(shown);
  });
});

describe("the certificate card", () => {
  it("draws the CA badge and the chip of names past the first 50 in the plain badge look, with 50 name chips", () => {
    const names = Array.from({ length: 60 }, (_, i) => `n${i}.example.test`);
    render(
      <CertificateCard
        caption="Root"
        details={{ commonName: "Root CA", subject: "CN=Root CA", isCa: true, selfSigned: true, daysLeft: 400, subjectAltNames: names }}
      />,
    );
    const badge = (text: string) => screen.getByText(text).className;
    expect([badge("CA"), badge("self-signed"), badge("+10 more")]).toEqual(["badge tone-muted", "badge tone-muted", "badge tone-muted"]);
    expect(names.filter((n) => screen.queryByText(n) !== null)).toHaveLength(50);
  });
});

describe("the TLS inspector's summary", () => {
  const report = (trusted: boolean): TlsReport => ({
    host: "a.example.test",
    port: 443,
    serverName: "a.example.test",
    remoteAddr: "127.0.0.1:443",
    proxy: null,
    version: "TLS 1.3",
    cipher: "TLS_AES_128_GCM_SHA256",
    keyExchange: null,
    alpn: null,
    trusted,
    trustError: trusted ? null : "unable to get local issuer certificate",
    hostnameMatches: true,
    ocspStapled: false,
    chain: [],
    versions: [],
    ciphers: [],
    warnings: [],
    handshakeMs: 3,
    durationMs: 9,
  });
  it.each([
    [true, "Trusted"],
    [false, "Not trusted"],
  ])("trusted %s draws the %s badge in the plain badge look", (trusted, text) => {
    const tab: ToolTab = {
      id: "t1",
      type: "tool",
      tool: "tls",
      state: { host: "a.example.test", sni: "", status: "done", runId: null, report: report(trusted), error: null },
    };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(<TlsInspectorTool tabId={tab.id} />);
    expect(screen.getByText(text).className).toBe("badge tone-muted");
  });

  it.each([
    [true, null, "✓ Yes", "Not tested"],
    [false, true, "No", "✓ Yes"],
  ])("name matches %s and OCSP stapling %s read as %s and %s, a yes with its check mark and no colour", (hostnameMatches, ocspStapled, matches, stapled) => {
    const tab: ToolTab = {
      id: "t2",
      type: "tool",
      tool: "tls",
      state: { host: "a.example.test", sni: "", status: "done", runId: null, report: { ...report(true), hostnameMatches, ocspStapled }, error: null },
    };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(<TlsInspectorTool tabId={tab.id} />);
    const value = (label: string) => {
      const cell = screen.getByText(label).nextElementSibling!;
      return [cell.textContent, cell.querySelector("[class]")?.className ?? ""];
    };
    expect([value("Name matches"), value("OCSP stapling")]).toEqual([
      [matches, ""],
      [stapled, ""],
    ]);
  });
});

describe("the TLS inspector while it inspects", () => {
  it("tells assistive technology what it is doing, as a status", () => {
    const tab: ToolTab = {
      id: "t3",
      type: "tool",
      tool: "tls",
      state: { host: "a.example.test", sni: "", status: "running", runId: "r1", report: null, error: null },
    };
    tabStore.setState({ tabs: [tab], activeId: tab.id });
    render(<TlsInspectorTool tabId={tab.id} />);
    expect(screen.getByRole("status").textContent?.trim()).toBe("Connecting, then trying each protocol version and cipher suite…");
  });
});
