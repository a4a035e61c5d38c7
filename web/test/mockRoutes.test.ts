import { describe, expect, it } from "vitest";
import {
  looksLikeCredential,
  notes,
  type ResponseForRoute,
  routeFromExchange,
  routeFromResponse,
  routePathFromUrl,
  routesFromTraffic,
  withoutCredentialQuery,
} from "../src/lib/mockRoutes";

describe("looksLikeCredential", () => {
  it.each([
    ["pageToken", false],
    ["next-token", false],
    ["next_token", false],
    ["continuationToken", false],
    ["accessToken", true],
    ["access_token", true],
    ["api-key", true],
    ["apiKey", true],
    ["x-api-key", true],
    ["authCode", true],
    ["token", true],
    ["code", true],
    ["key", true],
    ["tokenType", false],
    ["auth_url", false],
    ["sortKey", false],
    ["zipCode", false],
    ["X-Session-Id", true],
    ["authorization", true],
    ["content-type", false],
    ["client_secret", true],
    // Letters and digits of any script belong to the word they are in.
    ["passé", false],
    ["motDePassé", false],
    ["cléToken", true],
    ["Clé-Token", true],
    // A separator at either end starts or ends no word.
    ["_key", true],
    ["key_", true],
    ["-code-", true],
    ["token_type_", false],
    // A word of one letter is a word too.
    ["x-key", false],
    // Each word that reads as a credential wherever it stands.
    ["user_password", true],
    ["db-passwd", true],
    ["pwd", true],
    ["x-pass", true],
    ["passphrase", true],
    ["x-apikey", true],
    ["X-Signature", true],
    ["sig", true],
    ["credential", true],
    ["aws_credentials", true],
    ["x-auth", true],
    ["x-jwt", true],
    ["bearer", true],
    ["sessionid", true],
    ["sid", true],
    ["JSESSIONID", true],
    ["PHPSESSID", true],
    ["otp", true],
    ["X-Hmac", true],
    ["code_verifier", true],
    ["cookie", true],
    // Each word that makes a following "token" harmless.
    ["syncToken", false],
    ["cursor_token", false],
    // Each word that makes a following "key" a credential.
    ["accessKey", true],
    ["private_key", true],
    ["client-key", true],
    ["consumerKey", true],
    ["appKey", true],
    ["licenseKey", true],
    ["Ocp-Apim-Subscription-Key", true],
    ["masterKey", true],
    ["signingKey", true],
    ["sasKey", true],
    ["functionKey", true],
    ["x-functions-key", true],
    // Each word that makes a following "code" a credential.
    ["oauthCode", true],
    ["access_code", true],
    ["verificationCode", true],
    ["verify_code", true],
    ["resetCode", true],
    ["loginCode", true],
    ["confirmation_code", true],
    ["mfaCode", true],
    ["2fa-code", true],
    // Each last word that makes the whole name harmless.
    ["tokenMethod", false],
    ["auth_mode", false],
    ["tokenUri", false],
    ["token_endpoint", false],
    ["tokenTtl", false],
    ["token_expires", false],
    ["tokenExpiry", false],
    ["token_expiration", false],
    ["tokenLifetime", false],
    ["passwordLength", false],
    ["token_format", false],
    ["tokenKind", false],
    ["tokenName", false],
    ["tokenVersion", false],
    ["passwordHint", false],
    // Digits are decimal digits: other numbers part words.
    ["token½", true],
  ])("%s → %s", (name, expected) => {
    expect(looksLikeCredential(name)).toBe(expected);
  });
});

