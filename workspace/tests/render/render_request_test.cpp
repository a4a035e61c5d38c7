#include "workspace/render/render_request.hpp"

#include <gtest/gtest.h>

#include "workspace/tests/render/fixtures.hpp"

namespace tavrel::workspace::render {
namespace {

using testing::row;
using testing::vars;

Request http_request(std::string url) {
    Request r;
    r.name = "r";
    r.url = std::move(url);
    return r;
}

WsResult<RenderedRequest> render(const Request& r, const ResolveContext& ctx = {}, const RenderInputs& in = {},
                                 const AuthStep& step = {}) {
    return render_request(r, in, ctx, step);
}

TEST(RenderRequest, SubstitutesPathParametersAndRecordsMissingSegments) {
    struct Case {
        std::string url;
        std::vector<KeyValue> params;
        std::string want;
        std::vector<std::string> unresolved;
    };
    const std::vector<Case> cases = {
        {"https://api.test/users", {row("id", "7")}, "https://api.test/users", {}},
        {"https://api.test/users/:id/posts", {row("id", "a b+c")}, "https://api.test/users/a%20b%2Bc/posts", {}},
        {"https://api.test/files/:path", {row("path", "x/y?z#w")}, "https://api.test/files/x%2Fy%3Fz%23w", {}},
        {"https://api.test/users/:id/", {row("id", "{{uid}}")}, "https://api.test/users/42/", {}},
        {"https://api.test/:a/:b?x=/:c#/:d", {row("a", "1"), row("b", "2")}, "https://api.test/1/2?x=/:c#/:d", {}},
        {"https://api.test?next=/:id", {row("id", "1")}, "https://api.test?next=/:id", {}},
        {"https://api.test/:id", {row("id", "1", false)}, "https://api.test/:id", {":id"}},
        {"https://api.test/:id/:id", {row("id", "")}, "https://api.test/:id/:id", {":id", ":id"}},
        {"https://api.test/:Id", {row("id", "1")}, "https://api.test/:Id", {":Id"}},
        {"https://api.test/:id", {row("id", "1", false), row("id", "2")}, "https://api.test/2", {}},
        {"{{base}}/users/:id", {row("id", "7")}, "{{base}}/users/7", {"base"}},
    };
    const auto ctx = vars({{"uid", "42"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = http_request(c.url);
        r.path_params = c.params;
        auto out = render(r, ctx);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->url, c.want);
        EXPECT_EQ(out->unresolved, c.unresolved);
    }
}

// The URL is the rendered text, trimmed first and not after: nothing is re-spelled for any scheme.
TEST(RenderRequest, TheUrlIsTheRenderedText) {
    struct Case {
        std::string url;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"  HTTP://Example.COM:80/a b/../c?q=1 2&x={{x}}#frag ", "HTTP://Example.COM:80/a b/../c?q=1 2&x=x y#frag"},
        {"wss://chat.test:443/socket", "wss://chat.test:443/socket"},
        {"https://api.test/{{missing}}", "https://api.test/{{missing}}"},
        {"mqtt://broker.test:1883/topic a", "mqtt://broker.test:1883/topic a"},
        {"localhost:9000", "localhost:9000"},
        {"{{base}}/x", "{{base}}/x"},
        {"https://api.test/{{pad}}", "https://api.test/ p "},  // rendered values keep their blanks
    };
    const auto ctx = vars({{"x", "x y"}, {"pad", " p "}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto out = render(http_request(c.url), ctx);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->url, c.want);
    }
}

TEST(RenderRequest, UnresolvedNamesAreSharedAndTheHostCheckStillSeesThem) {
    auto r = http_request("https://{{host}}/items/{{id}}");
    r.headers = {row("X-Id", "{{id}}"), row("X-Trace", "{{trace}}")};
    auto out = render(r);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->unresolved, (std::vector<std::string>{"host", "id", "trace"}));
    const Unresolved names(out->unresolved.begin(), out->unresolved.end());
    const auto message = unresolved_url_error(out->url, names);
    ASSERT_TRUE(message);
    EXPECT_NE(message->find("{{host}}"), std::string::npos);
}

TEST(RenderRequest, MergesHeaderLayersFromWorkspaceFoldersAndRequest) {
    RenderInputs in;
    in.workspace.headers = {row("X-Env", "ws"), row("User-Agent", "tavrel"), row("X-Off", "ws")};
    FolderMeta outer, inner;
    outer.headers = {row("x-env", "outer"), row("X-Folder", "outer")};
    inner.headers = {row("X-Folder", "{{who}}"), row("   ", "ignored"), row("X-Off", "inner", false)};
    in.folders = {outer, inner};
    auto r = http_request("https://api.test/");
    r.headers = {row("X-ENV", "request"), row("Accept", "a"), row("Accept", "b"), row(" {{name}} ", " v ")};
    auto out = render(r, vars({{"who", "inner"}, {"name", "X-Rendered"}}), in);
    ASSERT_TRUE(out);
    const Headers want = {{"User-Agent", "tavrel"}, {"X-Off", "ws"}, {"X-Folder", "inner"}, {"X-ENV", "request"},
                          {"Accept", "a"},          {"Accept", "b"}, {"X-Rendered", " v "}};
    EXPECT_EQ(out->headers, want);
}

TEST(RenderRequest, AddsDefaultContentTypeOnlyWhenNoneIsSet) {
    auto r = http_request("https://api.test/");
    r.method = " post ";
    r.body.type = BodyType::json;
    r.body.text = R"({"a":1})";
    auto plain = render(r);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->method, "post");
    EXPECT_EQ(plain->headers, (Headers{{"Content-Type", "application/json"}}));

