// The caps on what the log readers hand an agent, on both sides of each: how many entries
// read_history, read_console and get_server_traffic answer by default and at most, and how many
// characters of a body each shows by default and at most. Every count is what the agent sees.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "api/agents/log_readers.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/send/console.hpp"
#include "api/send/history_record.hpp"
#include "api/send/state.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::agents {
namespace log_limits_tests {

using agents_testing::Fixture;

struct Reader {
    Fixture f;
    session::SessionPtr session = f.api->register_agent("claude");

    Reader() { EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}})); }
    ToolOutcome run(const std::string& tool, Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.run(tools::dispatch_tool(f.api, tool, std::move(call)));
    }
    // Rows beyond `kept` go, the oldest first.
    std::int64_t add_row(const std::string& path, std::uint32_t kept = 500) {
        workspace::NewHistoryEntry row;
        row.workspace = workspace::display_path(f.api->workspace_snapshot()->root);
        row.request_path = path;
        row.request.name = "x";
        row.request.url = "https://shop.test";
        row.url = "https://shop.test/" + path;
        row.status = 200;
        row.size = 1;
        auto id = f.api->history()->add(row, kept);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(0);
    }
};

// A text body's shown length and whether it was marked cut, for one case of arguments.
struct BodyCase {
    std::string which;  // the body the case reads
    Json args;
    std::size_t shown;
    bool truncated;
};

// Bodies of 4000 and 20001 characters: the default shows the first whole and cuts the second at
// 4000; "maxBodyChars" is kept up to 20000 and read as 20000 past it.
const BodyCase kBodyCases[] = {
    {"short", Json::object(), 4000, false},
    {"long", Json::object(), 4000, true},
    {"long", Json{{"maxBodyChars", 19999}}, 19999, true},
    {"long", Json{{"maxBodyChars", 20000}}, 20000, true},
    {"long", Json{{"maxBodyChars", 20001}}, 20000, true},
    {"short", Json{{"maxBodyChars", 3999}}, 3999, true},
    {"short", Json{{"maxBodyChars", 4000}}, 4000, false},
};

TEST(LogLimits, ReadHistoryCountsAndBodyCuts) {
    Reader r;
    ASSERT_TRUE(r.f.api->history());
    for (int i = 0; i < 101; ++i) r.add_row(fmt::format("r{}.yaml", i));
    struct Case {
        Json args;
        std::size_t entries;
    };
    const Case cases[] = {
        {Json::object(), 20},        {Json{{"limit", 1}}, 1},     {Json{{"limit", 99}}, 99},
        {Json{{"limit", 100}}, 100}, {Json{{"limit", 101}}, 100}, {Json{{"limit", 5000}}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = r.run("read_history", c.args);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["entries"].size(), c.entries);
    }

    // Asked for one request's entries, the limit holds the same: rows of other requests between
    // them are passed over, not counted.
    for (int i = 0; i < 3; ++i) {
        r.add_row("same.yaml");
        r.add_row("other.yaml");
    }
    for (const auto& [limit, entries] : {std::pair{2, 2u}, std::pair{3, 3u}, std::pair{4, 3u}}) {
        SCOPED_TRACE(limit);
        auto out = r.run("read_history", Json{{"path", "same.yaml"}, {"limit", limit}});
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["entries"].size(), entries);
        for (const auto& e : out->result["entries"]) EXPECT_EQ(e["path"], "same.yaml");
    }

    for (const auto& [path, length] : {std::pair{"short", 4000}, std::pair{"long", 20001}}) {
        send::HistoryBody kept;
        kept.row_id = r.add_row(fmt::format("{}.yaml", path));
        kept.status = 200;
        kept.status_text = "OK";
        kept.body = std::string(static_cast<std::size_t>(length), 'x');
        r.f.api->send_state().history_bodies.push(kept);
    }
    for (const auto& c : kBodyCases) {
        Json args = c.args;
        args["path"] = c.which + ".yaml";
        SCOPED_TRACE(args.dump());
        auto out = r.run("read_history", args);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(out->result["entries"].size(), 1u);
        const auto& response = out->result["entries"][0]["response"];
        EXPECT_EQ(response["body"].get<std::string>().size(), c.shown);
        EXPECT_EQ(response.contains("bodyTruncated"), c.truncated);
    }
}

// Asked for one request's entries, read_history looks through the newest 1000 rows of the history.
TEST(LogLimits, ReadHistoryLooksForARequestInTheNewest1000Rows) {
    Reader r;
    ASSERT_TRUE(r.f.api->history());
    r.add_row("oldest.yaml", 2000);
    for (int i = 0; i < 998; ++i) r.add_row(fmt::format("r{}.yaml", i), 2000);
    const auto found = [&] {
        auto out = r.run("read_history", Json{{"path", "oldest.yaml"}});
        EXPECT_TRUE(out) << out.error().message;
        return out ? out->result["entries"].size() : 0u;
    };
    EXPECT_EQ(found(), 1u);  // the 999th newest
    r.add_row("r998.yaml", 2000);
    EXPECT_EQ(found(), 1u);  // the 1000th
    r.add_row("r999.yaml", 2000);
    EXPECT_EQ(found(), 0u);
}

