#include "workspace/model/load_test.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/json/text_reader.hpp"
#include "testsupport/json.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace {

using testsupport::parse;

struct Case {
    std::string input;
    std::string error;
};

std::string test_error(std::string_view text) {
    auto r = LoadTest::from_value(parse(text));
    workspace::testing::expect_tracked_same(parse(text), r);
    return r ? std::string("<ok>") : r.error().text();
}

TEST(LoadTest, NameAloneReadsDefaultsAndWritesTheFiveAlwaysKeys) {
    for (const char* input : {R"({"name":"Smoke"})", R"(["Smoke"])"}) {
        SCOPED_TRACE(input);
        auto t = LoadTest::from_value(parse(input));
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_EQ(t->model, LoadModel::virtual_users);
        EXPECT_EQ(t->max_in_flight, 1000u);
        EXPECT_TRUE(t->keep_alive);
        EXPECT_FALSE(t->think_time_max_ms || t->timeout_ms || t->http_version || t->data_file);
        EXPECT_EQ(t->to_value().dump(), R"({"name":"Smoke","seq":0,"targets":[],"model":"virtualUsers","stages":[]})");
    }
}

TEST(LoadTest, FullTestRoundTripsInDeclarationOrder) {
    LoadTest t;
    t.name = "Checkout";
    t.seq = 2;
    t.targets = {
        {"Users/List users.yaml", 1, true, {}},
        {"Cart/Add.yaml", 3, false, {{"token", CaptureFrom::header, "X-Token"}, {"id", CaptureFrom::json, "$.id"}}}};
    t.model = LoadModel::arrival_rate;
    t.stages = {{0, 10}, {60, 100}};
    t.think_time_ms = 100;
    t.think_time_max_ms = 0;  // present although 0
    t.warm_up_secs = 5;
    t.max_in_flight = 999;
    t.keep_alive = false;
    t.timeout_ms = 2500;
    t.http_version = HttpVersionPref::http2;
    t.thresholds = {{ThresholdMetric::p95, ThresholdOp::lt, 300, std::nullopt, true, std::nullopt},
                    {ThresholdMetric::error_rate, ThresholdOp::le, 0.5, "Cart/Add.yaml", false, 10}};
    t.data_file = "";  // an empty path is present
    t.docs = "# Notes";

    const Json v = t.to_value();
    EXPECT_EQ(
        v.dump(),
        R"({"name":"Checkout","seq":2,"targets":[{"request":"Users/List users.yaml"},)"
        R"({"request":"Cart/Add.yaml","weight":3,"enabled":false,"captures":[)"
        R"({"variable":"token","from":"header","path":"X-Token"},{"variable":"id","from":"json","path":"$.id"}]}],)"
        R"("model":"arrivalRate","stages":[{"durationSecs":0,"target":10},{"durationSecs":60,"target":100}],)"
        R"("thinkTimeMs":100,"thinkTimeMaxMs":0,"warmUpSecs":5,"maxInFlight":999,"keepAlive":false,)"
        R"("timeoutMs":2500,"httpVersion":"http2","thresholds":[{"metric":"p95","op":"<","value":300.0},)"
        R"({"metric":"errorRate","op":"<=","value":0.5,"target":"Cart/Add.yaml","enabled":false,"abortAfterSecs":10}],)"
        R"("dataFile":"","docs":"# Notes"})");
    auto back = LoadTest::from_value(v);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, t);
    // The positional form reads the same test.
    Json positional = Json::array();
    for (auto& [k, val] : v.items()) positional.push_back(val);
    auto again = LoadTest::from_value(positional);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, t);
}

