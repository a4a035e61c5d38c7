// A send whose secret travels in the query (percent-encoded), a header and the body leaves it in
// no form the send road masks, read as bytes from "history.sqlite3" and its write-ahead log and
// from what "history.list" answers.
#include <fstream>
#include <sstream>

#include "api/tests/send/send_fixture.hpp"
#include "core/url/percent.hpp"

namespace tavrel::api::testing {
namespace {

using HistorySecrets = SendFixture;

constexpr std::string_view kSecret = "Pw0rd Secret<9>$/+=&";

std::string bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The forms the send road masks, and the ones a URL parser writes for a query.
std::vector<std::string> forms_of(std::string_view s) {
    const std::string json = Json(std::string(s)).dump();
    return {std::string(s), url::form_urlencode(s), url::percent_encode(s, url::sets::form_urlencoded),
            json.substr(1, json.size() - 2), url::percent_encode(s, url::sets::special_query),
            // the query form of the issue: only the space and "<>" escaped
            "Pw0rd%20Secret%3C9%3E"};
}

TEST_F(HistorySecrets, NoFormOfASecretInTheHistoryFileItsLogOrItsList) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    meta["variables"] =
        Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"enabled", true}, {"secret", true}},
                     Json{{"key", "part"}, {"value", "Pw0rd Secret<9>"}, {"enabled", true}, {"secret", true}},
                     Json{{"key", "base"}, {"value", server_.url("")}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));

    // By reference and as typed: the rendered URL, the kept request and its texts hold the secrets.
    Json req = request("{{base}}/json?token={{token}}&typed=Pw0rd%20Secret%3C9%3E&form=Pw0rd+Secret%3C9%3E", "POST");
    req["headers"] = Json::array(
        {Json{{"key", "X-Token"}, {"value", "{{token}}"}}, Json{{"key", "X-Typed"}, {"value", "Pw0rd Secret<9>"}}});
    req["body"] = Json{{"type", "json"}, {"text", R"({"token":"{{token}}","typed":"Pw0rd Secret<9>$/+=&"})"}};
    auto r = call("http.send", send_params(req));
    ASSERT_TRUE(r) << r.error().message;
    // It went out in the clear and percent-encoded.
    const auto head = server_.last().head;
    EXPECT_NE(head.find("X-Token: Pw0rd Secret<9>$/+=&"), std::string::npos) << head;
    EXPECT_NE(head.find("typed=Pw0rd%20Secret%3C9%3E"), std::string::npos) << head;
    // A failed send keeps its row too.
    auto failed = call("http.send", send_params(request("http://127.0.0.1:1/?token={{token}}")));
    ASSERT_FALSE(failed);

    const auto rows = history();  // waits for the history writer
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[1]["url"].get<std::string>().find("json?token={{token}}&typed={{part}}&form={{part}}"),
              std::string::npos)
        << rows[1]["url"] << rows.dump();
    EXPECT_EQ(rows[1]["request"]["headers"][1]["value"], "{{part}}");
    const auto data = dir_ / "data" / "history.sqlite3";
    const std::pair<std::string, std::string> seen[] = {
        {"history.list", rows.dump()},
        {"history.sqlite3", bytes_of(data)},
        {"history.sqlite3-wal", bytes_of(data.string() + "-wal")},
    };
    ASSERT_FALSE(seen[2].second.empty());  // the rows are in the log
    for (const auto& [where, text] : seen)
        for (const auto secret : {kSecret, std::string_view("Pw0rd Secret<9>")})
            for (const auto& form : forms_of(secret))
                EXPECT_EQ(text.find(form), std::string::npos) << form << " in " << where;
}

