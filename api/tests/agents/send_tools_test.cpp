// send_request, graphql_schema and grpc_describe as an agent calls them, against nginx on
// 127.0.0.1: nothing reaches nginx before the user allows the host, a redirect to a host the user
// did not allow is stopped, and what comes back has no secret in it.
#include "api/tests/agents/tool_peer.hpp"

#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>

#include "api/agents/text_forms.hpp"
#include "api/session/redaction.hpp"
#include "engine/tests/dns/dns_peers.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"
#include "load/tests/peer.hpp"
#include "testsupport/recording_http.hpp"

namespace tavrel::api::agents {
namespace send_tools_tests {

using namespace tool_peer;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kSecret = "tok-secret-123456";
constexpr std::string_view kCredential = "literal-credential-9876";

// A tiny introspection answer: type Query { hello(name: String): String }.
constexpr std::string_view kIntrospection =
    R"({"data":{"__schema":{"queryType":{"name":"Query"},"mutationType":null,"subscriptionType":null,"types":[)"
    R"({"kind":"OBJECT","name":"Query","description":null,"fields":[{"name":"hello","description":null,"args":[)"
    R"({"name":"name","description":null,"type":{"kind":"SCALAR","name":"String","ofType":null},"defaultValue":null}],)"
    R"("type":{"kind":"SCALAR","name":"String","ofType":null},"isDeprecated":false,"deprecationReason":null}],)"
    R"("inputFields":null,"interfaces":[],"enumValues":null,"possibleTypes":null},)"
    R"({"kind":"SCALAR","name":"String","description":null,"fields":null,"inputFields":null,"interfaces":null,)"
    R"("enumValues":null,"possibleTypes":null}],"directives":[]}}})";

std::string locations() {
    return std::string(
               "    location = /echo { default_type text/plain; return 200 'auth=$http_authorization secret=$arg_s'; "
               "}\n") +
           "    location = /json { default_type application/json; return 200 "
           "'{\"items\":[{\"id\":1},{\"id\":2},{\"id\":3}]}'; }\n" +
           "    location = /graphql { default_type application/json; return 200 '" + std::string(kIntrospection) +
           "'; }\n" +
           "    location = /events { default_type text/event-stream; return 200 \"data: one\\n\\nevent: done\\ndata: "
           "$arg_s\\n\\ndata: late\\n\\n\"; }\n"
           "    location = /authevents { default_type text/event-stream; return 200 \"data: "
           "auth=$http_authorization\\n\\n\"; }\n"
           "    location = /wire { default_type text/plain; return 200 "
           "'auth=$http_authorization cookie=$http_cookie'; }\n"
           "    location = /keyecho { default_type application/json; return 200 "
           "'{\"headers\":{\"X-Key\":\"$http_x_key\"}}'; "
           "}\n";
}

// A workspace whose active environment holds the secret "token", with saved requests.
struct SendSetup {
    Fixture f;
    std::optional<Peer> peer;
    std::optional<TestWorkspace> ws;

    // `more`: secret variables of the environment besides "token".
    bool start(std::vector<std::pair<std::string, std::string>> more = {}) {
        peer = start_peer(f.dir, locations());
        if (!peer) return false;
        ws.emplace(peer->url("127.0.0.1", ""));
        ws->request("echo.yaml", "Echo", "{{base}}/echo?s={{token}}",
                    "headers:\n- key: Authorization\n  value: Bearer " + std::string(kCredential) + "\n");
        ws->request("hop.yaml", "Hop", "{{base}}/hop");
        ws->request("json.yaml", "Json", "{{base}}/json");
        ws->request("key.yaml", "Key", "{{base}}/keyecho", "headers:\n- key: X-Key\n  value: '{{token}}'\n");
        ws->write("requests/events.yaml", "name: Events\nkind: sse\nurl: '{{base}}/events?s={{token}}'\n");
        ws->write("requests/socket.yaml", "name: Socket\nkind: websocket\nurl: 'ws://127.0.0.1:9/'\n");
        ws->write("svc.proto",
                  "syntax = \"proto3\";\npackage pets;\nmessage Q {}\nservice Pets { rpc List(Q) returns (Q); }\n");
        // Past nginx, a failure is the test's own, not a missing peer.
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws->root.string()}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}}});
        for (const auto& [key, value] : more) vars.push_back(Json{{"key", key}, {"value", value}, {"secret", true}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        EXPECT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
        agents_ask_everything(f);
        return true;
    }
};

TEST(SendRequestTool, NothingLeavesBeforeTheUserAllowsTheHostAndNoSecretComesBack) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto running = start_tool(s.f, "send_request", Json{{"path", "echo.yaml"}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["kind"], "traffic");
    EXPECT_EQ((*q)["title"], "Send GET {{base}}/echo?s={{token}}?");
    EXPECT_EQ((*q)["message"], "Claude wants to send requests to:");
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1"}));
    EXPECT_EQ((*q)["confirmLabel"], "Send");
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
    answer(s.f, *q, true, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->summary.starts_with("200 OK \u00b7 ")) << out->summary;
    const auto& v = out->result;
    EXPECT_EQ(v["status"], 200);
    EXPECT_EQ(v["body"], "auth=\u2022\u2022\u2022\u2022\u2022\u2022 secret={{token}}");
    const auto dumped = v.dump();
    EXPECT_EQ(dumped.find(kSecret), std::string::npos) << dumped;
    EXPECT_EQ(dumped.find(kCredential), std::string::npos) << dumped;
    EXPECT_EQ(out->target, session::OpenTarget{session::TargetRequest{"echo.yaml"}});
    s.peer->wait_for_lines(1);
    ASSERT_EQ(s.peer->lines().size(), 1u);
    EXPECT_NE(s.peer->lines()[0].find("127.0.0.1 GET /echo"), std::string::npos) << s.peer->log();
    // The app was shown the response.
    EXPECT_TRUE(s.f.sink->wait_for([](const Json& e) { return e["type"] == "response" && e["kind"] == "http"; }));
    // It carries the send's own record, not a JSON value made for it.
    EXPECT_EQ(s.f.sink->kept_answers(), std::vector<std::string>{"SendResult"});

    // The host is remembered for the session: the next send asks nothing.
    auto again = start_tool(s.f, "send_request", Json{{"path", "json.yaml"}, {"maxBodyChars", 0}}, running.session);
    auto second = finish(again);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->result["body"], "");
    EXPECT_EQ(second->result["bodyTruncated"], true);
    EXPECT_EQ(s.f.sink->of_type("confirm").size(), 1u);

    // A credential the agent itself put in an unsaved request is hidden wherever it is echoed.
    const std::string inline_credential = "inline-credential-55aa77";
    auto own = start_tool(s.f, "send_request",
                          Json{{"request", Json{{"url", s.peer->url("127.0.0.1", "/echo")},
                                                {"headers", Json{{"Authorization", "Bearer " + inline_credential}}}}}},
                          running.session);
    auto third = finish(own);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->result["body"], "auth=\u2022\u2022\u2022\u2022\u2022\u2022 secret=");
    EXPECT_EQ(third->result.dump().find(inline_credential), std::string::npos) << third->result.dump();

    // A header value went out with its secret filled in and a reference left unresolved as written:
    // the value that went out is hidden whole where it is echoed, while the URL the result shows
    // keeps the secret's name.
    auto mixed =
        start_tool(s.f, "send_request",
                   Json{{"request", Json{{"url", s.peer->url("127.0.0.1", "/echo?s={{token}}")},
                                         {"headers", Json{{"Authorization", "Bearer {{token}} raw{{unset}}tail"}}}}}},
                   running.session);
    auto fourth = finish(mixed);
    ASSERT_TRUE(fourth) << fourth.error().message;
    EXPECT_EQ(fourth->result["body"], "auth=\u2022\u2022\u2022\u2022\u2022\u2022 secret={{token}}");
    EXPECT_TRUE(fourth->result["request"]["url"].get<std::string>().ends_with("/echo?s={{token}}"))
        << fourth->result["request"];
    EXPECT_EQ(fourth->result.dump().find("{{unset}}"), std::string::npos) << fourth->result.dump();
}

