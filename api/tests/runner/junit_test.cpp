#include "api/runner/junit.hpp"
#include "api/runner/text_report.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tavrel::api::runner {
namespace {

TEST(Junit, EscapesTextForXml) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"},
        {"tab\tlf\ncr\r", "tab&#9;lf&#10;cr&#13;"},
        {"\x1b[0m", "\\u{1b}[0m"},
        // The ends of what XML can't hold: U+0001 to U+001F but for the three above, U+FFFE, U+FFFF.
        {"\x01 \x1f", "\\u{1} \\u{1f}"},
        {"\xEF\xBF\xBE", "\\u{fffe}"},
        {"\xEF\xBF\xBF", "\\u{ffff}"},
        {"\xEF\xBF\xBD \xEF\xBF\xBC", "\xEF\xBF\xBD \xEF\xBF\xBC"},
        {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(xml_escape(c.in), c.out);
    }
}

TEST(Junit, TimestampIsUtcSeconds) {
    EXPECT_EQ(iso_timestamp(0), "1970-01-01T00:00:00");
    EXPECT_EQ(iso_timestamp(1'700'000'000'999.0), "2023-11-14T22:13:20");
    EXPECT_EQ(iso_timestamp(1e20), "");
}

RunResult result(std::string path, std::uint32_t iteration, double ms) {
    RunResult r;
    r.path = std::move(path);
    r.name = "Get user";
    r.method = "GET";
    r.iteration = iteration;
    r.duration_ms = ms;
    return r;
}

TEST(Junit, EmptyRunIsADocumentWithNoSuite) {
    StoredRun run;
    run.summary.name = "Empty";
    run.summary.duration_ms = 1234.5;
    EXPECT_EQ(junit_report(run),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"Empty\" tests=\"0\" failures=\"0\" errors=\"0\" skipped=\"0\" time=\"1.234\" "
              "timestamp=\"1970-01-01T00:00:00\">\n"
              "</testsuites>\n");
}

TEST(Junit, SuitesPerRequestCasesPerResultAndTest) {
    StoredRun run;
    run.summary.name = "Shop";
    run.summary.iterations = 2;
    for (std::uint32_t i = 0; i < 2; ++i) {
        auto a = result("users/get.yaml", i, 250);
        a.status = 200;
        a.tests = {{"status is 200", true, false, {}}, {"a<b", false, false, "expected \"x\""}};
        a.passed = false;
        run.results.push_back(a);
        auto b = result("users/broken.yaml", i, 10);
        b.name = "Broken";
        b.error = "Connection refused";
        b.script_errors = {"Post-response script failed: x"};
        b.passed = false;
        run.results.push_back(b);
    }
    auto c = result("orders.yaml", 0, 5);
    c.status = 404;
    c.passed = false;
    run.results.push_back(c);
    // Skipped by a pre-request script after 12 ms: the case shows no time, its suite does.
    auto d = result("live.yaml", 1, 12);
    d.method = "";
    d.name = "Socket";
    d.skipped = true;
    d.skip_reason = "live";
    run.results.push_back(d);

    const auto xml = junit_report(run);
    const std::string_view want[] = {
        R"x(<testsuites name="Shop" tests="8" failures="3" errors="2" skipped="1" time="0.000")x",
        R"x(  <testsuite name="users/get" tests="4" failures="2" errors="0" skipped="0" time="0.500">)x",
        R"x(    <testcase name="status is 200 (iteration 1)" classname="users/get" time="0.250"/>)x",
        R"x(    <testcase name="a&lt;b (iteration 2)" classname="users/get" time="0.000">)x",
        R"x(      <failure message="expected &quot;x&quot;" type="AssertionError">expected &quot;x&quot;</failure>)x",
        R"x(    <testcase name="GET Broken (iteration 1)" classname="users/broken" time="0.010">)x",
        R"x(      <error message="Connection refused&#10;Post-response script failed: x" type="Error">)x",
        R"x(    <testcase name="GET Get user (iteration 1)" classname="orders" time="0.005">)x",
        R"x(      <failure message="HTTP 404" type="AssertionError">HTTP 404</failure>)x",
        R"x(  <testsuite name="live" tests="1" failures="0" errors="0" skipped="1" time="0.012">)x",
        R"x(    <testcase name="Socket (iteration 2)" classname="live" time="0.000">)x",
        R"x(      <skipped message="live"/>)x",
    };
    for (auto w : want) EXPECT_NE(xml.find(w), std::string::npos) << w << "\n" << xml;
}

// A scenario run's report keeps its request rows and what failed; the passing rows of branches,
// loops, their rounds and nested scenarios are left out, whatever else passed stays.
TEST(Junit, ScenarioReportsLeaveOutPassingFlowRows) {
    const struct {
        StepRowKind kind;
        bool passed;
        bool kept;
    } cases[] = {
        {StepRowKind::request, true, true},   {StepRowKind::set, true, true},       {StepRowKind::wait, true, true},
        {StepRowKind::stop, true, true},      {StepRowKind::script, true, true},    {StepRowKind::ask, true, true},
        {StepRowKind::if_, true, false},      {StepRowKind::for_each, true, false}, {StepRowKind::repeat, true, false},
        {StepRowKind::parallel, true, false}, {StepRowKind::scenario, true, false}, {StepRowKind::round, true, false},
        {StepRowKind::if_, false, true},      {StepRowKind::round, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rec::to_value(c.kind).dump());
        StoredRun run;
        run.summary.iterations = 1;
        auto r = result("", 0, 1);
        r.method = "";
        r.name = "Step row";
        r.passed = c.passed;
        r.step = StepInfo{"0", c.kind, 0, {}, {}};
        run.results.push_back(r);
        const auto xml = junit_report(run);
        EXPECT_EQ(xml.find("<testsuite name=\"Step row\"") != std::string::npos, c.kept) << xml;
        EXPECT_EQ(xml.find(c.kept ? "tests=\"1\"" : "tests=\"0\"") != std::string::npos, true) << xml;
    }
}

// The terminal's line for a result: the size changes unit at 1024 bytes and at 1024 KB.
TEST(TextReport, SizeChangesUnitAtEach1024) {
    const struct {
        std::uint32_t size;
        std::string_view shown;
    } cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto r = result("users/get.yaml", 0, 12.4);
        r.status = 200;
        r.size = c.size;
        EXPECT_EQ(text_result(r), fmt::format("  PASS  GET Get user  200  12 ms  {}\n", c.shown));
    }
}

}  // namespace
}  // namespace tavrel::api::runner