TEST(LoadTest, NullOptionalsReadAbsentAndZeroesStayAccepted) {
    auto t = LoadTest::from_value(parse(
        R"({"name":"a","thinkTimeMaxMs":null,"timeoutMs":null,"httpVersion":null,"dataFile":null,"maxInFlight":0,)"
        R"("targets":[{"request":"x","weight":0}],"stages":[[0,0]],"thresholds":[{"metric":"rps","op":">=","value":0,"abortAfterSecs":0}]})"));
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_FALSE(t->think_time_max_ms || t->timeout_ms || t->http_version || t->data_file);
    EXPECT_EQ(t->max_in_flight, 0u);
    EXPECT_EQ(t->targets[0].weight, 0u);
    EXPECT_EQ(t->stages[0], (LoadStage{0, 0}));
    EXPECT_EQ(t->thresholds[0].abort_after_secs, 0u);

    auto mixed = LoadTest::from_value(parse(R"(["Smoke", 2, [], "arrivalRate"])"));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->seq, 2u);
    EXPECT_EQ(mixed->model, LoadModel::arrival_rate);
    auto unit_form = LoadTest::from_value(parse(R"({"name":"a","model":{"arrivalRate":null}})"));
    ASSERT_TRUE(unit_form);
    EXPECT_EQ(unit_form->model, LoadModel::arrival_rate);
}

TEST(LoadTest, ReadingErrors) {
    const Case cases[] = {
        {R"({})", "missing field `name`"},
        {R"({"seq":3})", "missing field `name`"},
        {R"([])", "invalid length 0, expected struct LoadTest with 15 elements"},
        {R"(["a",0,[],"virtualUsers",[],0,null,0,1000,true,null,null,[],null,"",1])",
         "invalid length 16, expected fewer elements in array"},
        {R"(null)", "invalid type: null, expected struct LoadTest"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":"a","keepAlive":null})", "invalid type: null, expected a boolean"},
        {R"({"name":"a","thinkTimeMs":null})", "invalid type: null, expected u64"},
        {R"({"name":"a","docs":null})", "invalid type: null, expected a string"},
        {R"({"name":"a","seq":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","maxInFlight":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"a","warmUpSecs":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {R"({"name":"a","model":"constant"})", "unknown variant `constant`, expected `virtualUsers` or `arrivalRate`"},
        {R"({"name":"a","model":"VirtualUsers"})",
         "unknown variant `VirtualUsers`, expected `virtualUsers` or `arrivalRate`"},
        {R"({"name":"a","httpVersion":"h2"})",
         "unknown variant `h2`, expected one of `auto`, `http1`, `http2`, `http3`"},
        {R"({"name":"a","targets":{}})", "invalid type: map, expected a sequence"},
        {R"({"docs":5})", "invalid type: integer `5`, expected a string"},  // a bad entry wins over the missing name
        // Targets and captures
        {R"({"name":"a","targets":[5]})", "invalid type: integer `5`, expected struct LoadTarget"},
        {R"({"name":"a","targets":[{}]})", "missing field `request`"},
        {R"({"name":"a","targets":[{"Request":"x"}]})", "missing field `request`"},
        {R"({"name":"a","targets":[[]]})", "invalid length 0, expected struct LoadTarget with 4 elements"},
        {R"({"name":"a","targets":[["x",3,false,[],1]]})", "invalid length 5, expected fewer elements in array"},
        {R"({"name":"a","targets":[{"request":"x","weight":2.0}]})",
         "invalid type: floating point `2.0`, expected u32"},
        {R"({"name":"a","targets":[{"weight":true,"enabled":1,"request":"x"}]})",
         "invalid type: boolean `true`, expected u32"},
        {R"({"name":"a","targets":[{"request":"x","captures":null}]})", "invalid type: null, expected a sequence"},
        {R"({"name":"a","targets":[{"request":"x","captures":[["token","header"]]}]})",
         "invalid length 2, expected struct LoadCapture with 3 elements"},
        {R"({"name":"a","targets":[{"request":"x","captures":[{"path":"x"}]}]})", "missing field `variable`"},
        {R"({"name":"a","targets":[{"request":"x","captures":[{"variable":"v"}]}]})", "missing field `path`"},
        {R"({"name":"a","targets":[{"request":"x","captures":[{"variable":"v","path":"p","from":"JSON"}]}]})",
         "unknown variant `JSON`, expected one of `json`, `header`, `regex`"},
        {R"({"name":"a","targets":[{"request":"x","captures":[{"variable":"v","path":"p","from":{"regex":1}}]}]})",
         "invalid type: integer `1`, expected unit"},
        {R"({"name":"a","targets":[{"request":"x","captures":[{"variable":"v","path":"p","from":{}}]}]})",
         "invalid value: map, expected map with a single key"},
        {R"({"name":"a","targets":[{"request":"x","captures":[{"variable":"v","path":"p","from":2}]}]})",
         "invalid type: integer `2`, expected string or map"},
        // Stages
        {R"({"name":"a","stages":[[60]]})", "invalid length 1, expected struct LoadStage with 2 elements"},
        {R"({"name":"a","stages":[{}]})", "missing field `durationSecs`"},
        {R"({"name":"a","stages":[{"target":5}]})", "missing field `durationSecs`"},
        {R"({"name":"a","stages":[{"durationSecs":60}]})", "missing field `target`"},
        // Thresholds
        {R"({"name":"a","thresholds":[{"value":1}]})", "missing field `metric`"},
        {R"({"name":"a","thresholds":[{"metric":"p95","value":1}]})", "missing field `op`"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"<"}]})", "missing field `value`"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"<","value":1},{"metric":"p95","value":1}]})",
         "missing field `op`"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"=<","value":1}]})",
         "unknown variant `=<`, expected one of `<`, `<=`, `>`, `>=`"},
        {R"({"name":"a","thresholds":[{"metric":"P95","op":"<","value":1}]})",
         "unknown variant `P95`, expected one of `p50`, `p90`, `p95`, `p99`, `p999`, `avg`, `max`, `errorRate`, `rps`"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"<","value":"300"}]})",
         "invalid type: string \"300\", expected f64"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"<","value":true}]})",
         "invalid type: boolean `true`, expected f64"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"<","value":1,"enabled":null}]})",
         "invalid type: null, expected a boolean"},
        {R"({"name":"a","thresholds":[{"metric":"p95","op":"<","value":1,"target":5}]})",
         "invalid type: integer `5`, expected a string"},
        {R"({"name":"a","thresholds":[["p95","<"]]})", "invalid length 2, expected struct Threshold with 6 elements"},
        {R"({"name":"a","thresholds":[["p95","<",500,null,true,10,0]]})",
         "invalid length 7, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(test_error(c.input), c.error);
    }
}

