// The script side of the cookie jar: which URLs a script may use, which cookies a URL lists, and
// what setting and removing through a script does to the shared jar.
#include "api/script/cookies.hpp"

#include <gtest/gtest.h>

#include "script/records.hpp"

namespace tavrel::api::script {
namespace {

namespace http = engine::http;

TEST(ScriptCookies, OwnSiteCoversTheHostItsSubdomainsAndItsParents) {
    http::CookieJar jar;
    EXPECT_EQ(own_site_of(" https://API.Example.COM./v1 "), "api.example.com");
    EXPECT_EQ(own_site_of("not a url"), "");
    struct Case {
        std::string_view url;
        std::optional<std::string_view> error;
    };
    const Case cases[] = {
        {"https://api.example.com/x", std::nullopt},
        {"https://API.EXAMPLE.COM./x", std::nullopt},
        {"http://v2.api.example.com/", std::nullopt},
        {"https://example.com/", std::nullopt},
        {"https://com/", std::nullopt},
        {"https://badapi.example.com/", "Scripts can only use the cookies of the request's own site (api.example.com)"},
        {"https://other.org/", "Scripts can only use the cookies of the request's own site (api.example.com)"},
        {"api.example.com/x", "'api.example.com/x' isn't a URL: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = check_cookie_site(&jar, "api.example.com", c.url);
        if (!c.error) {
            EXPECT_TRUE(r) << r.error();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(*c.error)) << r.error();
    }
    // No own site: nothing is accepted; no jar: every operation says so.
    EXPECT_EQ(check_cookie_site(&jar, "", "https://example.com/").error(),
              "Scripts can only use the cookies of the request's own site ()");
    EXPECT_EQ(check_cookie_site(nullptr, "example.com", "https://example.com/").error(),
              "The cookie jar is off (Settings \u2192 Requests)");
    EXPECT_TRUE(input_cookies(nullptr, "https://example.com/").empty());
}

TEST(ScriptCookies, ListingMatchesDomainAndPathPrefix) {
    http::CookieJar jar;
    jar.store_response_cookies({"https", "example.com", "/api"}, {"d=1; Domain=example.com; Path=/api", "h=2; Path=/"});
    auto names = [&](std::string_view url) {
        std::string out;
        for (const auto& c : input_cookies(&jar, url)) out += c.name + " ";
        return out;
    };
    // A host-only cookie is listed for its host's subdomains too.
    EXPECT_EQ(names("https://www.example.com/api/users"), "d h ");
    EXPECT_EQ(names("https://example.com/apis"), "d h ");  // no boundary rule on the path
    EXPECT_EQ(names("https://example.com/"), "h ");
    EXPECT_EQ(names("https://a.example.com/"), "h ");
    EXPECT_EQ(names("https://notexample.com/api"), "");
}

TEST(ScriptCookies, SetEscapesSemicolonsAndRemoveTakesEveryPath) {
    http::CookieJar jar;
    const std::string_view own = "example.com";
    ASSERT_TRUE(set_site_cookie(&jar, own, "https://example.com/a/b", "session", "a;b;c"));
    auto listed = *site_cookies(&jar, own, "https://example.com/");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].value, "a%3Bb%3Bc");
    EXPECT_EQ(listed[0].path, "/");
    EXPECT_EQ(listed[0].domain, "example.com");
    EXPECT_FALSE(listed[0].expires);

    for (std::string_view bad : {"", "  ", "a=b", "a;b"})
        EXPECT_EQ(set_site_cookie(&jar, own, "https://example.com/", bad, "v").error(),
                  "'" + std::string(bad) + "' isn't a cookie name");

    // A subdomain's cookie belongs to that host only.
    ASSERT_TRUE(set_site_cookie(&jar, own, "https://sub.example.com/", "sub", "1"));
    EXPECT_EQ(jar.cookie_header({"https", "example.com", "/"}), "session=a%3Bb%3Bc");

    jar.store_response_cookies({"https", "example.com", "/"},
                               {"x=1; Path=/", "x=2; Path=/api", "x=3; Path=/other", "y=4"});
    ASSERT_TRUE(remove_site_cookies(&jar, own, "https://example.com/api/v1", std::string("x")));
    std::string left;
    for (const auto& c : jar.list()) left += c.name + "=" + c.value + " ";
    EXPECT_EQ(left, "session=a%3Bb%3Bc x=3 y=4 sub=1 ");
    ASSERT_TRUE(remove_site_cookies(&jar, own, "https://example.com/", std::nullopt));
    left.clear();
    for (const auto& c : jar.list()) left += c.name + " ";
    EXPECT_EQ(left, "x sub ");
}

TEST(ScriptCookies, AJarCookieReachesScriptsWithItsFieldsUnchanged) {
    const http::CookieInfo jar_cookie{"sid", "a b", ".Example.com", "", "2030-01-02T03:04:05Z", true, true, "Lax"};
    const auto c = tavrel::script::ScriptCookie::from_jar_cookie(jar_cookie);
    EXPECT_EQ(c, (tavrel::script::ScriptCookie{"sid", "a b", ".Example.com", "", "2030-01-02T03:04:05Z", true, true}));
    const auto session = tavrel::script::ScriptCookie::from_jar_cookie(
        http::CookieInfo{"n", "", "api.example.com", "/x", std::nullopt, false, false, std::nullopt});
    EXPECT_EQ(session.expires, std::nullopt);
    EXPECT_EQ(session.path, "/x");
    EXPECT_FALSE(session.secure || session.http_only);
}

}  // namespace
}  // namespace tavrel::api::script