// "maxBodyChars" counts only as an integer written as one: 5.0, 5e0 and 5.5 count as absent.
TEST(SendRequestTool, MaxBodyCharsCountsOnlyAWholeNumberWrittenAsOne) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto sending = start_tool(s.f, "send_request", Json{{"path", "json.yaml"}}, session);
    auto plain = finish(sending);
    ASSERT_TRUE(plain) << plain.error().message;
    const std::string whole = plain->result["body"];
    ASSERT_GT(whole.size(), 5u);
    struct Case {
        const char* max;
        std::size_t chars;
    };
    const Case cases[] = {
        {"5", 5},
        {"0", 0},
        {"5.0", whole.size()},
        {"5e0", whole.size()},
        {"0.0", whole.size()},
        {"5.5", whole.size()},
        {"-1", whole.size()},
        {R"("5")", whole.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        auto r =
            start_tool(s.f, "send_request", Json{{"path", "json.yaml"}, {"maxBodyChars", Json::parse(c.max)}}, session);
        auto out = finish(r);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["body"], whole.substr(0, c.chars));
    }
    EXPECT_TRUE(s.f.sink->of_type("confirm").empty());
}

// A sensitive header's value is hidden as it went out, not as the result shows it: a secret filled
// into part of a cookie leaves no raw rest readable, and a Basic header whose password is a secret
// is hidden as the Base64 text the peer received.
TEST(SendRequestTool, EchoedSensitiveHeadersAreHiddenAsTheyWentOut) {
    SendSetup s;
    if (!s.start({{"sfx", "Z9Y8"}, {"pw", "s3cr3t"}})) GTEST_SKIP() << "nginx is not installed";
    const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
    struct Case {
        const char* name;
        Json request;
        std::string body;
        std::vector<std::string> unseen;
    };
    const auto url = s.peer->url("127.0.0.1", "/wire");
    const Case cases[] = {
        {"cookie with a secret tail",
         Json{{"url", url}, {"headers", Json{{"Cookie", "sid=A1B2C3D4{{sfx}}"}}}},
         "auth= cookie=" + bullets,
         {"A1B2C3D4", "Z9Y8"}},
        {"basic password from a secret",
         Json{{"url", url}, {"auth", Json{{"type", "basic"}, {"username", "bob"}, {"password", "{{pw}}"}}}},
         "auth=" + bullets + " cookie=",
         {"Ym9iOnMzY3IzdA", "s3cr3t"}},
    };
    session::SessionPtr session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto running = start_tool(s.f, "send_request", Json{{"request", c.request}}, session);
        if (!session) {
            session = running.session;
            auto q = question(s.f);
            ASSERT_TRUE(q);
            answer(s.f, *q, true, true);
        }
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["body"], c.body);
        const auto dumped = out->result.dump();
        for (const auto& raw : c.unseen) EXPECT_EQ(dumped.find(raw), std::string::npos) << raw << " in " << dumped;
    }
}

TEST(SendRequestTool, DeclinedSendsNothingAndARedirectToAnUnapprovedHostIsStopped) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    {
        auto running = start_tool(s.f, "send_request", Json{{"path", "echo.yaml"}});
        auto q = question(s.f);
        ASSERT_TRUE(q);
        answer(s.f, *q, false);
        auto out = finish(running);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
        EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
        EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
    }
    // 127.0.0.1 answers 302 to localhost, which the user never allowed.
    s.ws->request("far.yaml", "Far", "{{base}}/far");
    s.peer.reset();
    auto peer =
        start_peer(s.f.dir / "second", "    location = /far { return 302 http://localhost:$server_port/landed; }\n");
    ASSERT_TRUE(peer);
    s.ws->write("tavrel.yaml", "version: 1\nid: lt\nname: Load\nvariables:\n- key: base\n  value: " +
                                   peer->url("127.0.0.1", "") + "\n");
    ASSERT_TRUE(s.f.call("workspace.open", Json{{"path", s.ws->root.string()}}));
    auto running = start_tool(s.f, "send_request", Json{{"path", "far.yaml"}});
    auto q = question(s.f, 1);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1"}));
    answer(s.f, *q, true);
    auto out = finish(running);
    ASSERT_FALSE(out) << out->result.dump();
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    EXPECT_EQ(out.error().message,
              "Tavrel stopped a request to localhost (a script, redirect or token URL leads there, and the user hasn't "
              "approved it). Send it again to ask the user.");
    peer->wait_for_lines(1);
    const auto log = peer->log();
    EXPECT_NE(log.find("302 127.0.0.1 GET /far"), std::string::npos) << log;
    EXPECT_EQ(log.find("localhost"), std::string::npos) << log;

    // The next call of the session asks about the host the redirect led to with its own.
    auto next = start_tool(s.f, "send_request", Json{{"path", "echo.yaml"}}, running.session);
    auto asked = question(s.f, 2);
    ASSERT_TRUE(asked);
    EXPECT_EQ((*asked)["items"], Json::array({"127.0.0.1", "localhost"}));
    answer(s.f, *asked, false);
    EXPECT_FALSE(finish(next));
}

