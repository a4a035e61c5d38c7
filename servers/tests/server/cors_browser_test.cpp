// CORS as headless Chromium applies it: a page on a loopback origin may send credentials, a
// page on any other origin may read answers only without them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "servers/tests/mock_peer.hpp"

namespace tavrel::servers {
namespace {

using testing::kv;
using testing::MockPeer;
using testing::peers_dir;
using testing::route;
using testing::run;

TEST(CorsBrowser, CredentialsOnlyFromLoopbackPages) {
    const auto node = testsupport::find_program("node");
    if (node.empty() || testsupport::find_program("chromium").empty() ||
        !std::filesystem::exists(peers_dir() / "node_modules" / "playwright-core"))
        GTEST_SKIP() << "node, chromium or playwright-core is missing (scripts/bootstrap installs them)";
    MockPeer site;
    auto page = route("GET", "/", 200, "<html><body>page</body></html>");
    site.start_or_fail(testing::http_mock({page}));
    auto api_route = route("*", "/c", 200, "{{request.method}}");
    api_route.headers.push_back(kv("X-Request-Id", "r1"));
    auto api_def = testing::http_mock({api_route});
    api_def.http.cors = true;
    MockPeer api;
    api.start_or_fail(api_def);
    const auto port = site.server().port();
    const auto api_url = fmt::format("http://localhost:{}/c", api.server().port());
    struct Case {
        std::string page;
        std::string expected;
    };
    const Case cases[] = {
        {fmt::format("http://127.0.0.1:{}/", port), R"(["200 GET r1","200 GET r1","200 PUT r1","200 PUT r1"])"},
        {fmt::format("http://app.example:{}/", port), R"(["blocked","200 GET r1","blocked","200 PUT r1"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const auto out = run(fmt::format("cd '{}' && timeout 60 '{}' cors_browser.mjs '{}' '{}' 2>&1",
                                         peers_dir().string(), node, c.page, api_url));
        EXPECT_EQ(out.text, c.expected + "\n");
    }
    // Each PUT was preceded by a preflight the mock answered itself.
    std::size_t preflights = 0;
    for (const auto& e : api.wait_for(TrafficKind::http, 8))
        if (e.http->note == "CORS preflight") ++preflights;
    EXPECT_GE(preflights, 2u);
}

}  // namespace
}  // namespace tavrel::servers
