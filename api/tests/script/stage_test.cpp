// One stage of request scripts with the real engine: the order and labels of the scripts, what
// the next script sees, where a failure stops the stage, and the changes a stage keeps.
#include "api/script/stage.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/script/host.hpp"
#include "api/script/request_stages.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/tls.hpp"
#include "script/tests/workers.hpp"

namespace tavrel::api::script {
namespace {

workspace::Scripts pre(std::string text) { return {std::move(text), {}}; }

TEST(ScriptStage, CollectsWorkspaceFoldersAndRequestInOrderWithTheirLabels) {
    workspace::WorkspaceMeta ws;
    ws.name = "Shop";
    ws.scripts = pre("a()");
    std::vector<workspace::FolderMeta> folders(3);
    folders[0].name = "Users";
    folders[0].scripts = pre("b()");
    folders[1].name = "   ";
    folders[1].scripts = pre("c()");
    folders[2].name = "Empty";
    folders[2].scripts = pre(" \n\t ");  // white space only: no script
    workspace::Request r;
    r.name = "Get user";
    r.scripts = {"d()", "e()"};
    const auto got = collect_stage_scripts(ws, folders, r, ScriptStage::pre_request);
    ASSERT_EQ(got.size(), 4u);
    const char* labels[] = {"workspace", "folder 'Users'", "folder", "request 'Get user'"};
    const char* sources[] = {"a()", "b()", "c()", "d()"};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].label, labels[i]);
        EXPECT_EQ(got[i].source, sources[i]);
    }
    EXPECT_EQ(got[3].name, "Get user");
    const auto after = collect_stage_scripts(ws, folders, r, ScriptStage::post_response);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].source, "e()");

    EXPECT_EQ(script_time_limit(0), std::chrono::milliseconds(100));
    EXPECT_EQ(script_time_limit(5000), std::chrono::milliseconds(5000));
    EXPECT_EQ(script_time_limit(120000), std::chrono::milliseconds(60000));
}

StageRun stage(ScriptStage kind, std::vector<StageScript> scripts, bool environment_active) {
    StageRun run;
    run.scripts = std::move(scripts);
    run.input.kind = kind == ScriptStage::pre_request ? sc::ScriptKind::prerequest : sc::ScriptKind::test;
    run.input.request.url = "http://example.com/";
    run.input.request.method = "GET";
    if (kind == ScriptStage::post_response) {
        run.input.response = sc::ScriptResponse{};
        run.input.response->code = 200;
    }
    run.limits.time_limit = std::chrono::seconds(5);
    run.environment_active = environment_active;
    run.stage = kind;
    run.cancel = std::make_shared<sc::ScriptCancel>();
    return run;
}

TEST(ScriptStage, LaterScriptsSeeEarlierChangesAndAFailedPreRequestScriptEndsTheStage) {
    auto out = run_stage(stage(ScriptStage::pre_request,
                               {{"workspace", "Shop",
                                 "pm.variables.set('v', 1); pm.environment.set('e', 'x');"
                                 "pm.globals.set('g', 'y');"},
                                {"folder 'A'", "A",
                                 "pm.environment.set('f', 'z'); pm.request.url = "
                                 "'http://example.com/' + pm.variables.get('v');\n\nnope();"},
                                {"request 'R'", "R", "pm.globals.set('never', '1');"}},
                               false));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(out.errors[0].script, "Pre-request script of folder 'A'");
    EXPECT_EQ(out.errors[0].line, 3u);
    EXPECT_TRUE(out.errors[0].message.find("nope") != std::string::npos) << out.errors[0].message;
    EXPECT_EQ(out.request.url, "http://example.com/1");
    // One warning for both environment changes, none of which is kept; the local one is not kept.
    ASSERT_EQ(out.changes.size(), 1u);
    EXPECT_EQ(out.changes[0].key, "g");
    std::size_t warnings = 0;
    for (const auto& line : out.console)
        if (line.message == "No environment is active: values set with pm.environment are not kept.") ++warnings;
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(out.variables.local.at("v"), "1");
    EXPECT_EQ(out.variables.typed.at("local:v"), 1);
    EXPECT_FALSE(out.variables.globals.contains("never"));
}

