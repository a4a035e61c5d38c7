// What a call's text inputs and the server's status headers become: metadata keys and "-bin"
// values, the base64 forms senders write, the target's error texts, the "grpc-status" code and
// the google.rpc.Status details read through the call's schema.
#include <gtest/gtest.h>

#include <fstream>

#include "core/text/base64.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/grpc/status.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::grpc {
namespace {

const std::string printable_only =
    "may only contain printable ASCII (no line breaks, tabs or accents); binary or other text goes in a key ending "
    "in -bin";

TEST(GrpcMetadataKeys, TrimmedSkippedAndSentAsWritten) {
    auto md = grpc_encode_metadata({{"   ", "ignored"},
                                    {" X-Id ", " 7 "},
                                    {" User-Agent ", "mine/1"},
                                    {" Host ", " h:1 "},
                                    {"trace-bin", "AQI="},
                                    {"url-bin", "-_8"},
                                    {"raw-bin", " not base64! "},
                                    {"spaced-bin", " AQI= "},
                                    {"empty-bin", ""}},
                                   true);
    ASSERT_TRUE(md) << md.error().message;
    const Headers want = {{"content-type", "application/grpc"},
                          {"te", "trailers"},
                          {"grpc-accept-encoding", "gzip"},
                          {"x-id", " 7 "},
                          {"user-agent", "mine/1"},
                          {"trace-bin", "AQI"},
                          {"url-bin", "+/8"},
                          {"raw-bin", "IG5vdCBiYXNlNjQhIA"},
                          {"spaced-bin", "AQI"},
                          {"empty-bin", ""}};
    EXPECT_EQ(md->headers, want);
    EXPECT_EQ(md->authority, "h:1");

    // The last "host" or ":authority" wins; a blank one clears what an earlier one set.
    auto cleared = grpc_encode_metadata({{"host", "a:1"}, {":authority", "  "}}, false);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->authority, std::nullopt);
    auto replaced = grpc_encode_metadata({{"host", "a:1"}, {":Authority", "b:2"}}, false);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->authority, "b:2");
}

TEST(GrpcMetadataKeys, EntriesAreCheckedBeforeHeaderNames) {
    struct Case {
        Metadata metadata;
        std::string message;
    };
    const Case cases[] = {
        // A bad name alone fails as a header name, lower-cased.
        {{{"Bad Key", "v"}}, "Invalid metadata key 'bad key'"},
        // A later entry's value or pseudo-header is found first; they name the key trimmed, as written.
        {{{"Bad Key", "v"}, {" Note ", "caf\xc3\xa9"}}, "Metadata 'Note' " + printable_only},
        {{{"Bad Key", "v"}, {" :Path ", "/x"}}, "':Path' is a pseudo-header and can't be set"},
        {{{"k", "tab\there"}}, "Metadata 'k' " + printable_only},
        {{{"k", "~ and space are fine"}, {"k2", "del\x7f"}}, "Metadata 'k2' " + printable_only},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = grpc_encode_metadata(c.metadata, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
    }
    // The same texts under a "-bin" key go out.
    auto bin = grpc_encode_metadata({{"note-bin", "caf\xc3\xa9"}, {"k-bin", "tab\there"}}, false);
    ASSERT_TRUE(bin) << bin.error().message;
    EXPECT_EQ(bin->headers.back().value, "dGFiCWhlcmU");
}

TEST(GrpcBase64, StandardAndUrlSafeWithAndWithoutPadding) {
    struct Case {
        std::string_view text;
        std::optional<std::string> bytes;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"AQI=", std::string("\x01\x02")},
        {"AQI", std::string("\x01\x02")},
        {"AQID", std::string("\x01\x02\x03")},
        {"+/8=", std::string("\xfb\xff")},
        {"-_8=", std::string("\xfb\xff")},
        {"-_8", std::string("\xfb\xff")},
        {"AQJ=", std::nullopt},   // bits after the last byte
        {"+_8=", std::nullopt},   // both alphabets at once
        {"AQI==", std::nullopt},  // padding beyond the group
        {"A", std::nullopt},
        {"AQ I=", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64_lenient(c.text), c.bytes) << c.text;
}

TEST(GrpcTargetErrors, NameTheTextAsWritten) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {" localhost:99999 ", "Invalid URL 'localhost:99999': invalid port"},
        {"grpc://[::1:9000", "Invalid URL 'grpc://[::1:9000': invalid IPv6 address"},
        {"grpc://", "URL 'grpc://' has no host"},
        {"ws://h:1", "Unsupported URL scheme 'ws' (use grpc://, or grpcs:// for TLS)"},
    };
    for (const auto& c : cases) {
        auto t = parse_grpc_target(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error().message, c.message);
    }
}

