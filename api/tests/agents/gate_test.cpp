// Agent work through the rpc gate against a real nginx on 127.0.0.1: methods outside the list
// are refused, the session's host hook stops a redirect to a host the user has not approved, and
// what nginx echoes back (URL, headers, cookies) carries no secret once redacted.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include "api/agents/gate.hpp"
#include "api/agents/gather.hpp"
#include "api/agents/tool.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"

namespace tavrel::api::agents {
namespace {

using agents_testing::Fixture;

constexpr std::string_view kSecret = "tok SECRET/value+123";

struct Nginx {
    std::filesystem::path dir;
    std::uint16_t port = 0;
    std::uint16_t other = 0;
    testsupport::Child child;
};

std::optional<Nginx> start_nginx(const std::filesystem::path& dir) {
    const auto program = testsupport::find_program("nginx");
    if (program.empty()) return std::nullopt;
    Nginx n;
    n.dir = dir / "nginx";
    std::filesystem::create_directories(n.dir);
    n.port = testsupport::free_port();
    n.other = testsupport::free_port();
    testsupport::write_nginx_conf(n.dir, fmt::format(R"(
  server {{
    listen 127.0.0.1:{0};
    location /echo {{ return 200 "url=$request_uri auth=$http_authorization cookie=$http_cookie key=$http_x_api_key"; }}
    location /go {{ return 302 http://localhost:{1}/landing; }}
  }}
  server {{
    listen 127.0.0.1:{1};
    location / {{ return 200 "landed"; }}
  }}
)",
                                                     n.port, n.other));
    n.child = testsupport::start_nginx(n.dir, program);
    if (!testsupport::wait_for_port(n.port, std::chrono::seconds(30)) ||
        !testsupport::wait_for_port(n.other, std::chrono::seconds(30)))
        return std::nullopt;
    return n;
}

// A workspace whose active environment holds the secret variable "token".
void secret_workspace(Fixture& f) {
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}}});
    auto id = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(id) << id.error().message;
    auto active = f.call("env.setActive", Json{{"id", *id}});
    ASSERT_TRUE(active) << active.error().message;
}

Json send_params(std::string url) {
    Json headers = Json::array({Json{{"key", "Authorization"}, {"value", "Bearer {{token}}"}},
                                Json{{"key", "Cookie"}, {"value", "sid={{token}}"}},
                                Json{{"key", "X-Api-Key"}, {"value", "{{token}}"}}});
    return Json{{"requestId", "agent-1"},
                {"request", Json{{"name", "Echo"}, {"method", "GET"}, {"url", std::move(url)}, {"headers", headers}}}};
}

ApiResult agent_call(Fixture& f, std::string method, Json params, session::AgentContext ctx) {
    auto task = rpc(f.api, std::move(method), std::move(params), std::move(ctx));
    return f.run(std::move(task));
}

TEST(AgentGate, MethodsOutsideTheListAreNotAvailable) {
    Fixture f;
    auto s = f.api->register_agent("claude");
    const auto ctx = session::AgentContext::for_call(s, core::runtime::CancelToken{});
    for (const auto* method :
         {"settings.save", "file.save", "response.save", "mcp.trust", "app.installCli", "agent.answer",
          "agent.disconnect", "fileStream.start", "oauth2.clear", "cookies.clear", "no.suchMethod"}) {
        SCOPED_TRACE(method);
        auto r = agent_call(f, method, Json::object(), ctx);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, fmt::format("'{}' is not available to AI agents", method));
        EXPECT_EQ(r.error().code, ErrorCode::not_found);
    }
    // A listed method is served as the front end's.
    auto r = agent_call(f, "workspace.create", Json{{"path", (f.dir / "w2").string()}, {"name", "W"}}, ctx);
    EXPECT_TRUE(r) << r.error().message;
}

TEST(AgentGate, SendsReachOnlyApprovedHostsAndEchoedSecretsAreHidden) {
    Fixture f;
    auto nginx = start_nginx(f.dir);
    if (!nginx) GTEST_SKIP() << "nginx is not installed";
    secret_workspace(f);
    auto s = f.api->register_agent("claude");
    {
        std::lock_guard lock(s->grants_mu);
        s->grants.approved_hosts.insert("127.0.0.1");
    }
    const auto ctx = session::AgentContext::for_call(s, core::runtime::CancelToken{});

    auto sent = agent_call(f, "http.send",
                           send_params(fmt::format("http://127.0.0.1:{}/echo?k={{{{token}}}}", nginx->port)), ctx);
    ASSERT_TRUE(sent) << sent.error().message;
    const auto raw = sent->dump();
    ASSERT_NE(raw.find("url=/echo?k="), std::string::npos) << raw;

    auto list = gather_agent_redactions(*f.api);
    ASSERT_TRUE(list);
    session::Redactor r(std::move(*list));
    const auto shown = r.redact_json(*sent).dump(2);
    for (const auto* form : {"tok SECRET/value+123", "tok+SECRET%2Fvalue%2B123", "tok%20SECRET%2Fvalue%2B123",
                             "tok%20SECRET/value%2B123", "tok+SECRET%2fvalue%2b123", "SECRET"}) {
        EXPECT_EQ(shown.find(form), std::string::npos) << form << " in " << shown;
    }
    EXPECT_NE(shown.find("{{token}}"), std::string::npos);

    // A redirect to a host nobody approved is stopped before anything is sent there.
    auto redirected = agent_call(f, "http.send", send_params(fmt::format("http://127.0.0.1:{}/go", nginx->port)), ctx);
    const auto text = redirected ? redirected->dump() : redirected.error().message;
    EXPECT_NE(text.find("Requests to localhost need the user's approval"), std::string::npos) << text;
    EXPECT_EQ(text.find("landed"), std::string::npos) << text;
    EXPECT_TRUE(ctx.blocked->hosts().contains("localhost"));

    // The user's own send follows the same redirect.
    auto own = f.call("http.send", send_params(fmt::format("http://127.0.0.1:{}/go", nginx->port)));
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_NE(own->dump().find("landed"), std::string::npos);
}

}  // namespace
}  // namespace tavrel::api::agents