    r.headers = {row("content-type", "text/plain")};
    auto user = render(r);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->headers, (Headers{{"content-type", "text/plain"}}));

    r.kind = RequestKind::websocket;  // only HTTP requests carry a body
    auto ws = render(r);
    ASSERT_TRUE(ws);
    EXPECT_TRUE(ws->body.empty());
}

TEST(RenderRequest, JoinsWebSocketSubprotocolsUnlessTheUserSetTheHeader) {
    auto r = http_request("wss://chat.test/");
    r.kind = RequestKind::websocket;
    r.websocket.subprotocols = {"{{proto}}", "  ", "{{blank}}", " chat "};
    const auto ctx = vars({{"proto", "json"}, {"blank", " "}});
    auto out = render(r, ctx);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->headers, (Headers{{"Sec-WebSocket-Protocol", "json, chat"}}));

    r.headers = {row("sec-websocket-protocol", "mine")};
    auto own = render(r, ctx);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->headers, (Headers{{"sec-websocket-protocol", "mine"}}));

    r.kind = RequestKind::http;
    r.headers.clear();
    auto http = render(r, ctx);
    ASSERT_TRUE(http);
    EXPECT_TRUE(http->headers.empty());
}

TEST(RenderRequest, ResolvesInheritedAuthFromTheNearestFolderThenTheWorkspace) {
    const Auth inherit = InheritAuth{}, none = NoAuth{}, basic = BasicAuth{"u", "p"},
               bearer = BearerAuth{"t", "Bearer"};
    struct Case {
        std::string name;
        Auth request;
        std::vector<Auth> folders;  // outermost first
        Auth workspace;
        Auth want;
    };
    const std::vector<Case> cases = {
        {"own auth wins", basic, {bearer}, bearer, basic},
        {"own none wins", none, {bearer}, bearer, none},
        {"nearest folder", inherit, {bearer, basic, inherit}, none, basic},
        {"parent folder", inherit, {bearer, inherit}, none, bearer},
        {"folder none stops", inherit, {bearer, none}, basic, none},
        {"workspace", inherit, {inherit, inherit}, bearer, bearer},
        {"no folders", inherit, {}, basic, basic},
        {"inherit to the top", inherit, {inherit}, inherit, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderInputs in;
        in.workspace.auth = c.workspace;
        for (const auto& a : c.folders) {
            FolderMeta f;
            f.auth = a;
            in.folders.push_back(f);
        }
        auto r = http_request("https://api.test/");
        r.auth = c.request;
        auto out = render(r, {}, in);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->auth, c.want);
    }
}

// A stand-in for the signing schemes: adds a header at the auth stage and signs what is final.
WsResult<SigningStep> test_auth_step(RenderedRequest& r, const TextRenderer& render) {
    const auto* bearer = std::get_if<BearerAuth>(&r.auth);
    if (!bearer) return SigningStep{};
    r.headers.push_back({"Authorization", render.trimmed_after(bearer->prefix) + " " + render(bearer->token)});
    return SigningStep([](RenderedRequest& req) -> WsResult<void> {
        req.headers.push_back({"X-Signed", req.method + " " + req.url + " " + std::to_string(req.body.size())});
        return {};
    });
}

TEST(RenderRequest, RunsTheAuthStepOnTheBuiltRequestAndSignsLast) {
    RenderInputs in;
    in.workspace.auth = BearerAuth{"{{token}}", "Bearer"};
    auto r = http_request("https://api.test/:id");
    r.method = "PUT";
    r.path_params = {row("id", "9")};
    r.body.type = BodyType::text;
    r.body.text = "hello";
    r.auth = InheritAuth{};
    auto out = render(r, vars({{"token", "abc"}}), in, test_auth_step);
    ASSERT_TRUE(out) << out.error().message;
    const Headers want = {
        {"Content-Type", "text/plain"}, {"Authorization", "Bearer abc"}, {"X-Signed", "PUT https://api.test/9 5"}};
    EXPECT_EQ(out->headers, want);

    // Names left unresolved in the auth fields join the request's.
    auto unresolved = render(r, {}, in, test_auth_step);
    ASSERT_TRUE(unresolved);
    EXPECT_EQ(unresolved->unresolved, (std::vector<std::string>{"token"}));

    // Without a step the effective auth is left for a later stage, untouched.
    auto plain = render(r, vars({{"token", "abc"}}), in);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->headers, (Headers{{"Content-Type", "text/plain"}}));
    EXPECT_EQ(plain->auth, Auth(BearerAuth{"{{token}}", "Bearer"}));
}

