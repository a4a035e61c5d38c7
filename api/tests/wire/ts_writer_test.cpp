// The TypeScript form of records: each member type's form, which members may be left out, tagged
// records as unions, and the names that are refused.
#include "api/wire/ts_writer.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tavrel::api::wire {
namespace {

enum class Tone : std::uint8_t { low, high };
constexpr std::array<std::string_view, 2> enum_names(Tone) { return {"low", "high"}; }

struct Leaf {
    std::string name;
    std::vector<Leaf> children;  // a record that holds itself
    static constexpr std::string_view record_name = "Leaf";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &Leaf::name), rec::field("children", &Leaf::children)};
    }
};

struct Row {
    std::string text;
    bool flag = false;
    std::uint64_t size = 0;
    double ms = 0;
    Json any;
    std::optional<std::string> maybe;
    std::optional<std::string> left_out;
    std::vector<std::optional<Tone>> tones;
    rec::StringMap<std::int32_t> counts;
    std::vector<std::pair<std::uint16_t, std::string>> pairs;
    Leaf leaf;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using R = Row;
        return std::tuple{rec::required("text", &R::text),
                          rec::field("flag", &R::flag),
                          rec::field("size", &R::size),
                          rec::field("ms", &R::ms),
                          rec::field("any", &R::any),
                          rec::field("maybe", &R::maybe),
                          rec::field("leftOut", &R::left_out, rec::Omit::when_default),
                          rec::field("tones", &R::tones),
                          rec::field("counts", &R::counts),
                          rec::field("pairs", &R::pairs),
                          rec::field("leaf", &R::leaf)};
    }
};

struct Plain {
    std::string url;
    static constexpr std::string_view record_name = "variant Shape::Plain";
    static constexpr auto fields() { return std::tuple{rec::field("url", &Plain::url)}; }
};
struct Empty {
    static constexpr std::string_view record_name = "variant Shape::Empty";
    static constexpr auto fields() { return std::tuple{}; }
};
struct Shape : std::variant<Plain, Empty, Leaf> {
    using variant_type = std::variant<Plain, Empty, Leaf>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "Shape";
    static constexpr std::array<std::string_view, 3> variant_names = {"plain", "empty", "leaf"};
};

struct OtherLeaf {
    std::string x;
    static constexpr std::string_view record_name = "Leaf";
    static constexpr auto fields() { return std::tuple{rec::field("x", &OtherLeaf::x)}; }
};
struct AlsoP {
    std::string y;
    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::field("y", &AlsoP::y)}; }
};
struct HoldsOther {
    OtherLeaf other;
    static constexpr std::string_view record_name = "HoldsOther";
    static constexpr auto fields() { return std::tuple{rec::field("other", &HoldsOther::other)}; }
};

TEST(TsWriter, MembersOfAResultRecord) {
    TsWriter w;
    w.record<Row>("Row", Role::result);
    EXPECT_EQ(w.text(""), R"(
export type Leaf = {
  name: string;
  children: Leaf[];
};

export type Row = {
  text: string;
  flag: boolean;
  size: number;
  ms: number | null;
  any: unknown;
  maybe: string | null;
  leftOut?: string;
  tones: ("low" | "high" | null)[];
  counts: Record<string, number>;
  pairs: ([number, string])[];
  leaf: Leaf;
};
)");
}

TEST(TsWriter, ParametersNotRequiredMayBeLeftOut) {
    TsWriter w;
    w.record<Row>("RowParams", Role::params);
    const auto text = w.text("");
    EXPECT_NE(text.find("  text: string;\n  flag?: boolean;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  maybe?: string | null;\n  leftOut?: string | null;\n"), std::string::npos) << text;
}

struct Timing {
    double total = 0;
    float share = 0;
    std::optional<double> first;
    std::optional<double> last;
    std::vector<double> laps;
    std::uint32_t count = 0;
    static constexpr std::string_view record_name = "Timing";
    static constexpr auto fields() {
        using T = Timing;
        return std::tuple{rec::field("total", &T::total), rec::field("share", &T::share),
                          rec::field("first", &T::first), rec::field("last", &T::last, rec::Omit::when_default),
                          rec::field("laps", &T::laps),   rec::field("count", &T::count)};
    }
};

// The writer gives null for a float that is not finite, so a float received may be null; a float
// sent may not (the reader takes numbers only).
TEST(TsWriter, FloatsMayBeNullWhereTheWriterWritesThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Json written = rec::to_value(Timing{nan, static_cast<float>(inf), nan, -inf, {1.5, nan}, 2});
    for (const auto* key : {"total", "share", "first", "last"}) EXPECT_TRUE(written[key].is_null()) << key;
    EXPECT_TRUE(written["laps"][1].is_null());

    TsWriter results;
    results.record<Timing>("Timing", Role::result);
    EXPECT_EQ(results.text(""), R"(
export type Timing = {
  total: number | null;
  share: number | null;
  first: number | null;
  last?: number | null;
  laps: (number | null)[];
  count: number;
};
)");

    TsWriter params;
    params.record<Timing>("TimingParams", Role::params);
    EXPECT_EQ(params.text(""), R"(
export type TimingParams = {
  total?: number;
  share?: number;
  first?: number | null;
  last?: number | null;
  laps?: number[];
  count?: number;
};
)");
}

