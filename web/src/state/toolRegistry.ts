import { Activity, Binary, BookOpen, FileBadge, Filter, GitCompare, Globe, Network, Plug, Regex, ShieldCheck, Zap, type LucideIcon } from "lucide-react";

// The tools of the tools panel, in its order; `docs` is found by the same
// lookup but not listed.
export interface ToolEntry {
  id: string;
  label: string;
  description: string;
  icon: LucideIcon;
  bare?: boolean;
}

export const toolRegistry: ToolEntry[] = [
  { id: "tls", label: "TLS inspector", description: "Certificate chain, expiry, protocols and ciphers a server accepts.", icon: ShieldCheck },
  { id: "dns", label: "DNS lookup", description: "Look up any record type with the system resolver or a server of your choice.", icon: Globe },
  { id: "ports", label: "Port check", description: "Which TCP ports on a host accept connections, and how fast.", icon: Plug },
  { id: "ping", label: "Ping", description: "Round-trip times to a host (ICMP, or TCP when ICMP is blocked).", icon: Activity },
  { id: "interfaces", label: "Network interfaces", description: "This computer's addresses, to reach its servers from other devices.", icon: Network },
  { id: "encoders", label: "Encoders", description: "Base64, URL, hex, JWT decoding, hashes and timestamps.", icon: Binary },
  { id: "http3", label: "HTTP/3 check", description: "Whether a site speaks HTTP/3 (QUIC).", icon: Zap },
  {
    id: "certs",
    label: "Certificate decoder",
    description: "What a PEM certificate, chain, CSR or key holds, and which certificate a key belongs to.",
    icon: FileBadge,
  },
  { id: "jsonCompare", label: "JSON compare", description: "What was added, removed or changed between two JSON documents or responses.", icon: GitCompare },
  { id: "filter", label: "Filter playground", description: "Try JSONPath, jq or XPath on JSON or XML as you type.", icon: Filter },
  { id: "regex", label: "Regex tester", description: "Matches and groups of a pattern, with the syntax rules and captures use.", icon: Regex },
];

const docsEntry: ToolEntry = { id: "docs", label: "Docs", description: "Everything Tavrel can do.", icon: BookOpen, bare: true };

export function findTool(id: string): ToolEntry | undefined {
  return toolRegistry.find((t) => t.id === id) ?? (id === "docs" ? docsEntry : undefined);
}
