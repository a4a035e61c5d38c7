// read_history against the real history database of a fresh data folder, with the responses
// the app still keeps.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api/agents/tools/registry.hpp"
#include "api/send/console.hpp"
#include "api/send/history_record.hpp"
#include "api/send/state.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::agents {
namespace log_tools_tests {

using agents_testing::Fixture;

ToolOutcome run_tool(Fixture& f, Json args) {
    ToolCall call;
    call.arguments = std::move(args);
    call.session = f.api->register_agent("claude");
    return f.run(tools::dispatch_tool(f.api, "read_history", std::move(call)));
}

// Puts `text` in place of the stored request of history row `id`, through a connection of its own,
// as an older program or a damaged file may have left it.
void store_request_text(const std::filesystem::path& file, std::int64_t id, const std::string& text) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "UPDATE history SET request_json = ?1 WHERE id = ?2", -1, &q, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(q, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, id);
    EXPECT_EQ(sqlite3_step(q), SQLITE_DONE);
    sqlite3_finalize(q);
    sqlite3_close(other);
}

std::int64_t add_row(Fixture& f, const std::string& url, std::optional<std::string> path,
                     std::optional<std::uint16_t> status, std::optional<double> ms) {
    workspace::NewHistoryEntry row;
    row.workspace = workspace::display_path(f.api->workspace_snapshot()->root);
    row.request_path = std::move(path);
    row.request.name = "x";
    row.request.url = "https://shop.test";
    row.url = url;
    row.status = status;
    row.duration_ms = ms;
    row.size = 12;
    auto id = f.api->history()->add(row, 500);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(0);
}

