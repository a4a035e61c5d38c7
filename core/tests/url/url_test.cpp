#include "core/url/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/url/form_params.hpp"
#include "core/url/host.hpp"
#include "core/url/limits.hpp"
#include "core/url/percent.hpp"

namespace tavrel::core::url {
namespace {

TEST(UrlParse, FailuresCarryTheirCodeAndNameTheInput) {
    struct Case {
        std::string_view input;
        Errc code;
    };
    constexpr Case kCases[] = {
        {"example.com/x", Errc::missing_scheme},
        {"http://", Errc::host_missing},
        {"http://user@/", Errc::host_missing},
        {"http://h:65536/", Errc::invalid_port},
        {"http://h:8a/", Errc::invalid_port},
        {"http://xn--a.com/", Errc::invalid_domain},
        {"http://a<b/", Errc::forbidden_host_code_point},
        {"sc://a b/", Errc::forbidden_host_code_point},
        {"http://1.2.3.4.5/", Errc::invalid_ipv4},
        {"http://[1::2::3]/", Errc::invalid_ipv6},
        {"http://[::1/", Errc::invalid_ipv6},
        // An IPv4 part inside an IPv6 address takes pieces up to 255.
        {"http://[::1.2.3.256]/", Errc::invalid_ipv6},
        // A domain's control characters are refused up to U+001F and at U+007F; inside the host
        // they are not stripped as they are at the ends of the URL.
        {"http://a\x1f"
         "b/",
         Errc::forbidden_host_code_point},
        {"http://a\x01"
         "b/",
         Errc::forbidden_host_code_point},
        {"http://a\x7f"
         "b/",
         Errc::forbidden_host_code_point},
        {"http://a%1F"
         "b/",
         Errc::forbidden_host_code_point},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_FALSE(u);
        EXPECT_EQ(u.error().code, c.code);
        EXPECT_EQ(u.error().detail, std::string(reason(c.code)) + " in \"" + std::string(c.input) + "\"");
    }
}

TEST(UrlParse, Ipv4NumbersInEveryRadix) {
    struct Case {
        std::string_view input, host;
    };
    for (const auto& c : {Case{"http://0x7f.1/", "127.0.0.1"}, Case{"http://0X7F.1/", "127.0.0.1"},
                          Case{"http://0177.0.0.1/", "127.0.0.1"}, Case{"http://2130706433/", "127.0.0.1"},
                          // Inside an IPv6 address the pieces are decimal up to 255.
                          Case{"http://[::1.2.3.255]/", "[::102:3ff]"}}) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_TRUE(u) << u.error().detail;
        EXPECT_EQ(u->hostname(), c.host);
    }
}

TEST(UrlParse, ADomainHoldsEveryCodePointOutsideTheForbiddenOnes) {
    // The neighbours of the refused ranges: "!" follows the space, "~" comes before U+007F.
    for (std::string_view host : {"a!b", "a~b", "a\"b"}) {
        SCOPED_TRACE(host);
        auto u = parse("http://" + std::string(host) + "/");
        ASSERT_TRUE(u) << u.error().detail;
        EXPECT_EQ(u->hostname(), host);
    }
}

// An opaque host refuses each forbidden host code point wherever it is met (the URL parser has
// taken tabs and line breaks out before, a caller of the host parser may not have); its
// neighbours stay, controls and DEL percent-encoded.
TEST(HostParse, AnOpaqueHostRefusesEachForbiddenCodePoint) {
    for (const char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        SCOPED_TRACE(static_cast<int>(c));
        const std::string host = std::string("a") + c + "b";
        EXPECT_EQ(parse_host(host, false), std::unexpected(Errc::forbidden_host_code_point));
    }
    const std::pair<std::string_view, std::string_view> kept[] = {
        {"a!b", "a!b"},
        {"a%b", "a%b"},
        {"a\"b", "a\"b"},
        {"a{b}", "a{b}"},
        {"a`b~", "a`b~"},
        {"a\x01"
         "b",
         "a%01b"},
        {"a\x1f_", "a%1F_"},
        {"a\x7f", "a%7F"},
    };
    for (const auto& [host, text] : kept) {
        SCOPED_TRACE(host);
        EXPECT_EQ(parse_host(host, false), (Host{HostKind::opaque, std::string(text)}));
    }
}

TEST(UrlParse, ErrorDetailNeverShowsThePassword) {
    auto u = parse("https://alice:s3cret@exa mple.com/");
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().detail, "forbidden character in host in \"https://alice:****@exa mple.com/\"");

