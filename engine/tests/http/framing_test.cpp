#include "engine/http/framing.hpp"

#include <gtest/gtest.h>

#include "engine/http/limits.hpp"

namespace tavrel::engine::http {
namespace {

using workspace::Framing;
using namespace std::string_literals;
using Messages = std::vector<std::string>;

constexpr std::size_t kCap = limits::max_framed_message_bytes;

Messages push_all(Framer& f, const std::vector<std::string_view>& chunks) {
    Messages all;
    for (auto c : chunks) {
        auto r = f.push(c);
        EXPECT_FALSE(r.error) << r.error->message;
        for (auto& m : r.messages) all.push_back(std::move(m));
    }
    return all;
}

std::string prefix(std::uint64_t len, std::size_t width) {
    std::string out;
    for (std::size_t k = width; k-- > 0;) out += static_cast<char>(len >> (8 * k) & 0xFF);
    return out;
}

TEST(Framer, RawPassesEachNonEmptyChunk) {
    Framer f(Framing::raw, 0);
    EXPECT_EQ(push_all(f, {"ab", "", "c\n"}), (Messages{"ab", "c\n"}));
    EXPECT_EQ(f.take_pending(), "");
}

TEST(Framer, LineCutsAtLfAndDropsOneCr) {
    struct Case {
        std::string_view name;
        std::vector<std::string_view> chunks;
        Messages messages;
        std::string_view left;
    };
    const Case cases[] = {
        {"CR LF and LF", {"a\r\nb\n"}, {"a", "b"}, ""},
        {"two LFs give an empty message", {"\n\n"}, {"", ""}, ""},
        {"a CR inside a line stays", {"a\rb\n"}, {"a\rb"}, ""},
        {"only one CR is dropped", {"a\r\r\n"}, {"a\r"}, ""},
        {"CR and LF in separate chunks", {"a\r", "\n"}, {"a"}, ""},
        {"a line over three chunks", {"he", "ll", "o\nwor"}, {"hello"}, "wor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Framer f(Framing::line, 0);
        EXPECT_EQ(push_all(f, c.chunks), c.messages);
        EXPECT_EQ(f.take_pending(), c.left);
        EXPECT_EQ(f.take_pending(), "");
    }
}

TEST(Framer, LineComesOutOnceWhenItsLfArrives) {
    Framer f(Framing::line, 0);
    EXPECT_TRUE(f.push("he").messages.empty());
    EXPECT_TRUE(f.push("ll").messages.empty());
    EXPECT_EQ(f.push("o\n").messages, Messages{"hello"});
}

TEST(Framer, LineWaitingForItsLfIsCutAtTheCap) {
    Framer f(Framing::line, 0);
    const std::string mib(1 << 20, 'x');
    Messages got;
    for (int i = 0; i < 20; ++i) {
        auto r = f.push(mib);
        if (i < 15) {
            EXPECT_TRUE(r.messages.empty()) << i;
        }
        for (auto& m : r.messages) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), kCap);
    const auto last = f.push("\n").messages;
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].size(), std::size_t{4} << 20);

    // A line whose LF comes in the chunk that takes it past the cap is emitted whole.
    Framer g(Framing::line, 0);
    EXPECT_TRUE(g.push(std::string(kCap - 10, 'y')).messages.empty());
    const auto whole = g.push(std::string(20, 'y') + "\n").messages;
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].size(), kCap + 10);
}

TEST(Framer, PrefixWidthFollowsLengthBytes) {
    const std::pair<std::uint64_t, std::size_t> widths[] = {{0, 2}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {5, 2}, {8, 2}};
    for (auto [length_bytes, width] : widths) {
        SCOPED_TRACE(length_bytes);
        Framer f(Framing::length_prefixed, length_bytes);
        EXPECT_EQ(push_all(f, {prefix(3, width) + "abc" + prefix(0, width)}), (Messages{"abc", ""}));
    }
}

