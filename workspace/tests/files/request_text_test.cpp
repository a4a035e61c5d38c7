// The request text of a history row: the compact form, credentials only through the hooks, and
// the reader's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "workspace/files/auth_secrets.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::workspace::files {
namespace {

namespace fs = std::filesystem;

const fs::path kRequests = fs::path(__FILE__).parent_path() / "fixtures" / "requests";

// A reversible stand-in for encryption: the stored form is the clear text between brackets.
std::string bracket(std::string_view clear) { return "[" + std::string(clear) + "]"; }
std::optional<std::string> unbracket(std::string_view stored) {
    if (stored.size() < 2 || stored.front() != '[' || stored.back() != ']') return std::nullopt;
    return std::string(stored.substr(1, stored.size() - 2));
}

TEST(RequestText, TheCompactFormLeavesOutDefaults) {
    Request r;
    r.name = "a";
    EXPECT_EQ(write_request_text(r, bracket), R"({"name":"a","seq":0,"method":"GET","url":""})");
    r.kind = RequestKind::grpc;
    r.settings.timeout_ms = 5;
    r.docs = "say \"hi\"\n\x01/é";
    r.auth = JwtConfig{};
    EXPECT_EQ(write_request_text(r, bracket),
              R"({"name":"a","kind":"grpc","seq":0,"method":"GET","url":"","auth":{"type":"jwt","algorithm":"HS256",)"
              R"("secret":"","payload":"{}","prefix":"Bearer","queryParam":"token"},"settings":{"timeoutMs":5},)"
              R"("docs":"say \"hi\"\n\u0001/é"})");
}

// Every auth scheme of the fixtures: no credential in the clear, and the same request back.
TEST(RequestText, CredentialsPassThroughTheHooksOnly) {
    int with_secrets = 0;
    for (const auto& entry : fs::directory_iterator(kRequests)) {
        SCOPED_TRACE(entry.path().filename().string());
        auto request = read_request_file(entry.path());
        ASSERT_TRUE(request) << request.error().message;
        const auto text = write_request_text(*request, bracket);
        Auth auth = request->auth;
        for_each_auth_secret(auth, [&](std::string_view key, std::string& value) {
            SCOPED_TRACE(key);
            if (value.empty()) return;
            ++with_secrets;
            std::string member = "\"" + std::string(key) + "\":";
            append_json_string(member, bracket(value));
            EXPECT_NE(text.find(member), std::string::npos) << text;
        });
        auto back = read_request_text(text, unbracket);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, *request);
    }
    EXPECT_GE(with_secrets, 15);
}

// A credential that cannot be revealed (the key is lost or changed) comes back empty; the rest of
// the request, its other credentials included, reads as stored, so the row stays in the history.
TEST(RequestText, EmptyCredentialsStayEmptyAndAnUnrevealableOneComesBackEmpty) {
    Request r;
    r.name = "a";
    r.auth = BasicAuth{"ann", ""};
    const auto text = write_request_text(r, bracket);
    EXPECT_EQ(text,
              R"({"name":"a","seq":0,"method":"GET","url":"","auth":{"type":"basic","username":"ann","password":""}})");
    auto back = read_request_text(text, unbracket);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    auto locked = read_request_text(
        R"({"name":"a","auth":{"type":"oauth2","clientId":"app","clientSecret":"x","password":"[p]"}})", unbracket);
    ASSERT_TRUE(locked) << locked.error().text();
    const auto* oauth = std::get_if<OAuth2Config>(&static_cast<const Auth::variant_type&>(locked->auth));
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->client_id, "app");
    EXPECT_EQ(oauth->client_secret, "");
    EXPECT_EQ(oauth->password, "p");
}

TEST(RequestText, TheSecretsKeyProtectsTheStoredText) {
    SecretKey key{};
    key[0] = 7;
    Request r;
    r.name = "a";
    r.auth = BearerAuth{"tok-123", "Bearer"};
    const auto text = write_request_text(r, [&](std::string_view clear) { return encrypt_value(key, clear); });
    EXPECT_EQ(text.find("tok-123"), std::string::npos);
    auto back = read_request_text(text, [&](std::string_view stored) { return decrypt_value(key, stored); });
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r);
    SecretKey other{};
    auto with_other = read_request_text(text, [&](std::string_view stored) { return decrypt_value(other, stored); });
    ASSERT_TRUE(with_other) << with_other.error().text();
    r.auth = BearerAuth{"", "Bearer"};
    EXPECT_EQ(*with_other, r);
}

struct TextCase {
    std::string_view text;
    std::string_view error;  // empty: reads
};

// A request text whose containers nest `levels` deep, the request object being the first level
// (the auth object the second).
std::string nested(int levels) {
    std::string s = R"({"name":"a","auth":{"type":"none","x":)";
    for (int i = 2; i < levels; ++i) s += "[";
    for (int i = 2; i < levels; ++i) s += "]";
    return s + "}}";
}

TEST(RequestText, TheReaderRefusesWhatIsNotARequest) {
    const std::string deepest = nested(127), too_deep = nested(128);
    const TextCase cases[] = {
        {R"({"name":"a","extra":[{"b":[1,{}]}],"kind":"http","seq":4294967295})", ""},
        {R"( ["a"] )", ""},
        {R"({"name":"a","settings":{"timeoutMs":null,"repeat":[]}})", ""},
        {deepest, ""},
        {too_deep, "recursion limit exceeded"},
        {"{}", "missing field `name`"},
        {"[]", "invalid length 0, expected struct Request with 23 elements"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","kind":"HTTP"})", "unknown variant `HTTP`, expected one of"},
        {R"({"name":"a","seq":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","seq":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"a","seq":1.5})", "invalid type: floating point `1.5`, expected u32"},
        // A null is the unit value, as in a workspace file.
        {R"({"name":"a","headers":null})", "invalid type: unit value, expected a sequence"},
        {R"({"name":"a","body":null})", "invalid type: unit value, expected struct Body"},
        {R"({"name":"a","websocket":{"onConnect":[null]}})",
         "invalid type: unit value, expected internally tagged enum ConnectStep"},
        // An enumeration member that is neither a string nor an object wants a variant identifier.
        {R"({"name":"a","settings":{"httpVersion":2}})", "invalid type: integer `2`, expected variant identifier"},
        {R"({"name":"a","kind":null})", "invalid type: unit value, expected variant identifier"},
        {R"({"name":"a","body":{"type":["json"]}})", "invalid type: sequence, expected variant identifier"},
        {R"({"name":"a","mcp":{"call":true}})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"name":"a","settings":{"httpVersion":{"http2":1}}})", "invalid type: integer `1`, expected unit"},
        {R"({"name":"a"} {})", "trailing characters"},
        {R"({"name":"a"} x)", "trailing characters"},
        {R"({"name":"a","auth":{"type":2}})", "invalid type: integer `2`, expected variant identifier"},
        {R"({"name":"a","auth":{"type":"basic","type":"basic"}})", "duplicate field `type`"},
        {R"({"name":"a","websocket":{"onConnect":[{"type":"send"}]}})", "missing field `message`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto r = read_request_text(c.text, unbracket);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().text();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
}

}  // namespace
}  // namespace tavrel::workspace::files
