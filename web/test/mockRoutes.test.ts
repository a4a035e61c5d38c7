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
    expect(routeFromExchange(exchange("?x=1"))?.route.path).toBe("/");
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