TEST(LogTools, ReadHistoryNewestFirstWithKeptResponses) {
    Fixture f;
    auto closed = run_tool(f, Json::object());
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().message.starts_with("No workspace is open in Tavrel."));
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    ASSERT_TRUE(f.api->history());
    Json vars = Json::array({Json{{"key", "token"}, {"value", "tok-2718281828"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env);
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));

    auto none = run_tool(f, nullptr);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->summary, "0 entries");
    EXPECT_EQ(none->result.dump(), R"({"entries":[]})");

    // A row whose request text no longer reads is never listed.
    store_request_text(f.api->data_dir() / "history.sqlite3",
                       add_row(f, "https://shop.test/a?old", "users/a.yaml", 200, 1.0),
                       R"({"url":"https://shop.test"})");
    const auto a = add_row(f, "https://shop.test/a?key=tok-2718281828", "users/a.yaml", 200, 12.345);
    const auto b = add_row(f, "https://shop.test/b", std::nullopt, std::nullopt, std::nullopt);
    send::HistoryBody kept;
    kept.row_id = a;
    kept.status = 200;
    kept.status_text = "OK";
    kept.headers = {{"Content-Type", "text/plain"}, {"Set-Cookie", "sid=abc"}, {"X-Echo", "tok-2718281828"}};
    kept.body = "h\u00e9llo tok-2718281828 world";
    f.api->send_state().history_bodies.push(kept);

    auto both = run_tool(f, Json::object());
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(both->summary, "2 entries");
    const auto& list = both->result["entries"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], b);
    EXPECT_EQ(list[0]["path"], nullptr);
    EXPECT_EQ(list[0]["status"], nullptr);
    EXPECT_EQ(list[0]["timeMs"], nullptr);
    EXPECT_FALSE(list[0].contains("response"));
    const auto time = list[1]["time"].get<std::string>();
    EXPECT_TRUE(time.ends_with("Z")) << time;
    EXPECT_EQ(time.size() == 20 || (time.size() > 21 && time[19] == '.'), true) << time;
    Json expected = {
        {"id", a},
        {"time", time},
        {"path", "users/a.yaml"},
        {"method", "GET"},
        {"url", "https://shop.test/a?key={{token}}"},
        {"status", 200},
        {"error", nullptr},
        {"timeMs", 12.3},
        {"size", 12},
        {"response",
         {{"status", 200},
          {"statusText", "OK"},
          {"headers", Json::array({"Content-Type: text/plain", "Set-Cookie: \u2022\u2022\u2022\u2022\u2022\u2022",
                                   "X-Echo: {{token}}"})},
          {"body", "h\u00e9llo {{token}} world"}}}};
    EXPECT_EQ(list[1].dump(), expected.dump());

    struct Case {
        Json args;
        std::vector<std::int64_t> ids;
        std::optional<std::string> body;  // of entry a; none: no "body" key
        bool truncated;
    };
    const Case cases[] = {
        {Json{{"limit", 0}}, {b}, std::nullopt, false},  // 0 counts as 1
        {Json{{"path", " users/a.yaml "}}, {a}, "h\u00e9llo {{token}} world", false},
        {Json{{"search", "/B"}}, {b}, std::nullopt, false},
        {Json{{"path", "users/a.yaml"}, {"maxBodyChars", 0}}, {a}, std::nullopt, false},
        {Json{{"path", "users/a.yaml"}, {"maxBodyChars", 2}}, {a}, "h\u00e9", true},  // characters, not bytes
        {Json{{"path", "users/a.yaml"}, {"maxBodyChars", 50000}}, {a}, "h\u00e9llo {{token}} world", false},
        {Json{{"path", "other.yaml"}}, {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = run_tool(f, c.args);
        ASSERT_TRUE(out) << out.error().message;
        const auto& got = out->result["entries"];
        ASSERT_EQ(got.size(), c.ids.size());
        for (std::size_t i = 0; i < c.ids.size(); ++i) EXPECT_EQ(got[i]["id"], c.ids[i]);
        if (c.ids.size() != 1 || c.ids[0] != a) continue;
        const auto& response = got[0]["response"];
        EXPECT_EQ(response.contains("body"), c.body.has_value());
        if (c.body) EXPECT_EQ(response["body"], *c.body);
        EXPECT_EQ(response.contains("bodyTruncated"), c.truncated);
    }
    // A kept body the app had cut: "bodyTruncated" goes with the shown text only, never with
    // "(binary)" nor when no body is shown.
    const auto c = add_row(f, "https://shop.test/c", "users/c.yaml", 200, 1.0);
    const auto d = add_row(f, "https://shop.test/d", "users/d.yaml", 200, 1.0);
    send::HistoryBody cut = kept;
    cut.row_id = c;
    cut.body = "short";
    cut.truncated = true;
    f.api->send_state().history_bodies.push(cut);
    send::HistoryBody binary = cut;
    binary.row_id = d;
    binary.body = std::nullopt;
    f.api->send_state().history_bodies.push(binary);
    struct CutCase {
        Json args;
        Json response;  // its "body" and "bodyTruncated" only
    };
    const CutCase cut_cases[] = {
        {Json{{"path", "users/c.yaml"}}, Json{{"body", "short"}, {"bodyTruncated", true}}},
        {Json{{"path", "users/c.yaml"}, {"maxBodyChars", 0}}, Json::object()},
        {Json{{"path", "users/d.yaml"}}, Json{{"body", "(binary)"}}},
        {Json{{"path", "users/d.yaml"}, {"maxBodyChars", 0}}, Json::object()},
    };
    for (const auto& k : cut_cases) {
        SCOPED_TRACE(k.args.dump());
        auto out = run_tool(f, k.args);
        ASSERT_TRUE(out) << out.error().message;
        ASSERT_EQ(out->result["entries"].size(), 1u);
        auto response = out->result["entries"][0]["response"];
        for (const char* key : {"status", "statusText", "headers"}) response.erase(key);
        EXPECT_EQ(response, k.response);
    }
    EXPECT_EQ(run_tool(f, Json{{"path", "users/a.yaml"}})->summary, "1 entry");
    // "search" is a text when given; "limit" fits 32 bits, its last value read as the cap.
    for (const Json& args : {Json{{"limit", "ten"}}, Json{{"search", nullptr}}, Json{{"limit", 4294967296ull}}}) {
        SCOPED_TRACE(args.dump());
        auto bad = run_tool(f, args);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(bad.error().message.starts_with("Invalid arguments: ")) << bad.error().message;
    }
    auto widest = run_tool(f, Json{{"limit", 4294967295ull}, {"search", ""}, {"path", nullptr}});
    ASSERT_TRUE(widest) << widest.error().message;
    EXPECT_EQ(widest->summary, "4 entries");
}

// Both readers show a header list as one line "Name: value" per header, in order: a sensitive
// header by its name and "••••••" whatever it held, any other with the secrets in it replaced.
// The console hides, besides the secrets, the values its entry's sensitive headers carried.
TEST(LogTools, HeadersAreShownAsRedactedLines) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", "token"}, {"value", "tok-2718281828"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env);
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));
    const std::string bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
    struct Case {
        std::string name;
        std::string value;
        std::string console;  // the line read_console shows
        std::string history;  // the line read_history shows
    };
    const std::vector<Case> cases = {
        {"Content-Type", "text/plain", "Content-Type: text/plain", "Content-Type: text/plain"},
        {"authorization", "Bearer abcdefgh12345678", "authorization: " + bullets, "authorization: " + bullets},
        {"X-API-Key", "k", "X-API-Key: " + bullets, "X-API-Key: " + bullets},  // too short to list, still hidden
        {"Cookie", "sid=tok-2718281828", "Cookie: " + bullets, "Cookie: " + bullets},
        {"X-Echo", "a tok-2718281828 b", "X-Echo: a {{token}} b", "X-Echo: a {{token}} b"},
        {"X-Request-Id", "r-1", "X-Request-Id: r-1", "X-Request-Id: r-1"},
        {"X-Empty", "", "X-Empty: ", "X-Empty: "},
        {"X-Copy", "abcdefgh12345678", "X-Copy: " + bullets, "X-Copy: abcdefgh12345678"},
    };
    engine::http::Headers headers;
    for (const auto& c : cases) headers.push_back({c.name, c.value});

    auto details = std::make_shared<send::ExchangeDetails>();
    details->request_headers = headers;
    details->status = 200;
    details->response_headers = headers;
    f.api->send_state().console->push(
        send::ConsoleSource::user, std::nullopt,
        send::ExchangeItem{"HTTP", "GET", "https://shop.test/h", 200, "OK", std::nullopt, 1.0, 0, std::nullopt},
        details);
    const auto id = add_row(f, "https://shop.test/h", "users/h.yaml", 200, 1.0);
    send::HistoryBody kept;
    kept.row_id = id;
    kept.status = 200;
    kept.status_text = "OK";
    kept.headers = headers;
    kept.body = "";
    f.api->send_state().history_bodies.push(kept);

    ToolCall call;
    call.arguments = Json{{"kind", "requests"}};
    call.session = f.api->register_agent("claude");
    auto console = f.run(tools::dispatch_tool(f.api, "read_console", std::move(call)));
    ASSERT_TRUE(console) << console.error().message;
    ASSERT_EQ(console->result["lines"].size(), 1u);
    const auto& line = console->result["lines"][0];
    auto history = run_tool(f, Json::object());
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->result["entries"].size(), 1u);
    const auto& shown = history->result["entries"][0]["response"]["headers"];
    ASSERT_EQ(line["requestHeaders"].size(), cases.size());
    ASSERT_EQ(line["responseHeaders"].size(), cases.size());
    ASSERT_EQ(shown.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(line["requestHeaders"][i], cases[i].console);
        EXPECT_EQ(line["responseHeaders"][i], cases[i].console);
        EXPECT_EQ(shown[i], cases[i].history);
    }
}

}  // namespace log_tools_tests
}  // namespace tavrel::api::agents
