// The one reader of an agent's request object, as each tool that takes one meets it: send_request
// (and the other request tools), open_connection and save_requests all percent-encode the query
// rows they are given and refuse a key the request does not know, naming it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "api/tests/agents/tool_answers.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::agents {
namespace request_reader_tests {

using agents_testing::Fixture;
using agents_testing::ToolRun;
using ::tavrel::load::testing::TestWorkspace;

// An open workspace; agents on, every host and change asked about.
struct ReaderSetup {
    Fixture f;
    TestWorkspace ws{"http://127.0.0.1:9"};

    ReaderSetup() {
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        s.agents.traffic = workspace::FileAccessPolicy::ask;
        s.agents.changes = workspace::AgentPermission::ask;
        f.api->set_settings(std::move(s));
    }
    std::string file(const std::string& rel) const {
        std::ifstream in(ws.root / rel);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

const Json kQuery = Json::array({Json{{"key", "q"}, {"value", "a b&c=d"}}, Json{{"key", "t"}, {"value", "{{token}}"}}});
constexpr std::string_view kEncoded = "?q=a%20b%26c%3Dd&t={{token}}";

TEST(AgentRequestReader, EveryToolRefusesAnUnknownKeyByName) {
    ReaderSetup s;
    s.ws.request("ping.yaml", "Ping", "http://127.0.0.1:9/p");
    struct Case {
        const char* tool;
        Json args;
        std::string error;
    };
    const Json http{{"url", "http://127.0.0.1:9/x"}, {"bogus", 1}};
    const Json socket{{"kind", "websocket"}, {"url", "ws://127.0.0.1:9/x"}, {"methd", "GET"}};
    const std::string tail = ". Nothing was saved; the tool's input schema lists every field.";
    const Case cases[] = {
        {"send_request", Json{{"request", http}}, "request: unknown field `bogus`" + tail},
        {"open_connection", Json{{"request", socket}},
         "request: unknown field `methd` (did you mean `method`?)" + tail},
        {"save_requests", Json{{"requests", Json::array({Json{{"name", "x"}, {"urll", "u"}}})}},
         "requests[0]: request: unknown field `urll` (did you mean `url`?)" + tail},
        // A row of a list is read by the request reader as written: a misspelt key there is not
        // dropped, leaving the header or the variable empty.
        {"send_request", Json::parse(R"({"request":{"url":"http://127.0.0.1:9/x",
             "headers":[{"key":"X-A","value":"1"},{"key":"X-B","vaule":"2"}]}})"),
         "request: unknown field `headers.1.vaule` (did you mean `value`?)" + tail},
        {"save_requests", Json::parse(R"({"requests":[{"name":"x","kind":"mcp","url":"http://127.0.0.1:9/mcp",
             "mcp":{"env":[{"key":"T","vlue":"t"}]}}]})"),
         "requests[0]: request: unknown field `mcp.env.0.vlue` (did you mean `value`?)" + tail},
        // Query rows too, for a new request and over a saved one; listed after the request's own.
        {"send_request", Json::parse(R"({"request":{"url":"http://127.0.0.1:9/x",
             "query":[{"key":"q","value":"1"},{"key":"p","vaule":"2"}]}})"),
         "request: unknown field `query.1.vaule` (did you mean `value`?)" + tail},
        {"save_requests", Json::parse(R"({"requests":[{"path":"ping.yaml","metod":"PUT",
             "query":[{"key":"q","value":"1","enabeld":false}]}]})"),
         "requests[0]: request: unknown fields `metod` (did you mean `method`?), `query.0.enabeld` (did you mean "
         "`enabled`?)" +
             tail},
        // save_folder_settings' header rows are tool arguments of its own.
        {"save_folder_settings", Json::parse(R"({"folder":"","headers":[{"key":"X-B","vaule":"2"}]})"),
         "Invalid arguments: unknown field `headers.0.vaule` (did you mean `value`?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        ToolRun run(s.f);
        auto out = run.run(c.tool, c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.error);
        EXPECT_EQ(run.questions_put(), 0u);
    }
    // Nothing was saved.
    EXPECT_FALSE(std::filesystem::exists(s.ws.root / "requests" / "x.yaml"));
}

TEST(AgentRequestReader, EveryToolPercentEncodesTheQueryItIsGiven) {
    ReaderSetup s;
    {
        // The URL the host question names is the request's, query included.
        ToolRun run(s.f);
        Json q;
        auto out = run.run_answering(
            "send_request", Json{{"request", Json{{"url", "http://127.0.0.1:9/x"}, {"query", kQuery}}}}, false, &q);
        ASSERT_FALSE(out);
        EXPECT_EQ(q["title"], "Send GET http://127.0.0.1:9/x" + std::string(kEncoded) + "?");
    }
    {
        ToolRun run(s.f);
        run.confirms_seen = 1;
        Json q;
        auto out = run.run_answering(
            "open_connection",
            Json{{"request", Json{{"kind", "websocket"}, {"url", "ws://127.0.0.1:9/x"}, {"query", kQuery}}}}, false,
            &q);
        ASSERT_FALSE(out);
        EXPECT_EQ(q["title"], "Connect to ws://127.0.0.1:9/x" + std::string(kEncoded) + "?");
    }
    {
        ToolRun run(s.f);
        run.confirms_seen = 2;
        auto out = run.run_answering(
            "save_requests",
            Json{{"requests",
                  Json::array({Json{{"name", "Search"}, {"url", "http://127.0.0.1:9/x"}, {"query", kQuery}}})}},
            true);
        ASSERT_TRUE(out) << out.error().message;
        std::string saved;
        for (const auto& e : std::filesystem::recursive_directory_iterator(s.ws.root / "requests"))
            if (e.is_regular_file()) saved += s.file(std::filesystem::relative(e.path(), s.ws.root).string());
        EXPECT_NE(saved.find("http://127.0.0.1:9/x" + std::string(kEncoded)), std::string::npos) << saved;
    }
}

}  // namespace request_reader_tests
}  // namespace tavrel::api::agents
