#include "workspace/model/mock_route.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/buffered.hpp"
#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/tests/model/read_cases.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::workspace {
namespace mock_route_test {

using testsupport::parse;

struct Case {
    std::string_view input;
    std::string_view error;  // "<ok>": reads
};

TEST(MockRoute, EmptyObjectAndArrayGiveTheDefaultRouteWrittenAsThreeKeys) {
    for (std::string_view empty : {"{}", "[]", R"({"colour": [1, 2]})"}) {
        SCOPED_TRACE(empty);
        auto r = MockRoute::from_value(parse(empty));
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, MockRoute{});
        EXPECT_EQ(r->method, "*");
        EXPECT_EQ(r->fault_percent, 100);
        EXPECT_TRUE(r->enabled);
        EXPECT_EQ(r->to_value().dump(), R"({"method":"*","path":"","status":200})");
    }
}

TEST(MockRoute, FullRouteWithSequenceReadsBackEqual) {
    MockRoute r;
    r.name = "get order";
    r.method = "";  // a given empty method stays empty
    r.path = "/orders/{id}";
    r.status = 0;
    r.headers = {{"Content-Type", "application/json", true, ""}};
    r.body = R"({"id": "{{params.id}}"})";
    r.delay_ms = 150;
    r.match_query = {{"page", "", false, "any page"}};
    r.match_headers = {{"X-Key", "k", true, ""}};
    r.match_body = "needle";
    r.match_json = "$.a == 1";
    r.fault = MockFault::hang;
    r.fault_percent = 0;
    r.sequence = {
        MockStep{
            .status = 201, .headers = {{"A", "1", true, ""}}, .body = "first", .delay_ms = 0, .fault = MockFault::none},
        MockStep{.status = 500, .headers = {}, .body = "", .delay_ms = std::nullopt, .fault = MockFault::reset}};
    r.sequence_repeat = true;
    r.enabled = false;

    const Json w = r.to_value();
    auto back = MockRoute::from_value(w);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r);
    auto text = rec::from_text<MockRoute>(w.dump());
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, r);
    // A step's delay of 0 is its own and is written; an absent one is not.
    EXPECT_EQ(w["sequence"].dump(), R"([{"status":201,"headers":[{"key":"A","value":"1"}],"body":"first","delayMs":0},)"
                                    R"({"status":500,"fault":"reset"}])");
    EXPECT_EQ(w["faultPercent"], 0);
}

