#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/text/base64.hpp"
#include "core/text/percent.hpp"
#include "workspace/auth/oauth1.hpp"
#include "workspace/tests/auth/fixtures.hpp"

namespace tavrel::workspace::auth {
namespace {

OAuth1Config rfc_settings() {
    OAuth1Config s;
    s.consumer_key = "9djdj82h48djs9d2";
    s.consumer_secret = "j49sk3j29djd";
    s.token = "kkk9d7dh3k39sjv7";
    s.token_secret = "dh893hdasih9";
    s.realm = "Example";
    s.include_version = false;
    return s;
}

constexpr std::string_view kRfcUrl = "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b";
constexpr std::string_view kRfcBody = "c2&a3=2+q";

// The example request of RFC 5849 section 3.4.1 and the base string printed in 3.4.1.1.
TEST(OAuth1, ReproducesTheRfcBaseString) {
    auto base = oauth1_base_string(rfc_settings(), "7d8f3e4a", 137131201, "POST", kRfcUrl,
                                   "application/x-www-form-urlencoded", kRfcBody);
    ASSERT_TRUE(base) << base.error();
    EXPECT_EQ(*base,
              "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%"
              "2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_"
              "method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7");
    auto header = oauth1_sign(rfc_settings(), "7d8f3e4a", 137131201, "POST", kRfcUrl,
                              "application/x-www-form-urlencoded", kRfcBody);
    ASSERT_TRUE(header);
    EXPECT_TRUE(
        header->authorization->starts_with("OAuth realm=\"Example\", oauth_consumer_key=\"9djdj82h48djs9d2\", "));
    auto s = rfc_settings();
    s.location = AuthLocation::query;
    auto query = oauth1_sign(s, "7d8f3e4a", 137131201, "POST", kRfcUrl, "application/x-www-form-urlencoded", kRfcBody);
    ASSERT_TRUE(query);
    EXPECT_FALSE(query->authorization);
    EXPECT_TRUE(query->url.starts_with(std::string(kRfcUrl) + "&oauth_consumer_key=9djdj82h48djs9d2&oauth_nonce="));
    EXPECT_EQ(query->url.find("realm"), std::string::npos);
}

// The value of one `name="value"` item of an OAuth header, decoded.
std::string header_item(std::string_view header, std::string_view name) {
    const auto at = header.find(std::string(name) + "=\"");
    if (at == std::string_view::npos) return {};
    const auto from = at + name.size() + 2;
    return core::text::percent_decode(header.substr(from, header.find('"', from) - from));
}

bool rsa_verifies(const std::string& pem, std::string_view data, std::string_view signature, const EVP_MD* md) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (key == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Each RSA method names itself and signs the base string with its own digest.
TEST(OAuth1, EachRsaMethodSignsWithItsDigest) {
    struct Case {
        OAuth1SignatureMethod method;
        std::string_view name;
        const EVP_MD* md;
    };
    const Case cases[] = {
        {OAuth1SignatureMethod::rsa_sha1, "RSA-SHA1", EVP_sha1()},
        {OAuth1SignatureMethod::rsa_sha256, "RSA-SHA256", EVP_sha256()},
        {OAuth1SignatureMethod::rsa_sha512, "RSA-SHA512", EVP_sha512()},
    };
    const std::string pem = testing::read_fixture("keys/rsa2048.pem");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = rfc_settings();
        s.signature_method = c.method;
        s.private_key = pem;
        auto signed_ = oauth1_sign(s, "7d8f3e4a", 137131201, "GET", "http://example.com/r?a=1", std::nullopt, "");
        ASSERT_TRUE(signed_) << signed_.error();
        ASSERT_TRUE(signed_->authorization);
        EXPECT_EQ(header_item(*signed_->authorization, "oauth_signature_method"), c.name);
        auto base = oauth1_base_string(s, "7d8f3e4a", 137131201, "GET", "http://example.com/r?a=1", std::nullopt, "");
        ASSERT_TRUE(base);
        EXPECT_NE(base->find("oauth_signature_method%3D" + std::string(c.name) + "%26"), std::string::npos);
        const auto signature = core::text::base64_decode(header_item(*signed_->authorization, "oauth_signature"));
        ASSERT_TRUE(signature);
        EXPECT_TRUE(rsa_verifies(pem, *base, *signature, c.md));
    }
}

TEST(OAuth1, NormalizesParametersAndTheBaseUri) {
    auto s = rfc_settings();
    s.consumer_key = "k";
    s.token = "";
    s.realm = "";
    auto base = [&](std::string_view method, std::string_view url) {
        return oauth1_base_string(s, "n", 1, method, url, std::nullopt, "").value_or("<error>");
    };
    const std::string tail =
        "oauth_consumer_key%3Dk%26oauth_nonce%3Dn%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1";
    EXPECT_EQ(base("GET", "https://h/?q=1+2&p=x%20y&&r"),
              "GET&https%3A%2F%2Fh%2F&oauth_consumer_key%3Dk%26oauth_nonce%3Dn%26oauth_signature_method%3DHMAC-SHA1%"
              "26oauth_timestamp%3D1%26p%3Dx%2520y%26q%3D1%25202%26r%3D");
    EXPECT_EQ(base("GET", "https://h/?p=2&p=1"), "GET&https%3A%2F%2Fh%2F&" + tail + "%26p%3D1%26p%3D2");
    EXPECT_EQ(base(" get ", "HTTPS://EXAMPLE.com:443"), "GET&https%3A%2F%2Fexample.com%2F&" + tail);
    EXPECT_EQ(base("GET", "http://h:8080/a#frag"), "GET&http%3A%2F%2Fh%3A8080%2Fa&" + tail);
}

TEST(OAuth1, HashesBodiesThatAreNotForms) {
    auto s = rfc_settings();
    s.include_body_hash = true;
    s.include_version = true;
    struct Case {
        OAuth1SignatureMethod method;
        std::optional<std::string_view> content_type;
        std::string_view want;  // the oauth_body_hash item, or "" for none
    };
    const Case cases[] = {
        {OAuth1SignatureMethod::hmac_sha1, std::nullopt, "oauth_body_hash=\"2jmj7l5rSw0yVb%2FvlWAYkK%2FYBwk%3D\""},
        {OAuth1SignatureMethod::plaintext, "text/plain", "oauth_body_hash=\"2jmj7l5rSw0yVb%2FvlWAYkK%2FYBwk%3D\""},
        {OAuth1SignatureMethod::hmac_sha256, "application/json",
         "oauth_body_hash=\"47DEQpj8HBSa%2B%2FTImW%2B5JCeuQeRkm5NMpJWZG3hSuFU%3D\""},
        {OAuth1SignatureMethod::hmac_sha1, "Application/X-WWW-Form-URLEncoded; charset=utf-8", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        s.signature_method = c.method;
        auto r = oauth1_sign(s, "n", 1, "POST", "https://h/", c.content_type, "");
        ASSERT_TRUE(r);
        if (c.want.empty()) {
            EXPECT_EQ(r->authorization->find("oauth_body_hash"), std::string::npos);
        } else {
            EXPECT_NE(r->authorization->find(c.want), std::string::npos);
        }
        EXPECT_NE(r->authorization->find("oauth_version=\"1.0\""), std::string::npos);
    }
}

TEST(OAuth1, PlaintextRealmAndMessages) {
    OAuth1Config s;
    s.consumer_key = "k";
    s.consumer_secret = "a&b";
    s.signature_method = OAuth1SignatureMethod::plaintext;
    s.realm = "say \"hi\" \\o/";
    auto r = oauth1_sign(s, "n", 1, "GET", "https://h/", std::nullopt, "");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->authorization->starts_with("OAuth realm=\"say \\\"hi\\\" \\\\o/\", "));
    EXPECT_NE(r->authorization->find("oauth_signature=\"a%2526b%26\""), std::string::npos);

    struct Case {
        std::string consumer_key, nonce, url;
        OAuth1SignatureMethod method;
        std::string want;
    };
    const Case cases[] = {
        {"", "", "bad", OAuth1SignatureMethod::hmac_sha1, "OAuth 1.0 needs a consumer key."},
        {"k", "", "bad", OAuth1SignatureMethod::hmac_sha1, "OAuth 1.0 needs a nonce."},
        {"k", "n", "bad", OAuth1SignatureMethod::hmac_sha1,
         "The request URL isn't a valid absolute URL (http://\u2026 or https://\u2026)."},
        {"k", "n", "https://h/", OAuth1SignatureMethod::rsa_sha256, "RSA-SHA256 needs the private key (PEM)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        OAuth1Config t;
        t.consumer_key = c.consumer_key;
        t.signature_method = c.method;
        t.private_key = "  ";
        auto e = oauth1_sign(t, c.nonce, 1, "GET", c.url, std::nullopt, "");
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), c.want);
    }
}

// The signing key is the consumer secret and the token secret, each percent-encoded by RFC 3986 and
// joined by "&". A secret holding a character the encoding changes signs with the wrong key when
// it is left as it stands: PLAINTEXT shows the key itself (encoded once more in the header), and
// HMAC-SHA1 is checked against a signature computed apart from this code.
TEST(OAuth1, SigningKeyEscapesEachSecret) {
    struct Case {
        std::string token_secret;
        std::string encoded;
    };
    const Case cases[] = {
        {"a+b", "a%2Bb"}, {"a/b", "a%2Fb"}, {"a=b", "a%3Db"},         {"a&b", "a%26b"},
        {"a%b", "a%25b"}, {"a b", "a%20b"}, {"-._~az09", "-._~az09"}, {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token_secret);
        OAuth1Config s;
        s.consumer_key = "k";
        s.consumer_secret = "c s";
        s.token_secret = c.token_secret;
        s.signature_method = OAuth1SignatureMethod::plaintext;
        auto r = oauth1_sign(s, "n", 1, "GET", "https://h/", std::nullopt, "");
        ASSERT_TRUE(r) << r.error();
        std::string key = "c%20s&" + c.encoded;
        std::string in_header;
        for (char ch : key)
            in_header += ch == '%' ? std::string("%25") : ch == '&' ? std::string("%26") : std::string(1, ch);
        EXPECT_NE(r->authorization->find("oauth_signature=\"" + in_header + "\""), std::string::npos)
            << *r->authorization;
    }
    auto s = rfc_settings();
    auto rfc = oauth1_sign(s, "7d8f3e4a", 137131201, "POST", kRfcUrl, "application/x-www-form-urlencoded", kRfcBody);
    ASSERT_TRUE(rfc);
    EXPECT_NE(rfc->authorization->find("oauth_signature=\"r6%2FTJjbCOr97%2F%2BUU0NsvSne7s5g%3D\""), std::string::npos);
    s.token_secret = "a+b/c=d&e%f g";
    auto odd = oauth1_sign(s, "7d8f3e4a", 137131201, "POST", kRfcUrl, "application/x-www-form-urlencoded", kRfcBody);
    ASSERT_TRUE(odd);
    EXPECT_NE(odd->authorization->find("oauth_signature=\"teYVKn%2BcZxe2S1bbqVB3WI6MxEQ%3D\""), std::string::npos)
        << *odd->authorization;
}

}  // namespace
}  // namespace tavrel::workspace::auth