describe("routePathFromUrl", () => {
  it.each([
    ["{{baseUrl}}/users/{{userId}}/posts", "/users/:userId/posts"],
    ["https://api.example.com/users/{id}", "/users/:id"],
    ["https://api.example.com", "/"],
    ["/items?{{q}}=1#top", "/items"],
    ["{{host}}/a/{{$$}}/b", "/a/:param/b"],
    ["{{baseUrl}}/search?q={{term}}", "/search"],
    ["http://h/x/{{ $randomId }}", "/x/:randomId"],
    ["{{base}}/files/{{file.name}}", "/files/:file_name"],
    ["example.com/v1/things", "/v1/things"],
    ["{{baseUrl}}", "/"],
    ["{{b}}/{{userNäme}}", "/:userNäme"],
    ["{{b}}/{id ñ٣}/{{$€}}", "/:id_ñ٣/:_"],
    ["/users/{}", "/users/{}"],
    ["/users/{a}", "/users/:a"],
    ["{{b}}/{{user-id}}/{{x½}}", "/:user-id/:x_"],
    ["/a/{{abc", "/a/{{abc"],
    // A fragment, query or scheme at the very start.
    ["#/a/b", "/"],
    ["?/a", "/"],
    ["://h/a", "/a"],
  ])("%s → %s", (url, path) => {
    expect(routePathFromUrl(url)).toBe(path);
  });
});

describe("credential query values in Location headers", () => {
  it.each([
    ["/next?access_token=abc&page=2", "/next?access_token=&page=2"],
    ["https://x/cb#code=123&state=ok", "https://x/cb#code=&state=ok"],
    ["/plain/path", "/plain/path"],
    ["/p?pageToken=xyz", "/p?pageToken=xyz"],
    ["/p?api%5Fkey=1", "/p?api%5Fkey="],
    ["?token=abc", "?token="],
    ["/plain/token=abc", "/plain/token=abc"],
    ["/p?tokens", "/p?tokens"],
  ])("%s → %s", (value, expected) => {
    expect(withoutCredentialQuery(value)).toBe(expected);
  });
});

const response = (over: Partial<ResponseForRoute> = {}): ResponseForRoute => ({
  status: 200,
  headers: [
    { name: "Content-Type", value: "application/json" },
    { name: "Content-Length", value: "12" },
    { name: "Set-Cookie", value: "sid=1" },
    { name: "Authorization", value: "Bearer x" },
    { name: "Access-Control-Allow-Credentials", value: "true" },
    { name: "Location", value: "/next?access_token=abc" },
  ],
  body: { size: 12, kind: "text", text: '{"ok":"{{x}}"}', displayTruncated: false, downloadTruncated: false },
  ...over,
});

describe("routeFromResponse", () => {
  // Headers about this connection or this server's answer, not the route's.
  it.each([
    "Connection",
    "Keep-Alive",
    "Proxy-Connection",
    "Transfer-Encoding",
    "Upgrade",
    "TE",
    "Trailer",
    "Content-Length",
    "Content-Encoding",
    "Date",
    "Alt-Svc",
    "Strict-Transport-Security",
    "Report-To",
    "NEL",
  ])("leaves out %s", (name) => {
    const made = routeFromResponse({ method: "GET", url: "/x" }, response({ headers: [{ name, value: "1" }] }));
    expect(made.route.headers).toEqual([]);
  });

  it("keeps status, body and harmless headers, and says what it left out", () => {
    const { route, notes: found } = routeFromResponse({ method: "post", url: "{{baseUrl}}/users/{{id}}", name: " Create " }, response());
    expect(route).toEqual({
      method: "POST",
      path: "/users/:id",
      status: 200,
      name: "Create",
      body: '{"ok":"{{x}}"}',
      headers: [
        { key: "Content-Type", value: "application/json" },
        { key: "Access-Control-Allow-Credentials", value: "true" },
        { key: "Location", value: "/next?access_token=" },
      ],
    });
    expect(found).toEqual([notes.setCookieResponse, notes.credentialHeaders, notes.locationValues, notes.templates]);
  });

  it("a HEAD answer has no body and no body note; a binary body is left out with its note", () => {
    const head = routeFromResponse({ method: "HEAD", url: "/x" }, response({ headers: [] }));
    expect(head.route.body).toBe("");
    expect(head.notes).toEqual([]);
    const binary = routeFromResponse({ method: "GET", url: "/img" }, response({ headers: [], body: { size: 3, kind: "binary", text: null } }));
    expect(binary.route.body).toBe("");
    expect(binary.notes).toEqual([notes.binaryBody]);
    const empty = routeFromResponse({ method: "GET", url: "/none" }, response({ headers: [], body: { size: 0, kind: "binary", text: null } }));
    expect(empty.notes).toEqual([]);
    const cut = routeFromResponse(
      { method: "GET", url: "/big" },
      response({ headers: [], body: { size: 9, kind: "text", text: "abc", displayTruncated: true } }),
    );
    expect(cut.notes).toEqual([notes.largeBody]);
    const one = routeFromResponse({ method: "GET", url: "/one" }, response({ headers: [], body: { size: 1, kind: "text", text: "1" } }));
    expect(one.route.body).toBe("1");
  });
});