TEST(MockRoute, ReadingGivesTheExactMessages) {
    const Case cases[] = {
        {R"({"status": 70000})", "invalid value: integer `70000`, expected u16"},
        {R"({"status": 404.5})", "invalid type: floating point `404.5`, expected u16"},
        {R"({"faultPercent": 150})", "<ok>"},
        {R"({"faultPercent": 300})", "invalid value: integer `300`, expected u8"},
        {R"({"delayMs": -1})", "invalid value: integer `-1`, expected u64"},
        {R"({"name": null})", "invalid type: null, expected a string"},
        {R"({"matchJson": {"a": 1}})", "invalid type: map, expected a string"},
        {R"("route")", "invalid type: string \"route\", expected struct MockRoute"},
        {R"({"fault": "hang"})", "<ok>"},
        {R"({"fault": {"hang": null}})", "<ok>"},
        {R"({"fault": {"hang": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"fault": {"slow": 1}})", "unknown variant `slow`, expected one of `none`, `error`, `reset`, `hang`"},
        {R"({"fault": "Hang"})", "unknown variant `Hang`, expected one of `none`, `error`, `reset`, `hang`"},
        {R"({"fault": {}})", "invalid value: map, expected map with a single key"},
        {R"({"fault": null})", "invalid type: null, expected string or map"},
        {R"({"headers": [{"enabled": "yes"}]})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"sequence": {}})", "invalid type: map, expected a sequence"},
        {R"(["", "*", "", 200, [], "", 0, [], [], "", "", "none", 100, [], false, true])", "<ok>"},
        {R"(["", "*", "", 200, [], "", 0, [], [], "", "", "none", 100, [], false, true, 1])",
         "invalid length 17, expected fewer elements in array"},
        {R"(["", "*", "", 200, [], "", 0, [], [], "", "", "none", 100, [], false, 1, 1])",
         "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = MockRoute::from_value(parse(c.input));
        workspace::testing::expect_tracked_same(parse(c.input), r);
        EXPECT_EQ(r ? std::string("<ok>") : r.error().text(), c.error);
    }
    auto short_array = MockRoute::from_value(parse(R"(["r", "GET", "/a"])"));
    ASSERT_TRUE(short_array);
    EXPECT_EQ(short_array->name, "r");
    EXPECT_EQ(short_array->path, "/a");
    EXPECT_EQ(short_array->status, 200);
    EXPECT_EQ(MockRoute::from_value(parse(R"({"faultPercent": 150})"))->fault_percent, 150);
}

TEST(MockStep, ReadsItsListWithTheExactMessages) {
    const Case cases[] = {
        {"[]", "<ok>"},
        {"{}", "invalid type: map, expected a sequence"},
        {"[5]", "invalid type: integer `5`, expected struct MockStep"},
        {R"([{"status": 70000}])", "invalid value: integer `70000`, expected u16"},
        {R"([{"delayMs": null}])", "<ok>"},
        {R"([{"body": null}])", "invalid type: null, expected a string"},
        {R"([{"fault": "boom"}])", "unknown variant `boom`, expected one of `none`, `error`, `reset`, `hang`"},
        {R"([[200, [], "", null, "none", 1]])", "invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto r = MockStep::list_from_value(parse(c.input));
        workspace::testing::expect_tracked_same(parse(c.input), r);
        EXPECT_EQ(r ? std::string("<ok>") : r.error().text(), c.error);
    }
    auto steps = MockStep::list_from_value(parse(R"([{}, {"delayMs": null}, [404]])"));
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 3u);
    EXPECT_EQ((*steps)[0], MockStep{});
    EXPECT_FALSE((*steps)[1].delay_ms.has_value());
    EXPECT_EQ((*steps)[2].status, 404);
}

// The `match` of a wait step is read from buffered content, where a single entry may also hold an
// empty map and name its variant by index.
TEST(MockRoute, MatchKindFromBufferedContent) {
    using BV = json::BufferedValue;
    auto one_entry = [](BV key, BV value) {
        BV m;
        m.kind = BV::Kind::map;
        m.items = {std::move(key), std::move(value)};
        return m;
    };
    auto index = [](std::uint64_t i) {
        BV k;
        k.kind = BV::Kind::u64;
        k.u = i;
        return k;
    };
    struct Case {
        std::string_view label;
        BV value;
        std::string_view error;  // empty: reads regex
    };
    Case cases[] = {
        {"text", json::buffer_json(parse(R"("regex")")), ""},
        {"unit value", json::buffer_json(parse(R"({"regex": null})")), ""},
        {"empty map value", json::buffer_json(parse(R"({"regex": {}})")), ""},
        {"index", one_entry(index(3), BV{}), ""},
        {"index out of range", one_entry(index(7), BV{}),
         "invalid value: integer `7`, expected variant index 0 <= i < 5"},
        {"other value", json::buffer_json(parse(R"({"regex": 1})")), "invalid type: integer `1`, expected unit"},
        {"two entries", json::buffer_json(parse(R"({"regex": null, "json": null})")),
         "invalid value: map, expected map with a single key"},
        {"unit", BV{}, "invalid type: null, expected string or map"},
        {"unknown", json::buffer_json(parse(R"("glob")")),
         "unknown variant `glob`, expected one of `any`, `contains`, `exact`, `regex`, `json`"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto r = rec::from_buffered<MatchKind>(std::move(c.value), true);
        if (c.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(*r, MatchKind::regex);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        }
    }
}

}  // namespace mock_route_test
}  // namespace tavrel::workspace
