// Unary calls against Node's own HTTP/2 server (h2_status_peer.js beside this file) on 127.0.0.1:
// the status read from trailers through the call's schema, and the deadline told to the server
// once the connection stands, with the request headers reported as they went out.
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

struct H2StatusPeer {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child child;
    explicit H2StatusPeer(std::vector<std::string> args) {
        std::vector<std::string> argv{http::testing::need_program("node"),
                                      (fs::path(__FILE__).parent_path() / "h2_status_peer.js").string(),
                                      std::to_string(port)};
        argv.insert(argv.end(), args.begin(), args.end());
        child = testsupport::Child(argv);
        EXPECT_TRUE(testsupport::wait_for_port(port));
    }
};

std::string header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (h.name == name) return h.value;
    return "<none>";
}
std::string header(const Metadata& md, std::string_view name) {
    for (const auto& [k, v] : md)
        if (k == name) return v;
    return "<none>";
}

struct GrpcStatusPeer : ::testing::Test {
    core::Runtime rt{2, 1};
    http::TlsConfigCache tls;
    fs::path dir = http::testing::temp_dir("grpc-status-peer");
    GrpcSchema schema = [this] {
        std::ofstream(dir / "probe.proto") << R"(syntax = "proto3";
package google.rpc;
message BadRequest {
  message FieldViolation { string field = 1; string description = 2; }
  repeated FieldViolation field_violations = 1;
}
message Empty {}
service Probe { rpc Check(Empty) returns (Empty); }
)";
        auto s = load_proto_files({{(dir / "probe.proto").string()}, {dir.string()}, std::nullopt});
        EXPECT_TRUE(s) << s.error().message;
        return *s;
    }();
    Result<UnaryOutcome> invoke(const std::string& target, Metadata md, http::ClientOptions options = {}) {
        auto m = find_grpc_method(schema, "google.rpc.Probe/Check");
        EXPECT_TRUE(m) << m.error().message;
        return run_task(rt, grpc_invoke(target, std::move(md), std::move(options), *m, "{}", tls));
    }
};

TEST_F(GrpcStatusPeer, TrailersGiveTheFirstStatusAndTheSchemasDetails) {
    H2StatusPeer peer({"trailers"});
    // google.rpc.Status{code 3, details [BadRequest{field_violations [{field "name"}]}]}, in base64.
    const std::string violation = std::string("\x0a\x06\x0a\x04name", 8);
    const std::string any =
        std::string("\x0a\x29") + "type.googleapis.com/google.rpc.BadRequest" + "\x12\x08" + violation;
    const std::string status = std::string("\x08\x03\x1a", 3) + static_cast<char>(any.size()) + any;
    const auto trailers = fmt::format(
        R"({{"grpc-status":["3","5"],"grpc-message":["bad%20name","other"],"grpc-status-details-bin":"{}"}})",
        core::text::base64_encode(status));
    auto r = invoke(fmt::format("127.0.0.1:{}", peer.port), {{"x-reply-trailers", trailers}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status.code, 3u);
    EXPECT_EQ(r->status.code_name, "INVALID_ARGUMENT");
    EXPECT_EQ(r->status.message, "bad name");
    EXPECT_FALSE(r->status.local);
    EXPECT_EQ(r->status.details, R"([
  {
    "@type": "type.googleapis.com/google.rpc.BadRequest",
    "fieldViolations": [
      {
        "field": "name",
        "description": ""
      }
    ]
  }
])");
    EXPECT_EQ(header(r->trailers, "grpc-message"), "bad%20name");
}

TEST_F(GrpcStatusPeer, TheServerIsToldTheTimeLeftOnceConnected) {
    const auto cert = http::testing::make_cert(dir, "server", "localhost", "DNS:localhost,IP:127.0.0.1");
    H2StatusPeer peer({"slow-tls", cert.cert.string(), cert.key.string(), "1000"});
    const auto target = fmt::format("grpcs://127.0.0.1:{}", peer.port);
    http::ClientOptions options;
    options.tls_files.ca_cert_path = cert.cert.string();

    // A second of the three goes to connecting: at most two are left to tell the server, and
    // the request headers show what it was told.
    options.timeout = std::chrono::milliseconds(3000);
    auto r = invoke(target, {}, options);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status.code, 0u) << r->status.message;
    const auto seen = header(r->headers, "x-seen-grpc-timeout");
    ASSERT_TRUE(seen.ends_with("m")) << seen;
    const auto left = std::stoll(seen.substr(0, seen.size() - 1));
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 2000);
    EXPECT_EQ(header(r->request_headers, "grpc-timeout"), seen);
    EXPECT_EQ(r->request_headers.front().name, "content-type");

    // Connecting takes longer than the whole time-out: the call still goes out, with the least
    // time there is, and ends at its deadline.
    options.timeout = std::chrono::milliseconds(500);
    auto late = invoke(target, {}, options);
    ASSERT_TRUE(late) << late.error().message;
    EXPECT_EQ(late->status.code, 4u);
    EXPECT_EQ(late->status.message, "No answer within 500ms");
    EXPECT_TRUE(late->status.local);
    EXPECT_EQ(header(late->request_headers, "grpc-timeout"), "1m");

    // Without a time-out nothing is told.
    options.timeout.reset();
    auto none = invoke(target, {}, options);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->status.code, 0u) << none->status.message;
    EXPECT_EQ(header(none->headers, "x-seen-grpc-timeout"), "none");
    EXPECT_EQ(header(none->request_headers, "grpc-timeout"), "<none>");
}

}  // namespace
}  // namespace tavrel::engine::grpc
