#include "engine/http/decode.hpp"

#include <gtest/gtest.h>

#include "engine/tests/http/compress_util.hpp"

namespace tavrel::engine::http {
namespace {

using namespace testing;

TEST(DecodeBody, UndoesEachCodingLastFirst) {
    const std::string text(5000, 'x');
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view header;
    };
    const Case cases[] = {
        {"gzip", gzip(text), "gzip"},
        {"gzip capitals and blanks", gzip(text), "  GZip "},
        {"x-gzip", gzip(text), "x-gzip"},
        {"zlib deflate", deflate_with(text, 15), "deflate"},
        {"raw deflate", deflate_with(text, -15), "deflate"},
        // Bytes after the end of a zlib stream (a stray line end) are not a second stream.
        {"zlib deflate with bytes after its end", deflate_with(text, 15) + "\r\n", "deflate"},
        {"br", brotli(text), "br"},
        {"zstd", zstd(text), "zstd"},
        {"gzip then br", brotli(gzip(text)), "gzip, br"},
        {"two gzip members", gzip(text.substr(0, 2000)) + gzip(text.substr(2000)), "gzip"},
        {"identity only", text, "identity, ,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decode_body(c.body, c.header, std::nullopt);
        EXPECT_EQ(d.warning, std::nullopt);
        EXPECT_EQ(d.bytes, text);
        EXPECT_FALSE(d.truncated);
    }
}

TEST(DecodeBody, LimitsAndFailuresKeepTheRawBody) {
    const std::string text(1000 + 10, 'y');
    auto d = decode_body(gzip(text), "gzip", 1000);
    EXPECT_EQ(d.bytes.size(), 1000u);
    EXPECT_TRUE(d.truncated);
    EXPECT_EQ(d.warning, std::nullopt);

    d = decode_body(text, "", 10);
    EXPECT_EQ(d.bytes, text);  // nothing to undo: no limit applies
    EXPECT_FALSE(d.truncated);

    d = decode_body("abc", "compress", 10);
    EXPECT_EQ(d.bytes, "abc");
    EXPECT_EQ(d.warning, "Could not decode 'compress' body: unsupported encoding 'compress'. Showing raw bytes.");

    d = decode_body("not brotli at all", "br", std::nullopt);
    EXPECT_EQ(d.bytes, "not brotli at all");
    ASSERT_TRUE(d.warning);
    EXPECT_TRUE(d.warning->starts_with("Could not decode 'br' body: ")) << *d.warning;

    const auto cut = gzip(text).substr(0, 15);
    d = decode_body(cut, "gzip", std::nullopt);
    EXPECT_EQ(d.bytes, cut);
    EXPECT_TRUE(d.warning);
}

// Output room is reserved from the size a gzip trailer or a zstd frame states (or guessed from the
// coded size) and filled in place: large bodies decode whole, the limit cuts at its exact byte, and
// a reservation that is too small or a statement that lies changes nothing.
TEST(DecodeBody, LargeBodiesDecodeWholeAndStopAtTheLimit) {
    std::string text;
    for (int i = 0; text.size() < 3'000'000; ++i) text += "{\"id\":" + std::to_string(i * 7919 % 100'003) + "},";
    const auto size = text.size();
    struct Case {
        std::string_view name;
        std::string body;
        std::string_view header;
    };
    const Case cases[] = {
        {"gzip", gzip(text), "gzip"},
        {"zlib deflate", deflate_with(text, 15), "deflate"},
        {"raw deflate", deflate_with(text, -15), "deflate"},
        {"br", brotli(text), "br"},
        {"zstd", zstd(text), "zstd"},
        {"gzip then zstd", zstd(gzip(text)), "gzip, zstd"},
        // The last member states only its own few bytes.
        {"a large gzip member then a small one", gzip(text.substr(0, size - 10)) + gzip(text.substr(size - 10)),
         "gzip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::optional<std::uint64_t> limit :
             {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{size}}) {
            auto d = decode_body(c.body, c.header, limit);
            EXPECT_EQ(d.warning, std::nullopt);
            EXPECT_TRUE(d.bytes == text);
            EXPECT_FALSE(d.truncated);
        }
        auto d = decode_body(c.body, c.header, size - 1);
        EXPECT_EQ(d.warning, std::nullopt);
        EXPECT_EQ(d.bytes.size(), size - 1);
        EXPECT_TRUE(std::string_view(text).starts_with(d.bytes));
        EXPECT_TRUE(d.truncated);
    }

    // A trailer that states a false size fails as a false length, whatever room it was given.
    for (const std::uint32_t stated : {0u, 1u, 0xFFFFFFFFu, static_cast<std::uint32_t>(size + 1)}) {
        SCOPED_TRACE(stated);
        auto body = gzip(text);
        for (int k = 0; k < 4; ++k) body[body.size() - 4 + k] = static_cast<char>(stated >> (8 * k));
        const auto d = decode_body(body, "gzip", std::uint64_t{100} << 20);
        EXPECT_TRUE(d.bytes == body);
        ASSERT_TRUE(d.warning);
        EXPECT_TRUE(d.warning->starts_with("Could not decode 'gzip' body: ")) << *d.warning;
        EXPECT_FALSE(d.truncated);
    }
}

}  // namespace
}  // namespace tavrel::engine::http
