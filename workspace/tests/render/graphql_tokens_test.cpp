#include "workspace/render/graphql_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/render/graphql_operation.hpp"

namespace tavrel::workspace::render {
namespace {

// Tokens as short words: names as themselves, "{", "}", "~" for other.
std::vector<std::string> tokens(std::string_view doc) {
    GraphqlCursor c{doc};
    std::vector<std::string> out;
    while (true) {
        auto t = graphql_next_token(c);
        switch (t.kind) {
            case GraphqlToken::Kind::end: return out;
            case GraphqlToken::Kind::name: out.emplace_back(t.name); break;
            case GraphqlToken::Kind::open_brace: out.emplace_back("{"); break;
            case GraphqlToken::Kind::close_brace: out.emplace_back("}"); break;
            case GraphqlToken::Kind::other: out.emplace_back("~"); break;
        }
    }
}

using V = std::vector<std::string>;

TEST(GraphqlTokens, ScansTheShapeOfADocument) {
    const std::pair<std::string_view, V> cases[] = {
        {R"~(query Q($id: ID = "x)") { a })~", V{"query", "Q", "~", "{", "a", "}"}},
        {"\xEF\xBB\xBF  ,, query { a }", V{"query", "{", "a", "}"}},
        {"\xE2\x80\x83query\xC2\xA0{a}", V{"query", "{", "a", "}"}},  // em space, no-break space
        {"\xC2\x85query\xE2\x80\xA8{a\xE3\x80\x80}",
         V{"query", "{", "a", "}"}},  // NEL, line separator, ideographic space
        {"a\xE2\x80\x8B\xE1\xA0\x8E"
         "b",
         V{"a", "~", "~", "b"}},  // zero width space, Mongolian vowel separator: not white space
        {"#{\nquery", V{"query"}},
        {"# only a comment", V{}},
        {R"(a """x \""" y""" b)", V{"a", "~", "b"}},
        {R"(a """never closed)", V{"a", "~"}},
        {"a (never (closed)", V{"a", "~"}},
        {"a (x # )\n) b", V{"a", "~", "b"}},
        {"a \"x\\\"y\" b", V{"a", "~", "b"}},
        {"a \"cut\nb", V{"a", "~", "b"}},
        {"\xC3\xA9t\xC3\xA9", V{"~", "t", "~"}},
        {"_a1 2b", V{"_a1", "~", "b"}},
    };
    for (const auto& [doc, want] : cases) {
        SCOPED_TRACE(std::string(doc));
        EXPECT_EQ(tokens(doc), want);
    }
}

TEST(GraphqlTokens, CursorStaysOnCharacterBoundaries) {
    GraphqlCursor c{
        "\xC3\xA9\xFF"
        "a"};
    EXPECT_EQ(graphql_next_char(c), "\xC3\xA9");
    EXPECT_EQ(graphql_next_char(c), "\xFF");
    EXPECT_EQ(graphql_next_char(c), "a");
    EXPECT_EQ(graphql_next_char(c), std::nullopt);
}

TEST(GraphqlTokens, OperationKindsReadThroughTheScanner) {
    EXPECT_EQ(graphql_operation_kind("subscription S($a: [Int] = [1]) { x(y: \"}\") { z } }", std::nullopt),
              GraphqlOperationKind::subscription);
    EXPECT_EQ(graphql_operation_kind("query A { a } mutation B { b }", "B"), GraphqlOperationKind::mutation);
    EXPECT_EQ(graphql_operation_kind("# mutation M {\n{ a }", std::nullopt), GraphqlOperationKind::query);
    EXPECT_EQ(graphql_operation_kind("query A { a } query B { b }", std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace tavrel::workspace::render