TEST(Threshold, ValueIsAnyNumber) {
    auto t =
        Threshold::list_from_value(parse(R"([["p95","<",500,null,true,10],{"metric":"rps","op":">","value":0.25}])"));
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ((*t)[0].value, 500.0);
    EXPECT_EQ((*t)[0].abort_after_secs, 10u);
    EXPECT_EQ((*t)[1].value, 0.25);

    // A value built in memory, or buffered, can hold what JSON text cannot: it is read as it is.
    for (double value : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(value);
        Json list = Json::array({Json{{"metric", "p99"}, {"op", ">="}, {"value", value}}});
        auto from_value = LoadTest::from_value(Json{{"name", "a"}, {"thresholds", list}});
        ASSERT_TRUE(from_value) << from_value.error().text();
        auto from_buffer = rec::from_buffered<std::vector<Threshold>>(json::buffer_json(Json(list)), true);
        ASSERT_TRUE(from_buffer) << from_buffer.error().text();
        for (double read : {from_value->thresholds[0].value, (*from_buffer)[0].value}) {
            if (std::isnan(value)) EXPECT_TRUE(std::isnan(read));
            else EXPECT_EQ(read, value);
        }
    }
}

TEST(LoadEnums, ReadFromValuesAndMatchNames) {
    EXPECT_EQ(ThresholdOp::from_value(Json(">=")).value(), ThresholdOp::ge);
    EXPECT_EQ(ThresholdMetric::from_value(Json("errorRate")).value(), ThresholdMetric::error_rate);
    EXPECT_EQ(ThresholdMetric::from_value(Json("p99.9")).error().text(),
              "unknown variant `p99.9`, expected one of `p50`, `p90`, `p95`, `p99`, `p999`, `avg`, `max`, `errorRate`, "
              "`rps`");
    EXPECT_EQ(ThresholdMetric::from_value(Json(99)).error().text(),
              "invalid type: integer `99`, expected string or map");
    EXPECT_EQ(CaptureFrom::from_value(Json("body")).error().text(),
              "unknown variant `body`, expected one of `json`, `header`, `regex`");
    EXPECT_EQ(LoadModel::from_value(parse(R"({"arrivalRate":null})")).value(), LoadModel::arrival_rate);

    EXPECT_EQ(LoadTest::match_field("docs"), 14u);
    EXPECT_EQ(LoadTest::match_field("timeoutMs"), 10u);
    EXPECT_EQ(LoadTest::match_field("id"), 15u);
    EXPECT_EQ(Threshold::match_field("abortAfterSecs"), 5u);
    EXPECT_EQ(Threshold::match_field("Metric"), 6u);
}

