#pragma once
// Table-driven reading checks for the model records: each case gives JSON text and either the
// JSON the record is written back as (a read that succeeds) or the exact reading error.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"

namespace tavrel::workspace::testing {

struct ReadCase {
    std::string_view input;
    // The written form after reading ('{' or '[' first), or the expected error message.
    std::string_view want;
    // Reading the same text through the text reader gives the same outcome (it differs only
    // for positional forms that are too long, and for keys given twice).
    bool text_too = true;
};

// The tracked reader of `value` gives what the plain reader gave for it: the same record, or the
// same error.
template <class T>
void expect_tracked_same(const Json& value, const json::ReadResult<T>& plain) {
    rec::Warnings warnings;
    auto tracked = rec::from_value_tracked<T>(value, warnings);
    ASSERT_EQ(tracked.has_value(), plain.has_value()) << (tracked ? plain.error().text() : tracked.error().text());
    if (tracked) {
        EXPECT_TRUE(*tracked == *plain);
    } else {
        EXPECT_EQ(tracked.error().message, plain.error().message);
    }
}

inline bool is_written_form(std::string_view want) {
    return !want.empty() && (want.front() == '{' || want.front() == '[');
}

// Reads each case from a JSON value and, where `text_too`, from its text; a successful read must
// write the expected JSON (keys in order) and read back equal. The tracked reader of the same
// value gives the same record or the same error.
template <class T>
void check_reads(std::span<const ReadCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto value = json::parse_json(c.input);
        ASSERT_TRUE(value) << value.error().text();
        auto from_value = rec::from_value<T>(*value);
        expect_tracked_same(*value, from_value);
        if (!is_written_form(c.want)) {
            ASSERT_FALSE(from_value) << rec::to_value(*from_value).dump();
            EXPECT_EQ(from_value.error().message, c.want);
        } else {
            ASSERT_TRUE(from_value) << from_value.error().message;
            const Json written = rec::to_value(*from_value);
            auto want = json::parse_json(c.want);
            ASSERT_TRUE(want) << want.error().text();
            EXPECT_EQ(written.dump(), want->dump());
            auto back = rec::from_value<T>(written);
            ASSERT_TRUE(back) << back.error().message;
            EXPECT_TRUE(*back == *from_value);
        }
        if (!c.text_too) continue;
        auto from_text = rec::from_text<T>(c.input);
        if (!is_written_form(c.want)) {
            ASSERT_FALSE(from_text);
            EXPECT_EQ(from_text.error().message, c.want);
            EXPECT_TRUE(from_text.error().has_pos);
        } else {
            ASSERT_TRUE(from_text) << from_text.error().text();
            EXPECT_TRUE(*from_text == *from_value);
        }
    }
}

// A record's key matcher and its keys in declaration order.
struct FieldOrder {
    std::string_view record;
    std::size_t (*match)(std::string_view);
    std::vector<std::string_view> keys;
};

// Each matcher knows exactly its record's keys, in the order the record lists them; a key in
// another letter case, a prefix or the empty key is skipped (the field count).
inline void check_field_orders(std::span<const FieldOrder> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        const std::size_t skipped = c.keys.size();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(c.match(c.keys[i]), i) << c.keys[i];
            std::string upper(c.keys[i]);
            upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
            EXPECT_EQ(c.match(upper), skipped) << upper;
            EXPECT_EQ(c.match(c.keys[i].substr(0, c.keys[i].size() - 1)), skipped) << c.keys[i];
        }
        EXPECT_EQ(c.match(""), skipped);
        EXPECT_EQ(c.match("id"), skipped);
    }
}

}  // namespace tavrel::workspace::testing