TEST(ScriptStage, AFailedPostResponseScriptLetsTheOthersRunAndSkipIsNoted) {
    auto out = run_stage(stage(ScriptStage::post_response,
                               {{"workspace", "Shop", "throw new Error('first');"},
                                {"request 'R'", "R", "pm.test('runs', () => {}); pm.environment.set('e', '1');"}},
                               true));
    ASSERT_EQ(out.errors.size(), 1u);
    EXPECT_EQ(script_failure_text(out.errors[0]).rfind("Post-response script of workspace failed", 0), 0u);
    ASSERT_EQ(out.tests.size(), 1u);
    EXPECT_TRUE(out.tests[0].passed);
    ASSERT_EQ(out.changes.size(), 1u);  // an active environment keeps its changes

    auto skipped = run_stage(stage(ScriptStage::pre_request, {{"request", "", "pm.execution.skipRequest();"}}, false));
    EXPECT_TRUE(skipped.skip_request);
    EXPECT_TRUE(skipped.errors.empty());
}

TEST(ScriptStage, ConsoleLinesStopAtTwoThousandPerStage) {
    const std::string many = "for (let i = 0; i < 1500; i++) console.log(i);";
    auto out = run_stage(stage(ScriptStage::pre_request, {{"a", "", many}, {"b", "", many}}, false));
    EXPECT_EQ(out.console.size(), max_stage_console_lines);

    // The warning about an environment change without an environment still reaches a full
    // console; the scripts' own lines after it are dropped.
    auto full = run_stage(stage(
        ScriptStage::pre_request,
        {{"a", "", many}, {"b", "", many}, {"c", "", "pm.environment.set('e', '1'); console.log('late');"}}, false));
    ASSERT_EQ(full.console.size(), max_stage_console_lines + 1);
    EXPECT_EQ(full.console.back().message, "No environment is active: values set with pm.environment are not kept.");
}

// The pre-request and post-response stages of one request share the console's 2000 lines: the
// second stage's lines fill what the first left, and the rest is dropped.
TEST(ScriptStage, TheStagesOfARequestShareTwoThousandConsoleLines) {
    const auto lines = [](std::size_t n, std::string_view text) {
        std::vector<results::ConsoleEntry> out(n);
        for (auto& line : out) line.message = std::string(text);
        return out;
    };
    for (const auto& [first, second, kept_second] : {std::tuple{std::size_t{1500}, std::size_t{500}, std::size_t{500}},
                                                     std::tuple{std::size_t{1500}, std::size_t{501}, std::size_t{500}},
                                                     std::tuple{std::size_t{2000}, std::size_t{1}, std::size_t{0}},
                                                     std::tuple{std::size_t{1999}, std::size_t{2}, std::size_t{1}}}) {
        SCOPED_TRACE(::testing::Message() << first << " + " << second);
        results::ScriptResults results;
        results.console = lines(first, "pre");
        StageOutcome post;
        post.console = lines(second, "post");
        merge_stage(results, post);
        ASSERT_EQ(results.console.size(), first + kept_second);
        if (kept_second) EXPECT_EQ(results.console.back().message, "post");
    }
}

// A stage left running when its runtime goes (a stopped run's script runs on to its end) is
// stopped, and its thread lets go of the host, whose strand belongs to that runtime, before the
// runtime's end returns; before, the thread dropped the strand later, into a destroyed service.
TEST(ScriptStage, ARuntimeEndsOnlyOnceTheStageThreadsItStartedHaveLetGo) {
    auto rt = std::make_unique<core::Runtime>(2, 2);
    engine::http::TlsConfigCache tls;
    send::SendRoad road;
    road.tls = &tls;
    road.blocking = &rt->blocking();
    road.jar = std::make_shared<engine::http::CookieJar>();
    road.redactions = std::make_shared<const std::vector<send::Redaction>>();
    std::weak_ptr<ApiScriptHost> seen;
    {
        // Nothing of the runtime outlives it here but what the stage's thread holds.
        auto strand = core::runtime::fresh_strand(rt->io());
        auto host = ApiScriptHost::create(road, "http://127.0.0.1/", std::nullopt, strand, std::nullopt);
        ASSERT_TRUE(host);
        seen = *host;
        auto run = stage(ScriptStage::pre_request, {{"request 'Endless'", "Endless", "while (true) {}"}}, false);
        run.limits.time_limit = std::chrono::seconds(30);
        run.host = std::move(*host);
        boost::asio::co_spawn(strand, run_stage_blocking(std::move(run)), boost::asio::detached);
    }
    const auto running = sc::testing::wait_for_running_worker();
    ASSERT_FALSE(running.empty()) << "the stage's script never ran";

    rt.reset();
    EXPECT_TRUE(seen.expired()) << "a stage thread still holds the host after its runtime ended";
    EXPECT_TRUE(sc::testing::wait_for_workers_gone(running));
}

}  // namespace
}  // namespace tavrel::api::script
