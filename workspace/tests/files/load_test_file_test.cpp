// Load-test files: read and written back byte for byte, the defaults of what a file leaves out,
// the threshold value as a float (.inf and .nan included), and the reading errors with paths and positions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "testsupport/temp_dir.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/store/item_files.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace {
namespace {

namespace fs = std::filesystem;

fs::path fixture(std::string_view name) { return fs::path(__FILE__).parent_path() / "fixtures" / "loadtests" / name; }

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

LoadTest named(std::string name) {
    LoadTest t;
    t.name = std::move(name);
    return t;
}

Threshold threshold(ThresholdMetric metric, ThresholdOp op, double value) {
    Threshold t;
    t.metric = metric;
    t.op = op;
    t.value = value;
    return t;
}

TEST(LoadTestFile, FilesReadAndWriteBackByteForByte) {
    const fs::path dir = testsupport::make_temp_dir("tavrel-load-files");
    for (std::string_view name : {"full.yaml", "minimal.yaml"}) {
        SCOPED_TRACE(name);
        auto t = read_load_test_file(fixture(name));
        ASSERT_TRUE(t) << t.error().message;
        ASSERT_TRUE(write_item_file(dir / name, *t));
        EXPECT_EQ(file_text(dir / name), file_text(fixture(name)));
        auto from_json = LoadTest::from_value(t->to_value());
        ASSERT_TRUE(from_json) << from_json.error().text();
        EXPECT_EQ(*from_json, *t);
    }
    fs::remove_all(dir);

    auto full = read_load_test_file(fixture("full.yaml"));
    ASSERT_TRUE(full);
    ASSERT_EQ(full->thresholds.size(), 2u);
    EXPECT_EQ(full->thresholds[0].op, ThresholdOp::lt);  // plain <
    EXPECT_EQ(full->thresholds[1].op, ThresholdOp::ge);  // quoted '>='
    EXPECT_EQ(full->thresholds[1].value, 0.5);
    EXPECT_EQ(full->http_version, HttpVersionPref::http2);
}

TEST(LoadTestFile, LeftOutKeysTakeTheirDefaults) {
    auto only_name = yaml::from_yaml_text<LoadTest>("name: t\n");
    ASSERT_TRUE(only_name) << only_name.error().text();
    EXPECT_EQ(*only_name, named("t"));
    EXPECT_EQ(only_name->max_in_flight, 1000u);
    EXPECT_TRUE(only_name->keep_alive);

    struct Case {
        std::string_view yaml;
        bool (*holds)(const LoadTest&);
    };
    const Case cases[] = {
        {"name: t\nmaxInFlight: 0\nkeepAlive: false\n",
         [](const LoadTest& t) { return t.max_in_flight == 0 && !t.keep_alive; }},
        {"name: t\nhttpVersion: ~\nthinkTimeMaxMs:\ndataFile: null\n",
         [](const LoadTest& t) { return !t.http_version && !t.think_time_max_ms && !t.data_file; }},
        {"name: t\ntargets:\nstages:\n", [](const LoadTest& t) { return t.targets.empty() && t.stages.empty(); }},
        {"name: t\ntargets:\n- request: r\n",
         [](const LoadTest& t) {
             return t.targets[0].weight == 1 && t.targets[0].enabled && t.targets[0].captures.empty();
         }},
        {"name: t\nthresholds:\n- {metric: rps, op: '>', value: 250}\n",
         [](const LoadTest& t) { return t.thresholds[0].value == 250.0 && t.thresholds[0].enabled; }},
        {"name: t\nthresholds:\n- {metric: max, op: <=, value: -1e3, abortAfterSecs: ~, target: ~}\n",
         [](const LoadTest& t) {
             return t.thresholds[0].value == -1000.0 && !t.thresholds[0].abort_after_secs && !t.thresholds[0].target;
         }},
        // The YAML infinities and not-a-number are read as such.
        {"name: t\nthresholds:\n- {metric: p50, op: <, value: .inf}\n- {metric: p99, op: '>=', value: +.INF}\n",
         [](const LoadTest& t) {
             return t.thresholds[0].value == std::numeric_limits<double>::infinity() &&
                    t.thresholds[1].value == std::numeric_limits<double>::infinity();
         }},
        {"name: t\nthresholds:\n- metric: errorRate\n  op: <\n  value: -.Inf\n",
         [](const LoadTest& t) { return t.thresholds[0].value == -std::numeric_limits<double>::infinity(); }},
        {"name: t\nthresholds:\n- {metric: p50, op: <, value: .NaN}\n",
         [](const LoadTest& t) { return std::isnan(t.thresholds[0].value); }},
        {"name: t\nduration: 10\nnotes:\n  - x\ntargets:\n- request: r\n  extra: [1]\n",
         [](const LoadTest& t) { return t.targets.size() == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        auto t = yaml::from_yaml_text<LoadTest>(c.yaml);
        ASSERT_TRUE(t) << t.error().text();
        EXPECT_TRUE(c.holds(*t));
    }
}

struct ErrorCase {
    std::string_view yaml;
    std::string_view error;
};

// clang-format off
constexpr ErrorCase kErrors[] = {
    {"", "missing field `name`"},
    {"seq: 1\n", "missing field `name`"},  // the mapping starts at the first character
    {"name: t\nthinkTimeMs:\n", "thinkTimeMs: invalid type: unit value, expected u64 at line 2 column 13"},
    {"name: t\ntargets: ~\n", "targets: invalid type: unit value, expected a sequence at line 2 column 10"},
    {"name: t\ntargets:\n- weight: 2\n", "targets[0]: missing field `request` at line 3 column 3"},
    {"name: t\ntargets:\n- request: r\n  captures:\n  - from: json\n",
     "targets[0].captures[0]: missing field `variable` at line 5 column 5"},
    {"name: t\nstages:\n- target: 1\n", "stages[0]: missing field `durationSecs` at line 3 column 3"},
    {"name: t\nstages:\n- durationSecs: 1\n  target: -1\n",
     "stages[0].target: invalid type: integer `-1`, expected u32 at line 4 column 11"},
    {"name: t\nmodel: closed\n",
     "model: unknown variant `closed`, expected `virtualUsers` or `arrivalRate` at line 2 column 8"},
    {"name: t\nhttpVersion: http4\n",
     "httpVersion: unknown variant `http4`, expected one of `auto`, `http1`, `http2`, `http3` at line 2 column 14"},
    // Thresholds: the required keys in order, the metric and operator names, the float forms.
    {"name: t\nthresholds:\n- metric: p95\n", "thresholds[0]: missing field `op` at line 3 column 3"},
    {"name: t\nthresholds:\n-\n    metric: p95\n    op: <\n",
     "thresholds[0]: missing field `value` at line 4 column 5"},
    {"name: t\nthresholds:\n- {op: <, value: 1}\n", "thresholds[0]: missing field `metric` at line 3 column 3"},
    {"name: t\nthresholds:\n- {metric: p75, op: <, value: 1}\n",
     "thresholds[0].metric: unknown variant `p75`, expected one of `p50`, `p90`, `p95`, `p99`, `p999`, `avg`, `max`, "
     "`errorRate`, `rps` at line 3 column 12"},
    {"name: t\nthresholds:\n- {metric: p50, op: =, value: 1}\n",
     "thresholds[0].op: unknown variant `=`, expected one of `<`, `<=`, `>`, `>=` at line 3 column 21"},
    {"name: t\nthresholds:\n- {metric: p50, op: <, value: '250'}\n",
     "thresholds[0].value: invalid type: string \"250\", expected f64 at line 3 column 31"},
    {"name: t\nthresholds:\n- {metric: p50, op: <, value: inf}\n",
     "thresholds[0].value: invalid type: string \"inf\", expected f64 at line 3 column 31"},
    {"name: t\nthresholds:\n- {metric: p50, op: <, value: 1e999}\n",
     "thresholds[0].value: invalid type: string \"1e999\", expected f64 at line 3 column 31"},
    {"name: t\nthresholds:\n- {metric: p50, op: <, value: ~}\n",
     "thresholds[0].value: invalid type: unit value, expected f64 at line 3 column 31"},
    {"name: t\nthresholds:\n- {metric: p50, op: <, value: true}\n",
     "thresholds[0].value: invalid type: boolean `true`, expected f64 at line 3 column 31"},
};
// clang-format on

TEST(LoadTestFile, ReadingErrorsNameThePathAndPosition) {
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.yaml);
        auto t = yaml::from_yaml_text<LoadTest>(c.yaml);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().text(), c.error);
    }
}