TEST(Framer, LengthPrefixedWaitsForWholeFrames) {
    Framer f(Framing::length_prefixed, 2);
    EXPECT_TRUE(f.push("\x00"s).messages.empty());
    EXPECT_TRUE(f.push("\x03"
                       "ab"s)
                    .messages.empty());
    EXPECT_EQ(f.push("c\x00"s).messages, Messages{"abc"});
    EXPECT_EQ(f.push("\x01"s).messages, Messages{});
    EXPECT_EQ(f.push("z"s).messages, Messages{"z"});
}

// Cutting a stream anywhere gives the same messages in every mode that keeps state.
TEST(Framer, ChunkingNeverChangesTheMessages) {
    struct Case {
        Framing mode;
        std::uint64_t length_bytes;
        std::string stream;
        Messages messages;
    };
    const Case cases[] = {
        {Framing::line, 0, "one\r\ntwo\n\nthree\r\n", {"one", "two", "", "three"}},
        {Framing::length_prefixed,
         2,
         "\x00\x03"
         "abc"
         "\x00\x00"
         "\x00\x01"
         "d"s,
         {"abc", "", "d"}},
        {Framing::length_prefixed, 4, "\x00\x00\x00\x02hi\x00\x00\x00\x00"s, {"hi", ""}},
        {Framing::length_prefixed, 1, "\x02hi\x01!"s, {"hi", "!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const std::string_view s = c.stream;
        for (std::size_t i = 0; i <= s.size(); ++i) {
            for (std::size_t j = i; j <= s.size(); ++j) {
                Framer f(c.mode, c.length_bytes);
                ASSERT_EQ(push_all(f, {s.substr(0, i), s.substr(i, j - i), s.substr(j)}), c.messages)
                    << "cut at " << i << " and " << j;
                EXPECT_EQ(f.take_pending(), "");
            }
        }
    }
}

TEST(Framer, OverLongLengthFailsBeforeItsPayload) {
    Framer f(Framing::length_prefixed, 4);
    const auto r = f.push(prefix(kCap + 1, 4));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "Message length 16777217 is larger than the 16 MB limit");
    EXPECT_EQ(r.error->kind, ErrorKind::protocol);

    Framer ok(Framing::length_prefixed, 4);
    EXPECT_FALSE(ok.push(prefix(kCap, 4)).error);
    const auto r2 = ok.push(std::string(kCap, 'p'));
    ASSERT_FALSE(r2.error);
    ASSERT_EQ(r2.messages.size(), 1u);
    EXPECT_EQ(r2.messages[0].size(), kCap);
}

TEST(Framer, MessagesBeforeAnOverLongFrameAreDeliveredThenTheFramerStaysFailed) {
    Framer f(Framing::length_prefixed, 4);
    const auto r = f.push(prefix(1, 4) + "a" + prefix(2, 4) + "bc" + prefix(0xFFFFFFFF, 4) + "tail");
    EXPECT_EQ(r.messages, (Messages{"a", "bc"}));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, "Message length 4294967295 is larger than the 16 MB limit");
    // Later pushes fail the same way and keep nothing more.
    const auto again = f.push(prefix(1, 4) + "z");
    EXPECT_TRUE(again.messages.empty());
    EXPECT_EQ(again.error, r.error);
    EXPECT_EQ(f.take_pending(), prefix(0xFFFFFFFF, 4) + "tail");
}

