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

}  // namespace
}  // namespace tavrel::engine::http
