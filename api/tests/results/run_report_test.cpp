#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/results/run_records.hpp"
#include "core/json/pretty.hpp"

namespace tavrel::api::results {
namespace run_report_test {

// The JSON report of a collection run is indented by two spaces and writes its floats in their
// shortest digits: a whole number with ".0", a tiny or huge one with a bare exponent.
TEST(RunReport, IndentsAndWritesFloatsInTheirShortestDigits) {
    StoredRun run;
    run.summary.name = "Smoke \"tests\"";
    run.summary.started_at = 1e20;
    run.summary.duration_ms = 1e-7;
    const auto text = json_report(run);
    ASSERT_TRUE(text.starts_with("{\n  \"summary\": {\n    \"name\": \"Smoke \\\"tests\\\"\",\n")) << text;
    const std::string_view wanted[] = {"\n    \"startedAt\": 1e20,\n", "\n    \"durationMs\": 1e-7,\n",
                                       "\n  \"results\": []\n}"};
    for (const auto w : wanted) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
    EXPECT_TRUE(text.ends_with("}"));
    EXPECT_EQ(text.find("e+20"), std::string::npos);
    EXPECT_EQ(text.find("e-07"), std::string::npos);
}

// The report as the JSON tree of the records would print.
std::string tree_report(const StoredRun& run) {
    Json results = Json::array();
    for (const auto& r : run.results) results.push_back(rec::to_value(r));
    Json report = Json::object();
    report["summary"] = rec::to_value(run.summary);
    report["results"] = std::move(results);
    return json::write_pretty(report);
}

RunResult full_result() {
    RunResult r;
    r.iteration = 2;
    r.path = "users/get \xc3\xa9.yaml";
    r.name = "Get \"user\"\t\x01";
    r.kind = workspace::RequestKind::grpc;
    r.method = "gRPC";
    r.url = "http://127.0.0.1:1/a\\b";
    r.status = 404;
    r.duration_ms = 12.5;
    r.size = 4294967295u;
    r.tests = {
        {"ok", true, false, std::nullopt}, {"bad \xff\xfe", false, false, "expected 1 to be 2"}, {"", false, true, ""}};
    r.console = {{LogLevel::log, "one"}, {LogLevel::warn, "line\nbreak"}, {LogLevel::debug, {}}};
    r.error = "connect: refused \xe2\x82";
    r.script_errors = {"post-response failed", ""};
    r.unresolved = {"token", "base"};
    r.passed = false;
    r.skipped = true;
    r.skip_reason = "";
    r.attempts = 3;
    r.seq = 7;
    r.step = StepInfo{"steps[0].then", StepRowKind::for_each, 2, "note", {{"a", "1", false}, {"b", "***", true}}};
    return r;
}

// Written straight from the records, the report is the very text their JSON tree prints, for
// every kind of field: present and absent optional values, fields left out at their defaults,
// empty and full lists, enumerations, floats that are not finite, and texts with quotes, control
// characters and bytes that are not UTF-8.
TEST(RunReport, IsTheTextTheRecordsTreePrints) {
    std::vector<StoredRun> runs(4);
    runs[1].summary.name = "Bench";
    runs[1].summary.environment = "Local";
    runs[1].summary.started_at = 1798557709926.102;
    runs[1].summary.duration_ms = std::numeric_limits<double>::quiet_NaN();
    runs[1].summary.iterations = 3;
    runs[1].summary.error = "stopped \x80";
    runs[1].summary.per_iteration = {{0, 2, 1, 0, 3, 1, 0.25},
                                     {1, 2, 0, 1, 0, 0, std::numeric_limits<double>::infinity()}};
    runs[1].summary.omitted = 9;
    runs[1].summary.passed = true;
    runs[1].results.push_back(RunResult{});
    runs[1].results.push_back(full_result());
    runs[2].results.push_back(full_result());
    runs[2].results.back().step = StepInfo{};  // a step at its defaults is still written
    runs[2].results.back().skip_reason.reset();
    runs[2].results.back().attempts.reset();
    runs[2].results.back().status.reset();
    runs[2].results.back().duration_ms = -0.0;
    runs[3].summary.duration_ms = 1e-7;
    for (int i = 0; i < 3; ++i) runs[3].results.push_back(RunResult{});
    for (const auto& run : runs) EXPECT_EQ(json_report(run), tree_report(run));
}

}  // namespace run_report_test
}  // namespace tavrel::api::results
