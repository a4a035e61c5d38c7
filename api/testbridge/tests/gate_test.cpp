#include "api/testbridge/gate.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace tavrel::api::testbridge {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view kHost = "127.0.0.1:4100";
constexpr std::string_view kOrigin = "http://127.0.0.1:4100";
constexpr std::string_view kCookie = "a=b; tv-bridge=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

RequestView rpc_call() { return {"POST", "/bridge/rpc", kHost, kOrigin, kCookie, "1", false}; }
RequestView events_call() { return {"GET", "/bridge/events", kHost, kOrigin, kCookie, "", true}; }
RequestView page_call(std::string_view target) { return {"GET", target, kHost, "", kCookie, "", false}; }

TEST(Gate, LetsOnlyTheRunsOwnPageThrough) {
    const Gate gate{std::string(kToken), 4100};
    const std::string visit = "/?token=" + std::string(kToken);
    const std::string wrong_visit = "/?token=" + std::string(kToken.substr(1)) + "0";
    struct Case {
        std::string_view what;
        RequestView request;
        Verdict verdict;
    };
    auto with = [](RequestView r, auto change) {
        change(r);
        return r;
    };
    const Case cases[] = {
        {"the first visit with the token", {"GET", visit, kHost, "", "", "", false}, Verdict::hand_token},
        {"a visit with a wrong token", {"GET", wrong_visit, kHost, "", "", "", false}, Verdict::refuse},
        {"the token visit under another host", {"GET", visit, "localhost:4100", "", "", "", false}, Verdict::refuse},
        {"a page without the cookie", {"GET", "/", kHost, "", "", "", false}, Verdict::refuse},
        {"the page with the cookie", page_call("/"), Verdict::asset},
        {"a script with the cookie", page_call("/assets/index-1.js?v=2"), Verdict::asset},
        {"HEAD of a file", with(page_call("/index.html"), [](auto& r) { r.method = "HEAD"; }), Verdict::asset},
        {"a POST to a file", with(page_call("/index.html"), [](auto& r) { r.method = "POST"; }), Verdict::refuse},
        {"a call", rpc_call(), Verdict::rpc},
        {"a call from another origin", with(rpc_call(), [](auto& r) { r.origin = "http://evil.test"; }),
         Verdict::refuse},
        {"a call without Origin", with(rpc_call(), [](auto& r) { r.origin = ""; }), Verdict::refuse},
        {"a call without the bridge header", with(rpc_call(), [](auto& r) { r.bridge_header = ""; }), Verdict::refuse},
        {"a call with GET", with(rpc_call(), [](auto& r) { r.method = "GET"; }), Verdict::refuse},
        {"a call without the cookie", with(rpc_call(), [](auto& r) { r.cookie = "tv-bridge=x"; }), Verdict::refuse},
        {"a call through a rebound name", with(rpc_call(), [](auto& r) { r.host = "evil.test:4100"; }),
         Verdict::refuse},
        {"the event socket", events_call(), Verdict::events},
        {"the event socket from another origin", with(events_call(), [](auto& r) { r.origin = "null"; }),
         Verdict::refuse},
        {"the event path without upgrade", with(events_call(), [](auto& r) { r.websocket_upgrade = false; }),
         Verdict::refuse},
        {"an upgrade elsewhere", with(page_call("/"), [](auto& r) { r.websocket_upgrade = true; }), Verdict::refuse},
        {"another bridge path", page_call("/bridge/other"), Verdict::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(gate.decide(c.request), c.verdict);
    }
    EXPECT_EQ(gate.entry_url(), std::string(kOrigin) + "/?token=" + std::string(kToken));
    EXPECT_EQ(gate.token_cookie(), "tv-bridge=" + std::string(kToken) + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST(Gate, TokensAreFreshHex) {
    const auto a = new_token(), b = new_token();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(Gate, FindsTheCookieAmongOthers) {
    EXPECT_EQ(cookie_value("tv-bridge=abc", "tv-bridge"), "abc");
    EXPECT_EQ(cookie_value("x=1;  tv-bridge=abc; y=2", "tv-bridge"), "abc");
    EXPECT_EQ(cookie_value("my-tv-bridge=abc", "tv-bridge"), std::nullopt);
    EXPECT_EQ(cookie_value("", "tv-bridge"), std::nullopt);
}

TEST(Gate, AssetsStayInsideTheFolder) {
    const auto base = std::filesystem::temp_directory_path() / ("tavrel-gate-" + new_token().substr(0, 12));
    std::filesystem::create_directories(base / "root" / "assets");
    for (const auto& f : {base / "root" / "index.html", base / "root" / "assets" / "app.js", base / "secret.txt"})
        std::ofstream(f) << "x";
    std::filesystem::create_symlink(base / "secret.txt", base / "root" / "assets" / "leak.js");
    const auto root = std::filesystem::canonical(base / "root");
    struct Case {
        std::string_view target;
        bool served;
    };
    constexpr Case cases[] = {
        {"/", true},
        {"/index.html?x=1", true},
        {"/assets/app.js", true},
        {"/assets/", false},
        {"/../secret.txt", false},
        {"/assets/../index.html", false},
        {"/assets//app.js", false},
        {"/%2e%2e/secret.txt", false},
        {"/assets\\app.js", false},
        {"/assets/leak.js", false},
        {"/missing.js", false},
        {"/assets", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto file = asset_file(root, c.target);
        EXPECT_EQ(file.has_value(), c.served);
        if (file) {
            EXPECT_TRUE(file->string().starts_with(root.string()));
        }
    }
    EXPECT_EQ(media_type("a/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(media_type("a/x.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(media_type("a/x.bin"), "application/octet-stream");
    std::filesystem::remove_all(base);
}

// Each kind of file the front end's build holds goes out with its media type (a browser runs a
// module or compiles WebAssembly only under its own); any other file as bytes.
TEST(Gate, AssetsGoOutWithTheirMediaType) {
    struct Case {
        const char* file;
        std::string_view type;
    };
    const Case cases[] = {
        {"a/index.html", "text/html; charset=utf-8"},
        {"a/x.js", "text/javascript; charset=utf-8"},
        {"a/x.mjs", "text/javascript; charset=utf-8"},
        {"a/x.css", "text/css; charset=utf-8"},
        {"a/x.json", "application/json"},
        {"a/x.svg", "image/svg+xml"},
        {"a/x.png", "image/png"},
        {"a/favicon.ico", "image/x-icon"},
        {"a/x.woff2", "font/woff2"},
        {"a/x.wasm", "application/wasm"},
        {"a/x.txt", "text/plain; charset=utf-8"},
        {"a/x.js.map", "application/json"},
        {"a/x.htm", "application/octet-stream"},
        {"a/x.woff", "application/octet-stream"},
        {"a/x.HTML", "application/octet-stream"},
        {"a/js", "application/octet-stream"},
        {"a/x.js.gz", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(media_type(c.file), c.type) << c.file;
}

}  // namespace
}  // namespace tavrel::api::testbridge