// The URL of a row hides the value of a secret variable from three bytes on, as it stands and
// form-urlencoded, for a send that answered and for one that failed; a value of two bytes stays.
TEST_F(HistorySecrets, TheUrlOfARowHidesSecretValuesOfThreeBytesAndMore) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    auto secret = [](std::string key, std::string value) {
        return Json{{"key", std::move(key)}, {"value", std::move(value)}, {"enabled", true}, {"secret", true}};
    };
    meta["variables"] = Json::array({secret("three", "x7q"), secret("spaced", "q w"), secret("two", "zy"),
                                     Json{{"key", "base"}, {"value", server_.url("")}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));

    ASSERT_TRUE(call("http.send", send_params(request("{{base}}/json?a={{three}}&b={{two}}&c=q+w"))));
    ASSERT_FALSE(call("http.send", send_params(request("http://127.0.0.1:1/?a={{three}}&b={{two}}"))));
    EXPECT_NE(server_.last().head.find("/json?a=x7q&b=zy&c=q+w"), std::string::npos) << server_.last().head;

    const auto rows = history();  // newest first
    ASSERT_EQ(rows.size(), 2u);
    const std::pair<std::size_t, std::string_view> cases[] = {
        {1, "/json?a={{three}}&b=zy&c={{spaced}}"},  // answered
        {0, "/?a={{three}}&b=zy"},                   // failed
    };
    for (const auto& [row, tail] : cases) {
        const auto url = rows[row]["url"].get<std::string>();
        EXPECT_TRUE(url.ends_with(tail)) << url;
    }
}

// A secret whose value is one of the request's fixed names (an auth type, a body mode) leaves the
// row readable: the send lists, its fixed names as they were, the secret's own texts masked.
TEST_F(HistorySecrets, ASecretThatIsAFixedNameStillListsItsSend) {
    auto current = call("workspace.current", nullptr);
    ASSERT_TRUE(current);
    Json meta = (*current)["meta"];
    auto secret = [](std::string key, std::string value) {
        return Json{{"key", std::move(key)}, {"value", std::move(value)}, {"enabled", true}, {"secret", true}};
    };
    meta["variables"] = Json::array({secret("scheme", "basic"), secret("kind", "json"),
                                     Json{{"key", "base"}, {"value", server_.url("")}, {"enabled", true}}});
    ASSERT_TRUE(call("workspace.saveMeta", Json{{"meta", meta}}));

    Json basic = request("{{base}}/json?as=basic", "POST");
    basic["headers"] = Json::array({Json{{"key", "X-As"}, {"value", "basic"}}});
    basic["auth"] = Json{{"type", "basic"}, {"username", "basic"}, {"password", "{{scheme}}"}};
    Json json = request("{{base}}/json?as=json", "POST");
    json["headers"] = Json::array({Json{{"key", "X-As"}, {"value", "json"}}});
    json["body"] = Json{{"type", "json"}, {"text", R"({"as":"json"})"}};
    struct Case {
        Json request;
        std::string ref;  // the secret's reference in the row
    };
    const Case cases[] = {{basic, "{{scheme}}"}, {json, "{{kind}}"}};
    for (const auto& c : cases) {
        auto r = call("http.send", send_params(c.request));
        ASSERT_TRUE(r) << r.error().message;
    }

    const auto rows = history();  // newest first
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    const auto& b = rows[1]["request"];
    EXPECT_EQ(b["auth"]["type"], "basic") << b.dump();
    EXPECT_EQ(b["auth"]["username"], "{{scheme}}") << b.dump();
    EXPECT_EQ(b["headers"][0]["value"], "{{scheme}}");
    EXPECT_TRUE(rows[1]["url"].get<std::string>().ends_with("/{{kind}}?as={{scheme}}")) << rows[1]["url"];
    const auto& j = rows[0]["request"];
    EXPECT_EQ(j["body"]["type"], "json") << j.dump();
    EXPECT_EQ(j["body"]["text"], R"({"as":"{{kind}}"})") << j.dump();
    EXPECT_EQ(j["headers"][0]["value"], "{{kind}}");
    EXPECT_TRUE(rows[0]["url"].get<std::string>().ends_with("/{{kind}}?as={{kind}}")) << rows[0]["url"];
    // Only the fixed name is left of each value.
    auto count = [](const std::string& text, std::string_view word) {
        std::size_t n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count(b.dump(), "basic"), 1u) << b.dump();
    EXPECT_EQ(count(j.dump(), "json"), 1u) << j.dump();
}

}  // namespace
}  // namespace tavrel::api::testing
