// The network tools' rules: port lists, the local-host test, ping totals,
// Alt-Svc and the HTTP/3 verdict, certificate captions, and the DNS helpers.
import { describe, expect, it } from "vitest";
import {
  chainCaption,
  clampPort,
  dnsTransport,
  expiryBadge,
  foldPingReplies,
  hostOfInput,
  http3Url,
  http3Verdict,
  isIpAddress,
  isLocalHost,
  itemCaption,
  itemTitle,
  keyBelongsTo,
  maxAgeText,
  pingLoss,
  preferredAddress,
  pushRecentLookup,
  readAltSvc,
  resolverPresetOf,
  reverseName,
  sortPortResults,
  ttlText,
  validateDnsServer,
  validatePorts,
  type DecodedItem,
  type H3Outcome,
  type PingReply,
} from "../src/lib/netTools";

describe("port lists", () => {
  it.each([
    ["80, 443;8080", { count: 3 }],
    ["8000-8010", { count: 11 }],
    ["80 80 80-81", { count: 2 }],
    ["", { error: "Enter at least one port, e.g. 80,443 or 8000-8010" }],
    [" ,; ", { error: "Enter at least one port, e.g. 80,443 or 8000-8010" }],
    ["0", { error: "Port '0' is out of range (1–65535)" }],
    ["70000", { error: "Port '70000' is out of range (1–65535)" }],
    ["1", { count: 1 }],
    ["65535", { count: 1 }],
    ["65536", { error: "Port '65536' is out of range (1–65535)" }],
    ["65530-65535", { count: 6 }],
    ["0-5", { error: "Port '0-5' is out of range (1–65535)" }],
    ["5-0", { error: "Port '5-0' is out of range (1–65535)" }],
    ["65536-1", { error: "Port '65536-1' is out of range (1–65535)" }],
    ["65535-65536", { error: "Port '65535-65536' is out of range (1–65535)" }],
    ["9-1", { error: "Invalid range '9-1': the start is after the end" }],
    ["abc", { error: "'abc' is not a port or range" }],
    ["1-", { error: "'1-' is not a port or range" }],
    ["123456", { error: "'123456' is not a port or range" }],
    ["1-1024", { count: 1024 }],
    ["1-1025", { error: "That is more than 1024 ports; check at most 1024 at a time" }],
    ["1-1000 2000-2023", { count: 1024 }],
    ["1-1000 2000-2024", { error: "That is more than 1024 ports; check at most 1024 at a time" }],
  ])("%j", (text, expected) => {
    expect(validatePorts(text as string)).toEqual(expected);
  });

  it("lists open ports first, then by number", () => {
    const r = (port: number, open: boolean) => ({ port, open, ms: 1 });
    expect(sortPortResults([r(443, false), r(8080, true), r(22, false), r(80, true)]).map((x) => x.port)).toEqual([80, 8080, 22, 443]);
  });
});

describe("local hosts (no scan warning)", () => {
  it.each([
    ["localhost", true],
    [" LocalHost ", true],
    ["printer.local", true],
    ["nas.home.arpa", true],
    ["build", true],
    ["192.168.1.20", true],
    ["10.1.2.3", true],
    ["127.0.0.1", true],
    ["126.0.0.1", false],
    ["128.0.0.1", false],
    ["172.15.255.255", false],
    ["172.16.0.1", true],
    ["172.31.255.255", true],
    ["172.32.0.1", false],
    ["100.64.0.1", true],
    ["100.63.255.255", false],
    ["100.127.255.255", true],
    ["100.128.0.1", false],
    ["169.254.1.1", true],
    ["[::1]", true],
    ["fd12:3456::1", true],
    ["fe80::1%eth0", true],
    ["fec0::1", false],
    ["2001:db8::1", false],
    ["8.8.8.8", false],
    ["example.com", false],
    ["", false],
    ["%eth0", false],
  ])("%s is local: %s", (host, local) => {
    expect(isLocalHost(host)).toBe(local);
  });
});

