// The plain-value side of the gRPC client: targets, metadata headers, statuses, framing and the
// decompression of received messages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "engine/grpc/framing.hpp"
#include "engine/grpc/reflection.hpp"
#include "engine/grpc/status.hpp"

namespace tavrel::engine::grpc {
namespace {

TEST(GrpcTarget, ParsesSchemesPortsAndPrefixes) {
    struct Case {
        const char* text;
        const char* host;
        const char* authority;
        const char* prefix;
        std::uint16_t port;
        bool tls;
    };
    const Case cases[] = {
        {" localhost:50051 ", "localhost", "localhost:50051", "", 50051, false},
        {"grpcs://api.example.com", "api.example.com", "api.example.com:443", "", 443, true},
        {"https://h:8443/api/", "h", "h:8443", "/api", 8443, true},
        {"http://h", "h", "h:80", "", 80, false},
        {"grpc://[::1]:9000", "::1", "[::1]:9000", "", 9000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_grpc_target(c.text);
        ASSERT_TRUE(t) << t.error().message;
        EXPECT_EQ(t->host, c.host);
        EXPECT_EQ(t->authority, c.authority);
        EXPECT_EQ(t->path_prefix, c.prefix);
        EXPECT_EQ(t->port, c.port);
        EXPECT_EQ(t->tls, c.tls);
    }
    struct Bad {
        const char* text;
        const char* message;
    };
    const Bad bad[] = {
        {"  ", "URL is empty (e.g. grpc://localhost:50051)"},
        {"ws://h:1", "Unsupported URL scheme 'ws' (use grpc://, or grpcs:// for TLS)"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.text);
        auto t = parse_grpc_target(b.text);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().message, b.message);
        EXPECT_EQ(t.error().kind, ErrorKind::invalid_request);
    }
}

// The headers the protocol sets itself are left out of the caller's metadata whatever their case.
TEST(GrpcMetadata, LeavesOutEveryHeaderTheProtocolOwns) {
    const Headers own = {{"content-type", "application/grpc"}, {"te", "trailers"}, {"grpc-accept-encoding", "gzip"}};
    for (const char* key :
         {"TE", "Upgrade", "Connection", "Keep-Alive", "Content-Type", "grpc-timeout", "GRPC-Encoding",
          "Content-Length", "Proxy-Connection", "Transfer-Encoding", "grpc-accept-encoding"}) {
        SCOPED_TRACE(key);
        auto md = grpc_encode_metadata({{key, "v"}}, false);
        ASSERT_TRUE(md) << md.error().message;
        EXPECT_EQ(md->headers, own);
    }
    // A name that only begins like one of them is the caller's.
    auto near = grpc_encode_metadata({{"te-x", "v"}, {"connection-id", "7"}}, false);
    ASSERT_TRUE(near);
    ASSERT_EQ(near->headers.size(), own.size() + 2);
    EXPECT_EQ(near->headers[3], (core::http::Header{"te-x", "v"}));
    EXPECT_EQ(near->headers[4], (core::http::Header{"connection-id", "7"}));
}

// A key is an HTTP token: each separator is refused, every other visible character kept. A value
// holds printable ASCII from the space to the tilde.
TEST(GrpcMetadata, KeysAreTokensAndValuesPrintableAscii) {
    for (char c : std::string_view("\"(),/:;<=>?@[\\]{}")) {
        const std::string key = std::string("a") + c + "b";
        SCOPED_TRACE(key);
        auto r = grpc_encode_metadata({{key, "v"}}, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "Invalid metadata key '" + key + "'");
    }
    const std::string token = "az09!#$%&'*+-.^_`|~";
    auto ok = grpc_encode_metadata({{token, " !~"}}, false);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->headers.back(), (core::http::Header{token, " !~"}));
    for (const char* value : {"a\x1f", "a\x7f", "\t"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(grpc_encode_metadata({{"k", value}}, false));
    }
}

TEST(GrpcMetadata, ProtocolHeadersFirstThenTheCallersLowerCased) {
    auto md = grpc_encode_metadata(
        {{"X-Token", "a b"}, {"TE", "gzip"}, {"Host", "other:1"}, {"trace-bin", "\x01\x02"}, {"ready-bin", "AQI="}},
        true, 1500);
    ASSERT_TRUE(md) << md.error().message;
    const Headers want = {{"content-type", "application/grpc"},
                          {"te", "trailers"},
                          {"user-agent", "Tavrel/0.5.1"},
                          {"grpc-accept-encoding", "gzip"},
                          {"grpc-timeout", "1500m"},
                          {"x-token", "a b"},
                          {"trace-bin", "AQI"},
                          {"ready-bin", "AQI"}};
    EXPECT_EQ(md->headers, want);
    EXPECT_EQ(md->authority, "other:1");
    // The caller's own user-agent replaces ours.
    auto own = grpc_encode_metadata({{"User-Agent", "me"}}, true);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->headers[2], (core::http::Header{"grpc-accept-encoding", "gzip"}));

