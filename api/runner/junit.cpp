#include "api/runner/junit.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "engine/http/utf8.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::runner {
namespace {

enum class CaseKind : std::uint8_t { passed, skipped, failure, error };

struct Case {
    std::string name;
    CaseKind kind = CaseKind::passed;
    std::optional<std::string> message;
    double time = 0;
};

struct Suite {
    std::string key;
    std::string name;
    std::vector<Case> cases;
    std::uint64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0;
};

std::string seconds(double s) { return fmt::format("{:.3f}", std::isfinite(s) ? s : 0.0); }

std::string attr(std::string_view name, std::string_view value) {
    return fmt::format(" {}=\"{}\"", name, xml_escape(value));
}

void add_cases(Suite& suite, const RunResult& r, std::uint32_t iterations) {
    const double time = r.duration_ms ? *r.duration_ms / 1000.0 : 0.0;
    suite.time += time;
    const auto suffix = iterations >= 2 ? fmt::format(" (iteration {})", r.iteration + 1) : std::string();
    const auto label = r.method.empty() ? r.name : r.method + " " + r.name;
    const auto first = suite.cases.size();
    if (r.skipped) {
        suite.cases.push_back({label + suffix, CaseKind::skipped, r.skip_reason, 0});
    } else {
        std::string error = r.error.value_or("");
        for (const auto& e : r.script_errors) error += (error.empty() ? "" : "\n") + e;
        bool any_test = false;
        for (const auto& t : r.tests) any_test = any_test || !t.skipped;
        if (!error.empty()) suite.cases.push_back({label + suffix, CaseKind::error, error, 0});
        else if (!any_test)
            suite.cases.push_back(r.passed ? Case{label + suffix, CaseKind::passed, {}, 0}
                                           : Case{label + suffix, CaseKind::failure,
                                                  "HTTP " + (r.status ? std::to_string(*r.status) : std::string()), 0});
        for (const auto& t : r.tests) {
            if (t.skipped) suite.cases.push_back({t.name + suffix, CaseKind::skipped, {}, 0});
            else if (t.passed) suite.cases.push_back({t.name + suffix, CaseKind::passed, {}, 0});
            else
                suite.cases.push_back({t.name + suffix, CaseKind::failure,
                                       t.error && !t.error->empty() ? *t.error : std::string("failed"), 0});
        }
    }
    // A skipped result's case keeps the time 0 (its duration still counts for the suite).
    if (!r.skipped && suite.cases.size() > first) suite.cases[first].time = time;
    for (auto k = first; k < suite.cases.size(); ++k) {
        ++suite.tests;
        switch (suite.cases[k].kind) {
            case CaseKind::failure: ++suite.failures; break;
            case CaseKind::error: ++suite.errors; break;
            case CaseKind::skipped: ++suite.skipped; break;
            case CaseKind::passed: break;
        }
    }
}

void write_case(std::string& out, const Case& c, std::string_view classname) {
    out += "    <testcase" + attr("name", c.name) + attr("classname", classname) + attr("time", seconds(c.time));
    switch (c.kind) {
        case CaseKind::passed: out += "/>\n"; return;
        case CaseKind::skipped:
            out += ">\n      <skipped" + (c.message ? attr("message", *c.message) : std::string()) + "/>\n";
            break;
        case CaseKind::failure:
        case CaseKind::error: {
            const bool failure = c.kind == CaseKind::failure;
            const std::string_view tag = failure ? "failure" : "error";
            const auto msg = c.message.value_or("");
            out += fmt::format(">\n      <{}{}{}>{}</{}>\n", tag, attr("message", msg),
                               attr("type", failure ? "AssertionError" : "Error"), xml_escape(msg), tag);
            break;
        }
    }
    out += "    </testcase>\n";
}

// Decodes one character of well-formed UTF-8 at s[i].
char32_t next_char(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    i += len;
    return c;
}

}  // namespace

std::string xml_escape(std::string_view raw) {
    // Well-formed UTF-8 first: what the decoder below meets is then always a whole character.
    const auto text = engine::http::utf8::lossy(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t c = next_char(text, i);
        switch (c) {
            case U'\t': out += "&#9;"; break;
            case U'\n': out += "&#10;"; break;
            case U'\r': out += "&#13;"; break;
            case U'"': out += "&quot;"; break;
            case U'&': out += "&amp;"; break;
            case U'\'': out += "&apos;"; break;
            case U'<': out += "&lt;"; break;
            case U'>': out += "&gt;"; break;
            default:
                if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else text::append_utf8(out, c);
        }
    }
    return out;
}

std::string iso_timestamp(double epoch_ms) {
    if (!std::isfinite(epoch_ms)) return {};
    const double secs = std::trunc(epoch_ms / 1000.0);
    // Years -9999..9999 as seconds since the epoch.
    constexpr double lo = -377705116800.0, hi = 253402300799.0;
    if (secs < lo || secs > hi) return {};
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds(static_cast<std::int64_t>(secs))};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    const int y = static_cast<int>(ymd.year());
    return fmt::format("{}{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y < 0 ? "-" : "", y < 0 ? -y : y,
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

std::string junit_report(const StoredRun& run) {
    std::vector<Suite> suites;
    for (const auto& r : run.results) {
        // A scenario's passing control-flow rows (a branch, a loop, its rounds, a nested scenario)
        // say nothing a report reader needs; collection results carry no step and are all kept.
        if (r.passed && r.step && is_flow_row(r.step->kind)) continue;
        const auto& key = r.path.empty() ? r.name : r.path;
        auto it = std::ranges::find(suites, key, &Suite::key);
        if (it == suites.end()) {
            Suite s;
            s.key = key;
            s.name = key.size() > 4 && key.ends_with(".yaml") ? key.substr(0, key.size() - 5) : key;
            suites.push_back(std::move(s));
            it = suites.end() - 1;
        }
        add_cases(*it, r, run.summary.iterations);
    }
    std::uint64_t tests = 0, failures = 0, errors = 0, skipped = 0;
    for (const auto& s : suites) {
        tests += s.tests;
        failures += s.failures;
        errors += s.errors;
        skipped += s.skipped;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites" + attr("name", run.summary.name) + attr("tests", std::to_string(tests)) +
           attr("failures", std::to_string(failures)) + attr("errors", std::to_string(errors)) +
           attr("skipped", std::to_string(skipped)) + attr("time", seconds(run.summary.duration_ms / 1000.0)) +
           attr("timestamp", iso_timestamp(run.summary.started_at)) + ">\n";
    for (const auto& s : suites) {
        out += "  <testsuite" + attr("name", s.name) + attr("tests", std::to_string(s.tests)) +
               attr("failures", std::to_string(s.failures)) + attr("errors", std::to_string(s.errors)) +
               attr("skipped", std::to_string(s.skipped)) + attr("time", seconds(s.time)) + ">\n";
        for (const auto& c : s.cases) write_case(out, c, s.name);
        out += "  </testsuite>\n";
    }
    out += "</testsuites>\n";
    return out;
}

}  // namespace tavrel::api::runner
