// DNS request tabs: the edits of the request's resolver record and timeout,
// the address hints, and the send handler that runs "dns.query".
import { apiClient } from "../bridge/api";
import { hostOfInput, isIpAddress, reverseName } from "../lib/netTools";
import { settingsNumber, withSetting } from "../lib/scripts";
import type { DnsOptions, RequestSettings } from "../wire/generated";
import { registerSendHandler, type SendHandler } from "./send";

// The request's dns record with some fields changed. The system resolver (no
// server) and recursion on are the defaults: their keys are left out, and a
// record left empty is removed.
export function withDnsOptions(dns: DnsOptions | undefined, patch: Partial<DnsOptions>): DnsOptions | undefined {
  const next: DnsOptions = { ...dns, ...patch };
  if (!next.server) delete next.server;
  if (next.recursion !== false) delete next.recursion;
  return Object.keys(next).length ? next : undefined;
}

// The "Timeout (ms)" field: empty removes the key, anything else is a whole
// number of at least 0 (unreadable text counts as 0).
export function withDnsTimeout(settings: RequestSettings | undefined, text: string): RequestSettings | undefined {
  return withSetting(settings, "timeoutMs", settingsNumber(text, 0));
}

export type DnsAddressHint = { type: "reverse"; name: string } | { type: "offerPtr"; host: string } | null;

// What the empty response panel says about the address: an IP address asks
// for its reverse name with PTR, or is offered the PTR type.
export function dnsAddressHint(address: string, type: string): DnsAddressHint {
  if (address.includes("{{")) return null;
  const host = hostOfInput(address.trim());
  if (host === "" || !isIpAddress(host)) return null;
  if ((type || "A").toUpperCase() === "PTR") {
    const name = reverseName(host);
    return name ? { type: "reverse", name } : null;
  }
  return { type: "offerPtr", host };
}

// A DNS request tab's send: the tab's edited request and its saved path,
// answered by the DNS result that the response panel shows.
export const dnsSendHandler: SendHandler = async (tab) => {
  const result = await apiClient.dnsQuery(tab.id, tab.draft, tab.path);
  return { kind: "dns", result };
};

export function registerDnsQueries(): void {
  registerSendHandler("dns", dnsSendHandler);
}
