// The script host against nginx on 127.0.0.1: `pm.sendRequest` goes out as the script built it,
// cookies that nginx sets land in the workspace jar and go back on the next send, each send is
// listed in the request console, and the own-site rule guards the jar.
#include "api/script/host.hpp"
#include "api/events/event.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

#include <boost/asio/io_context.hpp>

#include "core/runtime/runtime.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/tls.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::script {
namespace {

namespace http = engine::http;
using testsupport::TempDir;

class NoEvents final : public EventSink {
public:
    void emit(events::ApiEvent) override {}
    std::optional<std::string> open_url(const std::string&) override { return "no"; }
};

class AppScriptHost : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = testsupport::free_port();
        testsupport::write_nginx_conf(dir_.path, fmt::format(R"(
  server {{
    listen 127.0.0.1:{0};
    location = /cookie {{ add_header Set-Cookie "a=1; Path=/"; add_header Set-Cookie "b=2; Path=/api"; return 200 "set"; }}
    location = /echo {{ default_type text/plain; return 200 "$request_method|$http_cookie|$http_x_one"; }}
    location = /api/echo {{ default_type text/plain; return 200 "$http_cookie"; }}
  }})",
                                                             port_));
        nginx_ = testsupport::start_nginx(dir_.path);
        ASSERT_TRUE(testsupport::wait_for_port(port_));
        road_.tls = &tls_;
        road_.blocking = &rt_.blocking();
        road_.jar = std::make_shared<http::CookieJar>();
        road_.redactions = std::make_shared<const std::vector<send::Redaction>>();
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

    std::shared_ptr<ApiScriptHost> host(bool with_console = true, std::optional<send::CancelToken> token = {}) {
        std::optional<send::Console> console;
        if (with_console) console = send::Console{console_, road_.redactions, send::ConsoleSource::user, "Req"};
        auto h = ApiScriptHost::create(road_, url("/start"), console, rt_.io().get_executor(), std::move(token));
        EXPECT_TRUE(h);
        return *h;
    }

    TempDir dir_{"tavrel-script-host"};
    std::uint16_t port_ = 0;
    testsupport::Child nginx_;
    core::Runtime rt_{2, 2};
    http::TlsConfigCache tls_;
    send::SendRoad road_;
    std::shared_ptr<send::ConsoleStore> console_ = std::make_shared<send::ConsoleStore>(std::make_shared<NoEvents>());
};

TEST_F(AppScriptHost, SendGoesOutAsBuiltAndCookiesReturn) {
    auto h = host();
    EXPECT_EQ(h->own_site(), "127.0.0.1");
    auto set = h->send({"GET", " " + url("/cookie") + "\n", {}, ""}, std::chrono::seconds(5));
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->code, 200);
    EXPECT_EQ(set->body, "set");
    EXPECT_EQ(set->response_size, 3u);
    ASSERT_EQ(set->cookies.size(), 2u);
    EXPECT_EQ(set->cookies[0].name, "a");
    EXPECT_EQ(set->cookies[1].path, "/api");

    auto echo = h->send({" post ", url("/echo"), {{"X-One", "1"}}, "body"}, std::chrono::seconds(5));
    ASSERT_TRUE(echo) << echo.error();
    EXPECT_EQ(echo->body, "POST|a=1|1");
    // The method is upper-cased by the full Unicode mappings, "ß" as "SS".
    auto unicode = h->send({"straße", url("/echo"), {}, ""}, std::chrono::seconds(5));
    ASSERT_TRUE(unicode) << unicode.error();
    EXPECT_EQ(unicode->body.substr(0, 8), "STRASSE|");
    // ASCII letters by the ASCII table whatever the locale (a Turkish one would give "İ").
    auto mixed = h->send({"straße-i", url("/echo"), {}, ""}, std::chrono::seconds(5));
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_EQ(mixed->body.substr(0, 10), "STRASSE-I|");
    auto api = h->send({"", url("/api/echo"), {}, ""}, std::chrono::seconds(5));
    ASSERT_TRUE(api);
    EXPECT_EQ(api->body, "b=2; a=1");

    // The jar as scripts see it, limited to the URL.
    auto listed = h->cookies(url("/"));
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "a");
    ASSERT_TRUE(h->set_cookie(url("/"), "c", "x;y"));
    echo = h->send({"GET", url("/echo"), {}, ""}, std::chrono::seconds(5));
    EXPECT_EQ(echo->body, "GET|a=1; c=x%3By|");
    ASSERT_TRUE(h->remove_cookies(url("/"), std::nullopt));
    echo = h->send({"GET", url("/echo"), {}, ""}, std::chrono::seconds(5));
    EXPECT_EQ(echo->body, "GET||");
    EXPECT_EQ(h->cookies("https://example.com/").error(),
              "Scripts can only use the cookies of the request's own site (127.0.0.1)");

    // One console entry per send, marked as the script's.
    const auto entries = console_->list();
    ASSERT_EQ(entries.size(), 7u);
    for (const auto& e : entries) {
        EXPECT_EQ(e["item"]["origin"], "pm.sendRequest");
        EXPECT_EQ(e["item"]["protocol"], "HTTP");
        EXPECT_EQ(e["request"], "Req");
    }
    EXPECT_EQ(entries[1]["item"]["method"], "POST");
    EXPECT_EQ(entries[2]["item"]["method"], "STRASSE");
    EXPECT_EQ(entries[3]["item"]["method"], "STRASSE-I");
}

