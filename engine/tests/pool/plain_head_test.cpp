// The load pool's in-place head reader: which answers it takes itself and which it leaves to
// Beast's parser (the fuzz target checks that whatever it takes reads the same there).
#include "engine/pool/plain_head.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::engine::pool {
namespace {

struct Taken {
    std::uint16_t status;
    std::string_view reason;
    std::uint64_t length;
    bool keep_alive;
};

struct Case {
    const char* name;
    std::string head;
    std::optional<Taken> taken;  // none: left to the parser
};

std::string head_of(std::string_view status_line, std::string_view fields) {
    return std::string(status_line) + "\r\n" + std::string(fields) + "\r\n";
}

TEST(PlainHead, TakesOnlyThePlainFormAndLeavesEveryOtherHead) {
    const std::string cl = "Content-Length: 5\r\n";
    const Case cases[] = {
        {"plain", head_of("HTTP/1.1 200 OK", cl), Taken{200, "OK", 5, true}},
        {"HTTP/1.0 closes by default", head_of("HTTP/1.0 200 OK", cl), Taken{200, "OK", 5, false}},
        {"HTTP/1.0 with keep-alive", head_of("HTTP/1.0 200 OK", cl + "Connection: keep-alive\r\n"),
         Taken{200, "OK", 5, true}},
        {"HTTP/1.1 with close", head_of("HTTP/1.1 200 OK", cl + "Connection: close\r\n"), Taken{200, "OK", 5, false}},
        {"proxy-connection close", head_of("HTTP/1.1 200 OK", cl + "Proxy-Connection: Close\r\n"),
         Taken{200, "OK", 5, false}},
        {"connection upgrade", head_of("HTTP/1.1 200 OK", cl + "Connection: upgrade\r\n"), std::nullopt},
        {"HTTP/1.2", head_of("HTTP/1.2 200 OK", cl), std::nullopt},
        {"HTTP/2.0", head_of("HTTP/2.0 200 OK", cl), std::nullopt},
        // A final status with a body: 200 to 999 but 204 and 304.
        {"status 199", head_of("HTTP/1.1 199 Early", cl), std::nullopt},
        {"status 999", head_of("HTTP/1.1 999 Odd", cl), Taken{999, "Odd", 5, true}},
        {"status 203", head_of("HTTP/1.1 203 Other", cl), Taken{203, "Other", 5, true}},
        {"status 204", head_of("HTTP/1.1 204 None", cl), std::nullopt},
        {"status 205", head_of("HTTP/1.1 205 Reset", cl), Taken{205, "Reset", 5, true}},
        {"status 303", head_of("HTTP/1.1 303 See", cl), Taken{303, "See", 5, true}},
        {"status 304", head_of("HTTP/1.1 304 Same", cl), std::nullopt},
        {"status 305", head_of("HTTP/1.1 305 Proxy", cl), Taken{305, "Proxy", 5, true}},
        {"no reason", head_of("HTTP/1.1 200 ", cl), std::nullopt},
        {"a one-letter reason", head_of("HTTP/1.1 200 K", cl), Taken{200, "K", 5, true}},
        // Content-Length: one plain number of at most 15 digits, named in any case.
        {"length of 15 digits", head_of("HTTP/1.1 200 OK", "content-length: 999999999999999\r\n"),
         Taken{200, "OK", 999999999999999ULL, true}},
        {"length of 16 digits", head_of("HTTP/1.1 200 OK", "content-length: 1000000000000000\r\n"), std::nullopt},
        {"length 0", head_of("HTTP/1.1 200 OK", "CONTENT-LENGTH: 0\r\n"), Taken{200, "OK", 0, true}},
        {"empty length", head_of("HTTP/1.1 200 OK", "Content-Length: \r\n"), std::nullopt},
        {"length with a sign", head_of("HTTP/1.1 200 OK", "Content-Length: +5\r\n"), std::nullopt},
        {"a list of lengths", head_of("HTTP/1.1 200 OK", "Content-Length: 5, 5\r\n"), std::nullopt},
        {"two lengths", head_of("HTTP/1.1 200 OK", cl + cl), std::nullopt},
        {"no length", head_of("HTTP/1.1 200 OK", "Server: x\r\n"), std::nullopt},
        {"a 14-letter name that is not the length", head_of("HTTP/1.1 200 OK", cl + "Content-Lengtx: 7\r\n"),
         Taken{200, "OK", 5, true}},
        // Other framing is the parser's.
        {"transfer-encoding", head_of("HTTP/1.1 200 OK", cl + "Transfer-Encoding: chunked\r\n"), std::nullopt},
        {"upgrade", head_of("HTTP/1.1 200 OK", cl + "Upgrade: h2c\r\n"), std::nullopt},
        // Values of visible text, spaces and tabs; a line ending other than CRLF, a folded line
        // or another byte leaves the head.
        {"a tab in a value", head_of("HTTP/1.1 200 OK", cl + "X-A: a\tb\r\n"), Taken{200, "OK", 5, true}},
        {"byte 0x7e in a value", head_of("HTTP/1.1 200 OK", cl + "X-A: a~b\r\n"), Taken{200, "OK", 5, true}},
        {"byte 0x7f in a value",
         head_of("HTTP/1.1 200 OK", cl + "X-A: a\x7f"
                                         "b\r\n"),
         std::nullopt},
        {"byte 0x1f in a value",
         head_of("HTTP/1.1 200 OK", cl + "X-A: a\x1f"
                                         "b\r\n"),
         std::nullopt},
        {"a folded line", head_of("HTTP/1.1 200 OK", cl + "X-A: a\r\n b\r\n"), std::nullopt},
        {"a bare line feed", head_of("HTTP/1.1 200 OK", cl + "X-A: a\nX-B: b\r\n"), std::nullopt},
        {"a name with a space", head_of("HTTP/1.1 200 OK", cl + "X A: a\r\n"), std::nullopt},
        {"no colon", head_of("HTTP/1.1 200 OK", cl + "X-A\r\n"), std::nullopt},
        {"bytes after the blank line", head_of("HTTP/1.1 200 OK", cl) + "x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core::http::Headers rows;
        const auto got = read_plain_head(c.head, rows, 100);
        ASSERT_EQ(got.has_value(), c.taken.has_value());
        if (!got) continue;
        EXPECT_EQ(got->status, c.taken->status);
        EXPECT_EQ(got->reason, c.taken->reason);
        EXPECT_EQ(got->content_length, c.taken->length);
        EXPECT_EQ(got->keep_alive, c.taken->keep_alive);
    }
}

TEST(PlainHead, FieldsAreKeptInOrderWithTheirValuesTrimmedUpToTheLimit) {
    const std::string fields = "Content-Length: 2\r\nX-A:  a b \t\r\nx-b:\r\n";
    core::http::Headers rows{{"Old", "row"}, {"X-A", "stale"}, {"extra", "x"}, {"more", "y"}};
    ASSERT_TRUE(read_plain_head(head_of("HTTP/1.1 200 OK", fields), rows, 3));
    const core::http::Headers want{{"Content-Length", "2"}, {"X-A", "a b"}, {"x-b", ""}};
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(rows[i].name, want[i].name);
        EXPECT_EQ(rows[i].value, want[i].value);
    }
    // One field more than the limit is left to the parser.
    EXPECT_FALSE(read_plain_head(head_of("HTTP/1.1 200 OK", fields + "X-C: c\r\n"), rows, 3));
}

}  // namespace
}  // namespace tavrel::engine::pool