    struct Case {
        std::string_view input, masked;
    };
    constexpr Case kCases[] = {
        {"http://u:pw@h/", "http://u:****@h/"},
        {"http:\\\\u:pw@h\\x", "http:\\\\u:****@h\\x"},
        {"//u:p:w@h", "//u:****@h"},  // the password runs to the last "@"
        {"ftp://a@b:c@h/", "ftp://a@b:****@h/"},
        {"http://u@h:8080/", "http://u@h:8080/"},      // no password
        {"http://u:@h/", "http://u:@h/"},              // an empty one
        {"http://h/p:q@r", "http://h/p:q@r"},          // "@" in the path is no authority
        {"ht\ttp:/\n/u:pw@h", "ht\ttp:/\n/u:****@h"},  // tabs and newlines do not hide it
        {"no url at all", "no url at all"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(mask_password(c.input), c.masked);
    }
}

TEST(UrlParse, BoundsItsInputAndRepairsBadUtf8) {
    std::string huge = "http://h/" + std::string(limits::max_input_bytes, 'a');
    auto big = parse(huge);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().code, Errc::too_long);
    EXPECT_LT(big.error().detail.size(), limits::max_detail_input_bytes + 64);
    huge.resize(limits::max_input_bytes);  // the longest input read
    EXPECT_TRUE(parse(huge));

    // Ill-formed UTF-8 reads as U+FFFD (one per maximal subpart), as a text decoder would.
    auto u = parse("http://h/a\xFF\xC3?\xE2\x82#\xED\xA0\x80");
    ASSERT_TRUE(u) << u.error().detail;
    EXPECT_EQ(u->href(), "http://h/a%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse("http://\xFF.com/"));
}

TEST(UrlParse, ResolvesAgainstAParsedOrTextBase) {
    auto base = parse("https://user:pw@api.example.com:8443/v1/items?page=2#top");
    ASSERT_TRUE(base);
    auto u = parse("../users/7?x=1", &*base);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->href(), "https://user:pw@api.example.com:8443/users/7?x=1");
    EXPECT_EQ(u->origin(), "https://api.example.com:8443");
    auto bad_base = parse("x", std::string_view("not a base"));
    ASSERT_FALSE(bad_base);
    EXPECT_EQ(bad_base.error().code, Errc::missing_scheme);
    // Against a base with an opaque path only a fragment resolves.
    auto fragment = parse("#b", std::string_view("sc:opaque?q"));
    ASSERT_TRUE(fragment);
    EXPECT_EQ(fragment->href(), "sc:opaque?q#b");
    auto relative = parse("b", std::string_view("sc:opaque"));
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().code, Errc::missing_scheme);
}

