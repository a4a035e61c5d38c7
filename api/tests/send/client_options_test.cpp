#include "api/send/client_options.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "workspace/model/request_settings.hpp"
#include "workspace/model/settings.hpp"
#include "engine/http/error.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::api::send {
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
    const auto longest = static_cast<std::uint64_t>(engine::http::longest_timeout.count());
    for (auto [in, want] : {std::pair<std::uint64_t, std::uint64_t>{0, 100},
                            {50, 100},
                            {101, 101},
                            {longest, longest},
                            {longest + 1, longest},
                            {UINT64_MAX, longest}}) {
        SCOPED_TRACE(in);
        s.request.connect_timeout_ms = in;
        EXPECT_EQ(effective_client_options(s, rs)->connect_timeout, std::chrono::milliseconds(want));
        // The total time-out has no floor, and the same ceiling.
        s.request.timeout_ms = in;
        const auto total = effective_client_options(s, rs)->timeout;
        if (in == 0) EXPECT_EQ(total, std::nullopt);
        else EXPECT_EQ(total, std::chrono::milliseconds(std::min(in, longest)));
    }
    s.request.timeout_ms = 60000;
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
    EXPECT_EQ(bad.error().code, ErrorCode::network);
    EXPECT_EQ(bad.error().message, "Proxy scheme 'socks5' is not supported; use an http:// proxy");
}

// The three kinds of a network failure (the client's, the number an error detail carries, the
// api's) meet by name: every client kind comes out under its own name, also through a detail.
TEST(NetworkKinds, EveryClientKindKeepsItsNameThroughEveryLayer) {
    using engine::http::ErrorKind;
    for (auto kind : {ErrorKind::invalid_request, ErrorKind::dns, ErrorKind::connect, ErrorKind::tls, ErrorKind::proxy,
                      ErrorKind::timeout, ErrorKind::protocol, ErrorKind::io, ErrorKind::cancelled,
                      ErrorKind::too_many_redirects, ErrorKind::not_allowed}) {
        const auto name = engine::http::error_kind_name(kind);
        SCOPED_TRACE(name);
        EXPECT_EQ(network_kind_name(to_network_kind(kind)), name);
        EXPECT_EQ(engine::http::error_kind_from_code(engine::http::error_kind_code(kind)), kind);
        auto e = workspace::WorkspaceError::make(workspace::WorkspaceErrorKind::network, "failed");
        e.detail = workspace::WorkspaceErrorDetail{"failed", engine::http::error_kind_code(kind)};
        const auto api_error = ApiError::from_workspace_error(e);
        ASSERT_TRUE(api_error.network_kind);
        EXPECT_EQ(network_kind_name(*api_error.network_kind), name);
    }
    auto unknown = workspace::WorkspaceError::make(workspace::WorkspaceErrorKind::network, "failed");
    unknown.detail = workspace::WorkspaceErrorDetail{"failed", 200};
    EXPECT_FALSE(ApiError::from_workspace_error(unknown).network_kind);
}

}  // namespace
}  // namespace tavrel::api::send
