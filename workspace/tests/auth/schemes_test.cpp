// Basic, Bearer, API key, Hawk and EdgeGrid edge cases, and the shared encodings.
#include <gtest/gtest.h>

#include <set>

#include "workspace/auth/apply.hpp"
#include "workspace/auth/edgegrid.hpp"
#include "workspace/auth/encoding.hpp"
#include "workspace/auth/hawk.hpp"
#include "workspace/auth/simple.hpp"

namespace tavrel::workspace::auth {
namespace {

TEST(Encoding, PercentEncodesAndDecodesBytes) {
    EXPECT_EQ(percent_encode_rfc3986("a-._~ /+\xC3\xA9"), "a-._~%20%2F%2B%C3%A9");
    EXPECT_EQ(percent_encode_keeping("/a b/", '/'), "/a%20b/");
    EXPECT_EQ(percent_decode_bytes("%41%zz%4+%c3%A9"), "A%zz%4+\xC3\xA9");
    EXPECT_EQ(random_token(16).size(), 32u);
    EXPECT_EQ(random_token(6).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(random_token(8), random_token(8));
    const std::string uuid = random_uuid_text();
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_EQ(parse_request_url("  https://H.example:443/x ")->host, "h.example");
    EXPECT_EQ(parse_request_url("/relative").error(), kBadUrlMessage);
    EXPECT_EQ(parse_request_url("mailto:a@b").error(), kNoHostMessage);
    EXPECT_EQ(host_header_value(*parse_request_url("http://[::1]:8080/")), "[::1]:8080");
}

TEST(DirectAuth, BasicBearerAndApiKey) {
    SignInput plain{"GET", "https://h/p?a=1#frag", {}, ""};
    struct Case {
        Auth auth;
        Headers want_headers;
        std::optional<std::string> want_url;
    };
    const Case cases[] = {
        {BasicAuth{"", ""}, {{"Authorization", "Basic Og=="}}, std::nullopt},
        {BasicAuth{"Aladdin", "open sesame"}, {{"Authorization", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="}}, std::nullopt},
        {BearerAuth{"tok", "   "}, {{"Authorization", "tok"}}, std::nullopt},
        {BearerAuth{"", "Bearer"}, {{"Authorization", "Bearer "}}, std::nullopt},
        {ApiKeyAuth{"  ", "v", AuthLocation::header}, {}, std::nullopt},
        {ApiKeyAuth{" X-Key ", "v", AuthLocation::header}, {{"X-Key", "v"}}, std::nullopt},
        {ApiKeyAuth{"k y", "a b\u00e9", AuthLocation::query}, {}, "https://h/p?a=1&k+y=a+b%C3%A9#frag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth.type_name());
        auto change = direct_auth_change(c.auth, plain);
        EXPECT_EQ(change.set_headers, c.want_headers);
        EXPECT_EQ(change.url, c.want_url);
    }
    // An explicit Authorization header wins over everything but an API key, which yields only to
    // a header of its own name.
    SignInput explicit_auth{"GET", "https://h/", {{"authorization", "mine"}, {"x-key", "old"}}, ""};
    EXPECT_TRUE(direct_auth_change(Auth{BasicAuth{"u", "p"}}, explicit_auth).set_headers.empty());
    EXPECT_TRUE(
        direct_auth_change(Auth{ApiKeyAuth{"X-Key", "v", AuthLocation::header}}, explicit_auth).set_headers.empty());
    EXPECT_EQ(
        direct_auth_change(Auth{ApiKeyAuth{"Other", "v", AuthLocation::header}}, explicit_auth).set_headers.size(), 1u);
    EXPECT_TRUE(has_explicit_authorization(explicit_auth.headers));

    EXPECT_EQ(url_with_query_param("https://h/?", "a", "1"), "https://h/?a=1");
    EXPECT_EQ(url_with_query_param("https://h/?x=1&", "a", "1"), "https://h/?x=1&a=1");
    EXPECT_EQ(url_with_query_param("https://h/", "a*-._~", "~"), "https://h/?a*-._%7E=%7E");
}

TEST(DirectAuth, AnAuthorizationHeaderSetsAsideEveryKindButNoneAndApiKey) {
    const Headers with{{"Accept", "*/*"}, {"AUTHORIZATION", "mine"}};
    const Headers without{{"Accept", "*/*"}, {"X-Authorization", "not it"}};
    struct Case {
        Auth auth;
        bool overridden;  // with the header; never without it
    };
    const Case cases[] = {
        {InheritAuth{}, false},
        {NoAuth{}, false},
        {ApiKeyAuth{"X-Key", "v", AuthLocation::header}, false},
        {BasicAuth{"u", "p"}, true},
        {BearerAuth{"t", "Bearer"}, true},
        {OAuth2Config{}, true},
        {DigestAuth{"u", "p"}, true},
        {NtlmAuth{"u", "p", "", ""}, true},
        {AwsSigV4Config{}, true},
        {OAuth1Config{}, true},
        {JwtConfig{}, true},
        {HawkConfig{}, true},
        {EdgeGridConfig{}, true},
        {AsapConfig{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth.type_name());
        EXPECT_EQ(overridden_by_authorization_header(c.auth, with), c.overridden);
        EXPECT_FALSE(overridden_by_authorization_header(c.auth, without));
    }
}

TEST(DirectAuth, InheritsFromTheNearestFolder) {
    const Auth inherit{InheritAuth{}}, basic{BasicAuth{"u", "p"}}, bearer{BearerAuth{"t", "Bearer"}}, none{NoAuth{}};
    const Auth* chain[] = {&bearer, &basic, &inherit};  // top folder first
    EXPECT_EQ(effective_auth(inherit, chain, none), basic);
    const Auth* all_inherit[] = {&inherit, &inherit};
    EXPECT_EQ(effective_auth(inherit, all_inherit, bearer), bearer);
    EXPECT_EQ(effective_auth(inherit, all_inherit, inherit), none);
    EXPECT_EQ(effective_auth(basic, chain, bearer), basic);
    EXPECT_TRUE(signing_auth_of(Auth{HawkConfig{}}));
    EXPECT_FALSE(signing_auth_of(basic));
}

HawkParams hawk_params() {
    HawkParams p;
    p.id = "id";
    p.key = "key";
    p.nonce = "abc123";
    p.ts = 1;
    return p;
}

TEST(Hawk, ChecksSettingsAndNeverSendsALineBreak) {
    struct Case {
        std::function<void(HawkParams&)> change;
        std::string want;
    };
    const Case cases[] = {
        {[](HawkParams& p) {
             p.id = "";
             p.nonce = "";
         },
         "Hawk needs a key id and a key."},
        {[](HawkParams& p) { p.key = ""; }, "Hawk needs a key id and a key."},
        {[](HawkParams& p) { p.nonce = ""; }, "Hawk needs a nonce."},
        {[](HawkParams& p) { p.ext = "x\"y\\z\n"; }, "The Hawk ext can't contain a line break."},
        {[](HawkParams& p) { p.app = "a\r"; }, "The Hawk app can't contain a line break."},
        {[](HawkParams& p) { p.id = "i\nd"; }, "The Hawk key id can't contain a line break."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        HawkParams p = hawk_params();
        c.change(p);
        auto r = hawk_header(p, "GET", "https://h/");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.want);
    }
    // An address that does not parse is refused, not signed.
    auto no_url = hawk_header(hawk_params(), "GET", "not a url");
    ASSERT_FALSE(no_url);
    EXPECT_FALSE(no_url.error().empty());
    HawkParams spaces = hawk_params();
    spaces.id = "  ";
    spaces.ext = "x\"y\\z";
    auto ok = hawk_header(spaces, "GET", "https://h/");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->starts_with("Hawk id=\"  \", ts=\"1\", nonce=\"abc123\", ext=\"x\\\"y\\\\z\", mac=\""));
    // A dlg without app is left out; the sha1 mac is 28 characters.
    HawkParams dlg = hawk_params();
    dlg.dlg = "d";
    dlg.algorithm = HawkAlgorithm::sha1;
    auto no_app = hawk_header(dlg, "GET", "https://h/");
    dlg.dlg = "";
    EXPECT_EQ(no_app, hawk_header(dlg, "GET", "https://h/"));
    EXPECT_EQ(no_app->size() - no_app->find("mac=\"") - 6, 28u);
    // Default ports, case of the method and the content type's parameters do not change the mac.
    EXPECT_EQ(hawk_header(hawk_params(), "get", "https://h/"), hawk_header(hawk_params(), "GET", "https://h:443/"));
    // A WebSocket URL without a port signs its scheme's port: 443 for wss, 80 for ws.
    struct PortCase {
        std::string_view url, same_as, not_as;
    };
    for (const auto& c :
         {PortCase{"wss://h/", "wss://h:443/", "wss://h:80/"}, PortCase{"ws://h/", "ws://h:80/", "ws://h:443/"},
          PortCase{"http://h/", "http://h:80/", "http://h:443/"}}) {
        SCOPED_TRACE(c.url);
        const auto header = hawk_header(hawk_params(), "GET", c.url);
        ASSERT_TRUE(header);
        EXPECT_EQ(header, hawk_header(hawk_params(), "GET", c.same_as));
        EXPECT_NE(header, hawk_header(hawk_params(), "GET", c.not_as));
    }
    EXPECT_EQ(hawk_payload_hash(HawkAlgorithm::sha256, "Text/Plain; charset=utf-8", "b"),
              hawk_payload_hash(HawkAlgorithm::sha256, " text/plain", "b"));
}

TEST(Hawk, ApplyHashesThePayloadOnlyWhenAsked) {
    HawkConfig c;
    c.id = "id";
    c.key = "key";
    SigningSources src;
    src.random_hex = [](std::size_t n) { return std::string(2 * n, 'a'); };
    SignInput req{"POST", "https://h/", {{"Content-Type", "application/json"}}, "{}"};
    auto without = signing_change(SigningAuth{c}, req, src);
    ASSERT_TRUE(without);
    EXPECT_EQ(without->set_headers.at(0).value.find("hash="), std::string::npos);
    c.include_payload_hash = true;
    auto with = signing_change(SigningAuth{c}, req, src);
    EXPECT_NE(with->set_headers.at(0).value.find("hash=\"" +
                                                 hawk_payload_hash(HawkAlgorithm::sha256, "application/json", "{}")),
              std::string::npos);
    EXPECT_NE(with->set_headers.at(0).value.find("nonce=\"aaaaaaaaaaaa\""), std::string::npos);
}

TEST(EdgeGrid, SettingsBodiesAndHeaders) {
    EdgeGridParams p;
    p.client_token = "ct";
    p.client_secret = " ";
    p.timestamp = "20140321T19:34:21+0000";
    p.nonce = "n";
    EXPECT_EQ(edgegrid_sign(p, {"GET", "https://h/", {}, ""}).error(), "Akamai EdgeGrid needs a client secret.");
    p.client_secret = "cs";
    EXPECT_EQ(edgegrid_sign(p, {"GET", "https://h/", {}, ""}).error(), "Akamai EdgeGrid needs an access token.");
    p.access_token = "at";
    EXPECT_EQ(edgegrid_timestamp(std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::seconds{86399}),
              "20240131T23:59:59+0000");

    // The content hash covers POST bodies only, up to max_body bytes.
    auto sign = [&](std::string method, std::string body, Headers h = {}) {
        return edgegrid_sign(p, {std::move(method), "https://h/x?", std::move(h), std::move(body)}).value();
    };
    EXPECT_EQ(sign("GET", "abc"), sign("GET", ""));
    EXPECT_NE(sign("post", "abc"), sign("post", ""));
    EXPECT_EQ(sign("PUT", ""), sign("PUT", "abc"));
    p.max_body = 3;
    const std::string truncated = sign("POST", std::string(3, 'a') + "bbb");
    EXPECT_EQ(truncated, sign("POST", "aaa"));
    EXPECT_NE(truncated, sign("POST", "aa"));  // the last byte allowed is hashed
    p.max_body = 131072;

    // Headers to sign: trimmed names, first match only, white space normalised.
    p.headers_to_sign = {"X-Test", "x-other"};
    const std::string a = sign("GET", "", {{"x-test", " a \u3000  b "}, {"X-Test", "ignored"}});
    const std::string b = sign("GET", "", {{" X-TEST ", "a b"}});
    EXPECT_EQ(a, b);
    EXPECT_NE(a, sign("GET", "", {}));
    EXPECT_TRUE(a.starts_with(
        "EG1-HMAC-SHA256 client_token=ct;access_token=at;timestamp=20140321T19:34:21+0000;nonce=n;signature="));
}

}  // namespace
}  // namespace tavrel::workspace::auth
