#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "workspace/auth/token_store.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/tests/log_lines.hpp"

namespace tavrel::workspace::auth {
namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

KeySource fixed_key(unsigned char fill) {
    return [fill] {
        SecretKey k;
        k.fill(fill);
        return std::expected<SecretKey, std::string>(k);
    };
}

TokenSet token(std::string access) {
    return {std::move(access), "Bearer", 1700000000000, std::string("refresh"), std::nullopt, 1690000000000};
}

std::size_t corrupt_files(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find("corrupt") != std::string::npos) ++n;
    return n;
}

TEST(TokenStore, PersistsEncryptedOwnerOnly) {
    TempDir t;
    const fs::path file = t.path / "data" / "oauth-tokens.json";
    auto store = OAuthTokens::load(file, fixed_key(1));
    EXPECT_FALSE(store->get("k"));
    EXPECT_FALSE(fs::exists(file));
    store->put("k", token("secret-access"));
    store->put("k2", token("other"));
    store->remove("k2");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    const std::string text = read_text_file(file).value();
    EXPECT_EQ(text.find("secret-access"), std::string::npos);
    EXPECT_EQ(text.find("\"refresh\""), std::string::npos);
    EXPECT_NE(text.find("\"accessToken\": \"enc:v1:"), std::string::npos);
    EXPECT_NE(text.find("\"scope\": null"), std::string::npos);
    EXPECT_EQ(OAuthTokens::load(file, fixed_key(1))->get("k"), token("secret-access"));
    // Another machine's key cannot read the entry: it is dropped, to be fetched again.
    EXPECT_FALSE(OAuthTokens::load(file, fixed_key(2))->get("k"));

    auto memory = OAuthTokens::in_memory();
    memory->put("k", token("x"));
    EXPECT_EQ(memory->get("k")->access_token, "x");
}

TEST(TokenStore, WithoutAKeyNoTokenIsWrittenInTheClear) {
    const KeySource no_key = [] {
        return std::expected<SecretKey, std::string>(std::unexpected(std::string("no key")));
    };
    TempDir t;
    const fs::path file = t.path / "oauth-tokens.json";
    auto store = OAuthTokens::load(file, no_key);
    store->put("k", token("secret-access"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store->get("k")->access_token, "secret-access");  // still usable for this run

    // A file from an earlier run stays as it was, whatever changes in memory.
    store = OAuthTokens::load(file, fixed_key(1));
    store->put("old", token("kept"));
    const std::string before = read_text_file(file).value();
    store = OAuthTokens::load(file, no_key);
    store->put("k", token("secret-access"));
    store->remove("old");
    EXPECT_EQ(read_text_file(file).value(), before);
}

// A file that breaks a rule anywhere gives an empty store; it is neither moved nor changed until
// the next change replaces it.
TEST(TokenStore, ReadsFilesStrictlyAndLeavesBadOnesForTheNextWrite) {
    struct Case {
        std::string text;
        bool usable;  // false: the store starts empty
        std::size_t entries;
    };
    const Case cases[] = {
        {" \n{}\t", true, 0},
        {R"({"a": {"accessToken": "t", "tokenType": "Bearer", "obtainedAt": 1, "expiresAt": null, "extra": [1]}})",
         true, 1},
        {R"({"a": {"accessToken": "t", "tokenType": "B", "obtainedAt": 1}, "a": {"accessToken": "u", "tokenType": "B", "obtainedAt": 2}})",
         true, 1},
        {"   ", false, 0},
        {"[]", false, 0},
        {"{} x", false, 0},
        {R"({"a": {"accessToken": "t", "tokenType": "B", "obtainedAt": 1}, "b": {"accessToken": "t", "tokenType": "B"}})",
         false, 0},
        {R"({"a": {"accessToken": "t", "tokenType": "B", "obtainedAt": 1, "expiresAt": 1.5e12}})", false, 0},
        {R"({"a": {"accessToken": "t", "accessToken": "u", "tokenType": "B", "obtainedAt": 1}})", false, 0},
        {"{\"a\": {\"accessToken\": \"\xff\", \"tokenType\": \"B\", \"obtainedAt\": 1}}", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir t;
        const fs::path file = t.path / "oauth-tokens.json";
        std::ofstream(file) << c.text;
        auto store = OAuthTokens::load(file, fixed_key(1));
        EXPECT_EQ(corrupt_files(t.path), 0u);
        EXPECT_EQ(store->get("a").has_value(), c.entries == 1);
        if (!c.usable) {
            std::ifstream in(file, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.text) << "the file was changed";
            store->put("b", token("n"));
            auto again = OAuthTokens::load(file, fixed_key(1));
            EXPECT_TRUE(again->get("b").has_value());
            EXPECT_FALSE(again->get("a").has_value());
        }
        if (c.entries == 1) {
            EXPECT_FALSE(store->get("a")->expires_at);
            store->put("b", token("n"));
            EXPECT_EQ(read_text_file(file).value().find("extra"), std::string::npos);
            EXPECT_EQ(OAuthTokens::load(file, fixed_key(1))->get("a"), store->get("a"));
        }
    }
}

// Tokens another machine's key sealed are dropped with one warning that counts them; a store that
// opens whole says nothing.
TEST(TokenStore, TokensThatCannotBeDecryptedAreCountedInTheLog) {
    TempDir t;
    const fs::path file = t.path / "oauth-tokens.json";
    auto store = OAuthTokens::load(file, fixed_key(1));
    store->put("a", token("first"));
    store->put("b", token("second"));
    const auto warnings = [](tests::LogLines& log) {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.find("could not be decrypted") != std::string::npos) out.push_back(line);
        return out;
    };
    {
        tests::LogLines log;
        EXPECT_EQ(OAuthTokens::load(file, fixed_key(1))->all().size(), 2u);
        EXPECT_EQ(warnings(log), std::vector<std::string>{});
    }
    tests::LogLines log;
    EXPECT_EQ(OAuthTokens::load(file, fixed_key(2))->all().size(), 0u);
    const auto said = warnings(log);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("2 stored token(s) could not be decrypted"), std::string::npos) << said[0];
}

TEST(TokenStore, KeysFollowTheSettingsThatMatter) {
    OAuth2Config base;
    base.token_url = "https://auth.example/token";
    base.client_id = "id";
    const std::string k = oauth2_token_key("ws-1", base);
    EXPECT_EQ(k.size(), 22u);
    EXPECT_EQ(k.find_first_of("+/="), std::string::npos);
    OAuth2Config same = base;
    same.redirect_uri = "http://127.0.0.1:1/cb";
    same.header_prefix = "Token";
    same.client_auth = OAuth2ClientAuth::body;
    same.pkce = false;
    EXPECT_EQ(oauth2_token_key("ws-1", same), k);
    std::set<std::string> keys = {k};
    OAuth2Config secret = base;
    secret.client_secret = "s";
    OAuth2Config grant = base;
    grant.grant_type = OAuth2GrantType::password;
    keys.insert(oauth2_token_key("ws-1", secret));
    keys.insert(oauth2_token_key("ws-1", grant));
    keys.insert(oauth2_token_key("ws-2", base));
    EXPECT_EQ(keys.size(), 4u);
}

}  // namespace
}  // namespace tavrel::workspace::auth
