#include "app/assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>

#include "app/config.hpp"

namespace tavrel::app::assets {
namespace {

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

// A small table built the way the build step builds one: sorted keys, one blob of Brotli streams.
class SmallTable : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<std::string_view, std::string_view> files[] = {
            {"/assets/app-1234abcd.js", "console.log('app');"},
            {"/assets/index-5678efgh.css", "body{margin:0}"},
            {"/docs/index.html", "<p>docs</p>"},
            {"/icon.png", "\x89PNG fake"},
            {"/index.html", "<div id=\"root\"></div>"},
        };
        for (const auto& [key, body] : files) {
            std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
            std::size_t size = out.size();
            ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(),
                                              reinterpret_cast<const uint8_t*>(body.data()), &size,
                                              reinterpret_cast<uint8_t*>(out.data())));
            records_.push_back({key, blob_.size(), size, body.size()});
            blob_.append(out.data(), size);
        }
        hashes_ = {"'sha256-AAAA'", "'sha256-BBBB'"};
        page_hashes_ = {{HashKind::style, "'sha256-STYLE'"}};
        pages_ = {{"/docs/index.html", page_hashes_}};
    }
    AssetTable table() const {
        return AssetTable({reinterpret_cast<const unsigned char*>(blob_.data()), records_, hashes_, pages_});
    }

    std::string blob_;
    std::vector<AssetRecord> records_;
    std::vector<std::string_view> hashes_;
    std::vector<HashSource> page_hashes_;
    std::vector<PageHashes> pages_;
};

TEST_F(SmallTable, ServesFilesWithFallbacksToTheEntryPage) {
    struct Case {
        std::string_view request;
        std::string_view key;  // empty: not found
        std::string_view type;
    };
    constexpr Case cases[] = {
        {"/", "/index.html", "text/html; charset=utf-8"},
        {"", "/index.html", "text/html; charset=utf-8"},
        {"/index.html", "/index.html", "text/html; charset=utf-8"},
        {"/assets/index-5678efgh.css/", "/assets/index-5678efgh.css", "text/css; charset=utf-8"},
        {"/assets/app-1234abcd.js", "/assets/app-1234abcd.js", "text/javascript; charset=utf-8"},
        {"/docs", "/docs/index.html", "text/html; charset=utf-8"},
        {"/docs/index", "/docs/index.html", "text/html; charset=utf-8"},
        {"/workspace/requests/42", "/index.html", "text/html; charset=utf-8"},  // a route of the page
        {"/ICON.PNG", "/index.html", "text/html; charset=utf-8"},               // no case folding
        {"/icon.png", "/icon.png", "image/png"},
    };
    const auto t = table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const auto served = t.serve(c.request, config::content_security_policy);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->key, c.key);
        EXPECT_EQ(served->media_type, c.type);
        EXPECT_EQ(served->body, *t.get(c.key));
        EXPECT_EQ(served->policy.has_value(), served->key.ends_with(".html"));
    }
    EXPECT_EQ(*t.get("/index.html"), "<div id=\"root\"></div>");
    EXPECT_FALSE(t.get("/index.htm"));
    EXPECT_FALSE(t.get("index.html"));
}

TEST_F(SmallTable, HtmlAnswersCarryThePolicyWithTheirHashes) {
    const auto t = table();
    const auto entry = t.serve("/", config::content_security_policy);
    ASSERT_TRUE(entry && entry->policy);
    EXPECT_NE(entry->policy->find("; script-src 'self' 'sha256-AAAA' 'sha256-BBBB';"), std::string::npos);
    EXPECT_NE(entry->policy->find("; style-src 'self' 'unsafe-inline';"), std::string::npos);
    EXPECT_EQ(entry->policy->size(), config::content_security_policy.size() + 2 * std::string(" 'sha256-AAAA'").size());

    const auto docs = t.serve("/docs/", config::content_security_policy);
    ASSERT_TRUE(docs && docs->policy);
    EXPECT_NE(docs->policy->find("style-src 'self' 'unsafe-inline' 'sha256-STYLE';"), std::string::npos);
    EXPECT_EQ(t.page_hashes("/docs/index.html").size(), 3u);
    EXPECT_EQ(t.page_hashes("/index.html").size(), 2u);
}

TEST(PolicyWithHashes, AddsMissingDirectivesAtTheEnd) {
    const std::vector<HashSource> hashes{{HashKind::script, "'sha256-S'"}, {HashKind::style, "'sha256-T'"}};
    EXPECT_EQ(policy_with_hashes("default-src 'self'", hashes),
              "default-src 'self'; script-src 'sha256-S'; style-src 'sha256-T'");
    EXPECT_EQ(policy_with_hashes("script-src 'self'", {}), "script-src 'self'");
}

// The table built into this program: every script is hashed exactly once, every hash has its file.
TEST(EmbeddedTable, HoldsTheEntryPageAndHashesEveryScript) {
    const auto t = AssetTable::embedded();
    const auto entry = t.get("/index.html");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("<div id=\"root\""), std::string::npos);
    std::multiset<std::string> expected;
    for (const auto& r : t.entries()) {
        const auto body = t.get(r.key);
        ASSERT_TRUE(body) << r.key;
        EXPECT_EQ(body->size(), r.plain_size);
        if (r.key.ends_with(".js")) expected.insert(sha256_source(*body));
    }
    std::multiset<std::string> listed;
    for (const auto& h : t.page_hashes("/index.html")) listed.insert(std::string(h.source));
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()),
              std::set<std::string>(listed.begin(), listed.end()));
    for (const auto& h : listed) EXPECT_EQ(listed.count(h), 1u) << h;
}

}  // namespace
}  // namespace tavrel::app::assets
