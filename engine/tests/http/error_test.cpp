#include "engine/http/error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/http/connection.hpp"

namespace tavrel::engine::http {
namespace {

using namespace std::chrono_literals;

TEST(EngineError, TimeoutNamesTheSubjectAndAWholeUnit) {
    struct Case {
        std::chrono::nanoseconds d;
        std::string_view text;
    };
    const Case cases[] = {{30s, "30s"},   {1500ms, "1500ms"}, {999ms, "999ms"},   {1000ms, "1s"},
                          {250us, "0ms"}, {120s, "120s"},     {1s + 400us, "1s"}, {0ns, "0ms"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto e = timeout_error("Request", c.d);
        EXPECT_EQ(e.message, fmt::format("Request timed out after {}", c.text));
        EXPECT_EQ(e.kind, ErrorKind::timeout);
    }
    EXPECT_EQ(timeout_error("DNS lookup for 'example.com'", 5s).message,
              "DNS lookup for 'example.com' timed out after 5s");
}

TEST(EngineError, CancelledAndKindNames) {
    EXPECT_EQ(cancelled_error(), (EngineError{"Request cancelled", ErrorKind::cancelled}));
    EXPECT_EQ(error_kind_name(ErrorKind::invalid_request), "invalidRequest");
    EXPECT_EQ(error_kind_name(ErrorKind::too_many_redirects), "tooManyRedirects");
    EXPECT_EQ(error_kind_name(ErrorKind::not_allowed), "notAllowed");
    EXPECT_EQ(error_kind_name(static_cast<ErrorKind>(200)), "");
}

// An error detail carries its kind as a number: each kind has a number of its own and reads back
// from it; a number no kind has reads as none.
TEST(EngineError, EveryKindReadsBackFromItsNumber) {
    std::vector<std::uint8_t> codes;
    for (std::size_t i = 0; i < enum_names(ErrorKind{}).size(); ++i) {
        const auto kind = static_cast<ErrorKind>(i);
        SCOPED_TRACE(error_kind_name(kind));
        const auto code = error_kind_code(kind);
        EXPECT_EQ(error_kind_from_code(code), kind);
        EXPECT_EQ(std::ranges::count(codes, code), 0);
        codes.push_back(code);
    }
    EXPECT_EQ(error_kind_from_code(static_cast<std::uint8_t>(codes.size())), std::nullopt);
    EXPECT_EQ(error_kind_from_code(255), std::nullopt);
}

TEST(EngineError, AClientConnectionFailureJoinsItsCausesOutermostFirst) {
    struct Case {
        ClientError error;
        EngineError expected;
    };
    const Case cases[] = {
        {{ClientFailure::incomplete_message, {}}, {"connection closed before message completed", ErrorKind::io}},
        {{ClientFailure::parse, {"message head is too large"}},
         {"invalid HTTP response: message head is too large", ErrorKind::protocol}},
        {{ClientFailure::connection, {"Connection reset by peer"}},
         {"connection error: Connection reset by peer", ErrorKind::io}},
        {{ClientFailure::http2, {"stream error received", "CANCEL"}},
         {"http2 error: stream error received: CANCEL", ErrorKind::io}},
        // The connection's own time-out anywhere under it makes it a time-out, whatever it was.
        {{ClientFailure::body_read, {"io", "operation timed out"}},
         {"error reading a body from connection: io: operation timed out", ErrorKind::timeout}},
        {{ClientFailure::parse, {"operation timed out"}},
         {"invalid HTTP response: operation timed out", ErrorKind::timeout}},
        // Only that very text: an operating system's "timed out" is an I/O failure.
        {{ClientFailure::body_write, {"Connection timed out"}},
         {"error writing a body to connection: Connection timed out", ErrorKind::io}},
        {{ClientFailure::channel_closed, {}}, {"channel closed", ErrorKind::io}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.message);
        EXPECT_EQ(describe_client_error(c.error), c.expected);
    }
}

TEST(EngineError, AConnectionClosedBeforeItsAnswerIsNamedSoAndNothingElseIs) {
    const EngineError closed{"Server closed the connection without sending a response", ErrorKind::io};
    struct Case {
        EngineError described;
        EngineError expected;
    };
    const Case cases[] = {
        {{"connection closed before message completed", ErrorKind::io}, closed},
        // A cause after the phrase goes with it; the kind becomes io whatever it was.
        {{"connection closed before message completed: Connection reset by peer", ErrorKind::protocol}, closed},
        {{"error: connection closed before message completed", ErrorKind::timeout}, closed},
        {{"connection closed before message", ErrorKind::io}, {"connection closed before message", ErrorKind::io}},
        {{"channel closed", ErrorKind::io}, {"channel closed", ErrorKind::io}},
        {{"invalid HTTP response: bad status", ErrorKind::protocol},
         {"invalid HTTP response: bad status", ErrorKind::protocol}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.described.message);
        EXPECT_EQ(detail::exchange_error(c.described), c.expected);
    }
}

}  // namespace
}  // namespace tavrel::engine::http
