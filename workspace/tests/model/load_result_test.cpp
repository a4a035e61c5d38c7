#include "workspace/model/load_result.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/text_reader.hpp"

namespace tavrel::workspace {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A run that ended before any response came back: no latency figures at all.
StoredRun run_without_samples() {
    StoredRun run;
    run.record = {"r-1", 1.7e12, 1500, false, true, 0, 0, kNaN, kNaN, "connection refused"};
    Summary& s = run.summary;
    s.started_at = 1.7e12;
    s.duration_ms = 1500;
    s.totals.requests = 3;
    s.totals.errors = 3;
    s.totals.error_rate = 100;
    s.totals.rps = 2;
    s.totals.latency = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    s.totals.status_codes = {{503, 2}, {0, 1}};
    s.totals.error_kinds = {{"connect", 3}};
    s.totals.timing.connect = {3, kNaN, kNaN, kNaN, kNaN, std::numeric_limits<double>::infinity()};
    s.totals.capture_misses = 1;
    s.targets = {{"List users", "Users/List users.yaml", s.totals}};
    s.thresholds = {{"p95 < 300", ThresholdMetric::p95, ThresholdOp::lt, 300, std::nullopt, kNaN, false},
                    {"errors", ThresholdMetric::error_rate, ThresholdOp::le, 1, "Users/List users.yaml", 100, false}};
    s.points = {{0, 0, 2, kNaN, kNaN, kNaN, 5, 5}, {1, 2, 1, kNaN, kNaN, kNaN, 5, 5.5}};
    s.passed = false;
    s.stopped_early = true;
    s.error = "connection refused";
    s.peak_cpu_percent = 12.5f;
    s.warm_up_ms = 0;
    s.stopped_by_threshold = "errors";
    return run;
}

TEST(StoredRun, ARunWithNaNFiguresReadsBack) {
    const StoredRun run = run_without_samples();
    const std::string text = run.to_value().dump();
    auto back = StoredRun::from_json_text(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(same_figures(*back, run));
    EXPECT_TRUE(std::isnan(back->summary.totals.latency.p95));
    EXPECT_TRUE(std::isnan(back->summary.totals.timing.connect.max));  // infinity is stored as null too
    EXPECT_FALSE(back->summary.thresholds[0].actual);                  // an optional NaN is stored as none
    EXPECT_EQ(back->summary.totals.status_codes, run.summary.totals.status_codes);
    EXPECT_EQ(back->summary.stopped_by_threshold, "errors");

    // The run list reads the entry alone and passes over the summary.
    auto entry = StoredRecord::from_json_text(text);
    ASSERT_TRUE(entry) << entry.error().text();
    EXPECT_TRUE(same_figures(entry->record, run.record));
    EXPECT_TRUE(std::isnan(entry->record.p95));
}

TEST(StoredRun, PositionalSummaryFollowsTheWriterOrder) {
    Summary s = run_without_samples().summary;
    s.warm_up_ms = 250;  // the writer leaves out a zero warm-up: here every field stands in its place
    const Json written = s.to_value();
    Json positional = Json::array();
    for (const auto& [k, v] : written.items()) positional.push_back(v);
    EXPECT_EQ(positional[4], written["points"]);  // targets, points, thresholds
    EXPECT_EQ(positional[5], written["thresholds"]);
    auto back = Summary::from_json_text(positional.dump());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(same_figures(*back, s));

    // Ten values: the warm-up and the stopping threshold may be left off the end.
    positional.erase(positional.end() - 2, positional.end());
    auto ten = Summary::from_json_text(positional.dump());
    ASSERT_TRUE(ten) << ten.error().text();
    EXPECT_EQ(ten->warm_up_ms, 0u);
    EXPECT_FALSE(ten->stopped_by_threshold);
    // Nine: the peak CPU figure must be given, if only as null.
    positional.erase(positional.end() - 1);
    auto nine = Summary::from_json_text(positional.dump());
    ASSERT_FALSE(nine);
    EXPECT_EQ(nine.error().message, "invalid length 9, expected struct Summary with 12 elements");
    EXPECT_TRUE(nine.error().has_pos);
}

Json metrics() {
    return Json{{"requests", 10},
                {"errors", 1},
                {"errorRate", 10},
                {"rps", 2.5},
                {"bytesIn", 100},
                {"bytesOut", 50},
                {"latency",
                 Json{{"min", 1}, {"avg", 2}, {"p50", 2}, {"p90", 3}, {"p95", 3}, {"p99", 4}, {"p999", 4}, {"max", 5}}},
                {"statusCodes", Json::array({Json::array({200, 9})})},
                {"errorKinds", Json::array({Json::array({"timeout", 1})})},
                {"dropped", 0},
                {"connections", 2}};
}

Json summary() {
    return Json{{"startedAt", 1.5},         {"durationMs", 1000},          {"totals", metrics()},
                {"targets", Json::array()}, {"thresholds", Json::array()}, {"points", Json::array()},
                {"passed", true},           {"stoppedEarly", false}};
}

TEST(Summary, AbsentOptionalKeysTakeTheirDefaults) {
    auto s = Summary::from_json_text(summary().dump());
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->warm_up_ms, 0u);
    EXPECT_FALSE(s->error || s->peak_cpu_percent || s->stopped_by_threshold);
    EXPECT_EQ(s->totals.timing, TimingSummary{});
    EXPECT_EQ(s->totals.capture_misses, 0u);
    EXPECT_EQ(s->totals.error_rate, 10.0);

    const struct {
        const char* text;
        std::optional<float> expected;
    } cpu[] = {{"null", std::nullopt}, {"250", 250.0f}, {"0.1", 0.1f}};
    for (const auto& c : cpu) {
        SCOPED_TRACE(c.text);
        Json v = summary();
        v["peakCpuPercent"] = *json::parse_json(c.text);
        auto r = Summary::from_json_text(v.dump());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->peak_cpu_percent, c.expected);
    }
}