TEST(GrpcStatusCode, FirstHeaderSpacesPlusAndLimits) {
    struct Case {
        Headers headers;
        std::uint32_t code;
        std::string name;
        std::string message;
        bool local;
    };
    const auto invalid = [](std::string shown) { return "Invalid grpc-status '" + shown + "' from the server"; };
    const Case cases[] = {
        {{{"grpc-status", "0"}}, 0, "OK", "", false},
        {{{"grpc-status", "5"}, {"grpc-message", "no%20such%20item"}}, 5, "NOT_FOUND", "no such item", false},
        {{{"grpc-status", "42"}}, 42, "CODE_42", "", false},
        {{{"grpc-status", " 3 "}}, 3, "INVALID_ARGUMENT", "", false},
        {{{"grpc-status", "+3"}}, 3, "INVALID_ARGUMENT", "", false},
        {{{"grpc-status", "4294967295"}}, 4294967295u, "CODE_4294967295", "", false},
        {{{"grpc-status", "3"}, {"grpc-status", "5"}, {"grpc-message", "first"}, {"grpc-message", "second"}},
         3,
         "INVALID_ARGUMENT",
         "first",
         false},
        {{{"grpc-status", "13"}, {"grpc-message", "bad %FF byte"}}, 13, "INTERNAL", "bad \xef\xbf\xbd byte", false},
        {{{"grpc-status", "4294967296"}}, 2, "UNKNOWN", invalid("4294967296"), true},
        {{{"grpc-status", "abc"}}, 2, "UNKNOWN", invalid("abc"), true},
        {{{"grpc-status", "-1"}}, 2, "UNKNOWN", invalid("-1"), true},
        {{{"grpc-status", "+"}}, 2, "UNKNOWN", invalid("+"), true},
        {{{"grpc-status", "++3"}}, 2, "UNKNOWN", invalid("++3"), true},
        {{{"grpc-status", " "}}, 2, "UNKNOWN", invalid(" "), true},
        {{{"grpc-status", "3\xff"}}, 2, "UNKNOWN", invalid("3\xef\xbf\xbd"), true},
        {{{"grpc-status", "x"}, {"grpc-status", "0"}}, 2, "UNKNOWN", invalid("x"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers.front().value);
        auto s = grpc_status_from_trailers(c.headers);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->code, c.code);
        EXPECT_EQ(s->code_name, c.name);
        EXPECT_EQ(s->message, c.message);
        EXPECT_EQ(s->local, c.local);
        EXPECT_EQ(s->details, std::nullopt);
    }
}

// A page in place of an answer: the HTTP statuses with a code of their own, each neighbour of them
// UNKNOWN; and back, each code's name and the HTTP status it is shown with, past the last code 500.
TEST(GrpcStatusCode, HttpStatusesAndCodesMapEachWay) {
    const std::pair<std::uint16_t, std::uint32_t> pages[] = {
        {400, 13}, {401, 16}, {403, 7}, {404, 12}, {429, 14}, {502, 14}, {503, 14}, {504, 14}, {200, 2},
        {399, 2},  {402, 2},  {405, 2}, {428, 2},  {430, 2},  {500, 2},  {501, 2},  {505, 2},
    };
    for (const auto& [status, code] : pages) {
        SCOPED_TRACE(status);
        EXPECT_EQ(grpc_code_for_http_status(status), code);
    }
    const std::pair<std::string_view, std::uint16_t> codes[] = {
        {"OK", 200},
        {"CANCELLED", 499},
        {"UNKNOWN", 500},
        {"INVALID_ARGUMENT", 400},
        {"DEADLINE_EXCEEDED", 504},
        {"NOT_FOUND", 404},
        {"ALREADY_EXISTS", 409},
        {"PERMISSION_DENIED", 403},
        {"RESOURCE_EXHAUSTED", 429},
        {"FAILED_PRECONDITION", 400},
        {"ABORTED", 409},
        {"OUT_OF_RANGE", 400},
        {"UNIMPLEMENTED", 501},
        {"INTERNAL", 500},
        {"UNAVAILABLE", 503},
        {"DATA_LOSS", 500},
        {"UNAUTHENTICATED", 401},
    };
    for (std::uint32_t code = 0; code < std::size(codes); ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(grpc_code_name(code), codes[code].first);
        EXPECT_EQ(http_status_for_grpc_code(code), codes[code].second);
    }
    EXPECT_EQ(http_status_for_grpc_code(17), 500);
    EXPECT_EQ(http_status_for_grpc_code(4294967295u), 500);
}

