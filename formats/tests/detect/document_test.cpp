#include "formats/detect/document.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

namespace tavrel::formats::detect {
namespace {

using K = DocumentKind;

TEST(DocumentKind, ByPrefixAndMembers) {
    const std::string far_yaml = "title: x\n" + std::string(5000, '#') + "\nopenapi: 3.0.0\n";
    const std::string far_upper = "title: x\n" + std::string(5000, '#') + "\nOpenAPI: 3.0.0\n";
    const std::pair<std::string, K> cases[] = {
        {"  CURL https://a.test", K::curl},
        {"curl\thttps://a.test", K::unknown},
        {"$ curl -X POST x", K::curl},
        {"curl.exe x", K::curl},
        {R"({"info":{"schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[]})",
         K::postman_collection},
        {R"({"name":"env","values":[],"_postman_variable_scope":"environment"})", K::postman_environment},
        {R"({"openapi": 2})", K::api_document},
        {R"({"swagger": "2.0"})", K::api_document},
        {R"({"discoveryVersion": "v1"})", K::api_document},
        {R"({"smithy": "2.0", "shapes": {}})", K::smithy_model},
        {R"([{"openapi": "3.0.0"}])", K::unknown},
        {"openapi: 3.0.0\npaths: {}", K::api_document},
        {far_yaml, K::api_document},
        {far_upper, K::unknown},
        {"hello", K::unknown},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(detect_document_kind(text), kind) << text.substr(0, 60);
}

// The JSON test reads documents nested up to 128 levels (the root object counts as one).
TEST(DocumentKind, JsonNestingLimit) {
    const auto nested = [](int levels) {
        return R"({"openapi":"3.0.0","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_EQ(detect_document_kind(nested(128)), K::api_document);
    EXPECT_EQ(detect_document_kind(nested(129)), K::unknown);
}

TEST(DocumentText, ByteOrderMarksAndUtf16) {
    EXPECT_EQ(decode_document_text("\xEF\xBB\xBF{}"), "{}");
    EXPECT_EQ(decode_document_text(std::string("\xFF\xFE{\0\xE9\0}\0\0", 9)), "{\xC3\xA9}");
    EXPECT_EQ(decode_document_text(std::string("\xFE\xFF\0{\xD8\x3D\xDE\x00\0}", 10)), "{\xF0\x9F\x98\x80}");
    EXPECT_EQ(decode_document_text(std::string("\xFF\xFE\x00\xD8x\0", 6)), "\xEF\xBF\xBDx");  // an unpaired surrogate
    EXPECT_EQ(decode_document_text("a\xFF"
                                   "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(strip_byte_order_marks("\xEF\xBB\xBF\xEF\xBB\xBFx"), "x");
}

// A high surrogate (D800-DBFF) followed by a low one (DC00-DFFF) is one character; a surrogate
// outside such a pair is a replacement character, and what follows it is read on its own.
TEST(DocumentText, Utf16SurrogatePairsAtTheirEnds) {
    const auto big_endian = [](std::initializer_list<std::uint16_t> units) {
        std::string out = "\xFE\xFF";
        for (auto u : units) out += {static_cast<char>(u >> 8), static_cast<char>(u & 0xFF)};
        return out;
    };
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {big_endian({0xD800, 0xDC00}), "\xF0\x90\x80\x80"},
        {big_endian({0xDBFF, 0xDFFF}), "\xF4\x8F\xBF\xBF"},
        {big_endian({0xD7FF, 0xDC00}), "\xED\x9F\xBF" + bad},
        {big_endian({0xDC00, 0xDC00}), bad + bad},
        {big_endian({0xE000, 0xDFFF}), "\xEE\x80\x80" + bad},
        {big_endian({0xD800, 0xDBFF}), bad + bad},
        {big_endian({0xD800, 0xE000}), bad + "\xEE\x80\x80"},
        {big_endian({0x41, 0xDBFF}), "A" + bad},
        {big_endian({0xDBFF}) + "\xDC", bad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_document_text(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace tavrel::formats::detect