TEST(SocketMessageRecord, ShowsTextOrBase64AndCutsOnlySentPayloads) {
    struct Case {
        std::string_view name;
        Direction dir;
        std::string payload;
        std::optional<std::string> text;
        std::optional<std::string> base64;
    };
    const std::string long_a(20000, 'a');
    const std::string cut_char = std::string(16383, 'a') + "\xC3\xA9" + "tail";  // é straddles the cut
    const std::string bad_early = "\xFF" + std::string(19999, 'a');
    const Case cases[] = {
        {"received long payload is whole", Direction::received, long_a, long_a, std::nullopt},
        {"sent long payload is cut", Direction::sent, long_a, long_a.substr(0, 16384), std::nullopt},
        {"the cut does not split a character", Direction::sent, cut_char, cut_char.substr(0, 16383), std::nullopt},
        {"non-UTF-8 goes to base64", Direction::received, "\xFF\xFE", std::nullopt, "//4="},
        {"empty payload is empty text", Direction::sent, "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto m = Framer::encode_payload(c.dir, c.payload, 1234.0);
        EXPECT_EQ(m.direction, c.dir);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.base64, c.base64);
        EXPECT_EQ(m.size, c.payload.size());
        EXPECT_EQ(m.timestamp, 1234.0);
        EXPECT_FALSE(m.peer || m.topic || m.detail);
    }
    const auto m = Framer::encode_payload(Direction::sent, bad_early, 0);
    ASSERT_TRUE(m.base64);
    EXPECT_EQ(m.base64->size(), 16384u / 3 * 4 + 4);  // base64 of the first 16,384 bytes
}

TEST(WsMessageRecord, KindsAndPreview) {
    EXPECT_FALSE(ws_message_record(WsOpcode::close, "bye", true, 0));
    EXPECT_FALSE(ws_message_record(WsOpcode::frame, "x", true, 0));

    // Whole records, fields in their order: text, base64, size, timestamp, incoming, kind.
    const std::string big(20000, 'b');
    const struct {
        WsOpcode opcode;
        std::string payload;
        bool incoming;
        WsMessage expect;
    } cases[] = {
        {WsOpcode::ping, "hi", false, {std::nullopt, "aGk=", 2, 5.0, false, WsMessageKind::ping}},
        {WsOpcode::pong, "hi", true, {std::nullopt, "aGk=", 2, 5.0, true, WsMessageKind::pong}},
        {WsOpcode::text, "hello", false, {"hello", std::nullopt, 5, 5.0, false, WsMessageKind::text}},
        // A sent payload is shown by its beginning, a received one whole.
        {WsOpcode::binary,
         big,
         false,
         {std::nullopt, base64_encode(big.substr(0, 16384)), 20000, 5.0, false, WsMessageKind::binary}},
        {WsOpcode::binary, big, true, {std::nullopt, base64_encode(big), 20000, 5.0, true, WsMessageKind::binary}},
        {WsOpcode::text, big, false, {big.substr(0, 16384), std::nullopt, 20000, 5.0, false, WsMessageKind::text}},
        {WsOpcode::text, big, true, {big, std::nullopt, 20000, 5.0, true, WsMessageKind::text}},
    };
    for (const auto& c : cases) {
        const auto m = ws_message_record(c.opcode, c.payload, c.incoming, 5.0);
        ASSERT_TRUE(m) << c.payload.substr(0, 8);
        EXPECT_EQ(*m, c.expect) << c.payload.substr(0, 8) << (c.incoming ? " received" : " sent");
    }

    const auto text = ws_message_record(WsOpcode::text, "ok\xFF", true, 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "ok\xEF\xBF\xBD");  // shown text is always valid UTF-8
    EXPECT_FALSE(text->base64);
}

TEST(Base64AndHex, KnownValues) {
    const std::pair<std::string_view, std::string_view> b64[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFF\xFE", "//4="}};
    for (auto [in, out] : b64) EXPECT_EQ(base64_encode(in), out) << in;

    EXPECT_EQ(decode_hex_pairs("00ff7Fa0"), "\x00\xff\x7f\xa0"s);
    EXPECT_EQ(decode_hex_pairs(""), "");
    EXPECT_FALSE(decode_hex_pairs("abc"));
    EXPECT_FALSE(decode_hex_pairs("zz"));
    // Either digit of a pair can be the bad one; the neighbours of 0-9, a-f and A-F are no digits.
    EXPECT_EQ(decode_hex_pairs("09aAfF"), "\x09\xaa\xff"s);
    for (std::string_view bad : {"0z", "z0", "0/", "/0", "0:", ":0", "0@", "@0", "0G", "G0", "0`", "`0", "0g", "g0"})
        EXPECT_FALSE(decode_hex_pairs(bad)) << bad;
}

}  // namespace
}  // namespace tavrel::engine::http