TEST(UrlComponents, RequestTargetAndHostHeader) {
    struct Case {
        std::string_view input, target, host;
    };
    constexpr Case kCases[] = {
        {"https://example.com", "/", "example.com"},
        {"https://example.com:443/a?b#c", "/a?b", "example.com"},
        {"http://[::1]:8080/a?", "/a?", "[::1]:8080"},
        {"http://H\xC3\x9C.de/%7e", "/%7e", "xn--h-eha.de"},
        {"sc://h", "/", "h"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_TRUE(u) << u.error().detail;
        EXPECT_EQ(u->path_and_query(), c.target);
        EXPECT_EQ(u->host_and_port(), c.host);
    }
}

// A label's ASCII form holds at most 63 bytes, whether it is written as Unicode or as an A-label.
TEST(UrlParse, ADomainLabelHoldsAtMost63AsciiBytes) {
    const std::string a55(55, 'a'), a56(56, 'a');
    const std::string alabel63 = "xn--" + a55 + "-8yf";  // a55 and "\u00fc"
    const std::string alabel64 = "xn--" + a56 + "-t2f";
    ASSERT_EQ(alabel63.size(), 63u);
    ASSERT_EQ(alabel64.size(), 64u);
    struct Case {
        std::string host;
        std::string want;  // "" when refused as an invalid domain
    };
    const Case cases[] = {
        {a55 + "\xC3\xBC.test", alabel63 + ".test"},
        {a56 + "\xC3\xBC.test", ""},
        {"XN--" + std::string(55, 'A') + "-8YF.test", alabel63 + ".test"},
        {alabel64 + ".test", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        auto u = parse("http://" + c.host + "/");
        if (c.want.empty()) {
            ASSERT_FALSE(u);
            EXPECT_EQ(u.error().code, Errc::invalid_domain);
            continue;
        }
        ASSERT_TRUE(u) << u.error().detail;
        EXPECT_EQ(u->host_and_port(), c.want);
    }
}

TEST(UrlEdit, SetSearchAndHashEncodeAsTheSettersDo) {
    auto u = parse("https://h/p?old#frag");
    ASSERT_TRUE(u);
    u->set_search("?a=1&b=it's here\n#x");
    EXPECT_EQ(u->href(), "https://h/p?a=1&b=it%27s%20here%23x#frag");
    u->set_hash("#new frag");
    EXPECT_EQ(u->href(), "https://h/p?a=1&b=it%27s%20here%23x#new%20frag");
    u->set_search("");
    u->set_hash("");
    EXPECT_EQ(u->href(), "https://h/p");
    EXPECT_EQ(u->href_without_fragment(), "https://h/p");

    auto s = parse("sc://h/p");
    ASSERT_TRUE(s);
    s->set_search("it's");  // the non-special query set leaves "'" alone
    EXPECT_EQ(s->href(), "sc://h/p?it's");
}

TEST(UrlEdit, AppendsQueryParamsBeforeTheFragment) {
    struct Case {
        std::string_view input, name, value;
        Url::ParamEncoding encoding;
        std::string_view href;
    };
    constexpr Case kCases[] = {
        {"https://h/p", "api key", "a b+c/é", Url::ParamEncoding::form, "https://h/p?api+key=a+b%2Bc%2F%C3%A9"},
        {"https://h/p?x=1#f", "k", "v~!", Url::ParamEncoding::form, "https://h/p?x=1&k=v%7E%21#f"},
        {"https://h/p?", "k", "v", Url::ParamEncoding::form, "https://h/p?k=v"},
        {"https://h/p?x=1&", "k", "v", Url::ParamEncoding::form, "https://h/p?x=1&k=v"},
        {"https://h/p", "k", "a b&c=d#e~", Url::ParamEncoding::component, "https://h/p?k=a%20b%26c%3Dd%23e~"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_TRUE(u);
        u->append_query_param(c.name, c.value, c.encoding);
        EXPECT_EQ(u->href(), c.href);
        auto again = parse(u->href());  // what is appended survives a new parse unchanged
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), c.href);
    }
}

TEST(UrlEdit, SearchParamsRoundTrip) {
    auto u = parse("https://h/p?b=2&a=1+1&c=%E2%82%AC#f");
    ASSERT_TRUE(u);
    auto params = u->search_params();
    EXPECT_EQ(params.get("a"), "1 1");
    EXPECT_EQ(params.get("c"), "\xE2\x82\xAC");
    params.sort();
    params.set("b", "x y");
    u->set_search_params(params);
    EXPECT_EQ(u->href(), "https://h/p?a=1+1&b=x+y&c=%E2%82%AC#f");
    u->set_search_params(FormParams{});
    EXPECT_EQ(u->href(), "https://h/p#f");
}

TEST(PercentEncoding, SetsEncodeAndDecode) {
    // A path parameter: the form set with a space as %20.
    EXPECT_EQ(percent_encode("a b+c/d*-._~", sets::form_urlencoded), "a%20b%2Bc%2Fd*-._%7E");
    EXPECT_EQ(form_urlencode("a b+c/d*-._~\xC3\xA9"), "a+b%2Bc%2Fd*-._%7E%C3%A9");
    EXPECT_EQ(percent_encode("a b?#{}", sets::path), "a%20b%3F%23%7B%7D");
    EXPECT_EQ(percent_encode("u:p@[x]", sets::userinfo), "u%3Ap%40%5Bx%5D");
    EXPECT_EQ(percent_encode("$&+,%", sets::component), "%24%26%2B%2C%25");
    EXPECT_EQ(percent_decode("a%20b%2fc%zz%4+%"), "a b/c%zz%4+%");
    EXPECT_EQ(percent_decode("%C3%a9%00"), std::string("\xC3\xA9\0", 3));
}

TEST(FormParamsOps, AppendSetRemoveGet) {
    auto p = FormParams::parse("a=1&b=2&a=3&c");
    EXPECT_TRUE(p.has("c"));
    EXPECT_EQ(p.get("c"), "");
    EXPECT_FALSE(p.get("z"));
    ASSERT_EQ(p.get_all("a").size(), 2U);
    EXPECT_EQ(p.get_all("a")[1], "3");
    p.append("a", "4");
    p.set("a", "x");  // first "a" takes the value, the others go
    EXPECT_EQ(p.serialize(), "a=x&b=2&c=");
    p.append("b", "5");
    p.remove("b", "2");
    EXPECT_EQ(p.serialize(), "a=x&c=&b=5");
    p.remove("a");
    p.set("d", "new");  // absent: appended
    EXPECT_EQ(p.serialize(), "c=&b=5&d=new");
    p.sort();
    EXPECT_EQ(p.serialize(), "b=5&c=&d=new");
}

// Names sort by their UTF-16 code units: a code point from U+10000 up is two units starting at
// 0xD800, so it comes before U+E000..U+FFFF and after everything below U+D800.
TEST(FormParamsOps, SortPutsEveryCodePointFromU10000BetweenUD7FFAndUE000) {
    auto p = FormParams::parse("%EF%BF%BF=1&%EE%80%80=2&%F0%90%80%80=3&%ED%9F%BF=4&%F0%90%80%81=5");
    p.sort();
    EXPECT_EQ(p.serialize(), "%ED%9F%BF=4&%F0%90%80%80=3&%F0%90%80%81=5&%EE%80%80=2&%EF%BF%BF=1");
}

}  // namespace
}  // namespace tavrel::core::url