// Each case changes one key of a valid summary (a JSON pointer) and names the message, which
// must carry a position.
TEST(Summary, ReadingErrorsCarryTheirPosition) {
    const struct {
        const char* pointer;
        const char* value;  // JSON text; empty: remove the key
        const char* error;
    } cases[] = {
        {"/startedAt", "", "missing field `startedAt`"},
        {"/totals/dropped", "", "missing field `dropped`"},
        {"/totals/connections", "", "missing field `connections`"},
        {"/totals/timing", "null", "invalid type: null, expected struct TimingSummary"},
        {"/totals/statusCodes", R"([[70000,1]])", "invalid value: integer `70000`, expected u16"},
        {"/totals/statusCodes", R"([[200]])", "invalid length 1, expected a tuple of size 2"},
        {"/totals/statusCodes", R"([[200,1,2]])", "trailing characters"},
        {"/totals/statusCodes", R"({"200":1})", "invalid type: map, expected a sequence"},
        {"/totals/errorKinds", R"([{"timeout":1}])", "invalid type: map, expected a tuple of size 2"},
        {"/totals/timing", R"({"connect":{"count":1.5,"avg":1,"p50":1,"p95":1,"p99":1,"max":1}})",
         "invalid type: floating point `1.5`, expected u64"},
        {"/totals/rps", R"("fast")", "invalid type: string \"fast\", expected f64"},
        {"/totals", R"([1,2,3,4,5,6,{"min":1,"avg":1,"p50":1,"p90":1,"p95":1,"p99":1,"p999":1,"max":1},[],[],0])",
         "invalid length 10, expected struct MetricsSummary with 13 elements"},
        {"/points", R"([[4294967296,1,0,1,1,1,1,1]])", "invalid value: integer `4294967296`, expected u32"},
        {"/points", R"([[1,1,-1,1,1,1,1,1]])", "invalid value: integer `-1`, expected u32"},
        {"/points", R"([[1,1,0,1,1,1,1]])", "invalid length 7, expected struct TimePoint with 8 elements"},
        {"/targets", R"([{"name":"a","request":"b"}])", "missing field `metrics`"},
        {"/targets", R"([5])", "invalid type: integer `5`, expected struct TargetSummary"},
        {"/thresholds", R"(null)", "invalid type: null, expected a sequence"},
        {"/thresholds", R"([{"label":"a","metric":"p95","op":"=<","value":1,"passed":true}])",
         "unknown variant `=<`, expected one of `<`, `<=`, `>`, `>=`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " " + c.value);
        Json v = summary();
        const Json::json_pointer ptr(c.pointer);
        if (*c.value) v[ptr] = *json::parse_json(c.value);
        else v[ptr.parent_pointer()].erase(ptr.back());
        auto r = Summary::from_json_text(v.dump());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(r.error().has_pos);
    }
    // "avg": 3 in a phase reads as 3.0.
    Json v = summary();
    v["totals"]["timing"] =
        Json{{"connect", {{"count", 1}, {"avg", 3}, {"p50", 1}, {"p95", 1}, {"p99", 1}, {"max", 1}}},
             {"ttfb", Json::array({0, 0, 0, 0, 0, 0})},
             {"transfer", Json::array({0, 0, 0, 0, 0, 0})},
             {"server", Json::array({0, 0, 0, 0, 0, 0})}};
    auto r = Summary::from_json_text(v.dump());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->totals.timing.connect.avg, 3.0);
}