describe("ping totals", () => {
  it("counts every reply, keeps the latest 500 and reads loss", () => {
    const replies: PingReply[] = Array.from({ length: 600 }, (_, i) => ({ seq: i + 1, ms: i % 30 === 0 ? null : 10 + (i % 7) }));
    const folded = foldPingReplies({ sent: 0, received: 0, sum: 0, min: null, max: null }, [], replies);
    expect(folded.stats.sent).toBe(600);
    expect(folded.stats.received).toBe(580);
    expect(folded.stats.min).toBe(10);
    expect(folded.stats.max).toBe(16);
    expect(folded.replies).toHaveLength(500);
    expect(folded.replies[0]!.seq).toBe(101);
  });

  it.each([
    [{ sent: 0, received: 0 }, "0%", null],
    [{ sent: 30, received: 29 }, "3.3%", "warning"],
    [{ sent: 10, received: 10 }, "0%", "success"],
    [{ sent: 200, received: 199 }, "0.5%", "warning"],
    [{ sent: 1000, received: 905 }, "9.5%", "warning"],
    [{ sent: 10, received: 9 }, "10%", "warning"],
    [{ sent: 10, received: 5 }, "50%", "warning"],
    [{ sent: 1000, received: 6 }, "99%", "warning"],
    [{ sent: 4, received: 0 }, "100%", "danger"],
  ])("loss of %j", (stats, text, tone) => {
    expect(pingLoss(stats)).toEqual({ text, tone });
  });

  it.each([
    ["443", 443],
    ["0", 1],
    ["99999", 65535],
    ["abc", 1],
    ["", 1],
    ["80.7", 80],
  ])("TCP port %j becomes %d", (text, port) => {
    expect(clampPort(text)).toBe(port);
  });
});

describe("interfaces", () => {
  it("prefers the first up, non-loopback interface's routable IPv4 address", () => {
    const a = (ip: string, family = "ipv4", linkLocal = false) => ({ ip, family, linkLocal, prefix: 24 });
    expect(
      preferredAddress([
        { name: "lo", loopback: true, up: true, addresses: [a("127.0.0.1")] },
        { name: "eth1", loopback: false, up: false, addresses: [a("10.0.0.5")] },
        { name: "eth0", loopback: false, up: true, addresses: [a("fe80::1", "ipv6", true), a("169.254.3.3", "ipv4", true), a("192.168.1.7")] },
      ]),
    ).toBe("192.168.1.7");
    expect(preferredAddress([{ name: "lo", loopback: true, up: true, addresses: [a("127.0.0.1")] }])).toBeNull();
  });
});

