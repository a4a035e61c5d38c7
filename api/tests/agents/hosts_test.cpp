#include <gtest/gtest.h>

#include "api/agents/hosts.hpp"
#include "api/error.hpp"
#include "api/session/agents.hpp"

namespace tavrel::api::agents {
namespace {

TEST(UrlHost, LowerCaseNoPortNoBrackets) {
    struct Case {
        std::string_view url;
        std::optional<std::string_view> host;
    };
    const Case cases[] = {
        {"  https://API.Example.COM:8443/a/b?q=1  ", "api.example.com"},
        {"Example.org/path", "example.org"},
        {"http://[::1]:8080/x", "::1"},
        {"", std::nullopt},
        {"{{baseUrl}}/users", std::nullopt},
        {"not a url at all", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto h = url_host(c.url);
        EXPECT_EQ(h.has_value(), c.host.has_value());
        if (h && c.host) EXPECT_EQ(*h, *c.host);
    }
}

// A send stopped at an unapproved host names every host the session was stopped at and not yet
// asked about, and leaves them for the session's next host question.
TEST(SendErrors, StoppedHostsOfTheSessionAreNamedOtherFailuresPassThrough) {
    auto s = std::make_shared<session::AgentSession>();
    s->grants.blocked_hosts = {"b.test", "a.test"};
    ToolCall call;
    call.session = s;
    ApiError stopped = ApiError::make(ErrorCode::network, "Requests to a.test need the user's approval");
    stopped.network_kind = NetworkKind::not_allowed;
    const std::string named =
        "Tavrel stopped a request to a.test, b.test (a script, redirect or token URL leads "
        "there, and the user hasn't approved it). Send it again to ask the user.";
    auto e = tool_error_from_send_error(call, stopped);
    EXPECT_EQ(e.kind, ToolErrorKind::Denied);
    EXPECT_EQ(e.message, named);
    // Another call of the same session names them too: they stay until a question takes them.
    ToolCall other_call;
    other_call.session = s;
    EXPECT_EQ(tool_error_from_send_error(other_call, stopped).message, named);
    EXPECT_EQ(s->grants.blocked_hosts.size(), 2u);
    // With nothing noted the list in the sentence is empty.
    ToolCall quiet;
    quiet.session = std::make_shared<session::AgentSession>();
    auto plain = tool_error_from_send_error(quiet, stopped);
    EXPECT_EQ(plain.kind, ToolErrorKind::Denied);
    EXPECT_EQ(plain.message,
              "Tavrel stopped a request to  (a script, redirect or token URL leads there, and the user hasn't "
              "approved it). Send it again to ask the user.");
    auto other = tool_error_from_send_error(call, ApiError::make(ErrorCode::internal, "boom"));
    EXPECT_EQ(other.kind, ToolErrorKind::Failed);
    EXPECT_EQ(other.message, "boom");
}

}  // namespace
}  // namespace tavrel::api::agents

// The log that receives each call's redacted arguments can be read by its owner only, whatever
// the umask: it lies in the private data folder.
#include <sys/stat.h>

#include "core/data_dir.hpp"
#include "core/log/file_log.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::agents {
namespace {

TEST(AgentLog, TheLogLiesInAFolderOfItsOwnerAlone) {
    const auto base = testsupport::make_temp_dir("tavrel-agent-log");
    const auto dir = base / "data";
    const auto old_mask = ::umask(0);
    ASSERT_TRUE(core::prepare_data_dir(dir));
    auto filter = core::log::LevelFilter::parse("info");
    ASSERT_TRUE(filter);
    auto log = core::log::FileLog::open(dir / "logs", *filter);
    ::umask(old_mask);
    ASSERT_TRUE(log);
    log->write(core::log::Level::info, "agents", "claude calls get_workspace {}");
    log->flush();
    struct stat folder {};
    ASSERT_EQ(::stat(dir.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "logs")) {
        struct stat st {};
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 1);
    log.reset();
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tavrel::api::agents

#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::agents {
namespace {

TEST(TargetHosts, OfRenderedRequestsAndDnsQueries) {
    agents_testing::Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", "baseUrl"}, {"value", "https://API.Example.com:8443"}}});
    auto id = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(id);
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *id}}));
    auto ws = f.api->workspace_snapshot();
    ASSERT_TRUE(ws);

    workspace::Request r;
    r.url = "{{baseUrl}}/users";
    EXPECT_EQ(request_target_hosts(*f.api, *ws, r, std::nullopt), std::vector<std::string>{"api.example.com"});
    r.url = "{{nowhere}}/users";
    EXPECT_TRUE(request_target_hosts(*f.api, *ws, r, std::nullopt).empty());

    struct Case {
        std::string_view server;
        std::string_view name;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        {"system", "Example.COM.", {"example.com"}},
        {"tls://DNS.Example:853", "Example.COM", {"dns.example", "example.com"}},
        {"8.8.8.8", "...", {"8.8.8.8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        workspace::Request q;
        q.dns.server = std::string(c.server);
        q.url = std::string(c.name);
        EXPECT_EQ(dns_target_hosts(*f.api, *ws, q), c.hosts);
    }
}

}  // namespace
}  // namespace tavrel::api::agents
