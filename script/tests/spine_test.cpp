// Script runs end to end: a real worker process, real scripts, the limits and the failures.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "script/run.hpp"
#include "script/texts.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

ScriptInput pre_request() {
    ScriptInput in;
    in.kind = ScriptKind::prerequest;
    in.info.request_name = "Get user";
    in.info.iteration_count = 1;
    in.request.url = "http://127.0.0.1/users/1";
    in.request.method = "GET";
    return in;
}

ScriptLimits limits(std::chrono::milliseconds time = 2000ms) { return {default_memory_limit, time}; }

ScriptOutcome run(std::string_view source, std::chrono::milliseconds time = 2000ms) {
    return run_script(source, pre_request(), limits(time), nullptr);
}

TEST(ScriptSpine, RunsAScriptAndReadsItsReport) {
    auto out = run("pm.test('one', function () {}); console.log('hi');");
    EXPECT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.tests.size(), 1u);
    EXPECT_EQ(out.tests[0].name, "one");
    EXPECT_TRUE(out.tests[0].passed);
    ASSERT_EQ(out.console.size(), 1u);
    EXPECT_EQ(out.console[0].message, "hi");
    EXPECT_FALSE(out.request) << "an untouched request comes back absent";
}

TEST(ScriptSpine, AThrownErrorGivesItsTextAndLineAndKeepsTheResults) {
    auto out = run("console.log('before');\n\nthrow new TypeError('boom');");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "TypeError: boom");
    EXPECT_EQ(out.error_line, 3u);
    ASSERT_EQ(out.console.size(), 1u);
}

TEST(ScriptSpine, AnEndlessLoopIsStoppedAtTheTimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    auto out = run("console.log('started');\nwhile (true) {}", 1000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(out.error);
    EXPECT_EQ(*out.error, "The script took longer than 1 s and was stopped");
    EXPECT_EQ(out.error_line, 2u);
    EXPECT_EQ(out.console.size(), 1u) << "lines written before the loop are kept";
    EXPECT_LT(took, 3s);
    // The worker is still good for the next run.
    EXPECT_FALSE(run("pm.test('after', function () {});").error);
}

}  // namespace
}  // namespace tavrel::script