describe("HTTP/3 check", () => {
  it.each([
    ["https://example.com/x", "https://example.com/x", null],
    ["http://example.com", "https://example.com", "HTTP/3 only works over https, so https:// was checked."],
    ["example.com", "https://example.com", null],
  ])("checks %s as %s", (input, url, note) => {
    expect(http3Url(input)).toEqual({ url, note });
  });

  it.each([
    ['h3=":443"; ma=86400, h2=":443"', false, [{ protocol: "h3", authority: ":443", maxAge: 86400 }]],
    ['h3-29=":8443";ma=60', false, [{ protocol: "h3-29", authority: ":8443", maxAge: 60 }]],
    ['H3="alt.example:443"; MA=3600, h3="alt.example:443"', false, [{ protocol: "H3", authority: "alt.example:443", maxAge: 3600 }]],
    ['h3="a,b:443"; ma=10', false, [{ protocol: "h3", authority: "a,b:443", maxAge: 10 }]],
    ["clear", true, []],
    ['=":443", h2=":443", quic', false, []],
    ['h3=":443"; ma=-5', false, [{ protocol: "h3", authority: ":443", maxAge: 86400 }]],
    ['h3=":443"; ma=-1', false, [{ protocol: "h3", authority: ":443", maxAge: 86400 }]],
    ['h3=":443"; ma=0', false, [{ protocol: "h3", authority: ":443", maxAge: 0 }]],
    ['h3=""', false, [{ protocol: "h3", authority: "", maxAge: 86400 }]],
    ['h3="', false, [{ protocol: "h3", authority: '"', maxAge: 86400 }]],
    ['h3=":443\\', false, [{ protocol: "h3", authority: '":443\\', maxAge: 86400 }]],
  ])("reads %s", (header, cleared, h3) => {
    expect(readAltSvc([header, null])).toEqual({ cleared, h3 });
  });

  it.each([
    [30, "30 s"],
    [59, "59 s"],
    [60, "1 min"],
    [90, "2 min"],
    [3599, "60 min"],
    [3600, "1 h"],
    [7200, "2 h"],
    [86399, "24 h"],
    [86400, "1 day"],
    [2592000, "30 days"],
  ])("max age %d reads %s", (s, text) => {
    expect(maxAgeText(s)).toBe(text);
  });

  const ok = (altSvc: string | null): H3Outcome => ({
    ok: true,
    status: 200,
    statusText: "OK",
    httpVersion: "HTTP/2",
    url: "https://x/",
    timing: null,
    tls: null,
    remoteAddr: null,
    altSvc,
  });
  const failed = (kind: string, message = `${kind} failed`): H3Outcome => ({ ok: false, kind, message });
  it.each([
    [ok('h3=":443"'), ok(null), "Speaks HTTP/3", "Advertised in Alt-Svc and answered over QUIC with 200 OK."],
    [ok(null), ok(null), "Speaks HTTP/3", /no h3 entry/],
    [ok('h3=":443"'), failed("proxy"), "Not checked: a proxy is set for this host", /proxy bypass/],
    [failed("dns", "no such host"), failed("dns"), "Could not reach the site", "no such host"],
    [ok('h3=":443"'), failed("timeout"), "Advertises HTTP/3 but the QUIC connection failed (UDP blocked?)", /UDP port 443/],
    [ok('h3=":443"'), failed("tls", "bad cert"), "Advertises HTTP/3 but the HTTP/3 request failed", "bad cert"],
    [ok("clear"), failed("connect"), "No HTTP/3", /does not advertise/],
  ])("verdict %#", (auto, h3, title, detail) => {
    const v = http3Verdict(auto, h3);
    expect(v.title).toBe(title);
    if (typeof detail === "string") expect(v.detail).toBe(detail);
    else expect(v.detail).toMatch(detail);
  });
});

