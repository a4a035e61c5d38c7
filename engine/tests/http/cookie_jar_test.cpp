#include "engine/http/cookie_jar.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "engine/http/limits.hpp"

namespace tavrel::engine::http {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// 2024-01-02T03:04:05.250Z
const system_clock::time_point kStart = system_clock::time_point{} + 1704164645s + 250ms;

class CookieJarTest : public ::testing::Test {
protected:
    system_clock::time_point now_ = kStart;
    CookieJar jar_{[this] { return now_; }};

    void set(std::string_view url, std::vector<std::string> values) { jar_.store_response_cookies(parse(url), values); }
    std::optional<std::string> header(std::string_view url) { return jar_.cookie_header(parse(url)); }

    // "scheme://host/path" into the pieces the jar takes.
    static CookieUrl parse(std::string_view url) {
        const auto sep = url.find("://");
        const auto rest = url.substr(sep + 3);
        const auto slash = rest.find('/');
        return {url.substr(0, sep), rest.substr(0, slash), slash == std::string_view::npos ? "" : rest.substr(slash)};
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& c : jar_.list()) out.push_back(c.domain + " " + c.name);
        return out;
    }
};

TEST_F(CookieJarTest, HeaderJoinsMatchesOrNothing) {
    EXPECT_EQ(header("https://example.com/"), std::nullopt);
    set("https://example.com/", {"a=1", "b=2"});
    EXPECT_EQ(header("https://example.com/"), "a=1; b=2");
    EXPECT_EQ(header("https://other.com/"), std::nullopt);
    jar_.store_response_cookies({"file", "", "/tmp/x"}, {"h=1"});  // no host: nowhere to belong
    EXPECT_EQ(jar_.cookie_header({"file", "", "/tmp/x"}), std::nullopt);
    EXPECT_EQ(jar_.list().size(), 2u);
}

TEST_F(CookieJarTest, UnparsableValuesAndRefusedDomainsAreSkipped) {
    set("https://example.com/", {"a=1", "no-equals-sign", "c=3", "d=4; Domain=evil.com", "=5", "e=6\x01"});
    EXPECT_EQ(header("https://example.com/"), "a=1; c=3");
}

TEST_F(CookieJarTest, DomainMatching) {
    struct Case {
        std::string_view from;  // URL that set the cookie
        std::string_view set_cookie;
        std::string_view to;  // URL of a later request
        bool sent;
    };
    const Case cases[] = {
        {"https://www.example.com/", "k=v; Domain=.example.com", "https://example.com/", true},
        {"https://www.example.com/", "k=v; Domain=example.com", "https://a.b.example.com/", true},
        {"https://www.example.com/", "k=v; Domain=EXAMPLE.com", "https://x.example.com/", true},
        {"https://www.example.com/", "k=v; Domain=example.com", "https://badexample.com/", false},
        {"https://example.com/", "k=v", "https://www.example.com/", false},  // host-only
        {"https://example.com/", "k=v", "https://EXAMPLE.com/", true},
        {"https://example.com/", "k=v; Domain=www.example.com", "https://www.example.com/", false},  // not ours
        {"https://www.example.com/", "k=v; Domain=com", "https://www.example.com/", false},          // public suffix
        {"https://a.github.io/", "k=v; Domain=github.io", "https://a.github.io/", false},            // private suffix
        {"https://github.io/", "k=v; Domain=github.io", "https://github.io/", true},     // suffix equal to the host
        {"https://github.io/", "k=v; Domain=github.io", "https://a.github.io/", false},  // ...is host-only
        {"http://127.0.0.1/", "k=v; Domain=127.0.0.1", "http://127.0.0.1/", true},
        {"http://127.0.0.1/", "k=v; Domain=0.0.1", "http://127.0.0.1/", false},
        {"http://[::1]:8080/", "k=v", "http://[::1]:8080/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " " + std::string(c.set_cookie) + " -> " + std::string(c.to));
        jar_.clear();
        set(c.from, {std::string(c.set_cookie)});
        EXPECT_EQ(header(c.to).has_value(), c.sent);
        // Saved and restored into another jar (a restart), the cookie keeps its reach.
        CookieJar restored;
        for (const auto& [info, host_only] : jar_.saved_cookies()) {
            SetCookie back;
            back.name = info.name;
            back.value = info.value;
            back.domain = info.domain;
            back.path = info.path;
            restored.restore(std::move(back), host_only);
        }
        EXPECT_EQ(restored.cookie_header(parse(c.to)).has_value(), c.sent);
    }
}

TEST_F(CookieJarTest, HostOnlyCookieFromAPublicSuffixHostIsListedUnderTheHost) {
    set("https://github.io/", {"k=v; Domain=.github.io"});
    const auto list = jar_.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].domain, "github.io");
}

