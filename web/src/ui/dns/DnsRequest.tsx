// The screens of a saved DNS request: the record-type button left of the
// address, the "Resolver" tab and the response side. The pickers and the
// response panel are the DNS lookup tool's own.
import { useState } from "react";
import { dnsAddressHint, withDnsOptions, withDnsTimeout } from "../../state/dns";
import { cancelSend } from "../../state/send";
import { updateDraft, type RequestTab } from "../../state/tabs";
import { Button, EmptyState, FieldRow, KeyCap, Switch } from "../controls";
import { modifierLabel } from "../platform";
import { DnsResponsePanel, RecordTypePicker, ResolverPicker, type DnsResult } from "../tools/DnsTool";

export function DnsTypeButton({ tab }: { tab: RequestTab }) {
  return <RecordTypePicker value={tab.draft.method} onChange={(method) => updateDraft(tab.id, { method })} />;
}

function TimeoutField({ tab }: { tab: RequestTab }) {
  // The text as typed while the field has the focus; the stored number otherwise.
  const [typed, setTyped] = useState<string | null>(null);
  const stored = tab.draft.settings?.timeoutMs;
  return (
    <FieldRow label="Timeout (ms)" htmlFor={`dns-timeout-${tab.id}`} hint="Whole query, including a retry over TCP. Empty = 5000.">
      <input
        id={`dns-timeout-${tab.id}`}
        className="text-input"
        type="number"
        min={0}
        inputMode="numeric"
        placeholder="5000"
        value={typed ?? (stored === undefined ? "" : String(stored))}
        onChange={(e) => {
          setTyped(e.target.value);
          updateDraft(tab.id, { settings: withDnsTimeout(tab.draft.settings, e.target.value) });
        }}
        onBlur={() => setTyped(null)}
      />
    </FieldRow>
  );
}

export function DnsResolverTab({ tab }: { tab: RequestTab }) {
  const dns = tab.draft.dns;
  return (
    <div className="sub-tab-body dns-resolver-tab">
      <p className="editor-text">
        Type the name in the address field (an IP address for PTR) and pick the record type left of it. NXDOMAIN and other response codes are shown as answers.
      </p>
      <h2 className="pane-heading">Resolver</h2>
      <ResolverPicker server={dns?.server ?? ""} onChange={(server) => updateDraft(tab.id, { dns: withDnsOptions(dns, { server }) })} />
      <Switch
        label="Ask for recursion (RD)"
        checked={dns?.recursion !== false}
        onChange={(recursion) => updateDraft(tab.id, { dns: withDnsOptions(dns, { recursion }) })}
      />
      <p className="editor-text">Turn off to see only what the server itself knows, e.g. when asking an authoritative server.</p>
      <TimeoutField tab={tab} />
    </div>
  );
}

function DnsEmpty({ tab }: { tab: RequestTab }) {
  const hint = dnsAddressHint(tab.draft.url, tab.draft.method);
  const mod = modifierLabel();
  if (hint?.type === "reverse")
    return (
      <EmptyState
        title="Query to see the answer"
        text={
          <span data-testid="dns-reverse">
            Asks for <span className="mono">{hint.name}</span>
          </span>
        }
      />
    );
  if (hint?.type === "offerPtr")
    return (
      <EmptyState
        title="Query to see the answer"
        text="This is an IP address: use the PTR type to find its name."
        action={<Button onClick={() => updateDraft(tab.id, { method: "PTR" })}>{`Look up the name of ${hint.host} (PTR)`}</Button>}
      />
    );
  return (
    <EmptyState
      title="Query to see the answer"
      text={
        <span>
          <KeyCap>{mod}</KeyCap> <KeyCap>Enter</KeyCap> query · the resolver is set in the Resolver tab
        </span>
      }
    />
  );
}

// The response side of a DNS request tab, from the tab's response record.
export function DnsRequestResponse({ tab }: { tab: RequestTab }) {
  return (
    <div className="tool-body dns-response" style={{ flex: 1, overflow: "auto", padding: 12 }}>
      <DnsResponseContent tab={tab} />
    </div>
  );
}

function DnsResponseContent({ tab }: { tab: RequestTab }) {
  const r = tab.response;
  const cancel = () => cancelSend(tab.id);
  switch (r.status) {
    case "idle":
      return <DnsEmpty tab={tab} />;
    case "loading":
      return <DnsResponsePanel status="loading" startedAt={r.startedAt} result={null} error={null} onCancel={cancel} />;
    case "error":
      return (
        <DnsResponsePanel
          status="error"
          startedAt={null}
          result={null}
          error={{ message: r.message, code: r.code, kind: r.kind, durationMs: r.durationMs }}
          onCancel={cancel}
        />
      );
    case "other":
      if (r.kind === "dns") return <DnsResponsePanel status="done" startedAt={null} result={r.result as DnsResult} error={null} onCancel={cancel} />;
      return <DnsEmpty tab={tab} />;
    default:
      // An answer of another kind (the request was an HTTP one when it was sent).
      return <DnsEmpty tab={tab} />;
  }
}
