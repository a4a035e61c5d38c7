#include "api/runner/text_report.hpp"

#include <fmt/format.h>

namespace tavrel::api::runner {
namespace {

std::string size_text(std::uint32_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    if (n < 1024 * 1024) return fmt::format("{:.1f} KB", n / 1024.0);
    return fmt::format("{:.1f} MB", n / (1024.0 * 1024.0));
}

// Keeps a reason on one line of the report.
std::string one_line(std::string_view s) {
    std::string out;
    for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

}  // namespace

std::string text_iteration_heading(std::uint32_t iteration, std::uint32_t iterations) {
    return fmt::format("Iteration {}/{}\n", iteration + 1, iterations);
}

std::string text_result(const RunResult& r) {
    const std::string_view mark = r.skipped ? "SKIP" : r.passed ? "PASS" : "FAIL";
    std::string line = fmt::format("  {}  {}{}", mark, r.method.empty() ? "" : r.method + " ", r.name);
    if (r.status) line += fmt::format("  {}", *r.status);
    if (r.duration_ms) line += fmt::format("  {:.0f} ms", *r.duration_ms);
    if (r.size) line += "  " + size_text(*r.size);
    line += '\n';
    if (r.skipped && r.skip_reason) line += "        " + one_line(*r.skip_reason) + '\n';
    if (r.error) line += "        error: " + one_line(*r.error) + '\n';
    for (const auto& e : r.script_errors) line += "        " + one_line(e) + '\n';
    for (const auto& t : r.tests) {
        const std::string_view tm = t.skipped ? "skip" : t.passed ? "ok" : "FAILED";
        line += fmt::format("        test {} {}", tm, one_line(t.name));
        if (!t.passed && !t.skipped && t.error) line += ": " + one_line(*t.error);
        line += '\n';
    }
    bool any_test = false;
    for (const auto& t : r.tests) any_test = any_test || !t.skipped;
    if (!r.passed && !r.skipped && !r.error && r.script_errors.empty() && !any_test && r.status)
        line += fmt::format("        HTTP {}\n", *r.status);
    if (!r.unresolved.empty()) {
        std::string names;
        for (const auto& n : r.unresolved) names += (names.empty() ? "" : ", ") + n;
        line += "        unresolved variables: " + names + '\n';
    }
    return line;
}

std::string text_summary(const RunSummary& s, ReportRows rows) {
    const bool steps = rows == ReportRows::steps;
    std::string out =
        fmt::format("\n{}: {} {}{}, {} failed, {} skipped; tests {} passed, {} failed, {} skipped; {:.2f} s\n", s.name,
                    s.requests, steps ? "step" : "request", s.requests == 1 ? "" : "s", s.failed, s.skipped,
                    s.tests_passed, s.tests_failed, s.tests_skipped, s.duration_ms / 1000.0);
    if (s.environment) out += "Environment: " + *s.environment + '\n';
    if (s.omitted) out += fmt::format("{} results were not kept for the report\n", s.omitted);
    if (s.bailed) out += steps ? "Ended at the first failed step\n" : "Stopped at the first failure (--bail)\n";
    if (s.stopped) out += "Stopped before the end\n";
    if (s.error) out += *s.error + '\n';
    out += s.passed ? "PASSED\n" : "FAILED\n";
    return out;
}

}  // namespace tavrel::api::runner