TEST_F(CookieJarTest, PathMatchingAndDefaultPath) {
    struct Case {
        std::string_view set_from;
        std::string_view set_cookie;
        std::string_view request_path;
        bool sent;
    };
    const Case cases[] = {
        {"/", "k=v; Path=/docs", "/docs", true},
        {"/", "k=v; Path=/docs", "/docs/", true},
        {"/", "k=v; Path=/docs", "/docs/web", true},
        {"/", "k=v; Path=/docs", "/docsets", false},
        {"/", "k=v; Path=/docs", "/", false},
        {"/", "k=v; Path=/docs/", "/docs", false},
        {"/a/b/c", "k=v", "/a/b/x", true},  // default path /a/b
        {"/a/b/c", "k=v", "/a/x", false},
        {"/a", "k=v", "/zzz", true},  // default path /
        {"", "k=v", "/", true},
        {"/a/b/c", "k=v; Path=relative", "/a/b", true},  // not absolute: default path
        {"/a/b/c", "k=v; Path=relative", "/a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.set_from) + " " + std::string(c.set_cookie) + " -> " + std::string(c.request_path));
        jar_.clear();
        jar_.store_response_cookies({"https", "example.com", c.set_from}, {std::string(c.set_cookie)});
        EXPECT_EQ(jar_.cookie_header({"https", "example.com", c.request_path}).has_value(), c.sent);
    }
}

TEST_F(CookieJarTest, SecureCookiesOnlyOverSecureSchemes) {
    set("https://example.com/", {"s=1; Secure", "p=2"});
    EXPECT_EQ(header("https://example.com/"), "s=1; p=2");
    EXPECT_EQ(header("wss://example.com/"), "s=1; p=2");
    EXPECT_EQ(header("http://example.com/"), "p=2");
    EXPECT_EQ(header("ws://example.com/"), "p=2");
}

TEST_F(CookieJarTest, LongerPathsFirstThenOlderAndReplacementKeepsItsPlace) {
    set("https://example.com/", {"a=1", "b=2; Path=/x", "c=3"});
    EXPECT_EQ(header("https://example.com/x/y"), "b=2; a=1; c=3");
    set("https://example.com/", {"a=new"});
    EXPECT_EQ(header("https://example.com/x/y"), "b=2; a=new; c=3");
}

TEST_F(CookieJarTest, ExpiryFollowsTheClock) {
    set("https://example.com/", {"short=1; Max-Age=60", "session=2", "old=3; Expires=Thu, 01 Jan 2015 00:00:00 GMT"});
    EXPECT_EQ(header("https://example.com/"), "short=1; session=2");
    now_ += 59s;
    EXPECT_EQ(names(), (std::vector<std::string>{"example.com session", "example.com short"}));
    now_ += 1s;
    EXPECT_EQ(header("https://example.com/"), "session=2");
    EXPECT_EQ(names(), std::vector<std::string>{"example.com session"});
}

// The version moves with what the jar's file would hold and with nothing else: each operation from
// one state, whether it gave a new version. An expiry moves it at the first look after it, both
// sides of the expiry second.
TEST_F(CookieJarTest, TheVersionMovesWithEveryChangeOfTheStoredCookiesAndOnlyThen) {
    struct Case {
        const char* name;
        std::function<void()> op;
        bool moves;
    };
    const Case cases[] = {
        {"a cookie header", [this] { header("https://example.com/"); }, false},
        {"a list", [this] { jar_.list(); }, false},
        {"no Set-Cookie", [this] { set("https://example.com/", {}); }, false},
        {"an unparsable one", [this] { set("https://example.com/", {"=novalue"}); }, false},
        {"a refused domain", [this] { set("https://example.com/", {"x=1; Domain=other.org"}); }, false},
        {"removing what is not there", [this] { jar_.remove("example.com", "/", "none"); }, false},
        {"a new cookie", [this] { set("https://example.com/", {"b=2; Max-Age=60"}); }, true},
        {"a session cookie", [this] { set("https://example.com/", {"s=2"}); }, true},
        {"a replaced value", [this] { set("https://example.com/", {"a=9; Max-Age=60"}); }, true},
        {"an expired Set-Cookie", [this] { set("https://example.com/", {"a=1; Max-Age=0"}); }, true},
        {"a restored cookie",
         [this] {
             SetCookie c;
             c.name = "r";
             c.value = "1";
             c.domain = "example.com";
             jar_.restore(std::move(c), true);
         },
         true},
        {"a removed cookie", [this] { jar_.remove("example.com", "/", "a"); }, true},
        {"a clear", [this] { jar_.clear(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jar_.clear();
        now_ = kStart;
        set("https://example.com/", {"a=1; Max-Age=60"});
        const auto before = jar_.version();
        c.op();
        EXPECT_EQ(jar_.version() != before, c.moves);
    }

    jar_.clear();
    now_ = kStart;
    set("https://example.com/", {"a=1; Max-Age=60"});
    const auto kept = jar_.version();
    now_ += 59s;
    EXPECT_EQ(jar_.version(), kept);
    now_ += 1s;
    const auto expired = jar_.version();
    EXPECT_NE(expired, kept);
    EXPECT_EQ(jar_.version(), expired);

    // Another jar never shows a version this one had.
    CookieJar other([this] { return now_; });
    EXPECT_NE(other.version(), kept);
    EXPECT_NE(other.version(), expired);
}

// On a whole second the clock reads as that second and no fraction: a cookie that expires then
// is gone, one a second later is kept.
TEST_F(CookieJarTest, ExpiryOnAWholeSecond) {
    now_ = system_clock::time_point{} + 1704164645s;  // 2024-01-02T03:04:05Z
    set("https://example.com/", {"then=1; Expires=Tue, 02 Jan 2024 03:04:05 GMT",
                                 "later=2; Expires=Tue, 02 Jan 2024 03:04:06 GMT", "aged=3; Max-Age=10"});
    EXPECT_EQ(header("https://example.com/"), "later=2; aged=3");
    const auto list = jar_.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].expires, "2024-01-02T03:04:15Z");
}

TEST(CookieTime, SecondsAndTheFractionAfterThem) {
    using std::chrono::nanoseconds;
    const struct {
        nanoseconds since_epoch;
        CookieTime time;
    } cases[] = {
        {1704164645s, {1704164645, 0}},
        {1704164645s + 250ms, {1704164645, 250'000'000}},
        {1704164645s - 1ns, {1704164644, 999'999'999}},
        {0s, {0, 0}},
        {-1ns, {-1, 999'999'999}},
        {-1s, {-1, 0}},
        {-1500ms, {-2, 500'000'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.since_epoch.count());
        const auto got = CookieTime::from(system_clock::time_point{} +
                                          std::chrono::duration_cast<system_clock::duration>(c.since_epoch));
        EXPECT_EQ(got.seconds, c.time.seconds);
        EXPECT_EQ(got.nanos, c.time.nanos);
    }
}

TEST_F(CookieJarTest, AlreadyExpiredCookieDeletesTheStoredOne) {
    const std::string deleters[] = {"k=; Max-Age=0", "k=; Max-Age=-5", "k=; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
                                    "k=x; Expires=Thu, 01 Jan 2099 00:00:00 GMT; Max-Age=0"};
    for (const auto& d : deleters) {
        SCOPED_TRACE(d);
        set("https://example.com/", {"k=v", "other=1"});
        set("https://example.com/", {d});
        EXPECT_EQ(header("https://example.com/"), "other=1");
        EXPECT_EQ(names(), std::vector<std::string>{"example.com other"});
    }
}

TEST_F(CookieJarTest, ListShowsFieldsAndExpiryText) {
    set("https://www.example.com/app/x",
        {"sess=1; HttpOnly; SameSite=lax", "age=2; Max-Age=60; Secure; Domain=example.com",
         "date=3; Expires=Wed, 21 Oct 2037 07:28:00 GMT; SameSite=Strict", "far=4; Max-Age=999999999999999",
         "odd=5; SameSite=Sideways"});
    const auto list = jar_.list();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0],
              (CookieInfo{"age", "2", "example.com", "/app", "2024-01-02T03:05:05.25Z", true, false, std::nullopt}));
    EXPECT_EQ(list[1],
              (CookieInfo{"date", "3", "www.example.com", "/app", "2037-10-21T07:28:00Z", false, false, "Strict"}));
    EXPECT_EQ(list[2], (CookieInfo{"far", "4", "www.example.com", "/app", std::nullopt, false, false, std::nullopt}));
    EXPECT_EQ(list[3], (CookieInfo{"odd", "5", "www.example.com", "/app", std::nullopt, false, false, std::nullopt}));
    EXPECT_EQ(list[4], (CookieInfo{"sess", "1", "www.example.com", "/app", std::nullopt, false, true, "Lax"}));
}

TEST_F(CookieJarTest, ListSortsByDomainThenNameInByteOrderAndIsStableOtherwise) {
    set("https://b.example/", {"z=1", "a=1"});
    set("https://a.example/", {"b=1", "B=1", "a=1"});
    set("https://a.example/p/q", {"a=2"});  // same domain and name, other path: store order decides
    EXPECT_EQ(names(), (std::vector<std::string>{"a.example B", "a.example a", "a.example a", "a.example b",
                                                 "b.example a", "b.example z"}));
    const auto list = jar_.list();
    EXPECT_EQ(list[1].path, "/");
    EXPECT_EQ(list[2].path, "/p");
}

TEST_F(CookieJarTest, RemoveNeedsTheExactKey) {
    set("https://example.com/a/b", {"k=v"});
    EXPECT_FALSE(jar_.remove("example.com", "/", "k"));
    EXPECT_FALSE(jar_.remove("www.example.com", "/a", "k"));
    EXPECT_TRUE(jar_.remove("example.com", "/a", "k"));
    EXPECT_FALSE(jar_.remove("example.com", "/a", "k"));
    set("https://example.com/", {"x=1", "y=2"});
    jar_.clear();
    EXPECT_TRUE(jar_.list().empty());
}

TEST_F(CookieJarTest, CrowdedDomainLosesItsLeastRecentlyUsedCookie) {
    constexpr std::size_t cap = limits::max_cookies_per_domain;
    set("https://example.com/", {"c0=v; Path=/keep"});
    for (std::size_t i = 1; i < cap; ++i) set("https://example.com/", {"c" + std::to_string(i) + "=v; Path=/other"});
    EXPECT_EQ(header("https://example.com/keep"), "c0=v");
    set("https://example.com/", {"extra=v; Path=/other"});
    const auto list = jar_.list();
    EXPECT_EQ(list.size(), cap);
    const auto has = [&](std::string_view n) {
        return std::any_of(list.begin(), list.end(), [&](const CookieInfo& c) { return c.name == n; });
    };
    EXPECT_TRUE(has("c0"));  // used by the request above
    EXPECT_FALSE(has("c1"));
    EXPECT_TRUE(has("extra"));
}

TEST_F(CookieJarTest, WholeJarIsCapped) {
    constexpr std::size_t per = limits::max_cookies_per_domain;
    const std::size_t domains = limits::max_cookies_total / per + 1;
    for (std::size_t d = 0; d < domains; ++d) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < per; ++i) values.push_back("c" + std::to_string(i) + "=v");
        set("https://d" + std::to_string(d) + ".example/", values);
    }
    const auto list = jar_.list();
    EXPECT_EQ(list.size(), limits::max_cookies_total);
    const auto count = [&](const std::string& domain) {
        return std::count_if(list.begin(), list.end(), [&](const CookieInfo& c) { return c.domain == domain; });
    };
    // The least recently used, all of the first domain, made room for the last one.
    const std::size_t excess = per * domains - limits::max_cookies_total;
    EXPECT_EQ(static_cast<std::size_t>(count("d0.example")), per - excess);
    EXPECT_EQ(static_cast<std::size_t>(count("d" + std::to_string(domains - 1) + ".example")), per);
}

