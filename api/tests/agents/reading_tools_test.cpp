// The tools that read and show without changing anything: a running mock's traffic hit by curl,
// the request console, a request exported as curl and run by bash against a real server, the
// catalog search and open_in_app. Secrets come back as "{{name}}" or "••••••".
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <filesystem>
#include <iterator>
#include <thread>

#include "api/agents/log_readers.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/send/console.hpp"
#include "api/send/state.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/scenarios_store.hpp"

namespace tavrel::api::agents {
namespace reading_tools_tests {

using agents_testing::Fixture;
constexpr std::string_view kSecret = "sk-live-4f9a8b7c6d5e";

// What a command printed, run through the shared shell runner (killed whole past a minute).
std::string shell(const std::string& command) {
    auto r = testsupport::run_shell(command, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << "ran out of time: " << command;
    return std::move(r.out);
}

struct Reader {
    Fixture f;
    session::SessionPtr session = f.api->register_agent("claude");
    workspace::Workspace ws;

    Reader() {
        EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
        Json meta = f.call("workspace.current").value()["meta"];
        meta["variables"] = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}}});
        EXPECT_TRUE(f.call("workspace.saveMeta", Json{{"meta", meta}}));
        ws = *f.api->workspace_snapshot();
    }
    ToolOutcome run(const std::string& tool, Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.run(tools::dispatch_tool(f.api, tool, std::move(call)));
    }
};

