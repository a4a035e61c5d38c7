// The alias budgets on both sides. A read may follow a hundred aliases per event of its file; it
// may take ten times the file's events (at least two million) and hand out ten times its bytes
// of scalar text (at least 32 MiB), aliases followed included. So only a blow-up is refused: a
// file whose expansion stays modest reads, however often it aliases.
#include <gtest/gtest.h>

#include <string>

#include "workspace/tests/yaml/sample_records.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace::yaml {
namespace {

using testing::SampleRequest;

struct AliasedValue {
    Json value;
    static constexpr std::string_view record_name = "AliasedValue";
    static constexpr auto fields() { return std::tuple{rec::field("value", &AliasedValue::value)}; }
};

// A scalar of `scalar_bytes` anchored once, then `headers` headers whose keys alias it: each header
// hands the whole scalar out once more, while the file grows by a short line.
std::string aliased_keys(std::size_t scalar_bytes, int headers) {
    std::string s = "name: n\nother: &a " + std::string(scalar_bytes, 'x') + "\nheaders:\n";
    for (int i = 0; i < headers; ++i) s += "  - {key: *a, value: v}\n";
    return s;
}

TEST(YamlAliasBudget, ScalarTextUpToTenTimesTheFileOr32MiB) {
    struct Case {
        std::size_t scalar_bytes;
        int headers;
        bool read;
    };
    const Case cases[] = {
        // A quarter of a MiB (the anchor itself sits under a key the record skips): the file is
        // small, so the 32 MiB hold 127 copies and its keys, not 128.
        {256 * 1024, 11, true},
        {256 * 1024, 127, true},
        {256 * 1024, 128, false},
        // 4 MiB: ten times the file is more than 32 MiB; ten copies fit in it, eleven do not.
        {4 * 1024 * 1024, 10, true},
        {4 * 1024 * 1024, 11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scalar_bytes << " bytes, " << c.headers << " headers");
        auto r = from_yaml_text<SampleRequest>(aliased_keys(c.scalar_bytes, c.headers), "aliases.yaml");
        EXPECT_EQ(r.has_value(), c.read) << (r ? "" : r.error().text());
        if (r) {
            ASSERT_EQ(r->headers.size(), static_cast<std::size_t>(c.headers));
            EXPECT_EQ(r->headers.back().key.size(), c.scalar_bytes);
        } else {
            EXPECT_EQ(r.error().text(), "repetition limit exceeded");
        }
    }
}

// An example of `keys` keys the record does not know (two events each, nothing kept), given once
// and then aliased `aliases` times in the request's examples. With `anchor_skipped` the example
// stands under a key the request skips, so only the aliases read it.
std::string aliased_examples(int keys, int aliases, bool anchor_skipped) {
    std::string node = "&e {name: e";
    for (int i = 0; i < keys; ++i) node += ", x" + std::to_string(i) + ": 0";
    node += "}";
    std::string s = "name: n\n";
    if (anchor_skipped) s += "other: " + node + "\n";
    s += "examples: [";
    if (!anchor_skipped) s += node;
    for (int i = 0; i < aliases; ++i) s += (i == 0 && anchor_skipped ? "*e" : ", *e");
    return s + "]\n";
}

TEST(YamlAliasBudget, EventsUpToTenTimesTheFileOrTwoMillion) {
    struct Case {
        int keys;
        int aliases;
        bool anchor_skipped;
        bool read;
    };
    const Case cases[] = {
        // A node of a hundred events aliased twenty times: far more than ten times the file.
        {48, 20, true, true},
        // 60,005 events taken per alias of a file of about 60,000: 33 aliases fit in the two
        // million, 34 do not.
        {30'000, 33, true, true},
        {30'000, 34, true, false},
        // A file of 300,000 events: ten times it is above the floor; ten readings of the node (the
        // anchor and nine aliases) fit, eleven do not.
        {150'000, 9, false, true},
        {150'000, 10, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.keys << " keys, " << c.aliases << " aliases");
        auto r = from_yaml_text<SampleRequest>(aliased_examples(c.keys, c.aliases, c.anchor_skipped), "aliases.yaml");
        EXPECT_EQ(r.has_value(), c.read) << (r ? "" : r.error().text());
        if (r) {
            EXPECT_EQ(r->examples.size(), static_cast<std::size_t>(c.aliases + (c.anchor_skipped ? 0 : 1)));
        } else {
            EXPECT_EQ(r.error().text(), "repetition limit exceeded");
        }
    }
}

// A sequence of `inner` aliases of a one-element list, then `outer` aliases of that sequence
// under the key read: every outer alias follows 1 + `inner` aliases.
std::string nested_aliases(int inner, int outer) {
    std::string s = "a: &a [x]\nb: &b [";
    for (int i = 0; i < inner; ++i) s += i ? ", *a" : "*a";
    s += "]\nvalue: [";
    for (int i = 0; i < outer; ++i) s += i ? ", *b" : "*b";
    return s + "]\n";
}

TEST(YamlAliasBudget, AliasesFollowedUpToAHundredPerEvent) {
    // Each outer alias adds one event and follows 200 aliases, so with as many outer aliases as
    // the file has events without them the read follows exactly a hundred per event.
    constexpr int inner = 199;
    const auto outer = static_cast<int>(Document::parse(nested_aliases(inner, 0)).events().size());
    ASSERT_EQ(Document::parse(nested_aliases(inner, outer)).events().size(), 2u * outer);

    auto at = from_yaml_text<AliasedValue>(nested_aliases(inner, outer));
    ASSERT_TRUE(at) << at.error().text();
    ASSERT_EQ(at->value.size(), static_cast<std::size_t>(outer));
    EXPECT_EQ(at->value.back().size(), static_cast<std::size_t>(inner));

    auto past = from_yaml_text<AliasedValue>(nested_aliases(inner, outer + 1));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "repetition limit exceeded");
}

}  // namespace
}  // namespace tavrel::workspace::yaml