describe("certificates", () => {
  it.each([
    [{ daysLeft: 0 }, "Expires in 0 days", "warning"],
    [{ daysLeft: 1 }, "Expires in 1 day", "warning"],
    [{ daysLeft: 29 }, "Expires in 29 days", "warning"],
    [{ daysLeft: 30 }, "Expires in 30 days", "muted"],
    [{ daysLeft: 200 }, "Expires in 200 days", "muted"],
    [{ daysLeft: -3, notAfter: "not a date" }, "Expired not a date", "danger"],
    [{ daysLeft: -1, notAfter: "not a date" }, "Expired not a date", "danger"],
    [{ daysLeft: 10, notYetValid: true, notBefore: "soon" }, "Valid from soon", "danger"],
  ])("badge of %j", (details, text, tone) => {
    expect(expiryBadge(details)).toMatchObject({ text, tone });
  });

  it.each([
    [0, { selfSigned: true, isCa: true }, "Server certificate"],
    [1, { selfSigned: true, isCa: true }, "Root"],
    [1, { isCa: true }, "Intermediate"],
    [2, {}, "Intermediate"],
  ])("chain entry %d of %j is the %s", (index, details, caption) => {
    expect(chainCaption(index, details)).toBe(caption);
  });

  it("shows no badge for an unreadable certificate", () => {
    expect(expiryBadge({ parseError: "bad DER" })).toBeNull();
  });

  const cert = (details: object): DecodedItem => ({ kind: "certificate", certificate: { details, keyUsage: [], extendedKeyUsage: [] } });
  const key = (matches: number[], encrypted = false): DecodedItem => ({
    kind: "privateKey",
    key: { keyType: "EC", keyCurve: "P-256", private: true, encrypted, matches },
  });
  it.each([
    [cert({ isCa: true, selfSigned: true }), "Root certificate"],
    [cert({ isCa: true }), "Intermediate certificate"],
    [cert({}), "Certificate"],
    [key([], true), "Encrypted private key"],
    [key([]), "Private key"],
    [{ kind: "request" }, "Certificate request"],
    [{ kind: "pkcs7", label: "PKCS7" }, "PKCS7"],
    [{ kind: "odd" }, "Other"],
  ])("caption %#", (item, caption) => {
    expect(itemCaption(item as DecodedItem)).toBe(caption);
  });

  it.each([
    [cert({ commonName: "a.test", subject: "CN=a.test, O=A" }), "a.test"],
    [cert({ subject: "O=A" }), "O=A"],
    [cert({}), "Certificate"],
    [{ kind: "request", request: { commonName: "r.test", subject: "CN=r.test" } }, "r.test"],
    [{ kind: "request", request: { subject: "O=R" } }, "O=R"],
    [{ kind: "request" }, "Certificate request"],
    [key([]), "EC · P-256"],
    [{ kind: "publicKey", key: { keyType: "RSA", keyBits: 2048, private: false, encrypted: false, matches: [] } }, "RSA · 2048 bits"],
    [{ kind: "privateKey" }, "Private key"],
    [{ kind: "publicKey", key: { private: false, encrypted: false, matches: [] } }, "Public key"],
    [{ kind: "other", label: "PKCS7" }, "PKCS7"],
    [{ kind: "other" }, "Unknown block"],
  ])("title %#", (item, title) => {
    expect(itemTitle(item as DecodedItem)).toBe(title);
  });

  it.each([
    [[key([])], "Paste its certificate too to check", "plain"],
    [[cert({ commonName: "a" }), key([])], "None of the certificates here", "danger"],
    [[cert({ commonName: "a.test" }), key([0])], "certificate 1 (a.test)", "success"],
  ])("a key belongs to %#", (items, text, tone) => {
    const list = items as DecodedItem[];
    expect(keyBelongsTo(list, list[list.length - 1]!)).toEqual({ text, tone });
  });
});

