import { KeyRound } from "lucide-react";
import type { ReactNode } from "react";
import type * as wire from "../../wire/generated";
import { apiClient } from "../../bridge/api";
import { formatMs } from "../../lib/format";
import { certDate, chainCaption, expiryBadge, itemCaption, itemTitle, keyBelongsTo, keyDescription, type CertDetails } from "../../lib/netTools";
import { newId } from "../../lib/vocab";
import { getTab, type ToolTab } from "../../state/tabs";
import { cancelTabRuns, errorToState, registerRun, unregisterRun } from "../../state/toolRuns";
import { editToolInput, useDebouncedEvaluation, useToolState } from "../../state/tools";
import { Badge, Button, EmptyState, Spinner, TextInput } from "../controls";
import { pickFile } from "../platform";
import { LabelledField, submitOnEnter, YesNo } from "./NetTools";
import { CopyButton, KeyValueRow, Section, ToolError } from "./parts";

type Warning = wire.Warning;

export type TlsReport = wire.TlsInspection;

function Findings({ warnings }: { warnings: Warning[] }) {
  if (warnings.length === 0) return null;
  return (
    <Section title="Findings">
      <ul className="findings">
        {warnings.map((w, i) => (
          <li key={`${w.code}-${i}`} className={`tone-${w.level === "danger" ? "danger" : w.level === "warning" ? "warning" : "info"}-text`}>
            <span aria-hidden="true">{w.level === "danger" ? "✕" : w.level === "warning" ? "!" : "i"}</span> {w.message}
          </li>
        ))}
      </ul>
    </Section>
  );
}

function ExpiryBadge({ details }: { details: CertDetails }) {
  const badge = expiryBadge(details);
  return badge ? (
    <Badge tone={badge.tone} title={badge.title}>
      {badge.text}
    </Badge>
  ) : null;
}

export function CertificateCard({ caption, details, extra }: { caption: string; details: CertDetails; extra?: ReactNode }) {
  if (details.parseError) {
    return (
      <article className="cert-card" aria-label={caption}>
        <div className="tool-error">{details.parseError}</div>
        {details.sha256 && <KeyValueRow label="SHA-256" value={details.sha256} copy />}
      </article>
    );
  }
  const names = details.subjectAltNames ?? [];
  return (
    <article className="cert-card" aria-label={caption}>
      <header className="cert-card-head">
        <span className="faint">{caption}</span>
        <strong>{details.commonName || details.subject}</strong>
        {details.selfSigned && <Badge>self-signed</Badge>}
        {details.isCa && <Badge>CA</Badge>}
        <ExpiryBadge details={details} />
      </header>
      <KeyValueRow label="Subject" value={details.subject ?? ""} />
      <KeyValueRow label="Issuer" value={details.issuer ?? ""} />
      <KeyValueRow label="Valid" value={`${certDate(details.notBefore)} → ${certDate(details.notAfter)}`} mono={false} />
      {names.length > 0 && (
        <div className="kv-row">
          <span className="kv-row-label">Names ({names.length})</span>
          <span className="kv-row-value chips">
            {names.slice(0, 50).map((n) => (
              <Badge key={n}>{n}</Badge>
            ))}
            {names.length > 50 && <Badge>+{names.length - 50} more</Badge>}
          </span>
        </div>
      )}
      <KeyValueRow label="Public key" value={keyDescription(details) || "–"} mono={false} />
      <KeyValueRow label="Signature" value={details.signatureAlgorithm ?? "–"} />
      <KeyValueRow label="SHA-256" value={details.sha256 ?? ""} copy />
      <KeyValueRow label="Serial" value={details.serial ?? ""} copy />
      {extra}
    </article>
  );
}

// ------------------------------------------------------------ TLS inspector

const tlsDefaults = { host: "", sni: "", status: "idle", runId: null as string | null, report: null as TlsReport | null, error: null as string | null };

export function TlsInspectorTool({ tabId }: { tabId: string }) {
  const [state, set] = useToolState(tabId, tlsDefaults);
  const running = state.status === "running";
  const inspect = async () => {
    if (running) return;
    const host = state.host.trim();
    if (host === "") return set({ status: "error", error: "Enter a host name, host:port or URL" });
    const runId = newId();
    registerRun(runId, tabId);
    set({ status: "running", runId, error: null });
    try {
      const sni = state.sni.trim();
      const report = await apiClient.call("tools.tlsInspect", { host, sni: sni === "" ? null : sni, runId });
      if ((getTab(tabId) as ToolTab | undefined)?.state.runId === runId) set({ status: "done", report });
    } catch (error) {
      if ((getTab(tabId) as ToolTab | undefined)?.state.runId === runId) set(errorToState(error));
    } finally {
      unregisterRun(runId);
    }
  };
  const ids = { host: `tls-host-${tabId}`, sni: `tls-sni-${tabId}` };
  return (
    <div className="tls-inspector tool-body">
      <div className="tool-form" onKeyDown={submitOnEnter(() => void inspect())}>
        <LabelledField label="Server" htmlFor={ids.host}>
          <TextInput
            id={ids.host}
            className="mono"
            autoFocus
            placeholder="example.com, example.com:8443 or https://…"
            value={state.host}
            onChange={(e) => set({ host: e.target.value })}
          />
        </LabelledField>
        <LabelledField label="Server name (SNI)" htmlFor={ids.sni}>
          <TextInput id={ids.sni} className="mono" placeholder="same as server" value={state.sni} onChange={(e) => set({ sni: e.target.value })} />
        </LabelledField>
        {running ? (
          <Button onClick={() => cancelTabRuns(tabId)}>Cancel</Button>
        ) : (
          <Button variant="primary" onClick={() => void inspect()}>
            Inspect
          </Button>
        )}
      </div>
      {running && (
        <p role="status">
          <Spinner /> Connecting, then trying each protocol version and cipher suite…
        </p>
      )}
      {state.error && <ToolError>{state.error}</ToolError>}
      {state.report ? (
        <div className={running ? "stale" : undefined}>
          <TlsReportView report={state.report} />
        </div>
      ) : (
        !running && (
          <EmptyState
            title="Inspect a server's TLS"
            text="See whether its certificate is trusted, when it expires, the full chain, and which TLS versions and cipher suites it accepts. Uses the proxy and extra CA from Settings."
          />
        )
      )}
    </div>
  );
}