TEST(ServerTraffic, AMockHitByCurlAsTheAgentSeesIt) {
    Reader r;
    Json def{
        {"name", "Orders mock"},
        {"kind", "http"},
        {"host", "127.0.0.1"},
        {"port", 0},
        {"http",
         {{"routes", Json::array({{{"method", "POST"}, {"path", "/orders"}, {"status", 201}, {"body", "made"}}})}}}};
    auto id = r.f.call("server.create", Json{{"server", def}});
    ASSERT_TRUE(id) << id.error().message;
    auto started = r.f.call("server.start", Json{{"id", *id}, {"server", def}});
    ASSERT_TRUE(started) << started.error().message;
    const std::string url = (*started)["url"];

    auto empty = r.run("get_server_traffic", Json{{"name", "orders MOCK "}});
    ASSERT_TRUE(empty) << empty.error().message;
    const auto before = empty->result["lastId"];

    const std::string body = std::string(5000, 'b') + std::string(kSecret);
    for (int i = 0; i < 3; ++i)
        shell("curl -s -o /dev/null --max-time 10 -H 'Authorization: Bearer " + std::string(kSecret) + "' --data '" +
              body + "' " + url + "/orders?key=" + std::string(kSecret));
    Json all;
    // The log is written by the server's tasks: wait until all three are in.
    testsupport::eventually(
        [&] {
            auto got = r.run("get_server_traffic", Json{{"name", *id}, {"limit", 0}, {"sinceId", before}});
            if (!got) {
                ADD_FAILURE() << got.error().message;
                return true;
            }
            all = got->result;
            return all["olderLeftOut"].get<int>() + all["entries"].size() >= 3 &&
                   all["entries"].back().contains("http");
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    // "limit" 0 counts as 1: the newest entry, the others counted as left out.
    ASSERT_EQ(all["entries"].size(), 1u);
    EXPECT_EQ(all["server"], "Orders mock");
    EXPECT_EQ(all["url"], url);
    EXPECT_EQ(all["lastId"], all["entries"][0]["id"]);
    const auto& http = all["entries"][0]["http"];
    EXPECT_EQ(http["method"], "POST");
    EXPECT_EQ(http["path"], "/orders?key={{token}}");
    EXPECT_EQ(http["status"], 201);
    EXPECT_EQ(http["route"], "POST /orders") << http.dump();
    const auto body_text = http["requestBody"].get<std::string>();
    EXPECT_TRUE(body_text.ends_with("\u2026 (cut)"));
    EXPECT_EQ(body_text.find(kSecret), std::string::npos);
    bool auth_hidden = false;
    for (const auto& h : http["requestHeaders"])
        if (h["name"] == "Authorization" || h["name"] == "authorization")
            auth_hidden = h["value"] == "\u2022\u2022\u2022\u2022\u2022\u2022";
    EXPECT_TRUE(auth_hidden) << http["requestHeaders"].dump();
    EXPECT_EQ(all.dump().find(kSecret), std::string::npos);

    // Nothing newer than the last id: no entries, the same last id. The id is trimmed as the name is.
    auto later =
        r.run("get_server_traffic", Json{{"name", " " + id->get<std::string>() + "\t"}, {"sinceId", all["lastId"]}});
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_EQ(later->summary, "0 entries");
    EXPECT_EQ(later->result["entries"], Json::array());
    EXPECT_EQ(later->result["olderLeftOut"], 0);
    EXPECT_EQ(later->result["lastId"], all["lastId"]);

    // "name" is required: left out (or null, in the reader's own words) it is the caller's
    // mistake, not a server called ''.
    for (const Json& args : {Json::object(), Json{{"limit", 5}}, Json{{"name", nullptr}}}) {
        auto no_name = r.run("get_server_traffic", args);
        ASSERT_FALSE(no_name) << args.dump();
        EXPECT_EQ(no_name.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(no_name.error().message.starts_with("Invalid arguments: ")) << no_name.error().message;
        if (!args.contains("name"))
            EXPECT_EQ(no_name.error().message, "Invalid arguments: missing field `name`") << args.dump();
    }

    ASSERT_TRUE(r.f.call("server.stop", Json{{"runId", (*started)["runId"]}}));
    auto stopped = r.run("get_server_traffic", Json{{"name", "Orders mock"}});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message,
              "'Orders mock' is not running (traffic is kept only while a server runs; start_server first)");
}

TEST(Console, FiltersNewestFirstAndShowsOldestFirst) {
    Reader r;
    auto& console = *r.f.api->send_state().console;
    using send::ExchangeItem;
    using send::LogItem;
    console.push(send::ConsoleSource::user, "Login", LogItem{"warn", "slow"}, nullptr);
    console.push(send::ConsoleSource::user, "Login", LogItem{"error", "token " + std::string(kSecret) + " refused"},
                 nullptr);
    auto details = std::make_shared<send::ExchangeDetails>();
    details->request_headers = {{"Authorization", "Bearer abcdefgh12345678"}, {"Accept", "*/*"}};
    details->request_body = "{\"echo\":\"abcdefgh12345678\"}";
    details->status = 404;
    details->response_body = std::string(30, 'r');
    console.push(send::ConsoleSource::agent, std::nullopt,
                 ExchangeItem{"HTTP", "GET", "https://OAuth.shop.test/x", 404, "Not Found", std::nullopt, 0.25, 30,
                              std::nullopt},
                 details);
    console.push(
        send::ConsoleSource::runner, "Token",
        ExchangeItem{"HTTP", "POST", "https://auth.test/token", 200, "OK", std::nullopt, 12.0, 5, "OAuth 2.0 token"},
        details);

    auto all = r.run("read_console", Json::object());
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->summary, "4 lines");
    const auto& lines = all->result["lines"];
    EXPECT_EQ(lines[0]["message"], "slow");
    EXPECT_EQ(lines[1]["message"], "token {{token}} refused");
    EXPECT_EQ(lines[2]["source"], "agent");
    EXPECT_EQ(lines[2]["timeMs"], 0.3);
    EXPECT_EQ(lines[2]["requestHeaders"],
              Json::array({"Authorization: \u2022\u2022\u2022\u2022\u2022\u2022", "Accept: */*"}));
    EXPECT_EQ(lines[2]["requestBody"]["text"], "{\"echo\":\"\u2022\u2022\u2022\u2022\u2022\u2022\"}");
    EXPECT_EQ(lines[3]["detailsHidden"], "This request carries credentials.");
    EXPECT_FALSE(lines[3].contains("requestHeaders"));
    // The keys an agent reads, in their order: a log line, an exchange with its details, a token request.
    auto keys_of = [](const Json& line) {
        std::vector<std::string> keys;
        for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
        return keys;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys_of(lines[0]), (Keys{"id", "time", "source", "request", "type", "level", "message"}));
    EXPECT_EQ(keys_of(lines[2]),
              (Keys{"id", "time", "source", "request", "type", "protocol", "method", "url", "status", "statusText",
                    "error", "timeMs", "size", "requestHeaders", "requestBody", "responseHeaders", "responseBody"}));
    EXPECT_EQ(keys_of(lines[3]), (Keys{"id", "time", "source", "request", "type", "protocol", "method", "url", "status",
                                       "statusText", "error", "timeMs", "size", "origin", "detailsHidden"}));
    EXPECT_TRUE(lines[2]["request"].is_null());
    EXPECT_TRUE(lines[2]["error"].is_null());

    struct Case {
        const char* args;
        std::vector<std::uint64_t> positions;  // indexes into `lines`
    };
    const Case cases[] = {
        {R"({"errorsOnly":true})", {1, 2}}, {R"({"kind":"logs","limit":1})", {1}}, {R"({"kind":"requests"})", {2, 3}},
        {R"({"search":"  oauth "})", {2}},  {R"({"search":"sk-live"})", {}},  // texts are searched after redaction
        {R"({"limit":2})", {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto got = r.run("read_console", Json::parse(c.args));
        ASSERT_TRUE(got) << got.error().message;
        std::vector<std::uint64_t> ids;
        for (const auto& l : got->result["lines"]) ids.push_back(l["id"]);
        std::vector<std::uint64_t> want;
        for (auto p : c.positions) want.push_back(lines[p]["id"]);
        EXPECT_EQ(ids, want);
    }
    auto bodies = r.run("read_console", Json{{"kind", "requests"}, {"maxBodyChars", 10}});
    ASSERT_TRUE(bodies);
    EXPECT_EQ(bodies->result["lines"][0]["responseBody"],
              (Json{{"text", "rrrrrrrrrr"}, {"size", 30}, {"truncated", true}}));
    auto bad = r.run("read_console", Json{{"kind", "Logs"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ToolErrorKind::Failed);
    EXPECT_EQ(bad.error().message, "kind is all, requests or logs, not 'Logs'");
}

// Bodies as the console keeps them: a binary one by its size whatever "maxBodyChars" is, a text
// by its size as sent, marked cut when the console kept only its start; the redirects followed,
// one line per hop, redacted.
TEST(Console, BinaryAndCutBodiesAndRedirects) {
    Reader r;
    auto details = std::make_shared<send::ExchangeDetails>();
    details->request_body_size = 2048;  // binary: no text kept
    details->status = 200;
    details->response_body = std::string(6000, 'r');
    details->response_body_size = 900000;
    details->response_body_cut = true;
    details->redirects = {{302, "GET", "https://shop.test/a?key=" + std::string(kSecret), "/b"},
                          {301, "GET", "https://shop.test/b", "https://www.shop.test/b"}};
    r.f.api->send_state().console->push(
        send::ConsoleSource::user, std::nullopt,
        send::ExchangeItem{"HTTP", "POST", "https://www.shop.test/b", 200, "OK", std::nullopt, 1.0, 3, std::nullopt},
        details);
    // The kept text loses its last bytes, where a secret may be cut, and is marked cut.
    for (const Json& args : {Json{{"maxBodyChars", 20000}}, Json{{"maxBodyChars", 0}}}) {
        SCOPED_TRACE(args.dump());
        auto got = r.run("read_console", args);
        ASSERT_TRUE(got) << got.error().message;
        ASSERT_EQ(got->result["lines"].size(), 1u);
        const auto& line = got->result["lines"][0];
        EXPECT_EQ(line["requestBody"], (Json{{"binary", true}, {"size", 2048}}));
        auto response = line["responseBody"];
        if (args["maxBodyChars"] == 0) {
            EXPECT_EQ(response, (Json{{"size", 900000}}));
        } else {
            const auto shown = response["text"].get<std::string>();
            EXPECT_LT(shown.size(), 6000u);
            EXPECT_EQ(shown, std::string(shown.size(), 'r'));
            response.erase("text");
            EXPECT_EQ(response, (Json{{"size", 900000}, {"truncated", true}}));
        }
        EXPECT_EQ(line["redirects"], Json::array({"302 https://shop.test/a?key={{token}} \u2192 /b",
                                                  "301 https://shop.test/b \u2192 https://www.shop.test/b"}));
        std::vector<std::string> keys;
        for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
                  (std::vector<std::string>{"responseHeaders", "responseBody", "redirects"}));
    }
    auto hidden = r.run("read_console", Json{{"details", false}});
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->result["lines"][0].contains("redirects"));
}

// A request sent while another environment was active holds that environment's secret: the
// search never finds it, whichever environment is active now.
TEST(Console, TheSearchNeverFindsASecretOfAnyEnvironment) {
    Reader r;
    constexpr std::string_view kStaging = "stg-secret-9b8a7c6d";
    Json vars = Json::array({Json{{"key", "stagingKey"}, {"value", std::string(kStaging)}, {"secret", true}}});
    auto staging = r.f.call("env.create", Json{{"environment", Json{{"name", "Staging"}, {"variables", vars}}}});
    ASSERT_TRUE(staging);
    auto prod = r.f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", Json::array()}}}});
    ASSERT_TRUE(prod && r.f.call("env.setActive", Json{{"id", *prod}}));
    auto& console = *r.f.api->send_state().console;
    console.push(send::ConsoleSource::user, "Orders",
                 send::ExchangeItem{"HTTP", "GET", "https://shop.test/orders?key=" + std::string(kStaging), 200, "OK",
                                    std::nullopt, 1.0, 2, std::nullopt},
                 nullptr);
    for (const char* needle : {"stg-secret-9b8a7c6d", "stg-secret", "9b8a7c6d"}) {
        SCOPED_TRACE(needle);
        auto got = r.run("read_console", Json{{"search", needle}});
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->result["lines"].size(), 0u);
    }
    auto named = r.run("read_console", Json{{"search", "{{stagingKey}}"}});
    ASSERT_TRUE(named) << named.error().message;
    ASSERT_EQ(named->result["lines"].size(), 1u);
    EXPECT_EQ(named->result["lines"][0]["url"], "https://shop.test/orders?key={{stagingKey}}");
}

// History and server traffic made while another environment was active hold that environment's
// secret: every log reader hides it by its name, whichever environment is active now.
TEST(LogReaders, ASecretOfAnEnvironmentNotActiveIsHidden) {
    Reader r;
    constexpr std::string_view kStaging = "stg-secret-3c2b1a0f";
    Json vars = Json::array({Json{{"key", "stagingKey"}, {"value", std::string(kStaging)}, {"secret", true}}});
    ASSERT_TRUE(r.f.call("env.create", Json{{"environment", Json{{"name", "Staging"}, {"variables", vars}}}}));
    auto prod = r.f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", Json::array()}}}});
    ASSERT_TRUE(prod && r.f.call("env.setActive", Json{{"id", *prod}}));
    const std::string hidden = "key={{stagingKey}}";

    ASSERT_TRUE(r.f.api->history());
    workspace::NewHistoryEntry row;
    row.workspace = workspace::display_path(r.ws.root);
    row.request.name = "x";
    row.request.url = "https://shop.test";
    row.url = "https://shop.test/orders?key=" + std::string(kStaging);
    row.error = "refused for " + std::string(kStaging);
    ASSERT_TRUE(r.f.api->history()->add(row, 500));
    auto history = r.run("read_history", Json::object());
    ASSERT_TRUE(history) << history.error().message;
    ASSERT_EQ(history->result["entries"].size(), 1u);
    EXPECT_EQ(history->result["entries"][0]["url"], "https://shop.test/orders?" + hidden);
    EXPECT_EQ(history->result["entries"][0]["error"], "refused for {{stagingKey}}");

    Json def{{"name", "Orders mock"},
             {"kind", "http"},
             {"host", "127.0.0.1"},
             {"port", 0},
             {"http", {{"routes", Json::array({{{"method", "GET"}, {"path", "/orders"}, {"status", 200}}})}}}};
    auto id = r.f.call("server.create", Json{{"server", def}});
    ASSERT_TRUE(id) << id.error().message;
    auto started = r.f.call("server.start", Json{{"id", *id}, {"server", def}});
    ASSERT_TRUE(started) << started.error().message;
    shell("curl -s -o /dev/null --max-time 10 '" + (*started)["url"].get<std::string>() +
          "/orders?key=" + std::string(kStaging) + "'");
    Json traffic;
    testsupport::eventually(
        [&] {
            auto got = r.run("get_server_traffic", Json{{"name", "Orders mock"}});
            if (!got) {
                ADD_FAILURE() << got.error().message;
                return true;
            }
            traffic = got->result;
            return !traffic["entries"].empty() && traffic["entries"].back().contains("http");
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    ASSERT_EQ(traffic["entries"].size(), 1u) << traffic.dump();
    EXPECT_EQ(traffic["entries"][0]["http"]["path"], "/orders?" + hidden);
    EXPECT_EQ(traffic.dump().find(kStaging), std::string::npos);
    ASSERT_TRUE(r.f.call("server.stop", Json{{"runId", (*started)["runId"]}}));
}

TEST(TimeText, NanosecondsWithoutTrailingZeros) {
    EXPECT_EQ(time_text_ns(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(time_text_ns(static_cast<__int128>(1'767'225'600'500) * 1'000'000), "2026-01-01T00:00:00.5Z");
    EXPECT_EQ(time_text_ns(-static_cast<__int128>(62'135'596'801) * 1'000'000'000), std::nullopt);  // before year 1
    // The console's times start at year 0: its first second is written, the one before it is not.
    constexpr __int128 kYearZero = -static_cast<__int128>(62'167'219'200) * 1'000'000'000;
    EXPECT_EQ(time_text_ns(kYearZero, 0), "0000-01-01T00:00:00Z");
    EXPECT_EQ(time_text_ns(kYearZero - 1'000'000'000, 0), std::nullopt);
    EXPECT_EQ(time_text_ns(kYearZero), std::nullopt);
    EXPECT_EQ(time_text_ns(static_cast<__int128>(253'402'300'799) * 1'000'000'000, 0), "9999-12-31T23:59:59Z");
    EXPECT_EQ(time_text_ns(static_cast<__int128>(253'402'300'800) * 1'000'000'000, 0), std::nullopt);
    // Year 67562, which a calendar date type wraps back into its range.
    EXPECT_EQ(time_text_ns(static_cast<__int128>(2'069'883'631'872'000) * 1'000'000, 0), std::nullopt);
}

TEST(ExportRequest, CurlRunsAgainstARealServerWithTheSecretShownAsItsName) {
    Reader r;
    Json def{{"name", "Echo"},
             {"kind", "http"},
             {"host", "127.0.0.1"},
             {"port", 0},
             {"http",
              {{"routes", Json::array({{{"method", "GET"}, {"path", "/echo"}, {"status", 200}, {"body", "pong"}}})}}}};
    auto id = r.f.call("server.create", Json{{"server", def}});
    ASSERT_TRUE(id) << id.error().message;
    auto started = r.f.call("server.start", Json{{"id", *id}, {"server", def}});
    ASSERT_TRUE(started) << started.error().message;
    const std::string url = (*started)["url"];

    // A reference left unresolved stays in the exported header as written: that value is hidden.
    auto out =
        r.run("export_request", Json{{"request",
                                      {{"url", url + "/echo?k={{token}}"},
                                       {"headers", {{"X-Key", "{{token}}"}, {"X-Auth-Token", "raw{{unset}}tail"}}}}}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "Untitled as curl");
    EXPECT_EQ(out->result["format"], "curl");
    const auto code = out->result["code"].get<std::string>();
    EXPECT_EQ(code.find(kSecret), std::string::npos) << code;
    EXPECT_NE(code.find("{{token}}"), std::string::npos) << code;
    EXPECT_EQ(code.find("{{unset}}"), std::string::npos) << code;
    EXPECT_NE(code.find("X-Auth-Token: \u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos) << code;
    // Run by bash: the command reaches the server with the secret standing as its name (-g: the
    // braces of the name are no curl URL pattern).
    EXPECT_EQ(shell("bash -c " + std::string("'") +
                    [&] {
                        std::string q;
                        for (char c : code + " -g -s --max-time 10")
                            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
                        return q;
                    }() +
                    "'"),
              "pong");

    // Unresolved, the references stay as written, but a sensitive header is hidden whatever it
    // holds: the literal part of a templated cookie never shows.
    auto kept = r.run("export_request", Json{{"request",
                                              {{"name", "Raw"},
                                               {"url", url + "/echo?page={{page}}"},
                                               {"headers",
                                                {{"Authorization", "Bearer {{token}}"},
                                                 {"X-Auth-Token", "raw{{unset}}tail"},
                                                 {"Cookie", "sid=A1B2C3D4{{sfx}}"},
                                                 {"X-Trace", "{{traceId}}"}}}}},
                                             {"resolveVariables", false},
                                             {"format", "python"}});
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->summary, "Raw as python");
    const auto raw = kept->result["code"].get<std::string>();
    EXPECT_NE(raw.find("page={{page}}"), std::string::npos) << raw;
    EXPECT_NE(raw.find("{{traceId}}"), std::string::npos) << raw;
    for (std::string_view hidden : {"Bearer {{token}}", "raw{{unset}}tail", "A1B2C3D4"})
        EXPECT_EQ(raw.find(hidden), std::string::npos) << hidden << " in " << raw;
    auto cookie = r.run("export_request",
                        Json{{"request", {{"url", url + "/echo"}, {"headers", {{"Cookie", "sid=A1B2C3D4{{sfx}}"}}}}},
                             {"resolveVariables", false}});
    ASSERT_TRUE(cookie) << cookie.error().message;
    const auto curl = cookie->result["code"].get<std::string>();
    EXPECT_NE(curl.find("Cookie: \u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos) << curl;
    EXPECT_EQ(curl.find("A1B2C3D4"), std::string::npos) << curl;
    struct Case {
        Json args;
        std::string_view error;
    };
    const Case cases[] = {
        {Json{{"request", {{"url", "x"}}}, {"format", "Curl"}},
         "format: unknown \"Curl\" (curl, curlCmd, curlPowerShell, javascript, javascriptAxios, python, pythonHttpx, "
         "go, "
         "java, kotlin, swift, csharp, php, ruby, rust, dart, c, powerShell, httpie, wget)"},
        {Json::object(), "Give path (a saved request) and/or request"},
        {Json{{"request", {{"url", "x"}, {"methd", "GET"}}}},
         "request: unknown field `methd` (did you mean `method`?). Nothing was saved; the tool's input schema lists "
         "every field."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto bad = r.run("export_request", c.args);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message, c.error);
    }
}

TEST(SearchAndShow, CatalogWordsAndCategoriesAndPlacesShown) {
    Reader r;
    auto all = r.run("search_catalog", Json::object());
    ASSERT_TRUE(all) << all.error().message;
    const auto total = all->result["apis"].size();
    ASSERT_GT(total, 1u);
    EXPECT_EQ(all->summary, fmt::format("Found {} APIs", total));
    const auto first = all->result["apis"][0];
    auto words = r.run("search_catalog", Json{{"query", " " + first["id"].get<std::string>() + "  "}});
    ASSERT_TRUE(words);
    EXPECT_GE(words->result["apis"].size(), 1u);
    EXPECT_EQ(words->result["apis"][0]["id"], first["id"]);
    auto category = r.run("search_catalog", Json{{"category", "DEVTOOLS"}});
    ASSERT_TRUE(category);
    for (const auto& a : category->result["apis"]) EXPECT_EQ(a["category"], "devTools");
    auto spaced = r.run("search_catalog", Json{{"category", "dev tools"}});
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->summary, "Found 0 APIs");

    workspace::Request req;
    req.name = "List";
    req.url = "https://shop.test";
    auto path = r.ws.create_request("", req);
    ASSERT_TRUE(path);
    auto shown = r.run("open_in_app", Json{{"request", 5}, {"runner", "/"}});
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(rec::to_value(*shown->target), (Json{{"type", "runner"}, {"folder", ""}, {"name", "Shop"}}));
    auto event = r.f.sink->of_type("show");
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(event[0]["explicit"], true);
    auto req_shown = r.run("open_in_app", Json{{"request", *path}, {"runner", ""}});
    ASSERT_TRUE(req_shown);
    EXPECT_EQ(rec::to_value(*req_shown->target), (Json{{"type", "request"}, {"path", *path}}));
    auto nothing = r.run("open_in_app", Json{{"environments", false}});
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().message, "Say what to open: request, runner, loadTest, scenario, server or environments");
    auto gone = r.run("open_in_app", Json{{"server", "Nope"}});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Server 'Nope' not found");
}

// open_in_app finds a scenario as every scenario tool does: its id with spaces and slashes around
// it ignored, then in any ASCII case, before its name.
TEST(OpenInApp, AScenarioIsFoundAsTheScenarioToolsFindIt) {
    Reader r;
    auto flows = workspace::scenarios::create_folder(r.ws, "", "Flows");
    ASSERT_TRUE(flows) << flows.error().message;
    workspace::Scenario login;
    login.name = "Login";
    auto inner = workspace::scenarios::create(r.ws, *flows, login);
    ASSERT_TRUE(inner) << inner.error().message;
    std::string upper = *inner;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string query;
        std::string error;  // empty: the scenario is shown
    };
    const std::vector<Case> cases = {
        {" /" + *inner + "/ ", ""},
        {upper, ""},
        {"login", ""},
        {"Nope", "Scenario 'Nope' not found (list_scenarios)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto out = r.run("open_in_app", Json{{"scenario", c.query}});
        if (c.error.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(rec::to_value(*out->target), (Json{{"type", "scenario"}, {"id", *inner}}));
        } else {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().message, c.error);
        }
    }
}

// The open workspace comes first, whatever the arguments; arguments that are not an object name
// nothing to open.
TEST(OpenInApp, TheWorkspaceFirstThenArgumentsThatAreNoObjectNameNothing) {
    Fixture f;
    const auto session = f.api->register_agent("claude");
    const auto run = [&](Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.run(tools::dispatch_tool(f.api, "open_in_app", std::move(call)));
    };
    for (const Json& args : {Json{{"reqest", "a.yaml"}}, Json::array({"a.yaml"}), Json("a.yaml")}) {
        SCOPED_TRACE(args.dump());
        auto closed = run(args);
        ASSERT_FALSE(closed);
        EXPECT_TRUE(closed.error().message.starts_with("No workspace is open in Tavrel.")) << closed.error().message;
    }
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    for (const Json& args : {Json::array({"a.yaml"}), Json("a.yaml"), Json(5), Json(nullptr)}) {
        SCOPED_TRACE(args.dump());
        auto nothing = run(args);
        ASSERT_FALSE(nothing);
        EXPECT_EQ(nothing.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(nothing.error().message,
                  "Say what to open: request, runner, loadTest, scenario, server or environments");
    }
    EXPECT_TRUE(f.sink->of_type("show").empty());
}

}  // namespace reading_tools_tests
}  // namespace tavrel::api::agents