// Every metric name through the record layer: the name matcher gives its index, a JSON value (a
// name or a one-entry object), the stored results' JSON text, buffered content and YAML read it as
// its member, and the writer gives the name back. Any other name (another letter case, a name
// of the same length, one letter more or less) is refused with the message listing the nine.
TEST(ThresholdMetricNames, EveryMemberReadsAndWritesItsName) {
    const struct {
        std::string_view name;
        ThresholdMetric metric;
    } members[] = {
        {"p50", ThresholdMetric::p50},   {"p90", ThresholdMetric::p90},
        {"p95", ThresholdMetric::p95},   {"p99", ThresholdMetric::p99},
        {"p999", ThresholdMetric::p999}, {"avg", ThresholdMetric::avg},
        {"max", ThresholdMetric::max},   {"errorRate", ThresholdMetric::error_rate},
        {"rps", ThresholdMetric::rps},
    };
    ASSERT_EQ(std::size(members), enum_names(ThresholdMetric{}).size());
    for (std::size_t i = 0; i < std::size(members); ++i) {
        const auto& m = members[i];
        const std::string name(m.name);
        SCOPED_TRACE(name);
        EXPECT_EQ(ThresholdMetric::match_variant(name).value(), i);
        EXPECT_EQ(rec::enum_index(m.metric), i);
        EXPECT_EQ(ThresholdMetric::from_value(Json(name)).value(), m.metric);
        EXPECT_EQ(ThresholdMetric::from_value(parse("{\"" + name + "\":null}")).value(), m.metric);
        const std::string literal = "\"" + name + "\"";
        json::TextReader text(literal);
        EXPECT_EQ(ThresholdMetric::from_json_text(text).value(), m.metric);
        EXPECT_EQ(rec::from_buffered<ThresholdMetric>(json::buffer_json(Json(name)), true).value(), m.metric);
        EXPECT_EQ(yaml::from_yaml_text<ThresholdMetric>(name).value(), m.metric);
        EXPECT_EQ(rec::to_value(m.metric), Json(name));
        Threshold t;
        t.metric = m.metric;
        EXPECT_EQ(rec::to_value(t), parse(R"({"metric":")" + name + R"(","op":"<","value":0.0})"));
        EXPECT_EQ(Threshold::list_from_value(Json::array({rec::to_value(t)})).value(), std::vector<Threshold>{t});
    }

    for (std::string name : {"P95", "ErrorRate", "errorrate", "p51", "p9999", "p99.9", "p5", ""}) {
        SCOPED_TRACE(name);
        const std::string unknown = "unknown variant `" + name +
                                    "`, expected one of `p50`, `p90`, `p95`, `p99`, `p999`, `avg`, `max`, "
                                    "`errorRate`, `rps`";
        EXPECT_EQ(ThresholdMetric::match_variant(name).error().text(), unknown);
        EXPECT_EQ(ThresholdMetric::from_value(Json(name)).error().text(), unknown);
        EXPECT_EQ(ThresholdMetric::from_value(parse("{\"" + name + "\":null}")).error().text(), unknown);
        const std::string literal = "\"" + name + "\"";
        json::TextReader text(literal);
        EXPECT_EQ(ThresholdMetric::from_json_text(text).error().message, unknown);
        EXPECT_EQ(rec::from_buffered<ThresholdMetric>(json::buffer_json(Json(name)), true).error().text(), unknown);
        EXPECT_EQ(
            Threshold::list_from_value(parse(R"([{"metric":")" + name + R"(","op":"<","value":1}])")).error().text(),
            unknown);
        if (!name.empty()) EXPECT_EQ(yaml::from_yaml_text<ThresholdMetric>(name).error().message, unknown);
    }
}

