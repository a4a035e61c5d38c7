import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { clampAuthNumber, defaultAuth, withoutSecrets, withSavedSecrets } from "../src/lib/auth";
import { defaultDraft } from "../src/state/requests";
import { getTab, isRequestTab, leaveWorkspace, newRequestTab, restoreTabs, updateDraft, updateTab, type RequestTab } from "../src/state/tabs";
import { AuthEditor, tokenStatusText } from "../src/ui/AuthEditor";
import type { Auth } from "../src/wire/generated";
import { fakeBridge, flush } from "./fakeBridge";

beforeEach(() => leaveWorkspace());
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe("auth records", () => {
  it("switching bearer to basic and back starts bearer afresh", () => {
    expect(defaultAuth("bearer")).toEqual({ type: "bearer", token: "", prefix: "Bearer" });
    expect(defaultAuth("basic")).toEqual({ type: "basic", username: "", password: "" });
  });

  // What a scheme starts from when picked: its own fields, with the values the editor shows first.
  it.each([
    ["basic", { username: "", password: "" }],
    ["digest", { username: "", password: "" }],
    ["ntlm", { username: "", password: "" }],
    ["apiKey", { key: "X-API-Key", value: "", location: "header" }],
    ["oauth2", { grantType: "clientCredentials", redirectUri: "http://127.0.0.1:53682/callback", clientAuth: "basicHeader", pkce: true }],
    ["awsSigV4", { region: "us-east-1", service: "execute-api" }],
    ["oauth1", { consumerKey: "" }],
    ["jwt", { algorithm: "HS256", prefix: "Bearer", queryParam: "token" }],
    ["hawk", { id: "", key: "" }],
    ["akamaiEdgeGrid", { maxBody: 131072 }],
    ["asap", { algorithm: "RS256", expiresIn: 3600 }],
    ["none", {}],
  ] as const)("a fresh %s record", (type, fields) => {
    const auth = defaultAuth(type) as Record<string, unknown>;
    expect(auth).toMatchObject({ type, ...fields });
    if (type === "none") expect(auth).toEqual({ type });
  });

  it.each([
    ["", 1, 3600, 1],
    ["5000", 1, 3600, 3600],
    ["0", 1, 3600, 1],
    ["abc", 0, undefined, 0],
    ["42", 0, undefined, 42],
  ])("number field %j in %i..%s gives %i", (text, min, max, out) => {
    expect(clampAuthNumber(text, min, max)).toBe(out);
  });
});

describe("the auth editor", () => {
  function shown(auth: Auth, allowInherit = true) {
    const changes: Auth[] = [];
    render(<AuthEditor auth={auth} onChange={(a) => changes.push(a)} allowInherit={allowInherit} />);
    return changes;
  }

  it("JWT with RS256 shows a private key in place of the secret and no base64 switch", () => {
    shown({ ...(defaultAuth("jwt") as Extract<Auth, { type: "jwt" }>), algorithm: "RS256" });
    expect(screen.getByLabelText("Private key")).toBeTruthy();
    expect(screen.queryByText("The secret is base64")).toBeNull();
    expect(screen.queryByText("Secret")).toBeNull();
  });

  it("OAuth 1.0 with an RSA method hides the consumer secret", () => {
    shown({ type: "oauth1", consumerKey: "", signatureMethod: "RSA-SHA256" });
    expect(screen.getByLabelText("Private key")).toBeTruthy();
    expect(screen.queryByText("Consumer secret")).toBeNull();
  });

  it("OAuth 2.0 implicit hides token URL, client secret, client auth and PKCE", () => {
    shown({ ...(defaultAuth("oauth2") as Extract<Auth, { type: "oauth2" }>), grantType: "implicit" });
    for (const gone of ["Token URL", "Client secret", "Client auth", "Use PKCE (S256)"]) expect(screen.queryByText(gone)).toBeNull();
    for (const there of ["Authorization URL", "Redirect URI"]) expect(screen.getByText(there)).toBeTruthy();
  });

  it.each([
    ["OAuth 1.0", { type: "oauth1", consumerKey: "" } as Auth, "Options", ["Send oauth_version=1.0", "Sign the body (oauth_body_hash)"]],
    ["Hawk", defaultAuth("hawk"), "Options", ["Sign the body (payload hash)"]],
    [
      "OAuth 2.0 with a code",
      { ...(defaultAuth("oauth2") as Extract<Auth, { type: "oauth2" }>), grantType: "authorizationCode" } as Auth,
      "PKCE",
      ["Use PKCE (S256)"],
    ],
  ])("%s puts its switches in the field %s", (_, auth, field, switches) => {
    shown(auth);
    const labels = screen.getAllByText(field).filter((e) => e.classList.contains("field-label"));
    expect(labels).toHaveLength(1);
    const row = labels[0].closest(".field")!;
    for (const name of switches) expect(row.textContent).toContain(name);
  });

  it("ASAP expires-in is kept within 1..3600 on leaving the field", () => {
    const changes = shown(defaultAuth("asap"));
    const field = screen.getByLabelText("Expires in");
    fireEvent.blur(field, { target: { value: "5000" } });
    expect((changes.at(-1) as { expiresIn: number }).expiresIn).toBe(3600);
  });

  it.each([
    ["5000", 3600],
    ["3600", 3600],
    ["", 1],
    ["0", 1],
    ["1", 1],
    ["12.7", 12],
  ])("ASAP expires-in typed as %j is stored as %i while typing, before the field is left", (typed, stored) => {
    const changes = shown({ ...defaultAuth("asap"), expiresIn: 60 } as Auth);
    fireEvent.change(screen.getByLabelText("Expires in"), { target: { value: typed } });
    expect((changes.at(-1) as { expiresIn: unknown }).expiresIn).toBe(stored);
  });

  it("the type picker is named Auth type without a visible label", () => {
    shown({ type: "none" });
    expect(screen.getByRole("combobox", { name: "Auth type" })).toBeTruthy();
    expect(screen.queryByText("Auth type")).toBeNull();
  });

  it("a workspace-level auth offers no inherit", () => {
    shown({ type: "none" }, false);
    expect(screen.queryByRole("option", { name: "Inherit from parent" })).toBeNull();
  });

  it("an expired token reads Expired with a relative time", () => {
    const now = Date.UTC(2026, 0, 1);
    const text = tokenStatusText({ hasToken: true, tokenPreview: "eyJ…", expiresAt: now - 120_000, scope: null, hasRefreshToken: true }, false, now);
    expect(text).toMatch(/^Token eyJ… Expired .+ · refresh token available$/);
    expect(tokenStatusText(null, true)).toBe("No token yet. Sign in to get one.");
  });
});

