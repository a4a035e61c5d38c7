#include "engine/http/sse_parser.hpp"

#include <gtest/gtest.h>

#include "engine/http/limits.hpp"

namespace tavrel::engine::http {

// Found by GoogleTest through the event's namespace, so failures show the fields.
void PrintTo(const SseEvent& e, std::ostream* os) {
    *os << "{event=" << e.event << " data=" << ::testing::PrintToString(e.data)
        << " id=" << (e.id ? ::testing::PrintToString(*e.id) : "-")
        << " retry=" << (e.retry ? std::to_string(*e.retry) : "-") << "}";
}

namespace {

using std::nullopt;
using namespace std::string_view_literals;

SseEvent msg(std::string data, std::optional<std::string> id = nullopt, std::optional<std::uint32_t> retry = nullopt) {
    return {"message", std::move(data), std::move(id), retry};
}

std::vector<SseEvent> feed_chunks(const std::vector<std::string_view>& chunks) {
    SseParser p;
    std::vector<SseEvent> all;
    for (auto c : chunks)
        for (auto& e : p.feed(c)) all.push_back(std::move(e));
    return all;
}

struct Case {
    std::string_view name;
    std::string_view stream;
    std::vector<SseEvent> events;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> k = {
        {"one data line", "data: a\n\n", {msg("a")}},
        {"data lines join with LF", "data: a\ndata: b\n\n", {msg("a\nb")}},
        {"only one space is removed", "data:  x\n\n", {msg(" x")}},
        {"no space after the colon", "data:x\n\n", {msg("x")}},
        {"a bare data field counts", "data\n\n", {msg("")}},
        {"event without data dispatches nothing", "event: x\n\ndata: y\n\n", {msg("y")}},
        {"event type resets after dispatch",
         "event: e\ndata: a\n\ndata: b\n\n",
         {{"e", "a", nullopt, nullopt}, msg("b")}},
        {"empty event falls back to message", "event: e\nevent\ndata: a\n\n", {msg("a")}},
        {"id carries over; a bare id is present and empty",
         "id: 7\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
         {msg("a", "7"), msg("b", "7"), msg("c", "")}},
        {"id with NUL is ignored", "id: 1\ndata: a\n\nid: x\0y\ndata: b\n\n"sv, {msg("a", "1"), msg("b", "1")}},
        {"retry carries over",
         "retry: 3000\ndata: a\n\ndata: b\n\n",
         {msg("a", nullopt, 3000), msg("b", nullopt, 3000)}},
        {"retry with leading zeros", "retry: 007\ndata: a\n\n", {msg("a", nullopt, 7)}},
        {"retry at the 32-bit maximum", "retry: 4294967295\ndata: a\n\n", {msg("a", nullopt, 4294967295u)}},
        {"bad retry values change nothing",
         "retry: 5\nretry: +1\nretry: -1\nretry: 1.5\nretry:  1\nretry:\nretry: 4294967296\nretry: "
         "99999999999999999999\n"
         "data: a\n\n",
         {msg("a", nullopt, 5)}},
        {"CR LF line ends", "data: a\r\n\r\n", {msg("a")}},
        {"CR line ends", "data: a\rdata: b\r\r", {msg("a\nb")}},
        {"CR CR is two line ends", "data: a\r\rdata: b\r\r", {msg("a"), msg("b")}},
        {"LF CR is two line ends", "data: a\n\rdata: b\n\n", {msg("a"), msg("b")}},
        {"mixed line ends", "data: a\rdata: b\n\r\n", {msg("a\nb")}},
        {"byte order mark is removed",
         "\xEF\xBB\xBF"
         "data: a\n\n",
         {msg("a")}},
        {"a second mark is part of the line",
         "\xEF\xBB\xBF\xEF\xBB\xBF"
         "data: a\n\ndata: b\n\n",
         {msg("b")}},
        {"a lone EF is no mark",
         "\xEF"
         "data: a\n\ndata: b\n\n",
         {msg("b")}},
        {"a mark later in the stream is text", "data: \xEF\xBB\xBFx\n\n", {msg("\xEF\xBB\xBFx")}},
        {"invalid UTF-8 becomes U+FFFD",
         "data: a\xFF"
         "b\xE2\x82\n\n",
         {msg("a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD")}},
        {"comments change nothing", ": hi\ndata: a\n:\n\n:only a comment\n\n", {msg("a")}},
        {"unknown and miscased fields are ignored", "foo: bar\nData: x\nEVENT: y\ndata: a\n\n", {msg("a")}},
        {"an unclosed event is never delivered", "data: a\n\ndata: b\n", {msg("a")}},
        {"an unfinished line is never delivered", "data: a", {}},
        {"blank lines alone produce nothing", "\n\n\r\n\r", {}},
        {"empty stream", "", {}},
    };
    return k;
}

TEST(SseParser, EventsOfWholeStreams) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed_chunks({c.stream}), c.events);
    }
}

// However the stream is cut, the events are the same: at every single position, at every pair
// of positions, byte by byte, and with empty chunks in between.
TEST(SseParser, ChunkingNeverChangesTheEvents) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string_view s = c.stream;
        for (std::size_t i = 0; i <= s.size(); ++i) {
            for (std::size_t j = i; j <= s.size(); ++j) {
                const auto got = feed_chunks({s.substr(0, i), s.substr(i, j - i), s.substr(j)});
                ASSERT_EQ(got, c.events) << "cut at " << i << " and " << j;
            }
        }
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < s.size(); ++i) {
            bytes.push_back(s.substr(i, 1));
            bytes.push_back({});
        }
        EXPECT_EQ(feed_chunks(bytes), c.events) << "byte by byte";
    }
}

