#include <gtest/gtest.h>

#include "api/results/run_records.hpp"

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

}  // namespace run_report_test
}  // namespace tavrel::api::results