// What curl keeps of the same response (its cookie file, read back) is what the jar keeps.
TEST_F(AppScriptHost, TheJarKeepsWhatCurlKeeps) {
    auto h = host();
    ASSERT_TRUE(h->send({"GET", url("/cookie"), {}, ""}, std::chrono::seconds(5)));
    const auto file = dir_.path / "curl-cookies.txt";
    ASSERT_EQ(std::system(fmt::format("curl -s -o /dev/null -c {} {}", file.string(), url("/cookie")).c_str()), 0);
    std::set<std::tuple<std::string, std::string, std::string, std::string>> curl;  // domain, path, name, value
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || (line[0] == '#' && !line.starts_with("#HttpOnly_"))) continue;
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string part; std::getline(ss, part, '\t');) f.push_back(part);
        ASSERT_EQ(f.size(), 7u) << line;
        curl.insert({f[0], f[2], f[5], f[6]});
    }
    std::set<std::tuple<std::string, std::string, std::string, std::string>> jar;
    const auto listed = h->cookies(url("/api/x"));
    ASSERT_TRUE(listed) << listed.error();
    for (const auto& c : *listed) jar.insert({c.domain, c.path, c.name, c.value});
    EXPECT_EQ(jar, curl);
    EXPECT_EQ(jar.size(), 2u);
}

TEST_F(AppScriptHost, FailuresAreTextsAndStillListed) {
    auto h = host();
    auto closed = h->send({"GET", "http://127.0.0.1:1/", {}, ""}, std::chrono::seconds(5));
    ASSERT_FALSE(closed);
    EXPECT_FALSE(closed.error().empty());
    auto bad = h->send({"GET", "ftp://127.0.0.1/", {}, ""}, std::chrono::seconds(5));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Unsupported URL scheme 'ftp' (use http or https)");
    // A send the run's stop cut short is listed as well.
    send::CancelToken stopped;
    stopped.cancel();
    auto cut = host(true, stopped)->send({"GET", url("/echo"), {}, ""}, std::chrono::seconds(5));
    ASSERT_FALSE(cut);
    const auto entries = console_->list();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_FALSE(entries[0]["item"]["error"].is_null());
    EXPECT_EQ(entries[2]["item"]["origin"], "pm.sendRequest");
    EXPECT_EQ(entries[2]["item"]["error"], cut.error()) << entries[2].dump();

    // Without a console nothing is listed; without a jar cookies are off and none are sent.
    road_.jar.reset();
    auto bare = host(false);
    EXPECT_TRUE(bare->send({"GET", url("/cookie"), {}, ""}, std::chrono::seconds(5)));
    EXPECT_EQ(bare->send({"GET", url("/echo"), {}, ""}, std::chrono::seconds(5))->body, "GET||");
    EXPECT_EQ(console_->list().size(), 3u);
    EXPECT_EQ(bare->cookies(url("/")).error(), "The cookie jar is off (Settings \u2192 Requests)");
    bare->log(sc::ConsoleLevel::warn, "nowhere");
    EXPECT_EQ(bare->dynamic("$nosuchgenerator"), std::nullopt);
    EXPECT_TRUE(bare->dynamic("$guid"));
}

}  // namespace
}  // namespace tavrel::api::script
