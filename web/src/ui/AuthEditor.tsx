import { Fragment, useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import type { Auth, OAuth2Status } from "../wire/generated";
import { authTypes, clampAuthNumber, defaultAuth, isCodeFlow, jwtAlgorithms, type AuthType } from "../lib/auth";
import { formatAgo } from "../lib/format";
import { notify } from "../state/toasts";
import { Button, FieldRow, Switch } from "./controls";
import { KeyIcon } from "./icons";
import { VariableInput } from "./VariableInput";

type Rec = Record<string, unknown>;

// One field of a scheme. `show` decides from the record whether it appears.
interface FieldSpec {
  label: string;
  key: string;
  input?: "text" | "secret" | "area" | "select" | "switch" | "number";
  placeholder?: string;
  hint?: string;
  lines?: number;
  options?: [string, string][];
  fallback?: string | boolean;
  min?: number;
  max?: number;
  show?: (a: Rec) => boolean;
  // The field a switch stands in, shared by the switches that follow one another.
  field?: string;
}

const PEM = "-----BEGIN PRIVATE KEY-----\n…\n-----END PRIVATE KEY-----";
const prefixHint = "Sent as “Authorization: <prefix> <token>”. Leave empty to send the bare token.";
const optional = (label: string, key: string): FieldSpec => ({ label, key, placeholder: "optional" });
const user: FieldSpec = { label: "Username", key: "username", placeholder: "username" };
const password: FieldSpec = { label: "Password", key: "password", placeholder: "password", input: "secret" };
const addTo = (header: string, query: string): FieldSpec => ({
  label: "Add to",
  key: "location",
  input: "select",
  fallback: "header",
  options: [
    ["header", header],
    ["query", query],
  ],
});
const isHs = (a: Rec) => String(a.algorithm ?? "").startsWith("HS");
const isRsa = (a: Rec) => String(a.signatureMethod ?? "HMAC-SHA1").startsWith("RSA");
const pick = (values: readonly string[]): [string, string][] => values.map((v) => [v, v]);

const notes: Partial<Record<AuthType, string>> = {
  inherit: "Uses the auth configured on the parent folder, or on the workspace.",
  none: "No Authorization header is added.",
  digest: "Tavrel sends the request, answers the server's Digest challenge (MD5 or SHA-256, qop auth or auth-int) and sends it again.",
  ntlm: "Windows authentication (NTLMv2), for IIS and other Windows servers. The handshake runs over HTTP/1.1 on one connection.",
  awsSigV4: "Signs each request with AWS Signature Version 4: API Gateway, S3, Lambda function URLs and other AWS services.",
  jwt: "Tavrel builds and signs a fresh token for every request from the claims below.",
  akamaiEdgeGrid: "For Akamai APIs. Use the host from your .edgerc (akab-xxxxxxxx.luna.akamaiapis.net) in the URL.",
  asap: "Atlassian service-to-service auth: a short-lived JWT signed with your service's private key, sent as a Bearer token.",
};

export const authFields: Partial<Record<AuthType, FieldSpec[]>> = {
  basic: [user, password],
  digest: [user, password],
  bearer: [
    { label: "Token", key: "token", placeholder: "{{token}}" },
    { label: "Prefix", key: "prefix", placeholder: "Bearer", hint: prefixHint },
  ],
  apiKey: [
    { label: "Key", key: "key", placeholder: "X-API-Key" },
    { label: "Value", key: "value", placeholder: "{{apiKey}}" },
    {
      label: "Add to",
      key: "location",
      input: "select",
      options: [
        ["header", "Header"],
        ["query", "Query parameter"],
      ],
    },
  ],
  ntlm: [{ ...user, placeholder: "user, DOMAIN\\user or user@domain" }, password, optional("Domain", "domain"), optional("Workstation", "workstation")],
  awsSigV4: [
    { label: "Access key", key: "accessKey", placeholder: "{{awsAccessKeyId}}" },
    { label: "Secret key", key: "secretKey", placeholder: "{{awsSecretAccessKey}}", input: "secret" },
    { label: "Session token", key: "sessionToken", placeholder: "optional, for temporary credentials", input: "secret" },
    { label: "Region", key: "region", placeholder: "us-east-1" },
    { label: "Service", key: "service", placeholder: "execute-api, s3, lambda…" },
    addTo("Authorization header", "Query string (presigned URL)"),
  ],
  oauth1: [
    {
      label: "Signature method",
      key: "signatureMethod",
      input: "select",
      fallback: "HMAC-SHA1",
      options: pick(["HMAC-SHA1", "HMAC-SHA256", "HMAC-SHA512", "RSA-SHA1", "RSA-SHA256", "RSA-SHA512", "PLAINTEXT"]),
    },
    { label: "Consumer key", key: "consumerKey", placeholder: "{{consumerKey}}" },
    {
      label: "Private key",
      key: "privateKey",
      input: "area",
      lines: 4,
      placeholder: PEM,
      hint: "PEM (PKCS#1 or PKCS#8). Keep it in a secret variable.",
      show: isRsa,
    },
    { label: "Consumer secret", key: "consumerSecret", placeholder: "{{consumerSecret}}", input: "secret", show: (a) => !isRsa(a) },
    { label: "Token", key: "token", placeholder: "access token (optional)" },
    { label: "Token secret", key: "tokenSecret", placeholder: "optional", input: "secret" },
    optional("Callback URL", "callback"),
    optional("Verifier", "verifier"),
    optional("Realm", "realm"),
    { label: "Send oauth_version=1.0", key: "includeVersion", input: "switch", fallback: true, field: "Options" },
    { label: "Sign the body (oauth_body_hash)", key: "includeBodyHash", input: "switch", fallback: false, field: "Options" },
    addTo("Authorization header", "Query string"),
  ],
  jwt: [
    { label: "Algorithm", key: "algorithm", input: "select", options: pick(jwtAlgorithms) },
    { label: "Secret", key: "secret", placeholder: "{{jwtSecret}}", input: "secret", show: isHs },
    { label: "The secret is base64", key: "secretBase64", input: "switch", fallback: false, show: isHs },
    {
      label: "Private key",
      key: "secret",
      input: "area",
      lines: 4,
      placeholder: PEM,
      hint: "PEM private key (RSA or EC). Keep it in a secret variable.",
      show: (a) => !isHs(a),
    },
    {
      label: "Payload",
      key: "payload",
      input: "area",
      lines: 5,
      placeholder: '{ "sub": "{{userId}}", "iat": {{$timestamp}}, "exp": {{$timestamp(+1h)}} }',
      hint: "JSON claims. Variables work, e.g. {{$timestamp}} for iat and {{$timestamp(+1h)}} for exp.",
    },
    { label: "Header", key: "header", input: "area", lines: 2, placeholder: '{ "kid": "key-1" }', hint: "Optional extra header fields (alg and typ are set)." },
    addTo("Authorization header", "Query parameter"),
    { label: "Parameter", key: "queryParam", placeholder: "token", show: (a) => a.location === "query" },
    { label: "Prefix", key: "prefix", placeholder: "Bearer", hint: prefixHint, show: (a) => a.location !== "query" },
  ],
  hawk: [
    { label: "Hawk ID", key: "id", placeholder: "{{hawkId}}" },
    { label: "Hawk key", key: "key", placeholder: "{{hawkKey}}", input: "secret" },
    {
      label: "Algorithm",
      key: "algorithm",
      input: "select",
      fallback: "sha256",
      options: [
        ["sha256", "SHA-256"],
        ["sha1", "SHA-1"],
      ],
    },
    optional("Extra data (ext)", "ext"),
    optional("App ID", "app"),
    optional("Delegation (dlg)", "dlg"),
    { label: "Sign the body (payload hash)", key: "includePayloadHash", input: "switch", fallback: false, field: "Options" },
  ],
  akamaiEdgeGrid: [
    { label: "Client token", key: "clientToken", placeholder: "{{client_token}}" },
    { label: "Client secret", key: "clientSecret", placeholder: "{{client_secret}}", input: "secret" },
    { label: "Access token", key: "accessToken", placeholder: "{{access_token}}" },
    { label: "Headers to sign", key: "headersToSign", placeholder: "optional, comma-separated" },
    { label: "Max body", key: "maxBody", input: "number", min: 0, hint: "Bytes of a POST body included in the signature (Akamai's default: 131072)." },
  ],
  asap: [
    { label: "Issuer", key: "issuer", placeholder: "my-service" },
    { label: "Audience", key: "audience", placeholder: "target-service (comma-separated for several)" },
    { label: "Key ID", key: "keyId", placeholder: "my-service/key-1" },
    { label: "Private key", key: "privateKey", input: "area", lines: 4, placeholder: PEM, hint: "PEM. Keep it in a secret variable." },
    { label: "Algorithm", key: "algorithm", input: "select", options: pick(jwtAlgorithms.filter((a) => !a.startsWith("HS"))) },
    optional("Subject", "subject"),
    { label: "Expires in", key: "expiresIn", input: "number", min: 1, max: 3600, hint: "Seconds each token is valid (at most 3600)." },
    { label: "Extra claims", key: "claims", input: "area", lines: 2, placeholder: '{ "scope": "read" }', hint: "Optional JSON." },
  ],
  oauth2: [
    {
      label: "Grant type",
      key: "grantType",
      input: "select",
      options: [
        ["clientCredentials", "Client credentials"],
        ["authorizationCode", "Authorization code"],
        ["password", "Password"],
        ["implicit", "Implicit (legacy)"],
      ],
    },
    { label: "Authorization URL", key: "authUrl", placeholder: "https://auth.example.com/oauth/authorize", show: (a) => isCodeFlow(a.grantType as string) },
    { label: "Token URL", key: "tokenUrl", placeholder: "https://auth.example.com/oauth/token", show: (a) => a.grantType !== "implicit" },
    { label: "Client ID", key: "clientId", placeholder: "{{clientId}}" },
    { label: "Client secret", key: "clientSecret", placeholder: "{{clientSecret}}", input: "secret", show: (a) => a.grantType !== "implicit" },
    { label: "Username", key: "username", placeholder: "user@example.com", show: (a) => a.grantType === "password" },
    { label: "Password", key: "password", placeholder: "password", input: "secret", show: (a) => a.grantType === "password" },
    {
      label: "Redirect URI",
      key: "redirectUri",
      placeholder: "http://127.0.0.1:53682/callback",
      hint: "Register this loopback URL with your identity provider. Tavrel listens on it while you sign in.",
      show: (a) => isCodeFlow(a.grantType as string),
    },
    { label: "Scope", key: "scope", placeholder: "read write" },
    { label: "Audience", key: "audience", placeholder: "optional" },
    {
      label: "Client auth",
      key: "clientAuth",
      input: "select",
      options: [
        ["basicHeader", "Basic auth header"],
        ["body", "In request body"],
      ],
      show: (a) => a.grantType !== "implicit",
    },
    { label: "Use PKCE (S256)", key: "pkce", input: "switch", field: "PKCE", show: (a) => a.grantType === "authorizationCode" },
    { label: "Header prefix", key: "headerPrefix", placeholder: "Bearer" },
  ],
};

function AuthField({ spec, auth, onChange }: { spec: FieldSpec; auth: Rec; onChange: (next: Rec) => void }) {
  const set = (value: unknown) => onChange({ ...auth, [spec.key]: value });
  const value = auth[spec.key];
  const id = `auth-${spec.key}-${spec.label.replace(/\W+/g, "-")}`;
  let control;
  switch (spec.input) {
    case "switch": {
      const toggle = <Switch checked={value === undefined ? spec.fallback === true : value === true} onChange={set} label={spec.label} />;
      return spec.field ? toggle : <div className="field">{toggle}</div>;
    }
    case "select":
      control = (
        <select id={id} value={String(value ?? spec.fallback ?? "")} onChange={(e) => set(e.target.value)}>
          {spec.options!.map(([v, label]) => (
            <option key={v} value={v}>
              {label}
            </option>
          ))}
        </select>
      );
      break;
    case "area":
      control = (
        <textarea
          id={id}
          className="auth-area"
          rows={spec.lines}
          spellCheck={false}
          placeholder={spec.placeholder}
          value={String(value ?? "")}
          onChange={(e) => set(e.target.value)}
        />
      );
      break;
    case "number":
      control = <AuthNumberInput id={id} value={value} min={spec.min ?? 0} max={spec.max} onChange={set} />;
      break;
    default:
      return (
        <FieldRow label={spec.label} hint={spec.hint}>
          <VariableInput value={String(value ?? "")} onChange={set} label={spec.label} placeholder={spec.placeholder} secret={spec.input === "secret"} />
        </FieldRow>
      );
  }
  return (
    <FieldRow label={spec.label} htmlFor={id} hint={spec.hint}>
      {control}
    </FieldRow>
  );
}

// The record only ever holds a number within the field's range: every
// keystroke stores the limited value, while the box keeps the typed text
// until the field is left (so clearing it to type anew does not jump).
function AuthNumberInput({ id, value, min, max, onChange }: { id: string; value: unknown; min: number; max?: number; onChange: (n: number) => void }) {
  const stored = value === undefined || value === null ? "" : String(value);
  const [text, setText] = useState(stored);
  const [typedFor, setTypedFor] = useState<string | null>(null);
  const shown = typedFor === stored ? text : stored;
  return (
    <input
      id={id}
      type="number"
      className="text-input"
      min={min}
      max={max}
      value={shown}
      onChange={(e) => {
        const next = clampAuthNumber(e.target.value, min, max);
        setText(e.target.value);
        setTypedFor(String(next));
        onChange(next);
      }}
      onBlur={(e) => {
        const next = clampAuthNumber(e.target.value, min, max);
        setTypedFor(null);
        onChange(next);
      }}
    />
  );
}

export function tokenStatusText(status: OAuth2Status | null, codeFlow: boolean, now = Date.now()): string {
  if (!status?.hasToken) return codeFlow ? "No token yet. Sign in to get one." : "No cached token. One is requested automatically when you send.";
  const expiry =
    status.expiresAt == null
      ? "No expiry"
      : status.expiresAt > now
        ? `Expires ${new Date(status.expiresAt).toLocaleString()}`
        : `Expired ${formatAgo(status.expiresAt, now)}`;
  return `Token ${status.tokenPreview ?? ""} ${expiry}${status.hasRefreshToken ? " · refresh token available" : ""}`;
}

function TokenBox({ auth, path }: { auth: Auth; path: string | null }) {
  // Null until the back end has answered; a failed ask shows no status at all.
  const [status, setStatus] = useState<OAuth2Status | null>(null);
  const [busy, setBusy] = useState(false);
  const [asked, setAsked] = useState(0);
  const key = JSON.stringify(auth);
  useEffect(() => {
    let live = true;
    apiClient.call("oauth2.status", { auth, path }).then(
      (s) => live && setStatus(s),
      () => live && setStatus(null),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, path, asked]);
  const codeFlow = auth.type === "oauth2" && isCodeFlow(auth.grantType);
  const get = async () => {
    setBusy(true);
    try {
      setStatus(await apiClient.call("oauth2.getToken", { auth, path }));
      notify("success", "Token received");
    } catch (error) {
      notify("error", "Could not get a token", errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="token-box" data-testid="token-box">
      <span className={status?.hasToken ? "tone-success" : "faint"}>
        <KeyIcon />
      </span>
      <span className="token-text">{status && tokenStatusText(status, codeFlow)}</span>
      {status?.hasToken && (
        <Button
          size="sm"
          variant="ghost"
          onClick={() =>
            void apiClient
              .oauthClear(auth, path)
              .catch(() => {})
              .then(() => setAsked((n) => n + 1))
          }
        >
          Clear
        </Button>
      )}
      <Button size="sm" loading={busy} onClick={() => void get()}>
        {codeFlow ? "Get token" : "Fetch token"}
      </Button>
    </div>
  );
}

// Fields in order, the switches that share a field taken together.
function groupedFields(fields: FieldSpec[]): FieldSpec[][] {
  const groups: FieldSpec[][] = [];
  for (const spec of fields) {
    const last = groups[groups.length - 1];
    if (spec.field && last?.[0].field === spec.field) last.push(spec);
    else groups.push([spec]);
  }
  return groups;
}

export function AuthEditor({
  auth,
  onChange,
  allowInherit = true,
  path = null,
}: {
  auth: Auth | undefined;
  onChange: (auth: Auth) => void;
  allowInherit?: boolean;
  path?: string | null;
}) {
  const current: Auth = auth ?? { type: allowInherit ? "inherit" : "none" };
  const record = current as Rec;
  const fields = (authFields[current.type] ?? []).filter((f) => !f.show || f.show(record));
  return (
    <div className="auth-editor">
      <div className="field">
        <select id="auth-type" aria-label="Auth type" value={current.type} onChange={(e) => onChange(defaultAuth(e.target.value as AuthType))}>
          {authTypes
            .filter(([t]) => allowInherit || t !== "inherit")
            .map(([t, label]) => (
              <option key={t} value={t}>
                {label}
              </option>
            ))}
        </select>
      </div>
      {notes[current.type] && <p className="editor-text">{notes[current.type]}</p>}
      <div className="auth-fields">
        {groupedFields(fields).map((group) => {
          const controls = group.map((spec) => (
            <AuthField key={`${spec.key}-${spec.label}`} spec={spec} auth={record} onChange={(next) => onChange(next as Auth)} />
          ));
          const field = group[0].field;
          return field ? (
            <FieldRow key={`field-${field}`} label={field}>
              {controls}
            </FieldRow>
          ) : (
            <Fragment key={`${group[0].key}-${group[0].label}`}>{controls}</Fragment>
          );
        })}
      </div>
      {current.type === "oauth2" && <TokenBox auth={current} path={path} />}
    </div>
  );
}