// The tracked list readers of a load test's targets, captures, stages and thresholds: unknown keys
// are recorded under the list's path; the first bad element ends the read with no list and keeps
// the warnings recorded before it.
TEST(LoadTest, TrackedListReadersRecordUnknownKeysByPath) {
    struct Case {
        std::string_view list;
        std::string_view input;
        std::string_view outcome;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"targets", "[]", "<ok>", {}},
        {"targets", "null", "invalid type: null, expected a sequence", {}},
        {"targets",
         R"([{"request":"a"},{"request":"b","captures":[{"variable":"v","path":"p","foo":1}]}])",
         "<ok>",
         {"targets.1.captures.0.foo"}},
        {"targets", R"([{"weight":2}])", "missing field `request`", {}},
        {"targets", "[[]]", "invalid length 0, expected struct LoadTarget with 4 elements", {}},
        {"targets", R"([["r",1,true,[],5]])", "invalid length 5, expected fewer elements in array", {}},
        {"captures", R"([["v"]])", "invalid length 2, expected struct LoadCapture with 3 elements", {}},
        {"captures",
         R"([{"variable":"v","from":"xml","path":"p"}])",
         "unknown variant `xml`, expected one of `json`, `header`, `regex`",
         {}},
        {"stages", R"([{"target":5}])", "missing field `durationSecs`", {}},
        {"stages",
         R"([{"durationSecs":1,"target":2,"x":0},[1]])",
         "invalid length 1, expected struct LoadStage with 2 elements",
         {"stages.0.x"}},
        {"thresholds", R"([{},{},{"metric":"p95","op":"<","value":250,"bar":1}])", "missing field `metric`", {}},
        {"thresholds", R"([{"metric":"p95","op":"<","value":250,"bar":1}])", "<ok>", {"thresholds.0.bar"}},
        {"thresholds",
         R"([{"metric":"p95","op":"<","value":"250"}])",
         "invalid type: string \"250\", expected f64",
         {}},
        {"thresholds",
         R"([{"metric":"p95","op":"<","value":1,"abortAfterSecs":1.5}])",
         "invalid type: floating point `1.5`, expected u32",
         {}},
        {"thresholds", R"([["p95","<"]])", "invalid length 2, expected struct Threshold with 6 elements", {}},
        {"thresholds", R"([["p95","<",1,null,true,null,1]])", "invalid length 7, expected fewer elements in array", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        rec::Warnings w;
        const rec::ValuePath targets{&rec::root_path, rec::ValuePath::Kind::key, "targets", 0};
        const rec::ValuePath at{&rec::root_path, rec::ValuePath::Kind::key, c.list, 0};
        auto outcome = [](const auto& r) { return r ? std::string("<ok>") : r.error().text(); };
        const Json v = testsupport::parse(c.input);
        std::string got;
        if (c.list == "targets") got = outcome(LoadTarget::list_from_value_tracked(v, targets, w));
        if (c.list == "captures") got = outcome(LoadCapture::list_from_value_tracked(v, at, w));
        if (c.list == "stages") got = outcome(LoadStage::list_from_value_tracked(v, at, w));
        if (c.list == "thresholds") got = outcome(Threshold::list_from_value_tracked(v, at, w));
        EXPECT_EQ(got, c.outcome);
        EXPECT_EQ(w.entries(), c.warnings);
    }

    rec::Warnings w;
    auto read =
        LoadTarget::list_from_value_tracked(testsupport::parse(R"([["r"], {"request": "r"}])"), rec::root_path, w);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ((*read)[0], (*read)[1]);
    EXPECT_EQ((*read)[0].weight, 1u);
    EXPECT_TRUE((*read)[0].enabled);
}

}  // namespace
}  // namespace tavrel::workspace