// A threshold's value is a decimal number. An integer in hexadecimal, octal or binary is a YAML
// integer but no decimal number, and is refused naming the integer it stands for.
TEST(LoadTestFile, ThresholdValuesTakeDecimalNumbersOnly) {
    testsupport::TempDir tmp;
    const auto path = tmp.path / "t.yaml";
    const auto value_of = [&](std::string_view value) -> WsResult<double> {
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << "name: t\nthresholds:\n- metric: p95\n  op: <\n  value: " << value << "\n";
        }
        auto t = read_load_test_file(path);
        if (!t) return ws_error(std::move(t.error()));
        return t->thresholds.at(0).value;
    };
    const std::pair<std::string_view, double> taken[] = {
        {"250", 250.0},   {"+250", 250.0}, {"-250", -250.0}, {"18446744073709551616", 18446744073709551616.0},
        {"1.5e2", 150.0},
    };
    for (const auto& [text, want] : taken) {
        SCOPED_TRACE(text);
        auto v = value_of(text);
        ASSERT_TRUE(v) << v.error().message;
        EXPECT_EQ(*v, want);
    }
    const std::pair<std::string_view, std::string_view> refused[] = {
        {"0x10", "integer `16`"}, {"+0x10", "integer `16`"}, {"-0x10", "integer `-16`"},
        {"0o17", "integer `15`"}, {"0b101", "integer `5`"},  {"0x10000000000000000", "integer `18446744073709551616`"},
        {"0x", "string \"0x\""},  {"0b2", "string \"0b2\""},
    };
    for (const auto& [text, met] : refused) {
        SCOPED_TRACE(text);
        auto v = value_of(text);
        ASSERT_FALSE(v);
        EXPECT_NE(v.error().message.find("thresholds[0].value: invalid type: " + std::string(met) +
                                         ", expected f64 at line 5 column 10"),
                  std::string::npos)
            << v.error().message;
    }
}

TEST(LoadTestFile, ThresholdValuesAreWrittenAsFloatsAndOperatorsQuotedWhereNeeded) {
    LoadTest t = named("t");
    t.thresholds.push_back(threshold(ThresholdMetric::error_rate, ThresholdOp::ge, 0.5));
    t.thresholds.push_back(threshold(ThresholdMetric::p90, ThresholdOp::gt, 1e-7));
    t.thresholds.push_back(threshold(ThresholdMetric::avg, ThresholdOp::lt, 200));
    t.thresholds.push_back(threshold(ThresholdMetric::max, ThresholdOp::le, -std::numeric_limits<double>::infinity()));
    auto text = yaml::to_yaml_text(t);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text,
              "name: t\nseq: 0\ntargets: []\nmodel: virtualUsers\nstages: []\nthresholds:\n"
              "- metric: errorRate\n  op: '>='\n  value: 0.5\n"
              "- metric: p90\n  op: '>'\n  value: 1e-7\n"
              "- metric: avg\n  op: <\n  value: 200.0\n"
              "- metric: max\n  op: <=\n  value: -.inf\n");
    auto back = yaml::from_yaml_text<LoadTest>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, t);
}

}  // namespace
}  // namespace tavrel::workspace
