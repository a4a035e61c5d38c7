// A unary call whose request cannot all go out, one that outlives its deadline after the
// response head came and answers that end without a status, against a bare HTTP/2 server in Python (h2_unary_peer.py beside this file)
// on 127.0.0.1 that grants no window beyond HTTP/2's first 65,535 bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/runtime/runtime.hpp"
#include "core/text/base64.hpp"
#include "engine/grpc/call.hpp"
#include "engine/http/tls.hpp"
#include "engine/tests/http/test_peers.hpp"

namespace tavrel::engine::grpc {
namespace {

namespace fs = std::filesystem;
using http::testing::run_task;

struct UnaryPeer {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child child;
    explicit UnaryPeer(const std::string& mode) {
        child = testsupport::Child({http::testing::need_program("python3"),
                                    (fs::path(__FILE__).parent_path() / "h2_unary_peer.py").string(),
                                    std::to_string(port), mode});
        EXPECT_TRUE(testsupport::wait_for_port(port));
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

struct UnarySend : ::testing::Test {
    core::Runtime rt{2, 1};
    http::TlsConfigCache tls;
    fs::path dir = http::testing::temp_dir("grpc-unary-send");
    GrpcSchema schema = [this] {
        std::ofstream(dir / "blob.proto") << R"(syntax = "proto3";
package blob;
message Blob { bytes data = 1; }
service Store { rpc Put(Blob) returns (Blob); }
)";
        auto s = load_proto_files({{(dir / "blob.proto").string()}, {dir.string()}, std::nullopt});
        EXPECT_TRUE(s) << s.error().message;
        return *s;
    }();
    Result<UnaryOutcome> put(const std::string& target, std::size_t bytes, http::ClientOptions options = {}) {
        auto m = find_grpc_method(schema, "blob.Store/Put");
        EXPECT_TRUE(m) << m.error().message;
        const auto json = "{\"data\": \"" + core::text::base64_encode(std::string(bytes, 'x')) + "\"}";
        return run_task(rt, grpc_invoke(target, {}, std::move(options), *m, json, tls));
    }
};

// 100,000 bytes do not fit the window: the connection closes while the rest waits to go out, so
// the call fails as a send (no status of the client's own making).
TEST_F(UnarySend, ARequestCutOffWhileGoingOutIsAFailedSend) {
    UnaryPeer peer("close");
    auto r = put(peer.target(), 100'000);
    ASSERT_FALSE(r) << r->status.code << " " << r->status.message;
    EXPECT_NE(r.error().kind, http::ErrorKind::cancelled) << r.error().message;
    EXPECT_FALSE(r.error().message.empty());
}

// The head came, then nothing: at the deadline the timing still has the wait for the head and the
// time after it.
TEST_F(UnarySend, TheDeadlinesTimingKeepsTheResponseHead) {
    UnaryPeer peer("head");
    http::ClientOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto r = put(peer.target(), 10, options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status.code, 4u);
    EXPECT_EQ(r->status.message, "No answer within 300ms");
    EXPECT_GT(r->timing.ttfb_ms, 0.0);
    EXPECT_GT(r->timing.download_ms, 0.0);
    EXPECT_GE(r->timing.total_ms, r->timing.ttfb_ms + r->timing.download_ms - 1.0);
}

// The end of the answer: trailers with no "grpc-status", even a trailers frame with no field at
// all, are told from a stream that ended with no trailers.
TEST_F(UnarySend, TrailersWithoutAStatusAreToldFromNoTrailers) {
    const std::pair<const char*, const char*> cases[] = {
        {"note-trailers", "The server ended the call without a grpc-status"},
        {"empty-trailers", "The server ended the call without a grpc-status"},
        {"no-trailers", "The server closed the stream without a status (no grpc-status trailer)"},
    };
    for (const auto& [mode, message] : cases) {
        SCOPED_TRACE(mode);
        UnaryPeer peer(mode);
        auto r = put(peer.target(), 10);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.code, 13u);
        EXPECT_EQ(r->status.message, message);
        EXPECT_TRUE(r->status.local);
    }
}

}  // namespace
}  // namespace tavrel::engine::grpc