TEST(TsWriter, TaggedRecordsAreUnionsOfTheirVariants) {
    TsWriter w;
    w.alias<std::vector<Shape>>("Shapes");
    const auto text = w.text("");
    EXPECT_NE(text.find(R"(export type Shape =
  | {
      type: "plain";
      url: string;
    }
  | { type: "empty" }
  | ({ type: "leaf" } & Leaf);
)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("export type Shapes = Shape[];\n"), std::string::npos);
}

TEST(TsWriter, RefusesNamesThatCollide) {
    {
        TsWriter w;
        w.record<Leaf>("Leaf", Role::result);
        EXPECT_THROW(w.record<HoldsOther>("HoldsOther", Role::result), std::runtime_error);
    }
    {
        // Two parameter records reached under their reading name "P" must be named.
        TsWriter w;
        w.alias<Row>("Row");
        EXPECT_THROW(w.alias<AlsoP>("Also"), std::runtime_error);
    }
    {
        TsWriter w;
        w.record<Leaf>("Leaf", Role::result);
        EXPECT_THROW(w.record<Leaf>("Tree", Role::result), std::runtime_error);
    }
}

// JSON members described by a choice of records: a plain choice is a union of the records; a
// choice by key writes its holder as one form per name, the key typed as that name.
struct Answers {
    using choice_type = std::variant<Leaf, Timing>;
    static constexpr std::string_view by_key = "kind";
    static constexpr std::array<std::string_view, 2> variant_names = {"leaf", "timing"};
};
struct Either {
    using choice_type = std::variant<Leaf, Timing>;
};
struct Answered {
    std::string path;
    std::string kind;
    rec::JsonOf<Answers> result;
    rec::JsonOf<Either> either;
    static constexpr std::string_view record_name = "variant Event::Answered";
    static constexpr auto fields() {
        using A = Answered;
        return std::tuple{rec::field("path", &A::path), rec::field("kind", &A::kind), rec::field("result", &A::result),
                          rec::field("either", &A::either)};
    }
};
struct Event : std::variant<Answered, Empty> {
    using variant_type = std::variant<Answered, Empty>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "Event";
    static constexpr std::array<std::string_view, 2> variant_names = {"answered", "empty"};
};
// The key the choice names is not a string member of the holder.
struct KeyMissing {
    std::string path;
    rec::JsonOf<Answers> result;
    static constexpr std::string_view record_name = "KeyMissing";
    static constexpr auto fields() {
        return std::tuple{rec::field("path", &KeyMissing::path), rec::field("result", &KeyMissing::result)};
    }
};
struct KeyNotText {
    std::uint32_t kind = 0;
    rec::JsonOf<Answers> result;
    static constexpr std::string_view record_name = "KeyNotText";
    static constexpr auto fields() {
        return std::tuple{rec::field("kind", &KeyNotText::kind), rec::field("result", &KeyNotText::result)};
    }
};
struct KeyLeftOut {
    std::string kind;
    rec::JsonOf<Answers> result;
    static constexpr std::string_view record_name = "KeyLeftOut";
    static constexpr auto fields() {
        return std::tuple{rec::field("kind", &KeyLeftOut::kind, rec::Omit::when_default),
                          rec::field("result", &KeyLeftOut::result)};
    }
};

TEST(TsWriter, ChoicesOfRecordsTypeTheirJsonMembers) {
    TsWriter w;
    w.alias<Event>("Events");
    const auto text = w.text("");
    EXPECT_NE(text.find(R"(export type Event =
  | {
      type: "answered";
      path: string;
      either: Leaf | Timing;
    } & (
      | { kind: "leaf"; result: Leaf }
      | { kind: "timing"; result: Timing }
    )
  | { type: "empty" };
)"),
              std::string::npos)
        << text;
    // The records of the choices are declared like any other.
    EXPECT_NE(text.find("export type Timing = {\n"), std::string::npos) << text;

    for (auto write : {+[](TsWriter& t) { t.record<KeyMissing>("KeyMissing", Role::result); },
                       +[](TsWriter& t) { t.record<KeyNotText>("KeyNotText", Role::result); },
                       +[](TsWriter& t) { t.record<KeyLeftOut>("KeyLeftOut", Role::result); }}) {
        TsWriter refused;
        EXPECT_THROW(write(refused), std::runtime_error);
    }
}

// A member type with a codec of its own: the generator's list names and declares it.
struct Coded {
    std::string text;
};
struct HoldsCoded {
    std::vector<Coded> items;
    static constexpr std::string_view record_name = "HoldsCoded";
    static constexpr auto fields() { return std::tuple{rec::field("items", &HoldsCoded::items)}; }
};

}  // namespace

template <>
inline constexpr bool declared_by_list<Coded> = true;

namespace {

TEST(TsWriter, ATypeTheListDeclaresIsReachedByItsName) {
    TsWriter w;
    w.name<Coded>("Coded");
    w.declare("Coded", "export type Coded = { text: string } & " + w.type<Leaf>() + ";\n");
    w.record<HoldsCoded>("HoldsCoded", Role::result);
    EXPECT_EQ(w.text(""), R"(
export type Coded = { text: string } & Leaf;

export type HoldsCoded = {
  items: Coded[];
};

export type Leaf = {
  name: string;
  children: Leaf[];
};
)");

    // Reached before the list named it: refused rather than written under no name.
    TsWriter unnamed;
    EXPECT_THROW(unnamed.record<HoldsCoded>("HoldsCoded", Role::result), std::runtime_error);
}

}  // namespace
}  // namespace tavrel::api::wire