describe("the OAuth 2.0 token box", () => {
  const noToken = { hasToken: false, tokenPreview: null, expiresAt: null, scope: null, hasRefreshToken: false };
  it.each([
    ["a failed status ask shows no status", () => Promise.reject({ code: "internal", message: "store locked", networkKind: null }), ""],
    ["an answer without a token says so", () => noToken, "No cached token. One is requested automatically when you send."],
    ["an answer with a token shows it", () => ({ ...noToken, hasToken: true, tokenPreview: "eyJ…" }), "Token eyJ… No expiry"],
  ])("%s", async (_what, answer, text) => {
    const calls = fakeBridge({ "oauth2.status": answer });
    render(<AuthEditor auth={defaultAuth("oauth2")} onChange={() => {}} />);
    await act(flush);
    expect(calls.filter((c) => c.method === "oauth2.status")).toHaveLength(1);
    expect(screen.getByTestId("token-box").querySelector(".token-text")?.textContent).toBe(text);
  });
});

describe("drafts kept in web storage", () => {
  // Each scheme's hidden fields, holding "s3cret-<field>": none is kept, every other field is,
  // and a restore under the same scheme takes them back from the saved record.
  it.each([
    ["basic", ["password"]],
    ["digest", ["password"]],
    ["ntlm", ["password"]],
    ["oauth2", ["clientSecret", "password"]],
    ["awsSigV4", ["secretKey", "sessionToken"]],
    ["oauth1", ["consumerSecret", "tokenSecret", "privateKey"]],
    ["jwt", ["secret"]],
    ["hawk", ["key"]],
    ["akamaiEdgeGrid", ["clientSecret"]],
    ["asap", ["privateKey"]],
  ] as const)("a %s draft keeps none of %j", (type, hidden) => {
    const secrets = Object.fromEntries(hidden.map((k) => [k, `s3cret-${k}`]));
    const auth = { ...defaultAuth(type), ...secrets } as Auth;
    const kept = withoutSecrets(auth)!;
    expect(JSON.stringify(kept)).not.toContain("s3cret-");
    expect({ ...kept, ...secrets }).toEqual(auth);
    expect(withSavedSecrets(kept, auth)).toEqual(auth);
  });

  it("leave out secret auth fields and take them from the saved request on restore", async () => {
    await restoreTabs("/ws");
    const saved = { ...defaultDraft(), name: "R", url: "http://x.test", auth: { type: "basic" as const, username: "u", password: "saved-pw" } };
    const id = newRequestTab(saved);
    updateTab<RequestTab>(id, { path: "r.yaml", saved });
    updateDraft(id, { url: "http://x.test/2", auth: { type: "basic", username: "u2", password: "typed-pw" } });
    leaveWorkspace();
    const stored = localStorage.getItem("tv:tabs:/ws")!;
    expect(stored).toContain("u2");
    expect(stored).not.toContain("typed-pw");
    expect(stored).not.toContain("password");

    fakeBridge({ "request.read": () => saved });
    await restoreTabs("/ws");
    await flush();
    const tab = getTab(id);
    if (!isRequestTab(tab)) throw new Error("tab not restored");
    expect(tab.draft.auth).toEqual({ type: "basic", username: "u2", password: "saved-pw" });
    expect(tab.draft.url).toBe("http://x.test/2");
  });
});