std::string thresholds_error(std::string_view text) {
    json::TextReader reader(text);
    auto r = ThresholdResult::list_from_json_text(reader);
    return r ? std::string("<ok>") : r.error().text();
}

TEST(ThresholdResult, ReadsObjectAndWholePositionalForms) {
    const char* same[] = {
        R"([{"label":"a","metric":"p95","op":"<","value":500,"passed":true}])",
        R"([{"label":"a","metric":"p95","op":"<","value":500,"passed":true,"target":null,"actual":null,"note":{"x":[1]}}])",
        R"([["a","p95","<",500,null,null,true]])",
        R"([{"label":"a","metric":{"p95":null},"op":{"<":null},"value":500,"passed":true}])",
    };
    for (const char* text : same) {
        SCOPED_TRACE(text);
        json::TextReader reader(text);
        auto r = ThresholdResult::list_from_json_text(reader);
        ASSERT_TRUE(r) << r.error().text();
        ASSERT_EQ(r->size(), 1u);
        EXPECT_EQ((*r)[0], (ThresholdResult{"a", ThresholdMetric::p95, ThresholdOp::lt, 500.0, {}, {}, true}));
        EXPECT_TRUE(reader.finish());
    }
    json::TextReader empty(" [] ");
    auto none = ThresholdResult::list_from_json_text(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ThresholdResult, ReadingErrors) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"([{"label":"a","metric":"p95","op":"<","value":"500","passed":true}])",
         "invalid type: string \"500\", expected f64 at line 1 column 51"},
        {R"([{"label":"a","metric":"p95","op":"<","value":1}])", "missing field `passed` at line 1 column 48"},
        {R"([{"metric":"p95","op":"<","value":1}])", "missing field `label` at line 1 column 36"},
        {R"([["a","p95","<",1,null,null]])",
         "invalid length 6, expected struct ThresholdResult with 7 elements at line 1 column 28"},
        {R"([["a","p95","<",1,null,null,true,1]])", "trailing characters at line 1 column 34"},
        {R"([["a","p95","<",1,null,null,true,]])", "trailing comma at line 1 column 34"},
        {R"(null)", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"()", "EOF while parsing a value at line 1 column 0"},
        {R"([{"label":"a","metric":{"p95":1}}])", "invalid type: integer `1`, expected unit at line 1 column 31"},
        {R"([{"label":"a","metric":{}}])", "expected value at line 1 column 25"},
        {R"([{"label":"a","metric":5}])", "expected value at line 1 column 24"},
        {R"([{"label":"a","metric":{5:null}}])", "key must be a string at line 1 column 25"},
        {R"([{"label":"a","metric":{"p95" null}}])", "expected `:` at line 1 column 31"},
        {R"([{"label":"a","metric":{"p95":null,"x":null}}])", "expected value at line 1 column 35"},
        {R"([{"label":"a","metric":{"p95":)", "EOF while parsing a value at line 1 column 30"},
        {R"([{"label":"a","metric":{"p95":null)", "EOF while parsing an object at line 1 column 34"},
        {R"([{"label":"a","metric":"p99.9"}])",
         "unknown variant `p99.9`, expected one of `p50`, `p90`, `p95`, `p99`, `p999`, `avg`, `max`, `errorRate`, "
         "`rps` at line 1 column 30"},
        {R"([{"label":"a","label":"b"}])", "duplicate field `label` at line 1 column 21"},
        {R"([{"label":"a","passed":1}])", "invalid type: integer `1`, expected a boolean at line 1 column 24"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(thresholds_error(c.text), c.error);
    }
}

