import * as Dropdown from "@radix-ui/react-dropdown-menu";
import { Braces, CircleAlert, CircleSlash, History, Lock, Network, SearchX, ShieldAlert, Timer, Unplug, type LucideIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { apiClient } from "../../bridge/api";
import { toRpcError } from "../../bridge/rpc";
import type * as wire from "../../wire/generated";
import { formatBytes, formatMs } from "../../lib/format";
import {
  customResolverHint,
  dnsErrorView,
  dnsRecordTypes,
  dnsTransport,
  hostOfInput,
  isIpAddress,
  otherTypeText,
  pushRecentLookup,
  rcodeExplanation,
  rcodeTone,
  resolverPresetOf,
  resolverPresets,
  reverseName,
  ttlText,
  validateDnsServer,
  type RecentLookup,
} from "../../lib/netTools";
import { openModal } from "../../state/layout";
import { getTab, type ToolTab } from "../../state/tabs";
import { notify } from "../../state/toasts";
import { useToolState } from "../../state/tools";
import { Badge, Banner, Button, EmptyState, Spinner, Switch } from "../controls";
import { copyText } from "../platform";
import { openEnvironments } from "../EnvironmentsPane";
import { VariableInput } from "../VariableInput";
import { CopyButton, Section } from "./parts";

export type DnsRecordView = wire.DnsRecordView;
export type DnsResult = wire.DnsQueryResult;

export interface DnsError {
  message: string;
  code: string;
  kind: string | null;
  durationMs: number;
}

// ------------------------------------------------------------ pickers

export function RecordTypePicker({ value, onChange }: { value: string; onChange: (type: string) => void }) {
  const [other, setOther] = useState("");
  const type = (value || "A").toUpperCase();
  const description = dnsRecordTypes.find(([t]) => t === type)?.[1];
  return (
    <Dropdown.Root modal={false}>
      <Dropdown.Trigger asChild>
        <Button className="dns-type mono" style={{ color: "var(--m-dns)" }} title={description}>
          {type}
        </Button>
      </Dropdown.Trigger>
      <Dropdown.Portal>
        <Dropdown.Content className="menu" align="start" sideOffset={4}>
          {dnsRecordTypes.map(([t, d]) => (
            <Dropdown.Item key={t} className="menu-item" onSelect={() => onChange(t)}>
              <span className="mono">{t}</span>
              <span className="faint">{d}</span>
            </Dropdown.Item>
          ))}
          <Dropdown.Separator className="menu-separator" />
          <input
            className="input mono"
            aria-label="Other record type"
            placeholder="Other type… (HTTPS, DS, TYPE65)"
            value={other}
            onChange={(e) => setOther(otherTypeText(e.target.value))}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === "Enter" && other !== "") onChange(other);
            }}
          />
        </Dropdown.Content>
      </Dropdown.Portal>
    </Dropdown.Root>
  );
}

export function ResolverPicker({ server, onChange }: { server: string; onChange: (server: string) => void }) {
  const preset = resolverPresetOf(server);
  const [custom, setCustom] = useState(preset === "custom");
  const shown = custom ? "custom" : preset;
  const message = shown === "custom" ? validateDnsServer(server) : null;
  const transport = dnsTransport(server);
  const hint = shown === "custom" ? customResolverHint : resolverPresets.find((p) => p.id === shown)?.hint;
  return (
    <div className="resolver-picker">
      <div role="radiogroup" aria-label="Resolver" className="chips">
        {resolverPresets.map((p) => (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={shown === p.id}
            className={`chip ${shown === p.id ? "on" : ""}`}
            onClick={() => {
              setCustom(false);
              onChange(p.server);
            }}
          >
            {p.label}
          </button>
        ))}
        <button
          type="button"
          role="radio"
          aria-checked={shown === "custom"}
          className={`chip ${shown === "custom" ? "on" : ""}`}
          onClick={() => setCustom(true)}
        >
          Custom…
        </button>
      </div>
      {shown === "custom" && (
        <div className="tool-row">
          <VariableInput
            value={server}
            onChange={onChange}
            label="DNS server"
            monospace
            autoFocus={server === ""}
            placeholder="10.0.0.53, tls://dns.example or https://dns.example/dns-query"
          />
          {!message && transport && transport !== "System" && server !== "" && <Badge tone="info">{transport}</Badge>}
        </div>
      )}
      {message ? <div className="tool-error">{message}</div> : <p>{hint}</p>}
    </div>
  );
}

// ------------------------------------------------------------ response panel

function sourceLine(r: DnsResult): string {
  if (r.protocol === "System") return "Operating system lookup";
  if (r.system) return `System resolver ${r.server} · ${r.protocol}`;
  if (r.protocol === "DoH") return `DoH · ${r.server}`;
  return `${r.protocol} · ${r.server}`;
}

