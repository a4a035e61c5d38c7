#include "engine/http/proxy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

namespace tavrel::engine::http {
namespace {

TEST(ProxyUrl, ParsesAndHidesCredentials) {
    auto p = parse_proxy_url("  user:p%40ss@Proxy.Example:3128 ");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(*p, (ProxyUrl{"proxy.example", "user", "p@ss", 3128}));
    EXPECT_EQ(parse_proxy_url("http://[::1]")->host, "::1");
    EXPECT_EQ(parse_proxy_url("http://u:@h")->password, "");
    EXPECT_EQ(parse_proxy_url("http://:pw@h")->username, std::nullopt);

    EXPECT_EQ(parse_proxy_url("https://h").error(),
              (EngineError{"Proxy scheme 'https' is not supported; use an http:// proxy", ErrorKind::proxy}));
    auto bad = parse_proxy_url("http://u:secret@h:99999");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message.starts_with("Invalid proxy URL 'http://\u2026@h:99999': ")) << bad.error().message;
    EXPECT_EQ(bad.error().message.find("secret"), std::string::npos);
}

// The password is present exactly when the user information has one, or ends in a colon; a colon
// or "@" in the ignored path says nothing about it.
TEST(ProxyUrl, PasswordComesFromTheUserInformationOnly) {
    struct Case {
        std::string_view text;
        std::optional<std::string> username, password;
    };
    const Case cases[] = {
        {"http://u:@h", "u", ""},
        {"u:@h:8080", "u", ""},
        {"http://u@h", "u", std::nullopt},
        {"http://h:3128/a@b", std::nullopt, std::nullopt},
        {"h:3128/x:y@z", std::nullopt, std::nullopt},
        {"http://u@h:3128/a:b@c", "u", std::nullopt},
        {"http://h:3128?q=a@b", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = parse_proxy_url(c.text);
        ASSERT_TRUE(p) << c.text << ": " << p.error().message;
        EXPECT_EQ(p->username, c.username) << c.text;
        EXPECT_EQ(p->password, c.password) << c.text;
    }
}

TEST(ProxyBypass, PatternsMatchAsDocumented) {
    struct Case {
        std::string_view pattern, host;
        bool match;
    };
    const Case cases[] = {
        {"10/8", "10.2.3.4", true},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/000000000032", "10.0.0.0", true},  // the prefix is a number, whatever its zeros
        {"10/+8", "10.9.9.9", true},
        {"10/4294967296", "10.9.9.9", false},
        {"10/", "10.9.9.9", false},
        {"::/0", "[::5]", true},
        {"::/0", "1.2.3.4", false},
        {"*.example.com", "a.example.com", true},
        {"*.example.com", "example.com", false},
        {".example.com", "example.com", true},
        {".example.com", "a.example.com", true},
        {"example.com", "badexample.com", false},
        {"example.com:8080", "example.com", true},
        {"https://example.com", "Example.COM", true},
        {"<local>", "intranet", true},
        {"<local>", "a.b", false},
        {"<local>", "[::1]", false},
        {"*", "anything", true},
        {"a?c", "abc", false},
        {"a*c?e", "abxcde", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::string(c.host));
        EXPECT_EQ(bypass_matches(c.pattern, c.host), c.match);
    }
    EXPECT_EQ(parse_bypass_list("a.com, b.com;c.com\nd.com"),
              (std::vector<std::string>{"a.com", "b.com", "c.com", "d.com"}));
}

TEST(ProxyConfig, LoopbackAndBypassGoDirect) {
    ProxyConfig cfg;
    cfg.http = ProxyUrl{"p", {}, {}, 80};
    cfg.bypass = {"skip.me"};
    for (auto host : {"LOCALHOST", "a.localhost", "127.3.2.1", "[::1]", "x.skip.me"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(cfg.proxy_for(host, false), nullptr);
    }
    EXPECT_NE(cfg.proxy_for("example.com", false), nullptr);
    EXPECT_EQ(cfg.proxy_for("example.com", true), nullptr);
}

TEST(ProxyConfig, FromEnvironmentAndSettings) {
    // Only the names set below count, whatever proxies the test's own environment has.
    for (auto v :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
        unsetenv(v);
    setenv("HTTP_PROXY", "  ", 1);
    setenv("http_proxy", "http://ignored:1", 1);
    setenv("ALL_PROXY", "http://all:8", 1);
    setenv("HTTPS_PROXY", "socks5://s:1", 1);
    setenv("NO_PROXY", "x.com", 1);
    auto cfg = ProxyConfig::from_env();
    EXPECT_EQ(cfg.http, (ProxyUrl{"all", {}, {}, 8}));
    EXPECT_EQ(cfg.https, std::nullopt);
    EXPECT_EQ(cfg.bypass, std::vector<std::string>{"x.com"});
    for (auto v : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "HTTPS_PROXY"}) unsetenv(v);
    EXPECT_EQ(ProxyConfig::from_env(), ProxyConfig{});
    unsetenv("NO_PROXY");

    auto manual = ProxyConfig::from_settings(workspace::ManualProxy{"h:3128", "a.com b.com"});
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->https, manual->http);
    EXPECT_EQ(manual->bypass.size(), 2u);
}

// The proxy setting by its mode: none, the environment's, or the manual URL for both kinds; a
// blank manual URL gives no proxy whatever its bypass list says.
TEST(ProxyConfig, FromSettingsByMode) {
    setenv("HTTP_PROXY", "http://env-proxy:8080", 1);
    EXPECT_EQ(*ProxyConfig::from_settings(workspace::NoProxy{}), ProxyConfig{});
    EXPECT_EQ(ProxyConfig::from_settings(workspace::SystemProxy{})->http, (ProxyUrl{"env-proxy", {}, {}, 8080}));
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(*ProxyConfig::from_settings(workspace::ManualProxy{" ", "a.com"}), ProxyConfig{});
    auto manual = ProxyConfig::from_settings(workspace::ManualProxy{"h:3128", "a.com, b.com"});
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->http, (ProxyUrl{"h", {}, {}, 3128}));
    EXPECT_EQ(manual->https, manual->http);
    EXPECT_EQ(manual->bypass, (std::vector<std::string>{"a.com", "b.com"}));
    auto bad = ProxyConfig::from_settings(workspace::ManualProxy{"ftp://h", ""});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, ErrorKind::proxy);
    EXPECT_EQ(bad.error().message, "Proxy scheme 'ftp' is not supported; use an http:// proxy");
}

}  // namespace
}  // namespace tavrel::engine::http