describe("DNS", () => {
  it.each([
    ["", "system"],
    ["SYSTEM", "system"],
    ["1.1.1.1", "cloudflare"],
    ["1.1.1.1:53", "cloudflare"],
    ["1.1.1.1:5353", "custom"],
    ["https://dns.google/dns-query", "google-doh"],
    ["9.9.9.9", "quad9"],
  ])("server %j is the preset %s", (server, preset) => {
    expect(resolverPresetOf(server)).toBe(preset);
  });

  it.each([
    ["", "System"],
    ["10.0.0.1", "UDP"],
    ["dns://10.0.0.1", "UDP"],
    ["tcp://10.0.0.1", "TCP"],
    ["tls://dns.example", "DoT"],
    ["https://dns.example/dns-query", "DoH"],
    ["ftp://dns.example", null],
  ])("transport of %j", (server, transport) => {
    expect(dnsTransport(server)).toBe(transport);
  });

  it.each([
    ["tls://host:99999", "Ports go from 1 to 65535"],
    ["10.0.0.1:0", "Ports go from 1 to 65535"],
    ["10.0.0.1:1", null],
    ["10.0.0.1:65535", null],
    ["10.0.0.1:65536", "Ports go from 1 to 65535"],
    ["[::1]:70000", "Ports go from 1 to 65535"],
    ["ftp://host", "Use an IP address or host, or udp://, tcp://, tls:// or https://"],
    ["10.0.0.1 53", "Server addresses cannot contain spaces"],
    ["{{dns}}:99999", null],
    ["tcp://127.0.0.1:5353", null],
    ["https://dns.example/dns-query", null],
    ["::1", null],
  ])("server %j checks as %j", (server, message) => {
    expect(validateDnsServer(server)).toBe(message);
  });

  it.each([
    ["https://user@example.com:8443/x?y", "example.com"],
    ["[2001:db8::1]:53", "2001:db8::1"],
    ["8.8.8.8", "8.8.8.8"],
    ["8.8.8.8:53", "8.8.8.8"],
    ["::1", "::1"],
    ["://example.com", "example.com"],
    ["@example.com", "example.com"],
  ])("host of %j", (input, host) => {
    expect(hostOfInput(input)).toBe(host);
  });

  it.each([
    ["8.8.8.8", "8.8.8.8.in-addr.arpa"],
    ["192.0.2.10", "10.2.0.192.in-addr.arpa"],
    ["::1", `1.${"0.".repeat(31)}ip6.arpa`],
    ["2001:db8::567:89ab", "b.a.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa"],
    ["::ffff:192.0.2.1", "1.0.2.0.0.0.0.c.f.f.f.f.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.ip6.arpa"],
    ["256.1.1.1", null],
    ["1.2.3", null],
    ["1::2::3", null],
    ["1:2:3:4:5:6:7:8:9", null],
    ["1:2:3:4:5:6:7::8", null],
    ["1:2:3:4:5:6::8", "8.0.0.0.0.0.0.0.6.0.0.0.5.0.0.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.ip6.arpa"],
    ["1:2:3:4:5:6:7:8", "8.0.0.0.7.0.0.0.6.0.0.0.5.0.0.0.4.0.0.0.3.0.0.0.2.0.0.0.1.0.0.0.ip6.arpa"],
    ["1:2:3:4:5:6:7", null],
    ["1:2:3:4:5:6:7:8::1::", null],
    ["example.com", null],
  ])("reverse name of %s", (ip, name) => {
    expect(reverseName(ip)).toBe(name);
    expect(isIpAddress(ip)).toBe(name !== null);
  });

  it.each([
    [30, "30s"],
    [60, "1m"],
    [3600, "1h"],
    [86461, "1d 1m"],
    [90061, "1d 1h"],
    [0, "0s"],
  ])("TTL %d reads %s", (s, text) => {
    expect(ttlText(s)).toBe(text);
  });

  it("keeps recent lookups unique, newest first, at most 8", () => {
    let recent = pushRecentLookup([], { name: "a", type: "A", server: "" });
    recent = pushRecentLookup(recent, { name: "b", type: "A", server: "" });
    recent = pushRecentLookup(recent, { name: "a", type: "A", server: "" });
    expect(recent.map((r) => r.name)).toEqual(["a", "b"]);
    for (let i = 0; i < 8; i++) recent = pushRecentLookup(recent, { name: `n${i}`, type: "A", server: "" });
    expect(recent).toHaveLength(8);
    expect(recent.some((r) => r.name === "a" || r.name === "b")).toBe(false);
  });
});

describe("a certificate that cannot be read", () => {
  it("shows only the error and the SHA-256 row", async () => {
    const React = await import("react");
    const { render, screen, cleanup } = await import("@testing-library/react");
    const Radix = await import("@radix-ui/react-tooltip");
    const { CertificateCard } = await import("../src/ui/tools/TlsTools");
    render(
      React.createElement(
        Radix.Provider,
        null,
        React.createElement(CertificateCard, { caption: "Server certificate", details: { parseError: "bad DER", sha256: "ab:cd" } }),
      ),
    );
    const card = screen.getByRole("article", { name: "Server certificate" });
    expect(card.querySelector("header")).toBeNull();
    expect(card.textContent).toContain("bad DER");
    expect(card.textContent).toContain("SHA-256");
    expect(card.textContent).not.toContain("Server certificate");
    cleanup();
  });
});