TEST(LogLimits, ReadConsoleCountsAndBodyCuts) {
    Reader r;
    auto& console = *r.f.api->send_state().console;
    for (int i = 0; i < 201; ++i)
        console.push(send::ConsoleSource::user, std::nullopt, send::LogItem{"log", fmt::format("line {}", i)}, nullptr);
    struct Case {
        Json args;
        std::size_t lines;
    };
    const Case cases[] = {
        {Json::object(), 50},        {Json{{"limit", 0}}, 1},     {Json{{"limit", 199}}, 199},
        {Json{{"limit", 200}}, 200}, {Json{{"limit", 201}}, 200}, {Json{{"limit", 100000}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = r.run("read_console", c.args);
        ASSERT_TRUE(out) << out.error().message;
        const auto& lines = out->result["lines"];
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines.back()["message"], "line 200");  // the newest kept, shown last
    }

    console.clear();
    for (const auto& [label, length] : {std::pair{"short", 4000}, std::pair{"long", 20001}}) {
        auto details = std::make_shared<send::ExchangeDetails>();
        details->request_body = std::string(static_cast<std::size_t>(length), 'q');
        details->status = 200;
        details->response_body = std::string(static_cast<std::size_t>(length), 'x');
        console.push(send::ConsoleSource::user, std::string(label),
                     send::ExchangeItem{"HTTP", "POST", "https://shop.test/b", 200, "OK", std::nullopt, 1.0,
                                        static_cast<std::uint64_t>(length), std::nullopt},
                     details);
    }
    for (const auto& c : kBodyCases) {
        SCOPED_TRACE(c.which + " " + c.args.dump());
        Json args = c.args;
        args["kind"] = "requests";
        auto out = r.run("read_console", args);
        ASSERT_TRUE(out) << out.error().message;
        const auto& lines = out->result["lines"];
        ASSERT_EQ(lines.size(), 2u);
        const auto& line = lines[c.which == "short" ? 0 : 1];
        ASSERT_EQ(line["request"], c.which);
        for (const char* key : {"requestBody", "responseBody"}) {
            SCOPED_TRACE(key);
            EXPECT_EQ(line[key]["text"].get<std::string>().size(), c.shown);
            EXPECT_EQ(line[key].value("truncated", false), c.truncated);
            EXPECT_EQ(line[key]["size"], c.which == "short" ? 4000 : 20001);
        }
    }
}

// A traffic text is shown whole up to 4000 characters (not bytes) and cut there past it.
TEST(LogLimits, TrafficTextCutAtFourThousandCharacters) {
    const session::Redactor none;
    const std::string cut = "\u2026 (cut)";
    struct Case {
        std::string text;
        std::size_t kept;  // bytes of the text shown before any cut mark
        bool cut;
    };
    const Case cases[] = {
        {std::string(3999, 'a'), 3999, false},
        {std::string(4000, 'a'), 4000, false},
        {std::string(4001, 'a'), 4000, true},
        {std::string(3999, 'a') + "\u00e9", 4001, false},
        {std::string(3999, 'a') + "\u00e9z", 4001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto shown = text_for_agent(none, c.text);
        EXPECT_EQ(shown.size(), c.kept + (c.cut ? cut.size() : 0));
        EXPECT_EQ(shown.compare(0, c.kept, c.text, 0, c.kept), 0);
        EXPECT_EQ(shown.ends_with(cut), c.cut);
    }
}

// get_server_traffic answers the newest 50 entries by default and at most 500, counting the
// older ones it left out.
TEST(LogLimits, ServerTrafficCountsAgainstAMockHitByCurl) {
    Reader r;
    Json def{{"name", "Orders mock"},
             {"kind", "http"},
             {"host", "127.0.0.1"},
             {"port", 0},
             {"http", {{"routes", Json::array({{{"method", "GET"}, {"path", "/o"}, {"status", 200}}})}}}};
    auto id = r.f.call("server.create", Json{{"server", def}});
    ASSERT_TRUE(id) << id.error().message;
    auto started = r.f.call("server.start", Json{{"id", *id}, {"server", def}});
    ASSERT_TRUE(started) << started.error().message;
    const std::string url = (*started)["url"];
    // One curl, 501 requests on one connection (curl's own [1-501] ranges).
    auto hit = testsupport::run_shell("curl -s -o /dev/null --max-time 50 '" + url + "/o?i=[1-501]'",
                                      std::chrono::seconds(60));
    ASSERT_FALSE(hit.timed_out);
    Json all;
    testsupport::eventually(
        [&] {
            auto got = r.run("get_server_traffic", Json{{"name", *id}, {"limit", 501}});
            if (!got) {
                ADD_FAILURE() << got.error().message;
                return true;
            }
            all = got->result;
            return all["olderLeftOut"].get<std::size_t>() + all["entries"].size() >= 501 &&
                   all["entries"].back().contains("http");
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    const std::size_t total = all["olderLeftOut"].get<std::size_t>() + all["entries"].size();
    ASSERT_GE(total, 501u);
    struct Case {
        Json args;
        std::size_t entries;
    };
    const Case cases[] = {
        {Json::object(), 50},
        {Json{{"limit", 499}}, 499},
        {Json{{"limit", 500}}, 500},
        {Json{{"limit", 501}}, 500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        Json args = c.args;
        args["name"] = *id;
        auto out = r.run("get_server_traffic", args);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["entries"].size(), c.entries);
        EXPECT_EQ(out->result["olderLeftOut"], total - c.entries);
        EXPECT_EQ(out->result["entries"].back()["id"], out->result["lastId"]);
    }
    ASSERT_TRUE(r.f.call("server.stop", Json{{"runId", (*started)["runId"]}}));
}

}  // namespace log_limits_tests
}  // namespace tavrel::api::agents
