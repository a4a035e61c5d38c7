#include "engine/http/options.hpp"

#include <gtest/gtest.h>

#include "workspace/model/request_settings.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::engine::http {
namespace {

using namespace std::chrono_literals;

TEST(ClientOptions, RequestSettingsWinOverDefaults) {
    workspace::Settings s;
    s.proxy = workspace::NoProxy{};
    workspace::RequestSettings rs;
    struct Case {
        std::uint32_t mb;
        std::uint64_t bytes;
    };
    for (auto c : {Case{0, 1u << 20}, Case{2048, 2048ull << 20}, Case{5000, 2048ull << 20}, Case{3, 3u << 20}}) {
        s.request.max_response_mb = c.mb;
        EXPECT_EQ(effective_client_options(s, rs)->max_response_bytes, c.bytes);
    }
    for (auto [in, want] : {std::pair{0u, 100}, {50u, 100}, {101u, 101}}) {
        s.request.connect_timeout_ms = in;
        EXPECT_EQ(effective_client_options(s, rs)->connect_timeout, std::chrono::milliseconds(want));
    }
    s.request.timeout_ms = 30000;
    rs.timeout_ms = 0;
    EXPECT_EQ(effective_client_options(s, rs)->timeout, std::nullopt);
    rs.timeout_ms.reset();
    EXPECT_EQ(effective_client_options(s, rs)->timeout, 30000ms);

    s.request.follow_redirects = false;
    s.request.max_redirects = 4;
    rs.follow_redirects = true;
    auto o = effective_client_options(s, rs);
    EXPECT_TRUE(o->follow_redirects_enabled);
    EXPECT_EQ(o->max_redirects, 4u);

    s.tls.ca_cert_path = "   ";
    s.tls.client_cert_path = " /c.pem ";
    o = effective_client_options(s, rs);
    EXPECT_EQ(o->tls_files.ca_cert_path, std::nullopt);
    EXPECT_EQ(o->tls_files.client_cert_path, "/c.pem");

    s.proxy = workspace::ManualProxy{"socks5://x", ""};
    auto bad = effective_client_options(s, rs);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, workspace::WorkspaceErrorKind::network);
    EXPECT_EQ(bad.error().message, "Proxy scheme 'socks5' is not supported; use an http:// proxy");
}

TEST(Timing, MicrosecondResolutionHalvesAwayFromZero) {
    EXPECT_DOUBLE_EQ(timing_ms(std::chrono::nanoseconds(1'234'567'800)), 1234.568);
    EXPECT_DOUBLE_EQ(timing_ms(1500ns), 0.002);
    EXPECT_DOUBLE_EQ(timing_ms(1499ns), 0.001);
    EXPECT_DOUBLE_EQ(timing_ms(-5ns), 0.0);
}

}  // namespace
}  // namespace tavrel::engine::http