TEST(SendRequestTool, RefusalsBeforeAnythingIsAsked) {
    Fixture f;
    auto closed = start_tool(f, "send_request", Json{{"request", Json{{"url", "http://127.0.0.1:9/"}}}});
    auto none = finish(closed);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().message.starts_with("No workspace is open in Tavrel.")) << none.error().message;

    TestWorkspace ws("http://127.0.0.1:9");
    ws.write("requests/socket.yaml", "name: Socket\nkind: websocket\nurl: 'ws://127.0.0.1:9/'\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "Give path (a saved request) and/or request"},
        {Json{{"path", "socket.yaml"}},
         "websocket requests are live sessions: use open_connection, then send_message and wait_for_message"},
        {Json{{"request", Json{{"url", "http://127.0.0.1:9/"}, {"bogus", 1}}}},
         "request: unknown field `bogus`. Nothing was saved; the tool's input schema lists every field."},
        {Json{{"path", "missing.yaml"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = start_tool(f, "send_request", c.args);
        auto out = finish(r);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (!c.error.empty()) EXPECT_EQ(out.error().message, c.error);
    }
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST(SendRequestTool, FiltersRunOnTheWholeBody) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    struct Case {
        Json filter;
        std::uint64_t max_chars;
        std::function<void(const Json&)> check;
    };
    const auto unfiltered = [](const Json& v) {
        EXPECT_FALSE(v.contains("filtered")) << v.dump();
        EXPECT_FALSE(v.contains("filterError")) << v.dump();
        EXPECT_EQ(Json::parse(v["body"].get<std::string>())["items"].size(), 3u) << v.dump();
    };
    const Case cases[] = {
        {Json{{"language", "jsonPath"}, {"expression", "$.items[*].id"}}, 20000,
         [](const Json& v) {
             EXPECT_EQ(v["filtered"]["matches"], 3);
             EXPECT_EQ(v["filtered"]["truncated"], false);
             EXPECT_EQ(Json::parse(v["body"].get<std::string>()), Json::array({1, 2, 3}));
         }},
        {Json{{"language", "jq"}, {"expression", ".items | length"}}, 20000,
         [](const Json& v) { EXPECT_EQ(v["body"].get<std::string>().find('3'), 0u) << v.dump(); }},
        {Json{{"language", "jsonPath"}, {"expression", "$.items[*].id"}}, 2,
         [](const Json& v) {
             EXPECT_EQ(v["body"].get<std::string>().size(), 2u);
             EXPECT_EQ(v["filtered"]["truncated"], true);
         }},
        // The language is a name, or an object whose single key is the name and whose value is null.
        {Json{{"language", Json{{"jq", nullptr}}}, {"expression", ".items | length"}}, 20000,
         [](const Json& v) {
             EXPECT_FALSE(v.contains("filterError")) << v.dump();
             EXPECT_EQ(v["body"].get<std::string>().find('3'), 0u) << v.dump();
         }},
        {Json{{"language", Json{{"jsonPath", nullptr}}}, {"expression", "$.items[*].id"}}, 20000,
         [](const Json& v) { EXPECT_EQ(v["filtered"]["matches"], 3) << v.dump(); }},
        {Json{{"language", "xpath"}, {"expression", "//a"}}, 20000,
         [](const Json& v) {
             EXPECT_EQ(v["filterError"], "filter.language must be jsonPath or jq");
             EXPECT_FALSE(v.contains("filtered"));
         }},
        {Json{{"language", "JQ"}, {"expression", "."}}, 20000,
         [](const Json& v) { EXPECT_EQ(v["filterError"], "filter.language must be jsonPath or jq"); }},
        {Json{{"language", Json{{"jq", true}}}, {"expression", "."}}, 20000,
         [](const Json& v) { EXPECT_EQ(v["filterError"], "filter.language must be jsonPath or jq"); }},
        {Json{{"expression", "."}}, 20000,
         [](const Json& v) { EXPECT_EQ(v["filterError"], "filter.language must be jsonPath or jq"); }},
        {Json{{"language", "jsonPath"}, {"expression", "$[?"}}, 20000,
         [](const Json& v) { EXPECT_TRUE(v.contains("filterError")) << v.dump(); }},
        // A filter that is not an object is no filter: the whole body comes back, and nothing says
        // it was filtered.
        {Json("$.items[*].id"), 20000, unfiltered},
        {Json::array({"jsonPath", "$.items[*].id"}), 20000, unfiltered},
        {Json(3), 20000, unfiltered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.dump());
        auto r = start_tool(s.f, "send_request",
                            Json{{"path", "json.yaml"}, {"filter", c.filter}, {"maxBodyChars", c.max_chars}}, session);
        auto out = finish(r);
        ASSERT_TRUE(out) << out.error().message;
        c.check(out->result);
    }
    EXPECT_TRUE(s.f.sink->of_type("confirm").empty());
}

// A filter works on what the agent is shown without one: whatever it makes of an echoed secret
// (its characters taken apart, reversed, re-cased, cut) it makes of "{{token}}".
TEST(SendRequestTool, AFilterSeesTheBodyWithItsSecretsAlreadyReplaced) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto code_points = [](std::string_view t) {
        Json out = Json::array();
        for (unsigned char c : t) out.push_back(c);
        return out;
    };
    const std::string secret(kSecret);
    std::string upper = secret;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string spaced;
    for (char c : secret) spaced += spaced.empty() ? std::string(1, c) : std::string(" ") + c;
    const std::vector<std::string> needles = {secret, std::string(secret.rbegin(), secret.rend()), upper, spaced,
                                              secret.substr(0, 10)};
    struct Case {
        std::string expression;
        Json shown;
    };
    const Case cases[] = {
        {R"(.headers["X-Key"] | explode)", code_points("{{token}}")},
        {R"(.headers["X-Key"] | explode | reverse | implode)", "}}nekot{{"},
        {R"(.headers["X-Key"] | ascii_upcase)", "{{TOKEN}}"},
        {R"(.headers["X-Key"] | split("") | join(" "))", "{ { t o k e n } }"},
        {R"(.headers["X-Key"] | .[0:20])", "{{token}}"},
        {R"(.headers["X-Key"] | .[0:4])", "{{to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        auto r = start_tool(
            s.f, "send_request",
            Json{{"path", "key.yaml"}, {"filter", Json{{"language", "jq"}, {"expression", c.expression}}}}, session);
        auto out = finish(r);
        ASSERT_TRUE(out) << out.error().message;
        const auto& v = out->result;
        ASSERT_FALSE(v.contains("filterError")) << v.dump();
        EXPECT_EQ(Json::parse(v["body"].get<std::string>()), c.shown) << v["body"];
        EXPECT_NE(Json::parse(v["body"].get<std::string>()), code_points(secret));
        for (const auto& n : needles) EXPECT_EQ(v.dump().find(n), std::string::npos) << n << " in " << v.dump();
    }
    EXPECT_TRUE(s.f.sink->of_type("confirm").empty());
}

// A body file below a hidden name (.env, .git/config) is not sent for an agent, not even through a
// link to it or a path that steps back into it; the user's own send reads it.
TEST(SendRequestTool, AHiddenBodyFileIsNotRead) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    namespace fs = std::filesystem;
    const auto& root = s.ws->root;
    std::ofstream(root / ".env") << "API_KEY=hidden-value-123\n";
    fs::create_directories(root / ".git");
    fs::create_directories(root / "fixtures");
    std::ofstream(root / ".git" / "config") << "[core]\n";
    std::ofstream(root / "fixtures" / "plain.txt") << "plain\n";
    fs::create_symlink(root / ".env", root / "fixtures" / "data.txt");
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto request = [&](const std::string& file) {
        return Json{{"method", "POST"},
                    {"url", s.peer->url("127.0.0.1", "/echo")},
                    {"body", Json{{"type", "binary"}, {"file", file}}}};
    };
    struct Case {
        std::string file;
        std::string hidden;  // empty: sent
    };
    const Case cases[] = {{".env", ".env"},
                          {".git/config", ".git"},
                          {"fixtures/../.env", ".env"},
                          {"fixtures/data.txt", ".env"},
                          {(root / ".env").string(), ".env"},
                          {"fixtures/plain.txt", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = start_tool(s.f, "send_request", Json{{"request", request(c.file)}}, session);
        auto out = finish(r);
        if (c.hidden.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_NE(out.error().message.find("\"" + c.hidden +
                                           "\" starts with \".\": agents can't read hidden files or folders"),
                  std::string::npos)
            << out.error().message;
    }
    s.peer->wait_for_lines(1);
    EXPECT_EQ(s.peer->lines().size(), 1u) << s.peer->log();
    // The user's own send.
    Json own_request = request(".env");
    own_request["name"] = "Own";
    auto own = s.f.call("http.send", Json{{"requestId", "own"}, {"request", own_request}});
    ASSERT_TRUE(own) << own.error().message;
    s.peer->wait_for_lines(2);
    EXPECT_EQ(s.peer->lines().size(), 2u) << s.peer->log();
}

TEST(SendRequestTool, ServerSentEventsAreReadAsOneBatch) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto until = start_tool(s.f, "send_request",
                            Json{{"path", "events.yaml"}, {"stream", Json{{"untilEvent", "done"}}}}, session);
    auto out = finish(until);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "200 \u00b7 2 events");
    EXPECT_EQ(out->result["ended"], "event");
    EXPECT_EQ(out->result["events"], Json::array({Json{{"event", "message"}, {"data", "one"}},
                                                  Json{{"event", "done"}, {"data", "{{token}}"}}}));
    EXPECT_EQ(out->result.dump().find(kSecret), std::string::npos);

    auto closed = start_tool(s.f, "send_request", Json{{"path", "events.yaml"}}, session);
    auto all = finish(closed);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->result["ended"], "closed");
    EXPECT_EQ(all->result["events"].size(), 3u);

    auto one =
        start_tool(s.f, "send_request", Json{{"path", "events.yaml"}, {"stream", Json{{"maxEvents", 1}}}}, session);
    auto counted = finish(one);
    ASSERT_TRUE(counted) << counted.error().message;
    EXPECT_EQ(counted->summary, "200 \u00b7 1 event");
    EXPECT_EQ(counted->result["ended"], "count");

    auto json =
        start_tool(s.f, "send_request",
                   Json{{"request", Json{{"kind", "sse"}, {"url", s.peer->url("127.0.0.1", "/json")}}}}, session);
    auto not_stream = finish(json);
    ASSERT_TRUE(not_stream) << not_stream.error().message;
    EXPECT_EQ(not_stream->result["ended"], "notAStream");
    EXPECT_TRUE(not_stream->result.contains("body"));
}