TEST(SetCookie, ParsesAttributesLeniently) {
    const CookieTime now{1000, 0};
    const auto c = parse_set_cookie(
        "  name = some value ; secure;HTTPONLY; path=/p ; domain=.Example.COM; max-age=10;"
        " expires=Wed, 21 Oct 2037 07:28:00 GMT; samesite=NONE; unknown=1",
        now);
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, (SetCookie{"name", "some value", CookieTime{1010, 0}, "example.com", "/p", true, true, SameSite::none,
                             ".Example.COM", 10}));

    struct Refused {
        std::string_view why;
        std::string value;
    };
    const Refused refused[] = {
        {"no equals sign", "name"},
        {"empty name", "=v"},
        {"control character", "a=b\r\nSet-Cookie: x=y"},
        {"NUL", std::string("a=b\0c", 5)},
        {"too long", "a=" + std::string(limits::max_cookie_name_value_bytes, 'v')},
    };
    for (const auto& r : refused) EXPECT_FALSE(parse_set_cookie(r.value, now)) << r.why;

    EXPECT_TRUE(parse_set_cookie("a=", now));
    EXPECT_TRUE(parse_set_cookie("a=" + std::string(limits::max_cookie_name_value_bytes - 1, 'v'), now));
    EXPECT_TRUE(parse_set_cookie("a=b\tc", now));  // tab is allowed
    const auto long_attr = parse_set_cookie("a=b; Path=/" + std::string(limits::max_cookie_attribute_bytes, 'p'), now);
    ASSERT_TRUE(long_attr);
    EXPECT_FALSE(long_attr->path);
    const std::string longest_path = "/" + std::string(limits::max_cookie_attribute_bytes - 1, 'p');
    EXPECT_EQ(parse_set_cookie("a=b; Path=" + longest_path, now)->path, longest_path);
    const auto bad_max_age = parse_set_cookie("a=b; Max-Age=1x; Expires=Wed, 21 Oct 2037 07:28:00 GMT", now);
    ASSERT_TRUE(bad_max_age && bad_max_age->expires);
    EXPECT_EQ(rfc3339_text(*bad_max_age->expires), "2037-10-21T07:28:00Z");
}

