#pragma once
// The plain-text report of a run for a terminal: one line per result as it arrives (with the
// reasons of a failure indented below it), an iteration heading when a run has several, and a
// closing summary that ends with PASSED or FAILED.
#include <cstdint>
#include <string>

#include "api/runner/run_records.hpp"

namespace tavrel::api::runner {

std::string text_iteration_heading(std::uint32_t iteration, std::uint32_t iterations);
std::string text_result(const RunResult& r);
// What the rows of a run are: a collection run's requests, or the steps of a scenario (whose run
// bails per iteration, not for good, and never through --bail).
enum class ReportRows { requests, steps };
std::string text_summary(const RunSummary& s, ReportRows rows = ReportRows::requests);

}  // namespace tavrel::api::runner