TEST(StoredEnums, ReadFromTextInQuotesOrAsAUnitObject) {
    for (const char* text : {R"( "<=")", "\n\t{ \"<=\" : null }"}) {
        SCOPED_TRACE(text);
        json::TextReader reader(text);
        auto op = ThresholdOp::from_json_text(reader);
        ASSERT_TRUE(op) << op.error().text();
        EXPECT_EQ(*op, ThresholdOp::le);
        EXPECT_TRUE(reader.finish());
    }
    json::TextReader unit(R"({"<=": 1})");
    EXPECT_EQ(ThresholdOp::from_json_text(unit).error().text(),
              "invalid type: integer `1`, expected unit at line 1 column 8");
    json::TextReader empty("{}");
    EXPECT_EQ(ThresholdOp::from_json_text(empty).error().text(), "expected value at line 1 column 2");
    json::TextReader metric(R"("errorRate")");
    EXPECT_EQ(ThresholdMetric::from_json_text(metric).value(), ThresholdMetric::error_rate);
}

TEST(TargetSummary, ReadingErrors) {
    const std::string m = metrics().dump();
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {R"([{"name":"a","name":"b"}])", "duplicate field `name`"},
        {R"([{"name":"a","request":"b"}])", "missing field `metrics`"},
        {R"([["a","b"]])", "invalid length 2, expected struct TargetSummary with 3 elements"},
        {R"([["a","b",)" + m + ",1]]", "trailing characters"},
        {R"([{"name":5}])", "invalid type: integer `5`, expected a string"},
        {R"({})", "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json::TextReader reader(c.text);
        auto r = TargetSummary::list_from_json_text(reader);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(r.error().has_pos);
    }
    const std::string text = R"([{"name":"a","request":"b","metrics":)" + m + "}]";
    json::TextReader reader(text);
    auto ok = TargetSummary::list_from_json_text(reader);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ((*ok)[0].metrics.status_codes, (std::vector<StatusCount>{{200, 9}}));
}

TEST(LoadRunRecord, ReadingErrors) {
    const struct {
        const char* text;
        const char* error;  // empty: must read
    } cases[] = {
        {R"({"runId":5})", "invalid type: integer `5`, expected a string"},
        {R"({"error":null,"error":null})", "duplicate field `error`"},
        {R"(["r",1,2,true,false,3,1.5,2.5,0])", "invalid length 9, expected struct LoadRunRecord with 10 elements"},
        {R"(["r",1,2,true,false,3,1.5,null,null,null])", ""},
        {R"({"runId":"r","startedAt":1,"durationMs":2,"passed":true,"stoppedEarly":false,"requests":0,"rps":0,"p95":null,"errorRate":null,"extra":[1]})",
         ""},
        {R"({"runId":"r"})", "missing field `startedAt`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = LoadRunRecord::from_json_text(c.text);
        if (!*c.error) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_TRUE(std::isnan(r->p95));
            EXPECT_FALSE(r->error);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
        EXPECT_TRUE(r.error().has_pos);
    }
}

}  // namespace
}  // namespace tavrel::workspace