TEST(RenderRequest, AuthAndSigningErrorsEndTheRendering) {
    const AuthStep failing_auth = [](RenderedRequest&, const TextRenderer&) -> WsResult<SigningStep> {
        return ws_error(WorkspaceError::make(WorkspaceErrorKind::auth, "AWS Signature needs region."));
    };
    auto out = render(http_request("https://api.test/"), {}, {}, failing_auth);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, WorkspaceErrorKind::auth);
    EXPECT_EQ(out.error().message, "AWS Signature needs region.");

    const AuthStep failing_signing = [](RenderedRequest&, const TextRenderer&) -> WsResult<SigningStep> {
        return SigningStep([](RenderedRequest&) -> WsResult<void> {
            return ws_error(
                WorkspaceError::make(WorkspaceErrorKind::auth, "The JWT payload must be a JSON object ({ \u2026 })"));
        });
    };
    auto signing = render(http_request("https://api.test/"), {}, {}, failing_signing);
    ASSERT_FALSE(signing);
    EXPECT_EQ(signing.error().kind, WorkspaceErrorKind::auth);
}

TEST(RenderRequest, RefusesLineBreaksThatWouldReachTheWire) {
    struct Case {
        std::string name;
        std::string method;
        std::string url;
        std::vector<KeyValue> headers;
        std::string message;  // empty: renders
    };
    const std::vector<Case> cases = {
        {"value via variable",
         "GET",
         "https://api.test/",
         {row("X-Note", "{{evil}}")},
         "The value of the header 'X-Note' contains a line break (CR or LF), which cannot be sent"},
        {"name via variable",
         "GET",
         "https://api.test/",
         {row("X-{{evil}}", "v")},
         "The header name 'X-a\\r\\nInjected: 1' contains a line break (CR or LF), which cannot be sent"},
        {"lone LF in a stored value",
         "GET",
         "https://api.test/",
         {row("X-A", "a\nb")},
         "The value of the header 'X-A' contains a line break (CR or LF), which cannot be sent"},
        {"method",
         "GET\r\nX: 1",
         "https://api.test/",
         {},
         "The method contains a line break (CR or LF), which cannot be sent"},
        {"URL of another protocol",
         "GET",
         "tcp://host.test:9/{{evil}}",
         {},
         "The URL contains a line break (CR or LF), which cannot be sent"},
        {"web URL",
         "GET",
         "https://api.test/{{evil}}",
         {},
         "The URL contains a line break (CR or LF), which cannot be sent"},
        {"disabled row is not sent", "GET", "https://api.test/", {row("X-Off", "{{evil}}", false)}, ""},
    };
    const auto ctx = vars({{"evil", "a\r\nInjected: 1"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = http_request(c.url);
        r.method = c.method;
        r.headers = c.headers;
        auto out = render(r, ctx);
        if (c.message.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(out->url.find_first_of("\r\n"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, WorkspaceErrorKind::invalid_input);
        EXPECT_EQ(out.error().message, c.message);
    }

    // Headers added by the auth step are checked too.
    const AuthStep injecting = [](RenderedRequest& r, const TextRenderer& render) -> WsResult<SigningStep> {
        r.headers.push_back({"Authorization", "Bearer " + render("{{evil}}")});
        return SigningStep{};
    };
    auto out = render(http_request("https://api.test/"), ctx, {}, injecting);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message,
              "The value of the header 'Authorization' contains a line break (CR or LF), which cannot be sent");
}

TEST(RenderRequest, BoundsExpansionOfEveryText) {
    // Each level doubles: 512 MiB unbounded, cut by the budget of each text.
    ResolveContext ctx;
    VariableLayer layer;
    layer.values["v0"] = std::string(std::size_t{1} << 20, 'x');
    for (int i = 1; i <= 9; ++i)
        layer.values["v" + std::to_string(i)] = "{{v" + std::to_string(i - 1) + "}}{{v" + std::to_string(i - 1) + "}}";
    ctx.layers.push_back(std::move(layer));
    auto r = http_request("https://api.test/");
    r.headers = {row("X-Big", "{{v9}}")};
    r.body.type = BodyType::text;
    r.body.text = "{{v9}}";
    auto out = render(r, ctx);
    ASSERT_TRUE(out);
    constexpr std::size_t slack = 64 * 1024;         // the references left as written once the budget is spent
    EXPECT_GT(out->body.size(), render_budget / 2);  // the header's expansion did not starve the body
    EXPECT_LE(out->body.size(), render_budget + slack);
    EXPECT_LE(out->headers.front().value.size(), render_budget + slack);
    EXPECT_EQ(out->unresolved.front(), "v0");
}

}  // namespace
}  // namespace tavrel::workspace::render