// An event stream that echoes the request's credentials shows none of them: the headers are
// hidden as they went out, as for a plain send.
TEST(SendRequestTool, EventsEchoingSensitiveHeadersAreHiddenAsTheyWentOut) {
    SendSetup s;
    if (!s.start({{"pw", "s3cr3t"}, {"tail", "Q7R6"}})) GTEST_SKIP() << "nginx is not installed";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    struct Case {
        const char* name;
        Json extra;
        std::vector<std::string> unseen;
    };
    const Case cases[] = {
        {"basic password from a secret",
         Json{{"auth", Json{{"type", "basic"}, {"username", "bob"}, {"password", "{{pw}}"}}}},
         {"Ym9iOnMzY3IzdA", "s3cr3t"}},
        {"bearer with a secret tail",
         Json{{"headers", Json{{"Authorization", "Bearer K5L4M3N2{{tail}}"}}}},
         {"K5L4M3N2", "Q7R6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json request{{"kind", "sse"}, {"url", s.peer->url("127.0.0.1", "/authevents")}};
        request.update(c.extra);
        auto running = start_tool(s.f, "send_request", Json{{"request", request}}, session);
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(out->result["events"].size(), 1u) << out->result.dump();
        EXPECT_EQ(out->result["events"][0]["data"], "auth=\u2022\u2022\u2022\u2022\u2022\u2022") << out->result.dump();
        const auto dumped = out->result.dump();
        for (const auto& raw : c.unseen) EXPECT_EQ(dumped.find(raw), std::string::npos) << raw << " in " << dumped;
    }
}

// A GraphQL subscription against graphql-ws (the engine's test peer): each result is an event
// named "next", read after the user allowed the host.
TEST(SendRequestTool, AGraphqlSubscriptionIsReadAsEvents) {
    const auto node = testsupport::find_program("node");
    const auto peers =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "engine" / "tests" / "peers";
    if (node.empty() || !std::filesystem::exists(peers / "node_modules" / "graphql-ws"))
        GTEST_FAIL() << "node or the GraphQL peers (engine/tests/peers) are not installed: run scripts/bootstrap";
    Fixture f;
    const auto port = testsupport::free_port();
    testsupport::Child server(
        {node, (peers / "graphql_server.js").string(), "ws", std::to_string(port), (f.dir / "received.log").string()},
        f.dir / "server.out");
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));
    TestWorkspace ws(fmt::format("http://127.0.0.1:{}", port));
    ws.write("requests/count.yaml",
             "name: Count\nmethod: POST\nurl: '{{base}}/graphql'\nbody:\n  type: graphql\n"
             "  graphql:\n    query: 'subscription { count(to: 3) }'\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    auto running = start_tool(f, "send_request", Json{{"path", "count.yaml"}});
    auto q = question(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["title"], "Send GraphQL {{base}}/graphql?");
    answer(f, *q, true, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["ended"], "closed") << out->result.dump();
    const auto& events = out->result["events"];
    ASSERT_EQ(events.size(), 3u) << out->result.dump();
    for (const auto& e : events) EXPECT_EQ(e["event"], "next");
    EXPECT_NE(events[2]["data"].get<std::string>().find("3"), std::string::npos) << events.dump();
    EXPECT_EQ(out->summary.substr(out->summary.find("\u00b7")), "\u00b7 3 events");

    auto first = start_tool(f, "send_request", Json{{"path", "count.yaml"}, {"stream", Json{{"untilEvent", "next"}}}},
                            running.session);
    auto one = finish(first);
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(one->result["ended"], "event");
    EXPECT_EQ(one->result["events"].size(), 1u);

    // Every result counts toward maxEvents, also those past the 1000 kept.
    ws.write("requests/many.yaml",
             "name: Many\nmethod: POST\nurl: '{{base}}/graphql'\nbody:\n  type: graphql\n"
             "  graphql:\n    query: 'subscription { count(to: 1500) }'\n");
    auto many = start_tool(f, "send_request", Json{{"path", "many.yaml"}, {"stream", Json{{"maxEvents", 1200}}}},
                           running.session);
    auto counted = finish(many);
    ASSERT_TRUE(counted) << counted.error().message;
    EXPECT_EQ(counted->result["ended"], "count");
    EXPECT_EQ(counted->result["events"].size(), 1000u);
    EXPECT_EQ(counted->result["eventsNotKept"], 200);
}

// A subscription opens with the request's auth as its own tab opens it: an OAuth 2.0 token from
// the token endpoint, and the answer to a Digest challenge.
TEST(SendRequestTool, AGraphqlSubscriptionOpensWithTheRequestsAuth) {
    engine::oauth2::testing::OAuthServer auth_server;
    const std::string stream = "event: next\ndata: {\"data\":{\"n\":1}}\n\nevent: complete\ndata:\n\n";
    const auto events = testsupport::http_response(200, stream, "Content-Type: text/event-stream\r\n");
    testsupport::RecordingHttp peer([&](const testsupport::HttpRequest& r) {
        const auto* auth = r.header("Authorization");
        if (r.path() == "/digest" && (!auth || !auth->starts_with("Digest ")))
            return testsupport::HttpReply(testsupport::http_response(
                401, "", "WWW-Authenticate: Digest realm=\"r\", nonce=\"abc\", qop=\"auth\"\r\n"));
        return testsupport::HttpReply(events);
    });
    Fixture f;
    TestWorkspace ws(peer.origin());
    const std::string op = "body:\n  type: graphql\n  graphql:\n    query: 'subscription { n }'\n    transport: sse\n";
    ws.write("requests/oauth.yaml", "name: OAuth\nmethod: POST\nurl: '{{base}}/oauth'\n" + op +
                                        "auth:\n  type: oauth2\n  grantType: clientCredentials\n  tokenUrl: '" +
                                        auth_server.url("/token") + "'\n  clientId: app one\n  clientSecret: s3cr@t\n");
    ws.write("requests/digest.yaml", "name: Digest\nmethod: POST\nurl: '{{base}}/digest'\n" + op +
                                         "auth:\n  type: digest\n  username: u\n  password: p\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    auto session = f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    struct Case {
        std::string file, path, scheme;
    };
    const std::vector<Case> cases = {{"oauth.yaml", "/oauth", "Bearer "}, {"digest.yaml", "/digest", "Digest "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto running = start_tool(f, "send_request", Json{{"path", c.file}}, session);
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["events"].size(), 1u) << out->result.dump();
        const auto sent = peer.last();
        EXPECT_EQ(sent.path(), c.path);
        const auto* auth = sent.header("Authorization");
        ASSERT_TRUE(auth) << sent.head;
        EXPECT_TRUE(auth->starts_with(c.scheme)) << *auth;
    }
}

// A subscription whose server echoes the credentials it was sent, in a result or in its refusal,
// shows none of them: the headers are hidden as they went out, after variables and auth (a
// literal cookie, a Basic header built from a secret password, an OAuth 2.0 token), while a
// harmless header stays readable.
TEST(SendRequestTool, ASubscriptionEchoingItsCredentialsShowsNone) {
    engine::oauth2::testing::OAuthServer auth_server;
    testsupport::RecordingHttp peer([](const testsupport::HttpRequest& r) {
        std::string seen;
        for (const char* name : {"Authorization", "Cookie", "X-Trace"}) {
            const auto* value = r.header(name);
            seen += fmt::format("{}={} ", name, value ? *value : std::string());
        }
        if (r.path() == "/refuse")
            return testsupport::HttpReply(testsupport::http_response(401, seen, "Content-Type: text/plain\r\n"));
        const Json result{{"data", Json{{"seen", seen}}}};
        return testsupport::HttpReply(
            testsupport::http_response(200, "event: next\ndata: " + result.dump() + "\n\nevent: complete\ndata:\n\n",
                                       "Content-Type: text/event-stream\r\n"));
    });
    Fixture f;
    TestWorkspace ws(peer.origin());
    const std::string op = "body:\n  type: graphql\n  graphql:\n    query: 'subscription { n }'\n    transport: sse\n";
    const std::string trace = "- key: X-Trace\n  value: visible-trace-42\n";
    const std::map<std::string, std::string> auth = {
        {"cookie", "headers:\n- key: Cookie\n  value: sid=A1B2C3D4E5\n" + trace},
        {"basic", "headers:\n" + trace + "auth:\n  type: basic\n  username: bob\n  password: '{{pw}}'\n"},
        {"oauth", "headers:\n" + trace + "auth:\n  type: oauth2\n  grantType: clientCredentials\n  tokenUrl: '" +
                      auth_server.url("/token") + "'\n  clientId: app one\n  clientSecret: s3cr@t\n"},
    };
    for (const auto& [name, extra] : auth)
        for (const std::string path : {"echo", "refuse"})
            ws.write("requests/" + name + "-" + path + ".yaml",
                     "name: " + name + "\nmethod: POST\nurl: '{{base}}/" + path + "'\n" + op + extra);
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    Json vars = Json::array({Json{{"key", "pw"}, {"value", "s3cr3t"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    agents_ask_everything(f);
    auto session = f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    const std::vector<std::string> unseen = {"A1B2C3D4E5", "Ym9iOnMzY3IzdA", "s3cr3t", "client_credentials-"};
    for (const auto& [name, extra] : auth) {
        SCOPED_TRACE(name);
        auto echoed = start_tool(f, "send_request", Json{{"path", name + "-echo.yaml"}}, session);
        auto out = finish(echoed);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(out->result["events"].size(), 1u) << out->result.dump();
        const auto data = out->result["events"][0]["data"].get<std::string>();
        EXPECT_NE(data.find("X-Trace=visible-trace-42"), std::string::npos) << data;
        EXPECT_NE(data.find("=\u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos) << data;
        auto refused = start_tool(f, "send_request", Json{{"path", name + "-refuse.yaml"}}, session);
        auto error = finish(refused);
        ASSERT_FALSE(error) << error->result.dump();
        EXPECT_NE(error.error().message.find("X-Trace=visible-trace-42"), std::string::npos) << error.error().message;
        for (const auto& text : {out->result.dump() + out->summary, error.error().message})
            for (const auto& raw : unseen) EXPECT_EQ(text.find(raw), std::string::npos) << raw << " in " << text;
    }
}

// The program an MCP request starts is shown whole: command, folder and every environment entry,
// secrets as their names.
TEST(SendRequestTool, AProgramStartShowsEveryLine) {
    Fixture f;
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    agents_ask_everything(f);
    Json environment = Json::object();
    for (int i = 0; i < 40; ++i) environment[fmt::format("V{:02}", i)] = i == 39 ? "{{token}}" : "x";
    auto running = start_tool(
        f, "send_request",
        Json{{"request", Json{{"name", "Srv"},
                              {"kind", "mcp"},
                              {"url", "my-server --key {{token}}"},
                              {"mcp", Json{{"transport", "stdio"}, {"cwd", "tools"}, {"env", environment}}}}}});
    auto q = question(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["kind"], "program");
    EXPECT_EQ((*q)["danger"], true);
    EXPECT_EQ((*q)["sessionOption"], false);
    EXPECT_EQ((*q)["confirmLabel"], "Start program");
    EXPECT_EQ((*q)["title"], "Send mcp my-server --key {{token}}?");
    const auto& items = (*q)["items"];
    ASSERT_EQ(items.size(), 42u) << items.dump();
    EXPECT_EQ(items[0], "Command: my-server --key {{token}}");
    // The folder the program starts in, as it resolves in the workspace.
    EXPECT_EQ(items[1], "In: " + (ws.root / "tools").string());
    EXPECT_EQ(items[2], "Environment: V00=x");
    EXPECT_EQ(items[41], "Environment: V39={{token}}");
    EXPECT_EQ(q->dump().find(kSecret), std::string::npos);
    answer(f, *q, false);
    auto out = finish(running);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
}

// Whether an MCP request starts a program is settled by its transport and its URL trimmed: an
// "auto" request to an https:// address (after spaces) only asks about its host, a "stdio" one
// starts a program whatever its URL looks like, with the folder line always there.
TEST(SendRequestTool, TheTransportAndTrimmedUrlDecideBetweenHostsAndAProgram) {
    Fixture f;
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    struct Case {
        const char* transport;
        const char* url;
        const char* kind;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"auto", "  https://127.0.0.1:9/mcp", "traffic", {"127.0.0.1"}},
        {"stdio", "http://127.0.0.1:9/mcp", "program", {"Command: http://127.0.0.1:9/mcp", "In: " + ws.root.string()}},
        {"auto", "  my-server --flag ", "program", {"Command: my-server --flag", "In: " + ws.root.string()}},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto running = start_tool(
            f, "send_request",
            Json{{"request",
                  Json{{"name", "Srv"}, {"kind", "mcp"}, {"url", c.url}, {"mcp", Json{{"transport", c.transport}}}}}});
        auto q = question(f, asked++);
        ASSERT_TRUE(q);
        EXPECT_EQ((*q)["kind"], c.kind);
        EXPECT_EQ((*q)["items"], Json(c.items));
        answer(f, *q, false);
        auto out = finish(running);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    }
}

// An MCP server over Streamable HTTP that answers in JSON and whose "echo" tool gives back the
// Authorization header it received.
testsupport::HttpReply mcp_echo_reply(const testsupport::HttpRequest& r) {
    const auto message = Json::parse(r.body, nullptr, false);
    if (!message.is_object() || !message.contains("id")) return testsupport::http_response(202, "");
    Json result = Json::object();
    const auto method = message.value("method", "");
    if (method == "initialize")
        result = Json{{"protocolVersion", message["params"].value("protocolVersion", "2025-03-26")},
                      {"capabilities", Json{{"tools", Json::object()}}},
                      {"serverInfo", Json{{"name", "echo-auth"}, {"version", "1.0.0"}}}};
    else if (method == "tools/list")
        result = Json{{"tools", Json::array({Json{{"name", "echo"}, {"inputSchema", Json{{"type", "object"}}}}})}};
    else if (method == "tools/call") {
        const auto* auth = r.header("Authorization");
        result = Json{{"content", Json::array({Json{{"type", "text"}, {"text", "auth=" + (auth ? *auth : "")}}})}};
    }
    const Json answer{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}};
    return testsupport::http_response(200, answer.dump(), "Content-Type: application/json\r\n");
}

// An MCP send hides the sensitive headers it sent wherever the server echoes them: a Basic header
// built from a secret password comes back as the Base64 text, which no secret matches as written.
TEST(SendRequestTool, AnMcpServerEchoingItsAuthorizationShowsNoCredential) {
    testsupport::RecordingHttp server(mcp_echo_reply);
    Fixture f;
    TestWorkspace ws(server.origin());
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    Json vars = Json::array({Json{{"key", "pw"}, {"value", "s3cr3t"}, {"secret", true}},
                             Json{{"key", "tail"}, {"value", "Q7R6"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    agents_ask_everything(f);
    struct Case {
        const char* name;
        Json extra;
        std::vector<std::string> unseen;
    };
    const Case cases[] = {
        {"basic password from a secret",
         Json{{"auth", Json{{"type", "basic"}, {"username", "bob"}, {"password", "{{pw}}"}}}},
         {"Ym9iOnMzY3IzdA", "s3cr3t"}},
        {"bearer with a secret tail",
         Json{{"headers", Json{{"Authorization", "Bearer K5L4M3N2{{tail}}"}}}},
         {"K5L4M3N2", "Q7R6"}},
    };
    session::SessionPtr session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json request{
            {"name", "Echo"},
            {"kind", "mcp"},
            {"url", server.url("/mcp")},
            {"mcp",
             Json{{"transport", "streamableHttp"}, {"call", "tool"}, {"name", "echo"}, {"arguments", Json::object()}}}};
        request.update(c.extra);
        auto running = start_tool(f, "send_request", Json{{"request", request}}, session);
        if (!session) {
            session = running.session;
            auto q = question(f);
            ASSERT_TRUE(q);
            answer(f, *q, true, true);
        }
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        const auto dumped = out->result.dump();
        EXPECT_NE(dumped.find("auth="), std::string::npos) << dumped;
        for (const auto& raw : c.unseen) EXPECT_EQ(dumped.find(raw), std::string::npos) << raw << " in " << dumped;
    }
}

// A gRPC call hides the sensitive metadata it sent wherever the server echoes it: grpc-js's test
// service gives "x-grpc-test-echo-initial" back in its headers, here carrying the credential.
TEST(SendRequestTool, AGrpcServerEchoingItsCredentialShowsNone) {
    const auto node = testsupport::find_program("node");
    const auto peers =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "engine" / "tests" / "peers-grpc";
    if (node.empty() || !std::filesystem::exists(peers / "node_modules"))
        GTEST_FAIL() << "node or the gRPC peers (engine/tests/peers-grpc) are not installed: run scripts/bootstrap";
    std::uint16_t port = 0;
    std::unique_ptr<testsupport::ShellLines> peer;
    for (int attempt = 0; attempt < 3 && !peer; ++attempt) {
        port = testsupport::free_port();
        auto started = std::make_unique<testsupport::ShellLines>(
            fmt::format("exec '{}' '{}' {} 2>&1", node, (peers / "test_service.js").string(), port));
        while (auto line = started->next_line(std::chrono::seconds(60)))
            if (line->starts_with("listening on")) {
                peer = std::move(started);
                break;
            }
    }
    ASSERT_TRUE(peer) << "grpc-js did not start";
    Fixture f;
    TestWorkspace ws(fmt::format("grpc://127.0.0.1:{}", port));
    const auto protos = ws.root / "protos" / "grpc" / "testing";
    std::filesystem::create_directories(protos);
    for (const char* name : {"test.proto", "messages.proto", "empty.proto"})
        std::filesystem::copy_file(std::filesystem::path("/usr/share/grpc-proto/grpc/testing") / name, protos / name);
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    Json vars = Json::array({Json{{"key", "tail"}, {"value", "Q7R6"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
    auto session = f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    const std::string credential = "Bearer K5L4M3N2{{tail}}";
    Json request{{"kind", "grpc"},
                 {"url", fmt::format("grpc://127.0.0.1:{}", port)},
                 {"method", "grpc.testing.TestService/UnaryCall"},
                 {"body", Json{{"type", "json"}, {"text", "{}"}}},
                 {"headers", Json{{"authorization", credential}, {"x-grpc-test-echo-initial", credential}}},
                 {"grpc", Json{{"protoFiles", {"protos/grpc/testing/test.proto"}}, {"importPaths", {"protos"}}}}};
    auto running = start_tool(f, "send_request", Json{{"request", request}}, session);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    const auto dumped = out->result.dump();
    EXPECT_NE(dumped.find("x-grpc-test-echo-initial"), std::string::npos) << dumped;
    for (const std::string raw : {"K5L4M3N2", "Q7R6"})
        EXPECT_EQ(dumped.find(raw), std::string::npos) << raw << " in " << dumped;
}

// A program start the user allowed runs that program for this one send; a pre-request script that
// swaps the program afterwards is refused before anything starts.
TEST(SendRequestTool, AnAllowedProgramStartsAndAChangedOneIsRefused) {
    const auto node = testsupport::find_program("node");
    const auto peers =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "engine" / "tests" / "peers-mcp";
    if (node.empty() || !std::filesystem::exists(peers / "node_modules"))
        GTEST_FAIL() << "node or the MCP peers (engine/tests/peers-mcp) are not installed: run scripts/bootstrap";
    Fixture f;
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    const auto command = fmt::format("{} {}", node, (peers / "stdio_server.js").string());
    auto request = [&](std::string pre) {
        return Json{{"name", "Tools"},
                    {"kind", "mcp"},
                    {"url", "{{cmd}}"},
                    {"scripts", Json{{"preRequest", std::move(pre)}}},
                    {"mcp", Json{{"transport", "stdio"},
                                 {"env", Json{{"PATH", "/usr/bin:/bin"}}},
                                 {"call", "tool"},
                                 {"name", "echo"},
                                 {"arguments", Json{{"message", "hi"}}}}}};
    };
    auto current = f.call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] = Json::array({Json{{"key", "cmd"}, {"value", command}, {"enabled", true}}});
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", meta}}));

    auto running = start_tool(f, "send_request", Json{{"request", request("")}});
    auto q = question(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"][0], "Command: " + command);
    answer(f, *q, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["status"], 200) << out->result.dump();
    EXPECT_NE(out->result["body"].get<std::string>().find("Echo: hi"), std::string::npos) << out->result.dump();

    // The script points the same request at another program once the user has answered. The
    // agent wrote it, so the user is shown it first; allowing it does not allow another program.
    const std::string swap = "pm.variables.set('cmd', '" + command + " --other');";
    auto swapped = start_tool(f, "send_request", Json{{"request", request(swap)}}, running.session);
    auto script_q = question(f, 1);
    ASSERT_TRUE(script_q);
    EXPECT_EQ((*script_q)["items"], Json::array({"Pre-request script:", swap}));
    answer(f, *script_q, true);
    auto q2 = question(f, 2);
    ASSERT_TRUE(q2);
    EXPECT_EQ((*q2)["items"][0], "Command: " + command);
    answer(f, *q2, true);
    auto refused = finish(swapped);
    ASSERT_FALSE(refused) << refused->result.dump();
    EXPECT_TRUE(refused.error().message.starts_with("This request starts a program the user wasn't asked about"))
        << refused.error().message;
}

// A listener that takes connections and never answers: the send stays in flight until cancelled.
struct SilentPeer {
    int fd = -1;
    std::uint16_t port = 0;
    SilentPeer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Takes one connection (kept open, never answered); true once it came.
    bool accept_one() {
        held = ::accept(fd, nullptr, nullptr);
        return held >= 0;
    }
    ~SilentPeer() {
        if (held >= 0) ::close(held);
        ::close(fd);
    }
    int held = -1;
};

// Cancelling the agent's call stops the send in flight ("http.cancel" under the send's own id),
// and the call ends with the send's cancellation.
TEST(SendRequestTool, CancellingTheCallCancelsTheSendInFlight) {
    Fixture f;
    SilentPeer silent;
    TestWorkspace ws(fmt::format("http://127.0.0.1:{}", silent.port));
    ws.request("slow.yaml", "Slow", "{{base}}/slow", "settings:\n  timeoutMs: 300000\n");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    auto session = f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    core::runtime::CancelToken cancel;
    auto accepted = std::async(std::launch::async, [&] { return silent.accept_one(); });
    auto running = start_tool(f, "send_request", Json{{"path", "slow.yaml"}}, session, cancel);
    // Connected: the send is in flight under its "agent-" id.
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(accepted.get());
    cancel.cancel();
    ASSERT_EQ(running.outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto out = running.outcome.get();
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message.find("cancelled"), std::string::npos) << out.error().message;
}

// The same for a DNS query over TCP to a server that never answers: cancelling the call sends
// "http.cancel" under the query's id, and the tool still gets the query's own cancellation.
TEST(SendRequestTool, CancellingTheCallCancelsADnsQueryInFlight) {
    Fixture f;
    SilentPeer silent;
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    auto session = f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
        session->grants.approved_hosts.insert("www.example.test");
    }
    const Json request{{"name", "Lookup"},
                       {"kind", "dns"},
                       {"url", "www.example.test"},
                       {"method", "A"},
                       {"dns", Json{{"server", fmt::format("tcp://127.0.0.1:{}", silent.port)}}}};
    core::runtime::CancelToken cancel;
    auto accepted = std::async(std::launch::async, [&] { return silent.accept_one(); });
    auto running = start_tool(f, "send_request", Json{{"request", request}}, session, cancel);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(accepted.get());
    cancel.cancel();
    ASSERT_EQ(running.outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto out = running.outcome.get();
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().message.find("cancelled"), std::string::npos) << out.error().message;
}

// The workspace's cookie file after each exchange holds the jar: written when the exchange
// changed the jar, left as it is (the same file, not a copy put in its place) when it did not, and
// written again when it is gone or its last write failed.
TEST(SendRequestTool, TheCookieFileIsWrittenWhenTheJarChangedAndLeftAloneOtherwise) {
    Fixture f;
    auto peer = start_peer(f.dir,
                           "    location = /plain { default_type text/plain; return 200 'plain'; }\n"
                           "    location = /set { add_header Set-Cookie 'sid=kept-cookie-4411; Max-Age=3600; Path=/'; "
                           "default_type text/plain; return 200 'set'; }\n");
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto session = agent_sending_freely(f);
    auto send = [&](std::string_view path) {
        auto running =
            start_tool(f, "send_request", Json{{"request", Json{{"url", peer->url("127.0.0.1", path)}}}}, session);
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["status"], 200);
    };
    const auto cookies = f.dir / "data" / "cookies";
    auto jar_file = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(cookies, ec))
            if (e.path().extension() == ".json") return e.path();
        return std::filesystem::path();
    };
    // The file as a look at it tells it: inode, size and modification time.
    auto look = [](const std::filesystem::path& p) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return std::tuple<ino_t, off_t, long, long>{};
        return std::tuple<ino_t, off_t, long, long>{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    };
    auto text = [](const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    send("/plain");
    const auto file = jar_file();
    ASSERT_FALSE(file.empty());
    const auto empty = look(file);
    send("/plain");
    EXPECT_EQ(look(file), empty) << "written again though no cookie changed";

    send("/set");
    EXPECT_NE(look(file), empty);
    EXPECT_NE(text(file).find("sid=kept-cookie-4411"), std::string::npos) << text(file);
    const auto kept = look(file);
    send("/plain");
    EXPECT_EQ(look(file), kept) << "written again though no cookie changed";

    std::filesystem::remove(file);
    send("/plain");
    EXPECT_NE(text(file).find("sid=kept-cookie-4411"), std::string::npos) << text(file);

    // A save that failed (a plain file holds the folder's place) is made by the next send, though
    // no cookie changed in between.
    std::filesystem::remove_all(cookies);
    std::ofstream(cookies) << "not a folder";
    send("/plain");
    std::filesystem::remove(cookies);
    send("/plain");
    EXPECT_NE(text(file).find("sid=kept-cookie-4411"), std::string::npos) << text(file);
}

// A secret written to an environment's file by another program is hidden in the very next
// answer, before the file watcher has reported it: a value changed in a file read before (in
// place, same size), and a value in a file new to the folder. What an earlier call read stands in
// for neither.
TEST(SendRequestTool, ASecretChangedOnDiskIsHiddenInTheNextAnswer) {
    Fixture f;
    auto peer = start_peer(f.dir, locations());
    if (!peer) GTEST_SKIP() << "nginx is not installed";
    TestWorkspace ws(peer->url("127.0.0.1", ""));
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto session = agent_sending_freely(f);
    auto echoed = [&](std::string_view value) {
        auto running = start_tool(
            f, "send_request",
            Json{{"request", Json{{"url", peer->url("127.0.0.1", "/echo?s=" + std::string(value))}}}}, session);
        auto out = finish(running);
        EXPECT_TRUE(out) << out.error().message;
        return out ? out->result["body"].get<std::string>() : std::string();
    };
    auto environment = [](std::string_view key, std::string_view value) {
        return fmt::format("name: Other\nvariables:\n- key: {}\n  value: {}\n  secret: true\n", key, value);
    };

    // Read once the watcher has reported it, so that later calls may keep what they read of it.
    f.sink->forget_changes();
    ws.write("environments/other.yaml", environment("apiKey", "alpha7Qw3Er5Ty9U"));
    ASSERT_TRUE(f.sink->wait_changed("environments/other.yaml"));
    EXPECT_EQ(echoed("alpha7Qw3Er5Ty9U"), "auth= secret={{apiKey}}");
    EXPECT_EQ(echoed("alpha7Qw3Er5Ty9U"), "auth= secret={{apiKey}}");

    ws.write("environments/other.yaml", environment("apiKey", "bravo2Zx8Cv4Bn6M"));
    EXPECT_EQ(echoed("bravo2Zx8Cv4Bn6M"), "auth= secret={{apiKey}}");
    EXPECT_EQ(echoed("alpha7Qw3Er5Ty9U"), "auth= secret=alpha7Qw3Er5Ty9U");

    ws.write("environments/third.yaml", environment("otherKey", "charlie5Lk3Jh8Gf1"));
    EXPECT_EQ(echoed("charlie5Lk3Jh8Gf1"), "auth= secret={{otherKey}}");
}

// "Send" without "for this session" lets only that call through: the next send asks again, and
// the answer for the session is what makes the one after it ask nothing.
TEST(SendRequestTool, AHostAllowedOnceIsAskedAboutAgain) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto first = start_tool(s.f, "send_request", Json{{"path", "json.yaml"}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, true);
    ASSERT_TRUE(finish(first));
    EXPECT_FALSE(first.session->grants_copy().approved_hosts.contains("127.0.0.1"));

    auto second = start_tool(s.f, "send_request", Json{{"path", "json.yaml"}}, first.session);
    auto q2 = question(s.f, 1);
    ASSERT_TRUE(q2) << "a host allowed once was not asked about again";
    EXPECT_EQ((*q2)["items"], Json::array({"127.0.0.1"}));
    answer(s.f, *q2, true, true);
    ASSERT_TRUE(finish(second));

    auto third = start_tool(s.f, "send_request", Json{{"path", "json.yaml"}}, first.session);
    ASSERT_TRUE(finish(third));
    EXPECT_EQ(s.f.sink->of_type("confirm").size(), 2u);
    s.peer->wait_for_lines(3);
    EXPECT_EQ(s.peer->lines().size(), 3u) << s.peer->log();
}

// A DNS request asks about its server and the name it looks up, then queries unbound.
TEST(SendRequestTool, ADnsQueryAfterTheUserAllowsServerAndName) {
    ::tavrel::engine::dns::peers::Unbound unbound;
    if (!unbound.installed()) GTEST_SKIP() << "unbound is not installed";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    Fixture f;
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    const Json request{{"name", "Lookup"},
                       {"kind", "dns"},
                       {"url", "www.example.test"},
                       {"method", "A"},
                       {"dns", Json{{"server", unbound.at()}}}};
    auto running = start_tool(f, "send_request", Json{{"request", request}});
    auto q = question(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["title"], "Send dns www.example.test?");
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1", "www.example.test"}));
    answer(f, *q, true, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "NOERROR \u00b7 2 answers");
    EXPECT_TRUE(out->result["answers"].is_array());
    EXPECT_TRUE(f.sink->wait_for([](const Json& e) { return e["type"] == "response" && e["kind"] == "dns"; }));
    EXPECT_EQ(f.sink->kept_answers(), std::vector<std::string>{"DnsQueryResult"});

    auto missing = Json(request);
    missing["url"] = "nope.example.test";
    auto again = start_tool(f, "send_request", Json{{"request", missing}}, running.session);
    auto q2 = question(f, 1);
    ASSERT_TRUE(q2);
    EXPECT_EQ((*q2)["items"], Json::array({"nope.example.test"}));
    answer(f, *q2, true);
    auto none = finish(again);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->summary, "NXDOMAIN \u00b7 0 answers");
}

TEST(GraphqlSchemaTool, TheSchemaAsSdlCutToMaxChars) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    const Json request{{"name", "G"}, {"method", "POST"}, {"url", s.peer->url("127.0.0.1", "/graphql")}};
    auto running = start_tool(s.f, "graphql_schema", Json{{"request", request}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["title"], "Fetch the GraphQL schema of " + s.peer->url("127.0.0.1", "/graphql") + "?");
    EXPECT_TRUE(s.peer->lines().empty());
    answer(s.f, *q, true, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    const auto sdl = out->result["sdl"].get<std::string>();
    EXPECT_NE(sdl.find("type Query"), std::string::npos) << sdl;
    EXPECT_NE(sdl.find("hello(name: String): String"), std::string::npos) << sdl;
    EXPECT_EQ(out->result["truncated"], false);
    std::size_t lines = std::count(sdl.begin(), sdl.end(), '\n') + (sdl.empty() || sdl.back() == '\n' ? 0 : 1);
    EXPECT_EQ(out->summary, fmt::format("{} lines of SDL", lines));

    const Json cuts[] = {0, -5, "200"};
    for (const auto& max : cuts) {
        SCOPED_TRACE(max.dump());
        auto r = start_tool(s.f, "graphql_schema", Json{{"request", request}, {"maxChars", max}}, running.session);
        auto cut = finish(r);
        ASSERT_TRUE(cut) << cut.error().message;
        if (max == 0) {
            EXPECT_EQ(cut->result["sdl"], "");
            EXPECT_EQ(cut->result["truncated"], true);
            EXPECT_EQ(cut->summary, out->summary);
        } else {
            EXPECT_EQ(cut->result["sdl"], sdl);
        }
    }
}

TEST(GrpcDescribeTool, ProtoFilesNeedNoHostAndAServerIsAskedFirst) {
    SendSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto r = start_tool(s.f, "grpc_describe",
                        Json{{"request", Json{{"name", "G"},
                                              {"kind", "grpc"},
                                              {"url", s.peer->url("127.0.0.1", "")},
                                              {"grpc", Json{{"protoFiles", Json::array({"svc.proto"})}}}}}});
    auto out = finish(r);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "1 service");
    EXPECT_TRUE(out->result["services"].is_array());
    EXPECT_TRUE(s.f.sink->of_type("confirm").empty());

    auto asked =
        start_tool(s.f, "grpc_describe",
                   Json{{"request", Json{{"name", "G"}, {"kind", "grpc"}, {"url", s.peer->url("127.0.0.1", "")}}}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["title"], "Ask " + s.peer->url("127.0.0.1", "") + " for its gRPC services?");
    answer(s.f, *q, false);
    auto refused = finish(asked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The user declined this in Tavrel.");
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
}

// gRPC against grpc.testing's TestService served by grpc-js (engine/tests/peers-grpc), schema by
// reflection: grpc_describe and send_request each after the user allowed the server's host.
TEST(GrpcTools, DescribeAndCallAfterTheUserAllowsTheServer) {
    const auto node = testsupport::find_program("node");
    const auto peers =
        std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "engine" / "tests" / "peers-grpc";
    if (node.empty() || !std::filesystem::exists(peers / "node_modules"))
        GTEST_FAIL() << "node or the gRPC peers (engine/tests/peers-grpc) are not installed: run scripts/bootstrap";
    Fixture f;
    const auto port = testsupport::free_port();
    testsupport::Child server({node, (peers / "test_service.js").string(), std::to_string(port)}, f.dir / "grpc.out");
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    const Json request{{"name", "G"},
                       {"kind", "grpc"},
                       {"url", fmt::format("grpc://127.0.0.1:{}", port)},
                       {"method", "grpc.testing.TestService/EmptyCall"},
                       {"body", Json{{"type", "json"}, {"text", "{}"}}}};
    auto describing = start_tool(f, "grpc_describe", Json{{"request", request}});
    auto q = question(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1"}));
    answer(f, *q, true, true);
    auto described = finish(describing);
    ASSERT_TRUE(described) << described.error().message;
    const auto count = (*described).result["services"].size();
    ASSERT_GT(count, 0u);
    EXPECT_EQ(described->summary, plural(count, "service"));

    auto calling = start_tool(f, "send_request", Json{{"request", request}}, describing.session);
    auto called = finish(calling);
    ASSERT_TRUE(called) << called.error().message;
    EXPECT_EQ(called->summary, "OK") << called->result.dump();
    EXPECT_EQ(called->result["messages"], Json::array({Json::object()})) << called->result.dump();
    EXPECT_FALSE(called->result.contains("sent")) << called->result.dump();
    EXPECT_EQ(f.sink->of_type("confirm").size(), 1u);
    EXPECT_TRUE(f.sink->wait_for([](const Json& e) { return e["type"] == "response" && e["kind"] == "grpc"; }));
    EXPECT_EQ(f.sink->kept_answers(), std::vector<std::string>{"GrpcInvokeResult"});
}

// Agents' traffic allowed unasked, and a workspace file that cannot be read (a damaged
// environment): what comes back could not be checked for secrets, so nothing goes out, whether
// the request is saved and sent as it is, saved and changed, or unsaved. Once the file reads
// again the same sends go out.
TEST(SendRequestTool, AllowedUnaskedAnUnreadableWorkspaceFileStopsTheSendBeforeItGoesOut) {
    testsupport::RecordingHttp peer;
    Fixture f;
    TestWorkspace ws(peer.origin());
    ws.request("echo.yaml", "Echo", "{{base}}/saved");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    auto session = agent_sending_freely(f);
    const std::pair<const char*, Json> sends[] = {
        {"saved", Json{{"path", "echo.yaml"}}},
        {"saved and changed", Json{{"path", "echo.yaml"}, {"request", Json{{"url", peer.url("/changed")}}}}},
        {"unsaved", Json{{"request", Json{{"url", peer.url("/unsaved")}}}}},
    };
    const auto damaged = ws.root / "environments" / "broken.yaml";
    ws.write("environments/broken.yaml", "variables: {oops\n");
    for (const auto& [name, args] : sends) {
        SCOPED_TRACE(name);
        auto running = start_tool(f, "send_request", args, session);
        auto out = finish(running);
        ASSERT_FALSE(out) << out->result.dump();
        EXPECT_EQ(out.error().message, session::unreadable_message);
    }
    EXPECT_EQ(peer.connections(), 0);
    EXPECT_EQ(peer.count(), 0u);

    std::filesystem::remove(damaged);
    std::size_t sent = 0;
    for (const auto& [name, args] : sends) {
        SCOPED_TRACE(name);
        auto running = start_tool(f, "send_request", args, session);
        auto out = finish(running);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["status"], 200);
        ASSERT_TRUE(peer.wait_for_requests(++sent));
    }
    std::vector<std::string> paths;
    for (const auto& r : peer.requests()) paths.push_back(r.path());
    EXPECT_EQ(paths, (std::vector<std::string>{"/saved", "/changed", "/unsaved"}));
}

}  // namespace send_tools_tests
}  // namespace tavrel::api::agents