    struct Bad {
        const char* key;
        const char* value;
        const char* message;
    };
    const Bad bad[] = {
        {":path", "/x", "':path' is a pseudo-header and can't be set"},
        {"bad key", "v", "Invalid metadata key 'bad key'"},
        {"k", "a\nb",
         "Metadata 'k' may only contain printable ASCII (no line breaks, tabs or accents); binary or other text goes "
         "in a key ending in -bin"},
        {"k", "caf\xc3\xa9",
         "Metadata 'k' may only contain printable ASCII (no line breaks, tabs or accents); binary or other text goes "
         "in a key ending in -bin"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.message);
        auto r = grpc_encode_metadata({{b.key, b.value}}, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.message);
    }
}

TEST(GrpcMetadata, TimeoutUnitsKeepEightDigits) {
    struct Case {
        std::uint64_t ms;
        const char* text;
    };
    const Case cases[] = {{0, "1m"},
                          {99'999'999, "99999999m"},
                          {100'000'000, "100000S"},
                          {99'999'999'999ull, "99999999S"},
                          {99'999'999'000ull + 1000, "27777H"}};
    for (const auto& c : cases) EXPECT_EQ(grpc_timeout_value(c.ms), c.text) << c.ms;
}

TEST(GrpcStatusRead, CodesMessagesAndDetails) {
    auto s = grpc_status_from_trailers(
        {{"Grpc-Status", "5"}, {"grpc-message", "no%20such%20thing"}, {"grpc-status-details-bin", "AQI"}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, 5u);
    EXPECT_EQ(s->code_name, "NOT_FOUND");
    EXPECT_EQ(s->message, "no such thing");
    // Bytes that are no google.rpc.Status: the header's text as it came.
    EXPECT_EQ(s->details, "AQI");
    EXPECT_FALSE(s->local);
    EXPECT_FALSE(grpc_status_from_trailers({{"grpc-message", "x"}}));
    auto bad = grpc_status_from_trailers({{"grpc-status", "5x"}});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->code_name, "UNKNOWN");
    EXPECT_EQ(bad->message, "Invalid grpc-status '5x' from the server");
    EXPECT_EQ(grpc_code_name(16), "UNAUTHENTICATED");
    EXPECT_EQ(grpc_code_name(17), "CODE_17");
}

std::string prefix(unsigned char flag, std::uint32_t len) {
    return {static_cast<char>(flag), static_cast<char>(len >> 24), static_cast<char>(len >> 16),
            static_cast<char>(len >> 8), static_cast<char>(len)};
}

TEST(GrpcFraming, FramesAndTakesMessagesAcrossChunks) {
    EXPECT_EQ(*grpc_frame_message("hi"), prefix(0, 2) + "hi");
    // Two frames in one buffer come out in order; a partial third waits for its bytes.
    std::string buf = prefix(0, 1) + "a" + prefix(1, 2) + "bc" + prefix(0, 3) + "d";
    std::size_t off = 0;
    auto a = read_grpc_frame(buf, &off);
    ASSERT_TRUE(std::holds_alternative<Frame>(a));
    EXPECT_EQ(std::get<Frame>(a).message, "a");
    auto b = read_grpc_frame(buf, &off);
    ASSERT_TRUE(std::holds_alternative<Frame>(b));
    EXPECT_TRUE(std::get<Frame>(b).compressed);
    EXPECT_EQ(std::get<Frame>(b).message, "bc");
    EXPECT_TRUE(std::holds_alternative<NeedMore>(read_grpc_frame(buf, &off)));
    buf += "ef";
    auto c = read_grpc_frame(buf, &off);
    ASSERT_TRUE(std::holds_alternative<Frame>(c));
    EXPECT_EQ(std::get<Frame>(c).message, "def");
    EXPECT_EQ(off, buf.size());
}

TEST(GrpcFraming, BrokenPrefixesEndTheCallBeforeTheMessageArrives) {
    struct Case {
        std::string bytes;
        std::uint32_t code;
        const char* message;  // empty: accepted (more bytes needed)
    };
    const Case cases[] = {
        {prefix(2, 0), 13, "Received a message with the invalid compressed flag 0x02"},
        {prefix(0, 64u << 20), 0, ""},
        {prefix(0, (64u << 20) + 1), 8, "Received a message of 67108865 bytes, more than the 64 MB limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::size_t off = 0;
        auto r = read_grpc_frame(c.bytes, &off);
        if (!*c.message) {
            EXPECT_TRUE(std::holds_alternative<NeedMore>(r));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<GrpcStatus>(r));
        EXPECT_EQ(std::get<GrpcStatus>(r).code, c.code);
        EXPECT_EQ(std::get<GrpcStatus>(r).message, c.message);
        EXPECT_TRUE(std::get<GrpcStatus>(r).local);
    }
}

std::string gzip(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(GrpcDecompress, OnlyGzipAndOnlyUpToTheLimit) {
    const auto zipped = gzip("hello");
    struct Case {
        std::optional<std::string> encoding;
        bool compressed;
        std::string bytes;
        const char* result;  // the message, or the status text
    };
    const Case cases[] = {
        {"gzip", false, "raw", "raw"},
        {" gzip ", true, zipped, "hello"},
        {std::nullopt, true, zipped,
         "The server sent a compressed message without saying how (no grpc-encoding header)"},
        {"identity", true, zipped, "The server sent a compressed message without saying how (no grpc-encoding header)"},
        {"GZIP", true, zipped, "The server compressed a message with 'GZIP'; only gzip can be decoded"},
        {"gzip", true, zipped.substr(0, zipped.size() - 4), "Could not decompress a gzip message: truncated data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto r = decompress_grpc_message(c.encoding, c.compressed, c.bytes);
        if (auto* s = std::get_if<GrpcStatus>(&r)) {
            EXPECT_EQ(s->message, c.result);
            EXPECT_EQ(s->code, 13u);
        } else {
            EXPECT_EQ(std::get<std::string>(r), c.result);
        }
    }
    // Exactly the limit passes; one byte more ends the call.
    const std::string limit(max_message_bytes, 'x');
    auto ok = decompress_grpc_message("gzip", true, gzip(limit));
    ASSERT_TRUE(std::holds_alternative<std::string>(ok));
    EXPECT_EQ(std::get<std::string>(ok).size(), max_message_bytes);
    auto over = decompress_grpc_message("gzip", true, gzip(limit + "x"));
    ASSERT_TRUE(std::holds_alternative<GrpcStatus>(over));
    EXPECT_EQ(std::get<GrpcStatus>(over).message, "A compressed message expands to more than 64 MB");
}

}  // namespace
}  // namespace tavrel::engine::grpc

namespace tavrel::engine::grpc {
namespace {

TEST(GrpcReflection, ErrorAnswersNameTheirCode) {
    struct Case {
        std::int32_t code;
        const char* want;
    };
    for (const auto& c : {Case{12, "Reflection could not list the services: UNIMPLEMENTED no such method"},
                          Case{16, "Reflection could not list the services: UNAUTHENTICATED no such method"},
                          Case{17, "Reflection could not list the services: CODE_17 no such method"},
                          Case{99, "Reflection could not list the services: CODE_99 no such method"},
                          Case{-1, "Reflection could not list the services: OK no such method"}}) {
        const auto e = reflection_status_error("list the services", c.code, "no such method");
        EXPECT_EQ(e.message, c.want) << c.code;
        EXPECT_EQ(e.kind, http::ErrorKind::protocol);
    }
}

}  // namespace
}  // namespace tavrel::engine::grpc