function TlsReportView({ report }: { report: TlsReport }) {
  const leaf = report.chain[0];
  return (
    <div className="tls-report">
      <section className="summary-box" aria-label="Summary">
        <div className="tool-row">
          <Badge>{report.trusted ? "Trusted" : "Not trusted"}</Badge>
          <span className="mono">{report.version}</span>
          {report.alpn && <span className="mono">ALPN {report.alpn}</span>}
          {leaf && <ExpiryBadge details={leaf} />}
          <span className="push-right">
            Handshake {formatMs(report.handshakeMs)} · all checks {formatMs(report.durationMs)}
          </span>
        </div>
        {!report.trusted && report.trustError && <p className="tone-danger-text">{report.trustError}</p>}
        <KeyValueRow label="Server name" value={report.serverName} />
        <KeyValueRow label="Connected to" value={report.proxy ? `${report.remoteAddr ?? ""} (proxy ${report.proxy})` : (report.remoteAddr ?? "")} />
        <KeyValueRow label="Cipher" value={report.cipher} />
        <KeyValueRow label="Key exchange" value={report.keyExchange ?? "–"} />
        <div className="kv-row">
          <span className="kv-row-label">Name matches</span>
          <span className="kv-row-value">
            <YesNo value={report.hostnameMatches} />
          </span>
        </div>
        <div className="kv-row">
          <span className="kv-row-label">OCSP stapling</span>
          <span className="kv-row-value" data-testid="ocsp">
            <YesNo value={report.ocspStapled} />
          </span>
        </div>
      </section>
      <Findings warnings={report.warnings} />
      <Section title={`Certificate chain · ${report.chain.length} sent by the server`}>
        {report.chain.map((c, i) => (
          <CertificateCard key={`${c.sha256}-${i}`} caption={chainCaption(i, c)} details={c} />
        ))}
      </Section>
      <Section title="Protocol versions">
        <table className="tool-table" aria-label="Protocol versions">
          <thead>
            <tr>
              <th>Version</th>
              <th>Support</th>
            </tr>
          </thead>
          <tbody>
            {report.versions.map((v) => (
              <tr key={v.version} title={v.detail ?? undefined} data-testid={`version-${v.version}`}>
                <td>{v.version}</td>
                <td>
                  {v.supported === null || v.supported === undefined
                    ? v.version === "TLS 1.0" || v.version === "TLS 1.1"
                      ? "Can't be tested"
                      : "Unknown"
                    : v.supported
                      ? "Supported"
                      : "Not supported"}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
        <p>TLS 1.0 and 1.1 can't be tested: the TLS library used here doesn't implement them.</p>
      </Section>
      <Section title="Cipher suites">
        {report.ciphers.length === 0 ? (
          <p>Not tested.</p>
        ) : (
          <table className="tool-table" aria-label="Cipher suites">
            <thead>
              <tr>
                <th>Suite</th>
                <th>Version</th>
                <th>Accepted</th>
              </tr>
            </thead>
            <tbody>
              {report.ciphers.map((c) => (
                <tr key={`${c.version}-${c.name}`} className={c.accepted === false ? "faint" : undefined}>
                  <td className="mono">{c.name}</td>
                  <td>{c.version}</td>
                  <td title={c.detail ?? undefined}>{c.accepted === null || c.accepted === undefined ? "No answer" : c.accepted ? "Yes" : "No"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <p>Suites this app can offer (all with forward secrecy). Servers may accept others too.</p>
      </Section>
    </div>
  );
}

// ------------------------------------------------------------ certificate decoder

type DecodeReport = wire.CertDecodeResult;

const decoderDefaults = { text: "", path: null as string | null };

export function CertDecoderTool({ tabId }: { tabId: string }) {
  const [state] = useToolState(tabId, decoderDefaults);
  const edit = (patch: Partial<typeof decoderDefaults>) => editToolInput(tabId, patch);
  const what = state.path !== null ? { path: state.path } : state.text.trim() !== "" ? { text: state.text } : null;
  const result = useDebouncedEvaluation<DecodeReport>(tabId, what ? () => apiClient.call("tools.certDecode", what) : null, 200);
  const open = async () => {
    const path = await pickFile("Open a certificate, request or key", ["pem", "crt", "cer", "cert", "der", "csr", "key", "pub"]);
    if (path) edit({ path });
  };
  const textId = `cert-text-${tabId}`;
  return (
    <div className="cert-decoder tool-body">
      <div className="tool-row">
        <span className="section-title">{state.path !== null ? "File" : "PEM text"}</span>
        {result.busy && <Spinner />}
        <Button size="sm" onClick={() => void open()}>
          Open file…
        </Button>
        {(state.path !== null || state.text !== "") && (
          <Button size="sm" onClick={() => edit({ text: "", path: null })}>
            Clear
          </Button>
        )}
      </div>
      {state.path !== null ? (
        <div className="tool-row">
          <span className="mono" title={state.path}>
            {state.path.split("/").pop()}
          </span>
          <Button size="sm" onClick={() => edit({ path: null })}>
            Paste text instead
          </Button>
        </div>
      ) : (
        <>
          <label htmlFor={textId} className="sr-only">
            PEM text
          </label>
          <textarea
            id={textId}
            className="tool-area"
            rows={8}
            autoFocus
            spellCheck={false}
            placeholder={"-----BEGIN CERTIFICATE-----\nMIID…\n-----END CERTIFICATE-----\n\nA certificate, a whole chain, a certificate request (CSR) or keys"}
            value={state.text}
            onChange={(e) => edit({ text: e.target.value })}
          />
        </>
      )}
      <p>Private keys are only read to find the certificate they belong to: they're never shown or kept.</p>
      {!what ? (
        <EmptyState
          title="Decode a certificate"
          text="See its names, issuer, validity, key and fingerprints, check that a chain is in order, and which certificate a private key belongs to. PEM, DER and base64 work; PKCS#12 (.p12, .pfx) files don't."
        />
      ) : (
        <>
          {/* A decode error belongs to the input it was made for: it goes as soon as the input changes. */}
          {result.error && !result.stale && <ToolError>{result.error}</ToolError>}
          {result.value && (
            <div className={result.stale ? "stale" : undefined}>
              <DecodeReportView report={result.value} />
            </div>
          )}
        </>
      )}
    </div>
  );
}

function DecodeReportView({ report }: { report: DecodeReport }) {
  const n = report.items.length;
  return (
    <>
      <Findings warnings={report.warnings} />
      <Section title={n === 1 ? "1 item" : `${n} items`}>
        {report.items.map((item, i) => {
          const caption = `${i + 1} · ${itemCaption(item)}`;
          if (item.kind === "certificate" && item.certificate) {
            const c = item.certificate;
            return (
              <CertificateCard
                key={i}
                caption={caption}
                details={c.details}
                extra={
                  <>
                    {c.keyUsage.length > 0 && <KeyValueRow label="Key usage" value={c.keyUsage.join(", ")} mono={false} />}
                    {c.extendedKeyUsage.length > 0 && <KeyValueRow label="Extended key usage" value={c.extendedKeyUsage.join(", ")} mono={false} />}
                    {c.version !== null && c.version !== undefined && <KeyValueRow label="Version" value={`X.509 v${c.version}`} mono={false} />}
                    {c.pem && <CopyButton label="Copy PEM" text={c.pem} />}
                  </>
                }
              />
            );
          }
          const isKey = item.kind === "privateKey" || item.kind === "publicKey";
          const belongs = item.key && item.key.keyType ? keyBelongsTo(report.items, item) : null;
          return (
            <article key={i} className="cert-card" aria-label={caption}>
              <header className="cert-card-head">
                <span className="faint">{caption}</span>
                {isKey && <KeyRound size={14} aria-hidden className="cert-key-icon" />}
                <strong>{itemTitle(item)}</strong>
                {item.kind === "privateKey" && item.key && !item.key.encrypted && <Badge>not shown</Badge>}
              </header>
              {item.error && <p className="tone-danger-text">{item.error}</p>}
              {item.note && <p className="tone-muted">{item.note}</p>}
              {item.request && (
                <>
                  <KeyValueRow label="Subject" value={item.request.subject || "–"} />
                  <KeyValueRow label={`Names (${item.request.subjectAltNames?.length ?? 0})`} value={(item.request.subjectAltNames ?? []).join(", ")} />
                  <KeyValueRow label="Public key" value={keyDescription(item.request) || "–"} mono={false} />
                  <KeyValueRow label="Signature" value={item.request.signatureAlgorithm ?? "–"} />
                </>
              )}
              {belongs && (
                <div className="kv-row" data-testid="belongs-to">
                  <span className="kv-row-label">Belongs to</span>
                  <span className={belongs.tone === "plain" ? "kv-row-value" : `kv-row-value tone-${belongs.tone}-text`}>{belongs.text}</span>
                </div>
              )}
            </article>
          );
        })}
      </Section>
    </>
  );
}
