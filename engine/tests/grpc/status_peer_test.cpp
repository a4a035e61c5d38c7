// Unary calls against Node's own HTTP/2 server (h2_status_peer.js beside this file) on 127.0.0.1:
// the status read from trailers through the call's schema, and the deadline told to the server
// once the connection stands, with the request headers reported as they went out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "core/runtime/runtime.hpp"
#include "core/text/base64.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/message.hpp"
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
import "google/protobuf/any.proto";
import "google/protobuf/wrappers.proto";
message BadRequest {
  message FieldViolation { string field = 1; string description = 2; }
  repeated FieldViolation field_violations = 1;
}
message Empty {}
service Probe { rpc Check(Empty) returns (Empty); rpc Wrap(Empty) returns (google.protobuf.Any); }
)";
        auto s = load_proto_files({{(dir / "probe.proto").string()}, {dir.string()}, std::nullopt});
        EXPECT_TRUE(s) << s.error().message;
        return *s;
    }();
    Result<UnaryOutcome> invoke(const std::string& target, Metadata md, http::ClientOptions options = {},
                                std::string_view method = "google.rpc.Probe/Check") {
        auto m = find_grpc_method(schema, method);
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

// The JSON writer unpacks every Any, each level on its stack and with a copy of its contents: an
// answer of Anys inside Anys is read as far as 100 levels of messages and 64 MiB of Any values
// together, and refused one level or one byte past them.
TEST_F(GrpcStatusPeer, AnAnswerOfAnysInsideAnysIsReadWithinItsLimits) {
    H2StatusPeer peer({"trailers"});
    const auto target = fmt::format("127.0.0.1:{}", peer.port);
    const std::string refused =
        "A received message could not be decoded as google.protobuf.Any: failed to decode "
        "Protobuf message: ";
    const std::string too_deep = refused + "messages nest more than 100 deep, counting those inside Any values";
    const std::string too_many = refused + "its Any values hold more than 64 MB together";
    // Two Anys around a BytesValue of n bytes hold, in their values, 2 (n + 5) + 49 bytes and the
    // length of the inner value's length field (4 bytes, 5 when written long): 64 MiB exactly
    // for n = 33,554,400 written long, one byte more for n = 33,554,401.
    struct Case {
        int levels;  // the Anys; the BytesValue inside them is one level more
        std::size_t bytes;
        bool long_length;
        std::string fault;  // empty: the message is read
    };
    const Case cases[] = {
        {99, 1, false, ""},
        {100, 1, false, too_deep},
        {2, 33'554'400, true, ""},
        {2, 33'554'401, false, too_many},
    };
    ASSERT_EQ(max_any_value_bytes, std::size_t{67'108'864});
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} levels, {} bytes", c.levels, c.bytes));
        Metadata md{{"x-reply-any-levels", std::to_string(c.levels)}, {"x-reply-any-bytes", std::to_string(c.bytes)}};
        if (c.long_length) md.emplace_back("x-reply-any-long-length", "1");
        auto r = invoke(target, std::move(md), {}, "google.rpc.Probe/Wrap");
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.code, 0u) << r->status.message;
        if (c.fault.empty()) {
            EXPECT_TRUE(r->decode_errors.empty()) << r->decode_errors.front();
            ASSERT_EQ(r->messages.size(), 1u);
            EXPECT_TRUE(r->messages[0].json.starts_with("{\n  \"@type\": \"type.googleapis.com/google.protobuf.Any\""))
                << r->messages[0].json.substr(0, 200);
        } else {
            EXPECT_EQ(r->decode_errors, std::vector<std::string>{c.fault});
        }
    }
}

// A length-delimited field: its tag, its length as a varint, its bytes.
std::string delimited(int number, std::string_view bytes) {
    std::string out(1, static_cast<char>((number << 3) | 2));
    for (auto n = bytes.size();; n >>= 7) {
        out += static_cast<char>(n < 0x80 ? n : (n & 0x7f) | 0x80);
        if (n < 0x80) break;
    }
    return out.append(bytes);
}

// `levels` google.protobuf.Any one inside the other around a one-byte BytesValue.
std::string nested_any(int levels) {
    const std::string prefix = "type.googleapis.com/google.protobuf.";
    std::string message = delimited(1, "a");
    std::string name = "BytesValue";
    for (int i = 0; i < levels; ++i) {
        message = delimited(1, prefix + name) + delimited(2, message);
        name = "Any";
    }
    return message;
}

// A status detail is shown by its fields while its Anys stay within the limits of a message, and
// by its bytes past them.
TEST_F(GrpcStatusPeer, AStatusDetailOfAnysInsideAnysIsShownByItsBytesPastTheLimits) {
    H2StatusPeer peer({"trailers"});
    for (const int levels : {99, 100}) {
        SCOPED_TRACE(levels);
        // The detail is an Any whose value holds `levels` more: 100 levels of messages for 99.
        const auto inner = nested_any(levels);
        const auto detail = delimited(1, "type.googleapis.com/google.protobuf.Any") + delimited(2, inner);
        const auto status = std::string("\x08\x03", 2) + delimited(3, detail);
        const auto trailers =
            fmt::format(R"({{"grpc-status":"3","grpc-status-details-bin":"{}"}})", core::text::base64_encode(status));
        auto r = invoke(fmt::format("127.0.0.1:{}", peer.port), {{"x-reply-trailers", trailers}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.code, 3u);
        const auto details = r->status.details.value_or("");
        const bool by_fields = details.find("BytesValue") != std::string::npos;
        const bool by_bytes = details.find(core::text::base64_encode(inner)) != std::string::npos;
        EXPECT_EQ(by_fields, levels == 99) << details.substr(0, 300);
        EXPECT_EQ(by_bytes, levels == 100) << details.substr(0, 300);
    }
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

// The page of an answer that is not gRPC shows in the status with its white space, Unicode's
// included, collapsed to single blanks.
TEST_F(GrpcStatusPeer, APageInPlaceOfAnAnswerHasItsWhiteSpaceCollapsed) {
    H2StatusPeer peer({"trailers"});
    const auto target = fmt::format("grpc://127.0.0.1:{}", peer.port);
    struct Case {
        const char* page;
        const char* shown;  // after the colon
    };
    // At most 300 characters of it are kept, counted as characters, not bytes.
    std::string e300;
    for (int i = 0; i < 300; ++i) e300 += "\u00e9";
    const std::string e301 = e300 + "\u00e9";
    const Case cases[] = {
        {"  busy \t\r\n now  ", "busy now"},
        {"\u00a0busy\u2003\u3000now\u00a0", "busy now"},
        {"\u00e9t\u00e9\u00a0\u00e0", "\u00e9t\u00e9 \u00e0"},
        {e300.c_str(), e300.c_str()},
        {e301.c_str(), e300.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        auto r = invoke(target, {{"x-reply-page", core::text::base64_encode(c.page)}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.code_name, "UNAVAILABLE");
        EXPECT_EQ(r->status.message,
                  fmt::format("HTTP 503 Service Unavailable from the server (not a gRPC answer): {}", c.shown));
    }
    // A page of white space alone adds nothing after the status line.
    auto blank = invoke(target, {{"x-reply-page", core::text::base64_encode("\u2003 \u00a0")}});
    ASSERT_TRUE(blank) << blank.error().message;
    EXPECT_EQ(blank->status.message, "HTTP 503 Service Unavailable from the server (not a gRPC answer)");
}

}  // namespace
}  // namespace tavrel::engine::grpc