TEST(SseParser, EventsComeOutWithTheChunkThatCompletesThem) {
    SseParser p;
    EXPECT_TRUE(p.feed("data: a\n").empty());
    EXPECT_EQ(p.feed("\ndata: b\n\ndata: c"), (std::vector{msg("a"), msg("b")}));
    EXPECT_TRUE(p.feed("\n").empty());
    EXPECT_EQ(p.feed("\n"), std::vector{msg("c")});
}

TEST(SseParser, CrAtTheEndOfAChunkOwnsTheNextLf) {
    SseParser p;
    EXPECT_TRUE(p.feed("data: a\r").empty());
    EXPECT_TRUE(p.feed("").empty());    // an empty chunk keeps the CR pending
    EXPECT_TRUE(p.feed("\n").empty());  // same line end: no empty line, no dispatch
    EXPECT_EQ(p.feed("\r\n"), std::vector{msg("a")});
}

TEST(SseParser, LongLineKeepsItsHeadAndTheNextLineReadsNormally) {
    constexpr std::size_t cap = limits::max_sse_line_bytes;
    const std::string stream = "data: " + std::string(cap + 100, 'x') + "\n\ndata: b\n\n";
    const auto expect = std::vector{msg(std::string(cap - 6, 'x')), msg("b")};
    EXPECT_EQ(feed_chunks({stream}), expect);
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0; at < stream.size(); at += 1 << 20)
        pieces.push_back(std::string_view(stream).substr(at, 1 << 20));
    EXPECT_EQ(feed_chunks(pieces), expect);
}

TEST(SseParser, DataStopsAtTheCapOnACharacterBoundary) {
    constexpr std::size_t cap = limits::max_sse_data_bytes;
    const std::string big(cap / 2, 'x');
    // Exactly at the cap: a further data line adds nothing, not even its LF.
    {
        const std::string stream = "data: " + big + "\ndata: " + big + "\ndata: more\n\n";
        const auto events = feed_chunks({stream});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].data.size(), cap);
        EXPECT_EQ(events[0].data, big + "\n" + big.substr(1));
    }
    // A two-byte character that would cross the cap is left out whole.
    {
        std::string e_acute;
        for (std::size_t i = 0; i < cap / 4; ++i) e_acute += "\xC3\xA9";
        const std::string stream = "data: " + big + "\ndata: " + e_acute + "\n\n";
        const auto events = feed_chunks({stream});
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].data.size(), cap - 1);  // the room of cap/2 - 1 bytes takes whole characters only
        EXPECT_TRUE(events[0].data.ends_with("\xC3\xA9"));
    }
}

// At each cap the bytes up to it are kept and the rest dropped without notice, and the stream reads
// on: a line or an event's data of exactly the cap comes whole, one byte more is cut to the cap,
// and the event after it comes as sent, whether the stream arrives whole or in pieces of 1 MiB.
TEST(SseParser, AtEachCapTheRestIsDroppedAndTheStreamReadsOn) {
    constexpr std::size_t cap = limits::max_sse_line_bytes;
    static_assert(cap == limits::max_sse_data_bytes && cap == 16'777'216);
    const std::string half(cap / 2, 'x');
    const auto bytes = [](std::size_t n) { return std::to_string(n) + " bytes"; };
    struct Case {
        std::string_view name;
        std::string stream;
        std::vector<std::string> events;  // short data as it is, long data by its size
    };
    const Case cases[] = {
        {"a line of the cap", "data: " + std::string(cap - 6, 'x') + "\n\ndata: b\n\n", {bytes(cap - 6), "b"}},
        {"a line of the cap, then CR LF", "data: " + std::string(cap - 6, 'x') + "\r\n\r\n", {bytes(cap - 6)}},
        {"a line past the cap",
         "data: a\n\ndata: " + std::string(cap - 5, 'x') + "\n\ndata: b\n\n",
         {"a", bytes(cap - 6), "b"}},
        {"a line past the cap that never ends", "data: a\n\ndata: " + std::string(cap - 5, 'x'), {"a"}},
        {"a comment past the cap", ":" + std::string(cap, 'x') + "\ndata: b\n\n", {"b"}},
        {"data of the cap", "data: " + half + "\ndata: " + half.substr(1) + "\n\ndata: b\n\n", {bytes(cap), "b"}},
        {"data past the cap", "data: " + half + "\ndata: " + half + "\n\ndata: b\n\n", {bytes(cap), "b"}},
        {"an empty data line past the cap", "data: " + half + "\ndata: " + half.substr(1) + "\ndata\n\n", {bytes(cap)}},
    };
    const auto shown = [&](const std::vector<SseEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.data.size() > 100 ? bytes(e.data.size()) : e.data);
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(feed_chunks({c.stream})), c.events);
        std::vector<std::string_view> pieces;
        for (std::size_t at = 0; at < c.stream.size(); at += 1 << 20)
            pieces.push_back(std::string_view(c.stream).substr(at, 1 << 20));
        EXPECT_EQ(shown(feed_chunks(pieces)), c.events);
    }
}

}  // namespace
}  // namespace tavrel::engine::http
