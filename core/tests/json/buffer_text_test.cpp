#include "core/json/buffer_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel::core::json {
namespace {

// `levels` lists one inside the other, or as many objects each holding the next under "a".
std::string nested(bool lists, int levels) {
    if (lists) return std::string(levels, '[') + std::string(levels, ']');
    std::string out;
    for (int i = 1; i < levels; ++i) out += "{\"a\":";
    return out + "{}" + std::string(levels - 1, '}');
}

// How many lists or maps stand one inside the other, following each one's last member.
int depth_of(const BufferedValue& v) {
    int n = 0;
    for (const BufferedValue* at = &v; at->kind == BufferedValue::Kind::seq || at->kind == BufferedValue::Kind::map;
         at = &at->items.back()) {
        ++n;
        if (at->items.empty()) break;
    }
    return n;
}

TEST(BufferText, NestingUpToTheReadersBoundAndNoDeeper) {
    struct Case {
        bool lists;
        int levels;
        int reader_levels;
        std::string error;  // empty: read whole
    };
    const Case cases[] = {
        {true, 128, max_depth, ""},
        {true, 129, max_depth, "recursion limit exceeded at line 1 column 129"},
        {false, 128, max_depth, ""},
        {false, 129, max_depth, "recursion limit exceeded at line 1 column 641"},
        {true, 3, 3, ""},
        {true, 4, 3, "recursion limit exceeded at line 1 column 4"},
        {false, 3, 3, ""},
        {false, 4, 3, "recursion limit exceeded at line 1 column 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lists ? "lists" : "objects") << ", " << c.levels << " levels, reader of "
                                        << c.reader_levels);
        const std::string text = nested(c.lists, c.levels);
        TextReader r(text, c.reader_levels);
        BufferedValue v;
        auto read = buffer_text(r, v);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(depth_of(v), c.levels);
            EXPECT_TRUE(r.finish());
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().text(), c.error);
        }
    }
    // Far deeper text fails as cleanly, without running the stack out.
    std::string objects;
    for (int i = 0; i < 200'000; ++i) objects += "{\"a\":";
    for (const std::string& deep : {std::string(1'000'000, '['), objects}) {
        TextReader r(deep);
        BufferedValue v;
        EXPECT_FALSE(buffer_text(r, v)) << deep.substr(0, 10);
    }
}

}  // namespace
}  // namespace tavrel::core::json