TEST(SetCookie, CookieDates) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> rfc3339;
    };
    const Case cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", "2015-10-21T07:28:00Z"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
        {"Thu, 01 Jan 1970 00:00:00 GMT", "1970-01-01T00:00:00Z"},
        {"1 jan 69 1:2:3", "2069-01-01T01:02:03Z"},
        {"29 Feb 2024 23:59:59", "2024-02-29T23:59:59Z"},
        {"31 Dec 9999 23:59:59", "9999-12-31T23:59:59Z"},
        {"1 Jan 1601 00:00:00", "1601-01-01T00:00:00Z"},
        {"29 Feb 2000 00:00:00", "2000-02-29T00:00:00Z"},
        {"30 Apr 2015 00:00:00", "2015-04-30T00:00:00Z"},
        {"1 Jan 70 00:00:00", "1970-01-01T00:00:00Z"},
        {"31 Dec 99 23:59:59", "1999-12-31T23:59:59Z"},
        {"29 Feb 2023 00:00:00", std::nullopt},
        {"29 Feb 2100 00:00:00", std::nullopt},
        {"31 Apr 2015 00:00:00", std::nullopt},
        {"31 Dec 1600 00:00:00", std::nullopt},
        {"21 Oct 2015 24:00:00", std::nullopt},
        {"21 Oct 2015 23:60:00", std::nullopt},
        {"21 Oct 2015 23:59:60", std::nullopt},
        {"21 Oct 2015 007:28:00", std::nullopt},
        {"21 Oct 7 07:28:00", std::nullopt},
        {"21 Oct 10000 07:28:00", std::nullopt},
        {"21 Oct 2015", std::nullopt},
        {"Oct 2015 07:28:00", std::nullopt},
        {"", std::nullopt},
        // Each month by its name, on its last day; the day after it is none.
        {"31 Jan 2015 00:00:00", "2015-01-31T00:00:00Z"},
        {"32 Jan 2015 00:00:00", std::nullopt},
        {"31 Mar 2015 00:00:00", "2015-03-31T00:00:00Z"},
        {"32 Mar 2015 00:00:00", std::nullopt},
        {"30 Apr 2015 00:00:00", "2015-04-30T00:00:00Z"},
        {"31 Apr 2015 00:00:00", std::nullopt},
        {"31 May 2015 00:00:00", "2015-05-31T00:00:00Z"},
        {"32 May 2015 00:00:00", std::nullopt},
        {"30 Jun 2015 00:00:00", "2015-06-30T00:00:00Z"},
        {"31 Jun 2015 00:00:00", std::nullopt},
        {"31 Jul 2015 00:00:00", "2015-07-31T00:00:00Z"},
        {"32 Jul 2015 00:00:00", std::nullopt},
        {"31 Aug 2015 00:00:00", "2015-08-31T00:00:00Z"},
        {"32 Aug 2015 00:00:00", std::nullopt},
        {"30 Sep 2015 00:00:00", "2015-09-30T00:00:00Z"},
        {"31 Sep 2015 00:00:00", std::nullopt},
        {"31 Oct 2015 00:00:00", "2015-10-31T00:00:00Z"},
        {"32 Oct 2015 00:00:00", std::nullopt},
        {"30 Nov 2015 00:00:00", "2015-11-30T00:00:00Z"},
        {"31 Nov 2015 00:00:00", std::nullopt},
        {"31 Dec 2015 00:00:00", "2015-12-31T00:00:00Z"},
        {"32 Dec 2015 00:00:00", std::nullopt},
        {"28 Feb 2015 00:00:00", "2015-02-28T00:00:00Z"},
        {"29 Feb 2000 00:00:00", "2000-02-29T00:00:00Z"},
        {"29 Feb 1900 00:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto t = parse_cookie_date(c.text);
        ASSERT_EQ(t.has_value(), c.rfc3339.has_value());
        if (t) {
            EXPECT_EQ(rfc3339_text(*t), *c.rfc3339);
        }
    }
    // Each end of each range of delimiters separates the tokens on its own.
    for (const char d : std::string_view("\t /;@[`{~")) {
        SCOPED_TRACE(static_cast<int>(d));
        const std::string text = fmt::format("21{0}Oct{0}2015{0}07:28:00", d);
        const auto t = parse_cookie_date(text);
        ASSERT_TRUE(t);
        EXPECT_EQ(rfc3339_text(*t), "2015-10-21T07:28:00Z");
    }
}

TEST(SetCookie, Rfc3339Text) {
    EXPECT_EQ(rfc3339_text({0, 0}), "1970-01-01T00:00:00Z");
    EXPECT_EQ(rfc3339_text({0, 500'000'000}), "1970-01-01T00:00:00.5Z");
    EXPECT_EQ(rfc3339_text({0, 123'456'789}), "1970-01-01T00:00:00.123456789Z");
    EXPECT_EQ(rfc3339_text({-1, 0}), "1969-12-31T23:59:59Z");
    EXPECT_EQ(rfc3339_text({-62167219200, 0}), "0000-01-01T00:00:00Z");
    EXPECT_EQ(rfc3339_text({-62167219201, 0}), std::nullopt);
    EXPECT_EQ(rfc3339_text({253402300799, 0}), "9999-12-31T23:59:59Z");
    EXPECT_EQ(rfc3339_text({253402300800, 0}), std::nullopt);
}

}  // namespace
}  // namespace tavrel::engine::http