const exchange = (path: string, over: object = {}) => ({
  method: "get",
  path,
  status: 200,
  note: "proxy",
  responseHeaders: [{ name: "content-type", value: "text/plain" }],
  responseBody: "hi",
  responseBodyComplete: true,
  ...over,
});

describe("routes from traffic", () => {
  it("an exchange gives its query as conditions, with credential values blanked", () => {
    const made = routeFromExchange(exchange("/search?q=cats&api_key=s3cret&page="));
    expect(made?.route.matchQuery).toEqual([
      { key: "q", value: "cats" },
      { key: "api_key", value: "" },
      { key: "page", value: "" },
    ]);
    expect(made?.route.path).toBe("/search");
    expect(made?.notes).toEqual([notes.queryValues]);
    expect(routeFromExchange(exchange("?x=1"))?.route).toMatchObject({ path: "/", matchQuery: [{ key: "x", value: "1" }] });
  });

  // The rows hold what the mock reads from a live request with this query, so the route
  // matches the request it was made from.
  it.each([
    ["q=50%+off", [{ key: "q", value: "50% off" }]],
    ["a+b=c+d", [{ key: "a b", value: "c d" }]],
    ["q=%E2%82%AC", [{ key: "q", value: "€" }]],
    ["q=%ZZ+1", [{ key: "q", value: "%ZZ 1" }]],
    ["q=%FF", [{ key: "q", value: "\uFFFD" }]],
    [
      "a=1&&b=2&",
      [
        { key: "a", value: "1" },
        { key: "b", value: "2" },
      ],
    ],
    [
      "flag&x=a=b",
      [
        { key: "flag", value: "" },
        { key: "x", value: "a=b" },
      ],
    ],
    ["?a=1", [{ key: "?a", value: "1" }]],
  ])("the query %s is read as form-encoded pairs", (query, rows) => {
    expect(routeFromExchange(exchange(`/p?${query}`))?.route.matchQuery).toEqual(rows);
  });

  it("an empty query gives no conditions", () => {
    expect(routeFromExchange(exchange("/p?"))?.route).not.toHaveProperty("matchQuery");
    expect(routeFromExchange(exchange("/p?&&"))?.route).not.toHaveProperty("matchQuery");
  });

  it("an answer cut or without status gives nothing", () => {
    expect(routeFromExchange(exchange("/a", { responseBodyComplete: false }))).toBeNull();
    expect(routeFromExchange(exchange("/a", { status: 0 }))).toBeNull();
  });

  it("one route per method, path and query; known routes and cut answers are skipped; query routes first", () => {
    const entries = [
      { http: exchange("/a") },
      { http: exchange("/a") },
      { http: exchange("/b?x=1") },
      { http: exchange("/known", { method: "POST" }) },
      { http: exchange("/gz", { responseBodyComplete: false }) },
      { http: exchange("/local", { note: null }) },
      { http: exchange("/c", { responseHeaders: [{ name: "Set-Cookie", value: "a=1" }] }) },
    ];
    const result = routesFromTraffic(entries, [
      { method: "post", path: " /known " },
      { method: "GET", path: "/c", enabled: false },
    ]);
    expect(result.routes.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /b", "GET /a", "GET /c"]);
    expect(result.skipped).toBe(1);
    expect(result.notes).toEqual([notes.setCookieTraffic]);
  });
});
