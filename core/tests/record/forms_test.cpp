// The further written forms: a 32-bit float as its shortest digits, and a record written through
// another table of its own fields (another order, another codec, the same omissions).
#include "core/record/forms.hpp"
#include "core/json/write.hpp"
#include "core/record/compact_text.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::core::record {
namespace {

TEST(ShortestFloat, WritesTheDigitsOfTheFloatItself) {
    const struct {
        float in;
        const char* text;
    } cases[] = {
        {12.3f, "12.3"},
        {0.1f, "0.1"},
        {100.0f, "100.0"},
        {-2.5f, "-2.5"},
        {16777217.0f, "16777216.0"},
        {1e-45f, "1e-45"},
        {std::numeric_limits<float>::max(), "3.4028235e+38"},
        {std::numeric_limits<float>::quiet_NaN(), "null"},
        {-std::numeric_limits<float>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortestFloatCodec::write(c.in).dump(), c.text) << c.in;
    // Widened as it stands, the same float shows the binary value's digits.
    EXPECT_EQ(Codec<float>::write(12.3f).dump(), "12.300000190734863");
    // It reads back as the float it was.
    auto back = from_text<float, ShortestFloatCodec>(ShortestFloatCodec::write(12.3f).dump());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, 12.3f);
}

struct Reading {
    std::string label;
    std::vector<int> values;
    std::optional<float> cpu;
    std::uint64_t warm_up = 0;

    static constexpr std::string_view record_name = "Reading";
    template <class Cpu, bool values_first>
    static constexpr auto fields_in() {
        auto label = std::tuple{field("label", &Reading::label)};
        auto values = std::tuple{field("values", &Reading::values)};
        auto tail =
            std::tuple{field<Cpu>("cpu", &Reading::cpu), field("warmUp", &Reading::warm_up, Omit::when_default)};
        if constexpr (values_first) return std::tuple_cat(values, label, tail);
        else return std::tuple_cat(label, values, tail);
    }
    static constexpr auto fields() { return fields_in<Codec<std::optional<float>>, false>(); }
};
struct ValuesFirst {
    static constexpr auto fields() { return Reading::fields_in<OptionalShortestFloatCodec, true>(); }
};

TEST(TableCodec, WritesTheSameMembersInAnotherOrderAndForm) {
    const Reading r{"a", {1, 2}, 12.3f, 0};
    EXPECT_EQ(to_value(r).dump(), R"({"label":"a","values":[1,2],"cpu":12.300000190734863})");
    using Other = TableCodec<Reading, ValuesFirst>;
    EXPECT_EQ((to_value<Reading, Other>(r).dump()), R"({"values":[1,2],"label":"a","cpu":12.3})");
    Reading warm = r;
    warm.warm_up = 5;
    warm.cpu.reset();
    EXPECT_EQ((to_value<Reading, Other>(warm).dump()), R"({"values":[1,2],"label":"a","cpu":null,"warmUp":5})");

    // Read through the record's own table, whatever the order.
    auto back = from_text<Reading, Other>(R"({"values":[3],"label":"b","warmUp":7})");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->label, "b");
    EXPECT_EQ(back->values, std::vector<int>{3});
    EXPECT_EQ(back->warm_up, 7u);
}

// The compact text of a record written through another table is appended straight from the
// record, with the bytes of its JSON value.
TEST(TableCodec, AppendsTheBytesOfItsJsonValue) {
    using Other = TableCodec<Reading, ValuesFirst>;
    const Reading cases[] = {
        {"a", {1, 2}, 12.3f, 0},
        {"\"q\" \\ \u00e9\x01", {}, std::nullopt, 5},
        {"", {-1}, std::numeric_limits<float>::quiet_NaN(), 0},
        {"max", {0}, std::numeric_limits<float>::max(), 1},
    };
    for (const auto& r : cases) {
        const auto value = json::write_compact(to_value<Reading, Other>(r));
        SCOPED_TRACE(value);
        std::string out = "kept";
        Other::append(out, r);
        EXPECT_EQ(out, "kept" + value);
        std::string own;
        append_compact(own, r);
        EXPECT_EQ(own, json::write_compact(to_value(r)));
    }
    for (const float f : {12.3f, 1e-45f, 16777217.0f, -std::numeric_limits<float>::infinity()}) {
        std::string out;
        ShortestFloatCodec::append(out, f);
        EXPECT_EQ(out, json::write_compact(ShortestFloatCodec::write(f))) << f;
    }
}

// A field codec that appends its own text is preferred to its JSON value, alone, in a list and
// as an optional value.
struct Marked {
    static Json write(int) { return "from its value"; }
    static void append(std::string& out, int v) { out += "\"appended " + std::to_string(v) + "\""; }
    template <class Src>
    static ReadResult<void> read(Src& s, int& out) {
        return Codec<int>::read(s, out);
    }
};
struct Marks {
    int one = 0;
    std::vector<int> many;
    std::optional<int> maybe;
    std::optional<int> none;

    static constexpr std::string_view record_name = "Marks";
    static constexpr auto fields() {
        return std::tuple{field<Marked>("one", &Marks::one), field<ListCodec<int, Marked>>("many", &Marks::many),
                          field<OptionalCodec<int, Marked>>("maybe", &Marks::maybe),
                          field<OptionalCodec<int, Marked>>("none", &Marks::none)};
    }
};

TEST(CompactText, AFieldCodecThatAppendsItsTextIsPreferred) {
    std::string out;
    append_compact(out, Marks{1, {2, 3}, 4, std::nullopt});
    EXPECT_EQ(out, R"({"one":"appended 1","many":["appended 2","appended 3"],"maybe":"appended 4","none":null})");
    EXPECT_EQ(to_value(Marks{1, {}, std::nullopt, std::nullopt}).dump(),
              R"({"one":"from its value","many":[],"maybe":null,"none":null})");
}

}  // namespace
}  // namespace tavrel::core::record
