import type { Auth } from "../wire/generated";

// The authentication schemes of a request, folder or workspace, in the order
// of the picker, with the record each starts from.
export type AuthType = Auth["type"];

export const authTypes: [AuthType, string][] = [
  ["inherit", "Inherit from parent"],
  ["none", "No auth"],
  ["basic", "Basic auth"],
  ["bearer", "Bearer token"],
  ["apiKey", "API key"],
  ["oauth2", "OAuth 2.0"],
  ["oauth1", "OAuth 1.0"],
  ["jwt", "JWT (signed by Tavrel)"],
  ["digest", "Digest auth"],
  ["ntlm", "NTLM (Windows)"],
  ["awsSigV4", "AWS Signature v4"],
  ["hawk", "Hawk"],
  ["akamaiEdgeGrid", "Akamai EdgeGrid"],
  ["asap", "Atlassian ASAP"],
];

// Short labels of the request tab's Auth badge.
export const authBadges: Record<AuthType, string> = {
  inherit: "Inherit",
  none: "None",
  basic: "Basic",
  bearer: "Bearer",
  apiKey: "API key",
  oauth2: "OAuth 2",
  oauth1: "OAuth 1",
  jwt: "JWT",
  digest: "Digest",
  ntlm: "NTLM",
  awsSigV4: "AWS",
  hawk: "Hawk",
  akamaiEdgeGrid: "EdgeGrid",
  asap: "ASAP",
};

export const jwtAlgorithms = ["HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384"] as const;

export function defaultAuth(type: AuthType): Auth {
  switch (type) {
    case "basic":
    case "digest":
    case "ntlm":
      return { type, username: "", password: "" };
    case "bearer":
      return { type, token: "", prefix: "Bearer" };
    case "apiKey":
      return { type, key: "X-API-Key", value: "", location: "header" };
    case "oauth2":
      return {
        type,
        grantType: "clientCredentials",
        tokenUrl: "",
        redirectUri: "http://127.0.0.1:53682/callback",
        clientId: "",
        clientAuth: "basicHeader",
        pkce: true,
        headerPrefix: "Bearer",
      };
    case "awsSigV4":
      return { type, accessKey: "", secretKey: "", region: "us-east-1", service: "execute-api" };
    case "oauth1":
      return { type, consumerKey: "" };
    case "jwt":
      return { type, algorithm: "HS256", secret: "", payload: '{\n  "sub": "1234567890"\n}', prefix: "Bearer", queryParam: "token" };
    case "hawk":
      return { type, id: "", key: "" };
    case "akamaiEdgeGrid":
      return { type, clientToken: "", clientSecret: "", accessToken: "", maxBody: 131072 };
    case "asap":
      return { type, issuer: "", audience: "", keyId: "", privateKey: "", algorithm: "RS256", expiresIn: 3600 };
    default:
      return { type } as Auth;
  }
}

// The fields the editor hides (secret inputs) and the private-key areas. They
// are never written to the web view's storage: a draft kept there leaves them
// out, and a restored draft takes them from the saved request.
export const secretAuthKeys: Partial<Record<AuthType, string[]>> = {
  basic: ["password"],
  digest: ["password"],
  ntlm: ["password"],
  oauth2: ["clientSecret", "password"],
  awsSigV4: ["secretKey", "sessionToken"],
  oauth1: ["consumerSecret", "tokenSecret", "privateKey"],
  jwt: ["secret"],
  hawk: ["key"],
  akamaiEdgeGrid: ["clientSecret"],
  asap: ["privateKey"],
};

export function withoutSecrets(auth: Auth | undefined): Auth | undefined {
  const keys = auth && secretAuthKeys[auth.type];
  if (!auth || !keys) return auth;
  const out: Record<string, unknown> = { ...auth };
  for (const k of keys) delete out[k];
  return out as Auth;
}

// A restored draft's auth: the secrets come back from the saved request when
// it has the same scheme, else the fields start empty.
export function withSavedSecrets(auth: Auth | undefined, saved: Auth | undefined): Auth | undefined {
  const keys = auth && secretAuthKeys[auth.type];
  if (!auth || !keys) return auth;
  const out: Record<string, unknown> = { ...auth };
  const from = saved && saved.type === auth.type ? (saved as Record<string, unknown>) : {};
  const defaults = defaultAuth(auth.type) as Record<string, unknown>;
  for (const k of keys) {
    if (from[k] !== undefined) out[k] = from[k];
    else if (defaults[k] !== undefined) out[k] = defaults[k];
    else delete out[k];
  }
  return out as Auth;
}

// A number field of the editor: the typed number within its range; empty,
// invalid or 0 becomes the lower limit.
export function clampAuthNumber(text: string, min: number, max = Number.MAX_SAFE_INTEGER): number {
  const n = Math.trunc(Number(text));
  if (text.trim() === "" || !Number.isFinite(n) || n === 0) return min;
  return Math.min(max, Math.max(min, n));
}

export const isCodeFlow = (grant: string | undefined) => grant === "authorizationCode" || grant === "implicit";