const flagTips = {
  aa: "Authoritative answer: from a server that owns the zone",
  tc: "Truncated: the answer did not fit",
  rd: "Recursion desired (asked for)",
  ra: "Recursion available on this server",
  ad: "Authentic data: DNSSEC-validated by the resolver",
  cd: "Checking disabled: DNSSEC validation was skipped",
} as const;

function RecordTable({ title, records }: { title: string; records: DnsRecordView[] }) {
  if (records.length === 0) return null;
  return (
    <Section title={`${title} (${records.length})`}>
      <table className="tool-table" aria-label={title}>
        <thead>
          <tr>
            <th>Name</th>
            <th>Type</th>
            <th>TTL</th>
            <th>Data</th>
            <th />
          </tr>
        </thead>
        <tbody>
          {records.map((r, i) => (
            <tr key={`${r.type}-${r.data}-${i}`}>
              <td className="mono">{r.name}</td>
              <td className="mono">{r.type}</td>
              <td className="mono" title={`${r.ttl} seconds`}>
                {ttlText(r.ttl)}
              </td>
              <td className="mono selectable">{r.data}</td>
              <td>
                <CopyButton label="Copy data" text={r.data} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Section>
  );
}

function errorIcon(kind: string | null, code: string): LucideIcon {
  if (code === "undefinedVariable") return Braces;
  switch (kind) {
    case "timeout":
      return Timer;
    case "connect":
      return Unplug;
    case "dns":
      return SearchX;
    case "tls":
      return ShieldAlert;
    case "proxy":
      return Network;
    case "cancelled":
      return CircleSlash;
    default:
      return CircleAlert;
  }
}

function Elapsed({ since }: { since: number }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(t);
  }, []);
  return <span className="mono">{formatMs(now - since)}</span>;
}

export function DnsResponsePanel({
  status,
  startedAt,
  result,
  error,
  onCancel,
}: {
  status: string;
  startedAt: number | null;
  result: DnsResult | null;
  error: DnsError | null;
  onCancel: () => void;
}) {
  if (status === "loading")
    return (
      <div className="dns-loading" role="status">
        <Spinner /> {startedAt !== null && <Elapsed since={startedAt} />} <Button onClick={onCancel}>Cancel</Button>
      </div>
    );
  if (status === "error" && error) {
    const view = dnsErrorView(error.kind, error.code);
    const undefinedVariable = error.code === "undefinedVariable";
    const Icon = errorIcon(error.kind, error.code);
    return (
      <div className="dns-error" role="alert">
        <strong className={error.kind === "cancelled" ? "tone-muted" : "tone-danger-text"}>
          <Icon size={16} aria-hidden /> {view.title}
        </strong>
        {error.kind !== "cancelled" && <pre className="message-box">{error.message}</pre>}
        {view.hint && <p>{view.hint}</p>}
        {!undefinedVariable && <p>after {formatMs(error.durationMs)}</p>}
        {undefinedVariable && <Button onClick={() => openEnvironments()}>Open environments</Button>}
        {!undefinedVariable && error.kind === "tls" && <Button onClick={() => openModal({ type: "settings" })}>Open settings</Button>}
      </div>
    );
  }
  if (!result) return null;
  const all = [...result.answers, ...result.authority, ...result.additional];
  const copyAll = () =>
    void copyText(all.map((r) => [r.name, r.ttl, r.class, r.type, r.data].join("\t")).join("\n")).then(() => notify("success", "Copied to clipboard"));
  const hasSoa = result.authority.some((r) => r.type === "SOA");
  return (
    <div className="dns-result">
      <div className="tool-row">
        <Badge tone={rcodeTone(result.rcode)} title={rcodeExplanation(result.rcode, result.rcodeValue)}>
          {result.rcode}
        </Badge>
        <span className="mono" title="Total time">
          {formatMs(result.durationMs)}
        </span>
        {result.size > 0 && <span className="mono">{formatBytes(result.size)}</span>}
        {result.tls && <Lock size={13} className="dns-lock" aria-hidden />}
        <span data-testid="dns-source">{sourceLine(result)}</span>
        {result.protocol !== "System" && (
          <span className="dns-flags">
            {(Object.keys(flagTips) as (keyof typeof flagTips)[]).map((f) => {
              // Struck through says "not set" to the eye; the name says it to assistive technology.
              const tip = result.flags[f] ? flagTips[f] : `${flagTips[f]} (not set)`;
              return (
                <span key={f} className={result.flags[f] ? "flag-on" : "flag-off"} role="img" aria-label={tip} title={tip}>
                  {f.toUpperCase()}
                </span>
              );
            })}
          </span>
        )}
        {all.length > 0 && <Button onClick={copyAll}>Copy all records</Button>}
      </div>
      {result.unresolved.length > 0 && <Banner tone="warning">Sent with undefined values: {result.unresolved.map((n) => `{{${n}}}`).join(", ")}</Banner>}
      {result.notes.map((n) => (
        <Banner key={n} tone="info">
          {n}
        </Banner>
      ))}
      <p className="mono" data-testid="dns-question">
        {result.question.name} {result.question.class} {result.question.type}
      </p>
      {result.answers.length === 0 && (
        <p className="note-box">
          {result.rcode === "NOERROR"
            ? `The name exists but has no ${result.question.type} records.`
            : rcodeExplanation(result.rcode, result.rcodeValue).startsWith("Response code")
              ? `The server answered ${result.rcode}.`
              : rcodeExplanation(result.rcode, result.rcodeValue)}
          {hasSoa && " The SOA record below says how long resolvers may cache this."}
        </p>
      )}
      <RecordTable title="Answer" records={result.answers} />
      <RecordTable title="Authority" records={result.authority} />
      <RecordTable title="Additional" records={result.additional} />
    </div>
  );
}

// ------------------------------------------------------------ lookup tool

const lookupDefaults = {
  name: "",
  type: "A",
  server: "",
  recursion: true,
  status: "idle",
  recent: [] as RecentLookup[],
  startedAt: null as number | null,
  result: null as DnsResult | null,
  error: null as DnsError | null,
};

export function DnsLookupTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, lookupDefaults);
  const lookup = async (over: Partial<RecentLookup> = {}) => {
    const name = (over.name ?? state.name).trim();
    const type = over.type ?? state.type;
    const server = over.server ?? state.server;
    if (state.status === "loading") return;
    if (name === "") {
      notify("info", "Enter a name to look up");
      return;
    }
    const startedAt = Date.now();
    set({ ...over, status: "loading", error: null, startedAt });
    const request: wire.Request = { name: "DNS lookup", kind: "dns", seq: 0, method: type, url: name, dns: { server, recursion: state.recursion } };
    const current = () => (getTab(tabId) as ToolTab | undefined)?.state;
    try {
      const result = await apiClient.dnsQuery(tabId, request, null);
      if (current()?.startedAt !== startedAt) return;
      set({ status: "done", result, recent: pushRecentLookup((current()?.recent as RecentLookup[] | undefined) ?? [], { name, type, server }) });
    } catch (e) {
      if (current()?.startedAt !== startedAt) return;
      const err = toRpcError(e);
      set({ status: "error", error: { message: err.message, code: err.code, kind: err.networkKind ?? null, durationMs: Date.now() - startedAt } });
    }
  };
  const cancel = () => void apiClient.call("http.cancel", { requestId: tabId }).catch(() => {});
  const host = state.name.includes("{{") ? "" : hostOfInput(state.name);
  const ip = host !== "" && isIpAddress(host);
  return (
    <div className="dns-lookup tool-body">
      <div className="tool-form">
        <RecordTypePicker value={state.type} onChange={(type) => set({ type })} />
        <div className="grow">
          <VariableInput
            value={state.name}
            onChange={(name) => set({ name })}
            label="Name to look up"
            placeholder="example.com or an IP address for PTR"
            autoFocus={state.name === ""}
            onEnter={() => void lookup()}
          />
        </div>
        {state.status === "loading" ? (
          <Button onClick={cancel}>Cancel</Button>
        ) : (
          <Button variant="primary" onClick={() => void lookup()}>
            Look up
          </Button>
        )}
      </div>
      {ip &&
        (state.type === "PTR" ? (
          <p data-testid="dns-reverse">
            Asks for <span className="mono">{reverseName(host)}</span>
          </p>
        ) : (
          <p>
            {host} is an IP address.{" "}
            <button type="button" className="link-btn" onClick={() => set({ type: "PTR" })}>
              Look up its name (PTR)
            </button>
          </p>
        ))}
      <ResolverPicker server={state.server} onChange={(server) => set({ server })} />
      <Switch label="Recursion" checked={state.recursion} onChange={(recursion) => set({ recursion })} />
      {state.recent.length > 0 && (
        <div className="chips" role="group" aria-label="Recent">
          <History size={14} className="faint" role="img" aria-label="Recent" />
          {state.recent.map((r) => (
            <button
              key={`${r.type} ${r.name} ${r.server}`}
              type="button"
              className="chip"
              title={r.server ? `${r.type} ${r.name} @${r.server}` : `${r.type} ${r.name}`}
              onClick={() => void lookup({ name: r.name, type: r.type, server: r.server })}
            >
              {r.type} {r.name}
            </button>
          ))}
        </div>
      )}
      <hr className="divider" />
      {state.status === "idle" ? (
        <EmptyState title="Look up a name" text="Every section of the answer is shown, with the flags and response code. Press Enter to look up." />
      ) : (
        <DnsResponsePanel status={state.status} startedAt={state.startedAt} result={state.result} error={state.error} onCancel={cancel} />
      )}
    </div>
  );
}