// Protocol-buffers fields, for lengths below 128.
std::string bytes_field(int number, std::string_view value) {
    return std::string{static_cast<char>(number << 3 | 2), static_cast<char>(value.size())} + std::string(value);
}
std::string varint_field(int number, unsigned char value) {
    return std::string{static_cast<char>(number << 3), static_cast<char>(value)};
}
std::string any(std::string_view type_url, std::string_view value) {
    return bytes_field(1, type_url) + bytes_field(2, value);
}
std::string rpc_status(const std::vector<std::string>& details) {
    std::string out = varint_field(1, 3) + bytes_field(2, "bad");
    for (const auto& d : details) out += bytes_field(3, d);
    return out;
}

// A schema that defines two detail types, one of which has a JSON form that is no object.
struct DetailSchema : ::testing::Test {
    testsupport::TempDir dir;
    GrpcSchema schema = [this] {
        std::ofstream(dir.path / "details.proto") << R"(syntax = "proto3";
package google.rpc;
import "google/protobuf/duration.proto";
message BadRequest {
  message FieldViolation { string field = 1; string description = 2; }
  repeated FieldViolation field_violations = 1;
}
message Empty {}
service Probe { rpc Check(Empty) returns (Empty); }
)";
        auto s = load_proto_files({{(dir.path / "details.proto").string()}, {dir.path.string()}, std::nullopt});
        EXPECT_TRUE(s) << s.error().message;
        return *s;
    }();
};

TEST_F(DetailSchema, DetailsAreReadThroughTheSchema) {
    const std::string violation = bytes_field(1, bytes_field(1, "name") + bytes_field(2, "empty"));
    const std::string duration = varint_field(1, 5);
    const auto b64 = [](std::string_view bytes) { return core::text::base64_encode(bytes); };
    struct Case {
        std::string header;
        std::string with_schema;
        std::string without_schema;
    };
    const std::string bad_request_value = b64(violation);
    const Case cases[] = {
        {b64(rpc_status({any("type.googleapis.com/google.rpc.BadRequest", violation)})),
         R"([
  {
    "@type": "type.googleapis.com/google.rpc.BadRequest",
    "fieldViolations": [
      {
        "field": "name",
        "description": "empty"
      }
    ]
  }
])",
         R"([
  {
    "@type": "type.googleapis.com/google.rpc.BadRequest",
    "value": ")" +
             bad_request_value + R"("
  }
])"},
        // Known, but its JSON form is a string; a value that is no such message; a type URL
        // without "/"; a type no schema has.
        {b64(rpc_status({any("type.googleapis.com/google.protobuf.Duration", duration),
                         any("google.rpc.BadRequest", "\x0a\x05"), any("x.y/Unknown", "")})),
         R"([
  {
    "@type": "type.googleapis.com/google.protobuf.Duration",
    "value": "CAU="
  },
  {
    "@type": "google.rpc.BadRequest",
    "value": "CgU="
  },
  {
    "@type": "x.y/Unknown",
    "value": ""
  }
])",
         ""},
        {b64(rpc_status({})), "[]", "[]"},
        // Without padding, with white space around.
        {" " + std::string("CAM") + " ", "[]", "[]"},
        // No base64, and base64 of bytes that are no google.rpc.Status: the text as it came.
        {"  not base64!", "  not base64!", "  not base64!"},
        {"AQI", "AQI", "AQI"},
        {b64(bytes_field(2, "\xff")), b64(bytes_field(2, "\xff")), b64(bytes_field(2, "\xff"))},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        auto s =
            grpc_status_from_trailers({{"grpc-status", "3"}, {"grpc-status-details-bin", c.header}}, schema.pool.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->details, c.with_schema);
        if (!c.without_schema.empty()) EXPECT_EQ(grpc_status_details_text(c.header, nullptr), c.without_schema);
    }
    // The first details header counts.
    auto first = grpc_status_from_trailers(
        {{"grpc-status", "3"}, {"grpc-status-details-bin", "AQI"}, {"grpc-status-details-bin", b64(rpc_status({}))}});
    EXPECT_EQ(first->details, "AQI");
}

}  // namespace
}  // namespace tavrel::engine::grpc
