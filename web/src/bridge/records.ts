// The shapes of the back-end records that the front end reads. Only the
// members the screens use are typed; everything else passes through untouched
// (records are kept whole and sent back as they came).

export interface KeyValue {
  key: string;
  value: string;
  enabled?: boolean;
  description?: string;
}

export interface RequestBody {
  type: string;
  text?: string;
  query?: string;
  [key: string]: unknown;
}

export interface RequestRecord {
  name?: string;
  kind?: string;
  method?: string;
  url: string;
  seq?: number;
  headers?: KeyValue[];
  disabledParams?: KeyValue[];
  paramDescriptions?: KeyValue[];
  body?: RequestBody;
  auth?: { type: string; [key: string]: unknown };
  docs?: string;
  [key: string]: unknown;
}

export interface TreeNode {
  kind: "folder" | "request";
  name: string;
  path: string;
  children?: TreeNode[];
  method?: string;
  requestKind?: string;
  graphql?: boolean;
  error?: string;
  removedFromSpec?: boolean;
  fromSpec?: boolean;
}

export interface EnvironmentEntry {
  id: string;
  environment: { name: string; variables?: unknown[]; [key: string]: unknown };
}

export interface WorkspaceInfo {
  path: string;
  tree: TreeNode[];
  environments: EnvironmentEntry[];
  activeEnvironment: string | null;
  meta: { name: string; variables?: unknown[]; [key: string]: unknown };
}

export interface RecentWorkspace {
  name: string;
  path: string;
  openedAt: string | number;
}

export interface Variable {
  key: string;
  value?: string;
  source?: string;
  local?: boolean;
}

export interface AppInfo {
  dynamicCatalog?: { name: string; description?: string; example?: string; args?: string }[];
  dynamicVariables?: string[];
  cliPath?: string | null;
  [key: string]: unknown;
}

export interface NameValue {
  name: string;
  value: string;
}

export interface Cookie {
  name: string;
  value: string;
  domain?: string;
  path?: string;
  expires?: string | number | null;
  secure?: boolean;
  httpOnly?: boolean;
  sameSite?: string | null;
}

export interface SendResult {
  responseId: string;
  meta: {
    status: number;
    statusText: string;
    httpVersion: string;
    url: string;
    remoteAddr?: string | null;
    headersSize?: number;
    headers: NameValue[];
    cookies?: Cookie[];
    tls?: {
      version: string;
      cipher: string;
      alpn?: string | null;
      certificate?: {
        subject: string;
        issuer: string;
        notBefore: string;
        notAfter: string;
        subjectAltNames?: string[];
        serial: string;
      } | null;
    } | null;
    redirects?: { status: number; method: string; url: string; location: string }[];
    request?: { method: string; url: string; bodySize: number; headers: NameValue[]; proxy?: string | null };
  };
  timing: {
    redirectMs?: number;
    dnsMs?: number;
    connectMs?: number;
    tlsMs?: number;
    ttfbMs?: number;
    downloadMs?: number;
    totalMs: number;
  };
  body: {
    kind: "text" | "image" | "binary";
    contentType?: string;
    size: number;
    text?: string;
    pretty?: string;
    base64?: string;
    downloadTruncated?: boolean;
    displayTruncated?: boolean;
    decodeWarning?: string | null;
  };
  bodyWireSize?: number;
  unresolved?: string[];
  scripts?: {
    tests?: { name: string; passed: boolean; skipped?: boolean; error?: string | null }[];
    console?: { level: string; message: string }[];
    errors?: { script: string; line?: number | null; message: string }[];
    visualization?: string | null;
  } | null;
}
