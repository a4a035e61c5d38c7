// mcp_catalog against the reference server-everything (engine/tests/peers-mcp), over Streamable
// HTTP and as a program the user allows: asked first, listed whole, secrets redacted, cut by
// characters, and a program refused when the user declines.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::api::agents {
namespace mcp_catalog_tests {

using agents_testing::Fixture;
namespace fs = std::filesystem;

fs::path everything() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path().parent_path() / "engine" / "tests" /
           "peers-mcp" / "node_modules" / "@modelcontextprotocol" / "server-everything" / "dist" / "index.js";
}

struct Catalog {
    Fixture f;
    session::SessionPtr session;
    std::string node = testsupport::find_program("node");

    Catalog() {
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        s.agents.traffic = workspace::FileAccessPolicy::ask;  // even this computer's hosts are asked about
        f.api->set_settings(std::move(s));
        session = f.api->register_agent("claude-code");
        EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    }
    std::future<ToolOutcome> start(Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.spawn(tools::dispatch_tool(f.api, "mcp_catalog", std::move(call)));
    }
    Json question(std::size_t seen) {
        auto e = f.sink->wait_for([](const Json& j) { return j["type"] == "confirm"; }, seen);
        EXPECT_TRUE(e.has_value()) << "no question came";
        return e ? (*e)["request"] : Json();
    }
    void answer(const Json& q, bool allow) {
        ASSERT_TRUE(f.call("agent.answer", Json{{"id", q["id"]}, {"allow", allow}}));
    }
};

ToolOutcome finish(std::future<ToolOutcome>& r) {
    EXPECT_EQ(r.wait_for(std::chrono::seconds(180)), std::future_status::ready);
    return r.get();
}

TEST(McpCatalog, ServerEverythingOverStreamableHttpAndAsAProgram) {
    Catalog c;
    ASSERT_FALSE(c.node.empty()) << "node is needed (scripts/bootstrap)";
    ASSERT_TRUE(fs::exists(everything())) << "the npm ci of scripts/bootstrap installs engine/tests/peers-mcp";
    const auto port = testsupport::free_port();
    testsupport::Child server({testsupport::find_program("env"), fmt::format("PORT={}", port), c.node,
                               everything().string(), "streamableHttp"});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));
    const auto url = fmt::format("http://127.0.0.1:{}/mcp", port);

    auto http_kind = c.start(Json{{"request", {{"url", url}}}});
    auto refused = finish(http_kind);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "mcp_catalog takes an MCP request (kind mcp)");

    auto listing =
        c.start(Json{{"request", {{"kind", "mcp"}, {"url", url}, {"mcp", {{"transport", "streamableHttp"}}}}}});
    auto q = c.question(0);
    EXPECT_EQ(q["title"], "List what the MCP server " + url + " offers?");
    EXPECT_EQ(q["items"], Json::array({"127.0.0.1"}));
    EXPECT_EQ(q["kind"], "traffic");
    c.answer(q, true);
    auto listed = finish(listing);
    ASSERT_TRUE(listed) << listed.error().message;
    const auto& v = listed->result;
    EXPECT_EQ(v["server"]["name"], "mcp-servers/everything");
    EXPECT_EQ(v["server"]["transport"], "Streamable HTTP");
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "tools", "resources", "resourceTemplates", "prompts"}));
    // Every section holds what the server offers in it.
    const std::pair<const char*, const char*> offered[] = {
        {"tools", "echo"},
        {"resources", "instructions.md"},
        {"resourceTemplates", "Dynamic Text Resource"},
        {"prompts", "simple-prompt"},
    };
    for (const auto& [section, name] : offered) {
        bool found = false;
        for (const auto& item : v[section]) found = found || item["name"] == name;
        EXPECT_TRUE(found) << section << " has no " << name << ": " << v[section].dump().substr(0, 400);
    }
    EXPECT_TRUE(listed->summary.find(" tools, ") != std::string::npos) << listed->summary;

    // Cut by characters: nothing at all with maxChars 0.
    auto cut = c.start(Json{{"request", {{"kind", "mcp"}, {"url", url}, {"mcp", {{"transport", "streamableHttp"}}}}},
                            {"maxChars", 0}});
    c.answer(c.question(1), true);
    auto small = finish(cut);
    ASSERT_TRUE(small) << small.error().message;
    EXPECT_EQ(small->result, (Json{{"catalogText", ""}, {"truncated", true}}));

    // A program: its command shown whole; declined, nothing starts.
    const auto command = c.node + " " + everything().string() + " stdio";
    Json program{{"kind", "mcp"}, {"url", command}, {"mcp", {{"transport", "stdio"}}}};
    auto declined = c.start(Json{{"request", program}});
    auto pq = c.question(2);
    EXPECT_EQ(pq["kind"], "program");
    EXPECT_EQ(pq["items"], Json::array({"Command: " + command, "In: " + (c.f.dir / "ws").string()}));
    EXPECT_EQ(pq["sessionOption"], false);
    EXPECT_EQ(pq["danger"], true);
    c.answer(pq, false);
    auto no = finish(declined);
    ASSERT_FALSE(no);
    EXPECT_EQ(no.error().kind, ToolErrorKind::Denied);

    auto started = c.start(Json{{"request", program}});
    c.answer(c.question(3), true);
    auto over_stdio = finish(started);
    ASSERT_TRUE(over_stdio) << over_stdio.error().message;
    EXPECT_EQ(over_stdio->result["server"]["transport"], "stdio");
}

}  // namespace mcp_catalog_tests
}  // namespace tavrel::api::agents
