#include <gtest/gtest.h>

#include "api/agents/send_result.hpp"

namespace tavrel::api::agents {
namespace send_result_tests {

constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

session::Redactor secrets() {
    session::RedactionList list;
    session::add_agent_redaction(list, "tok-secret-123", "{{token}}");
    return session::Redactor(std::move(list));
}

results::SendResult outcome() {
    results::SendResult s;
    s.meta.status = 200;
    s.meta.status_text = "OK";
    s.meta.http_version = "HTTP/1.1";
    s.meta.url = "https://api.test/v1?key=tok-secret-123";
    s.meta.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "sid=abc"}, {"X-Echo", "tok-secret-123"}};
    s.meta.request.method = "POST";
    s.meta.request.url = "https://api.test/v1?key=tok-secret-123";
    s.meta.request.headers = {{"Authorization", "Bearer tok-secret-123"}, {"Accept", "*/*"}};
    s.timing.total_ms = 12.34;
    s.body.content_type = "application/json";
    s.body.text = R"({"token":"tok-secret-123"})";
    s.body.size = s.body.text->size();
    return s;
}

TEST(SendResultForAgent, KeysInOrderAndEveryTextRedacted) {
    auto s = outcome();
    s.meta.redirects = {{301, "GET", "https://api.test/old?key=tok-secret-123", "/v1"},
                        {302, "GET", "https://b.test/", "/"}};
    s.unresolved = {"missing"};
    const auto j = rec::to_value(send_result_for_agent(s, secrets(), default_body_chars));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"status", "statusText", "timeMs", "url", "httpVersion", "headers", "body",
                                        "bodySize", "contentType", "redirects", "request", "unresolvedVariables"}));
    EXPECT_EQ(j["timeMs"], 12.3);
    EXPECT_EQ(j["url"], "https://api.test/v1?key={{token}}");
    EXPECT_EQ(j["headers"], Json::array({"Content-Type: application/json", "Set-Cookie: " + std::string(kBullets),
                                         "X-Echo: {{token}}"}));
    EXPECT_EQ(j["body"], R"({"token":"{{token}}"})");
    EXPECT_EQ(j["redirects"], Json::array({"301 https://api.test/old?key={{token}}", "302 https://b.test/"}));
    EXPECT_EQ(j["request"]["method"], "POST");
    EXPECT_EQ(j["request"]["url"], "https://api.test/v1?key={{token}}");
    EXPECT_EQ(j["request"]["headers"], Json::array({"Authorization: " + std::string(kBullets), "Accept: */*"}));
    EXPECT_EQ(j.dump().find("tok-secret-123"), std::string::npos);
}

TEST(SendResultForAgent, BodyChoiceLimitAndCutBodies) {
    struct Case {
        const char* name;
        std::function<void(results::SendResult&)> edit;
        std::uint64_t limit;
        Json body;
        bool truncated;
    };
    std::string e_acute;
    for (int i = 0; i < 20000; ++i) e_acute += "\u00e9";
    const Case cases[] = {
        {"exactly the limit", [](auto& s) { s.body.text = "abcde"; }, 5, "abcde", false},
        {"one more", [](auto& s) { s.body.text = "abcdef"; }, 5, "abcde", true},
        {"characters, not bytes", [&](auto& s) { s.body.text = e_acute; }, default_body_chars, e_acute, false},
        {"pretty first", [](auto& s) { s.body.pretty = "{\n  \"a\": 1\n}"; }, 100, "{\n  \"a\": 1\n}", false},
        // Redacted before the cut: the secret never shows in part.
        {"secret at the cut", [](auto& s) { s.body.text = "xx tok-secret-123"; }, 8, "xx {{tok", true},
        {"only base64",
         [](auto& s) {
             s.body.text.reset();
             s.body.base64 = "dG9rLXNlY3JldC0xMjM=";
             s.body.kind = results::BodyKind::binary;
         },
         100, nullptr, false},
        {"no text, download cut",
         [](auto& s) {
             s.body.text.reset();
             s.body.download_truncated = true;
         },
         100, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = outcome();
        c.edit(s);
        const auto j = rec::to_value(send_result_for_agent(s, secrets(), c.limit));
        EXPECT_EQ(j["body"], c.body);
        EXPECT_EQ(j.contains("bodyTruncated"), c.truncated);
        if (c.truncated) {
            EXPECT_EQ(j["bodyTruncated"], true);
        }
    }
    {
        // The send kept only the start of the body, which ends inside the secret: the tail goes
        // before redaction, as much as the longest form the secret takes less one (every
        // character as "\uXXXX": 84 bytes for this one), so no beginning of it stays readable
        // and no more than that is lost.
        SCOPED_TRACE("kept in part");
        auto s = outcome();
        const std::string kept = std::string(1000, 'a') + " tok-secr";
        s.body.text = kept;
        s.body.display_truncated = true;
        const auto j = rec::to_value(send_result_for_agent(s, secrets(), 2000));
        const auto body = j["body"].get<std::string>();
        EXPECT_EQ(body, std::string(body.size(), 'a'));
        EXPECT_GE(body.size(), kept.size() - 6 * std::string_view("tok-secret-123").size());
        EXPECT_EQ(j["bodyTruncated"], true);
    }
}

TEST(SendResultForAgent, TimeAndScriptResults) {
    auto s = outcome();
    s.timing.total_ms = 12.36;
    auto j = rec::to_value(send_result_for_agent(s, secrets(), 100));
    EXPECT_EQ(j["timeMs"], 12.4);
    EXPECT_FALSE(j.contains("tests") || j.contains("console") || j.contains("scriptErrors") || j.contains("bodyKind"));

    s.scripts = results::ScriptResults{};
    j = rec::to_value(send_result_for_agent(s, secrets(), 100));
    EXPECT_EQ(j["tests"], Json::array());
    EXPECT_FALSE(j.contains("console") || j.contains("scriptErrors"));

    s.scripts->tests = {{"has tok-secret-123", true, false, std::nullopt}};
    s.scripts->console = {{results::LogLevel::log, "token tok-secret-123"}};
    s.scripts->errors = {{"post", "bad tok-secret-123", 3}};
    j = rec::to_value(send_result_for_agent(s, secrets(), 100));
    EXPECT_EQ(j["tests"][0]["name"], "has {{token}}");
    EXPECT_EQ(j["console"], Json::array({"token {{token}}"}));
    EXPECT_EQ(j["scriptErrors"][0]["message"], "bad {{token}}");
    EXPECT_EQ(j["scriptErrors"][0]["line"], 3);
}

}  // namespace send_result_tests
}  // namespace tavrel::api::agents
