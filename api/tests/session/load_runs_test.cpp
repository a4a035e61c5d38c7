// The load run's slot as the session layer keeps it for the "load" methods and the agent tools:
// one run at a time, its live view, and its outcome stored where its test's runs are read from.
#include <gtest/gtest.h>

#include "api/session/load_runs.hpp"
#include "api/tests/method_fixture.hpp"
#include "load/tests/summary_fixture.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;
namespace lrun = ::tavrel::load::run;
namespace lt = ::tavrel::load::testing;

struct SlotFixture : Fixture {
    SlotFixture() {
        ok("workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "W"}});
        ws = *api->workspace_snapshot();
        runs_dir = *session::runs_dir_of(*api, ws, "quick");
    }
    static results::ActiveLoadRun view(std::string run_id) {
        results::ActiveLoadRun v;
        v.run_id = std::move(run_id);
        v.test_id = "quick";
        return v;
    }
    // A starter that counts its calls and starts nothing a stop could reach.
    session::LoadRuns::Starter starter(int& calls) {
        return [&calls]() -> std::expected<lrun::StopHandle, std::string> {
            ++calls;
            return lrun::StopHandle{};
        };
    }
    session::LoadRuns runs;
    workspace::Workspace ws;
    std::filesystem::path runs_dir;
};

// A second start is refused without starting anything while a run holds the slot; a runner's
// refusal leaves the slot empty, with the runner's message.
TEST(SessionLoadRuns, OneRunAtATimeAndARefusedStartLeavesTheSlotEmpty) {
    SlotFixture f;
    int calls = 0;
    const auto refused = f.runs.occupy(f.view("r-0"), f.runs_dir, [] {
        return std::expected<lrun::StopHandle, std::string>(std::unexpected("no loops"));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(refused.error().message, "no loops");
    EXPECT_FALSE(f.runs.active());

    ASSERT_TRUE(f.runs.occupy(f.view("r-1"), f.runs_dir, f.starter(calls)));
    const auto second = f.runs.occupy(f.view("r-2"), f.runs_dir, f.starter(calls));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(second.error().message, session::load_already_running);
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(f.runs.status_snapshot());
    EXPECT_EQ(f.runs.status_snapshot()->run_id, "r-1");
}

// The live view takes the snapshots of its own run only; the finished run is stored where the
// test's runs are read from, and the slot empties; a run whose test went is not stored.
TEST(SessionLoadRuns, TheViewFollowsItsRunAndTheOutcomeIsStoredBeforeTheSlotEmpties) {
    SlotFixture f;
    int calls = 0;
    ASSERT_TRUE(f.runs.occupy(f.view("r-1"), f.runs_dir, f.starter(calls)));
    f.runs.add_snapshot("r-1", lt::live_status());
    f.runs.add_snapshot("other", lt::live_status());
    auto shown = f.runs.status_snapshot();
    ASSERT_TRUE(shown && shown->snapshot);
    EXPECT_EQ(shown->points.size(), lt::live_status().points.size());

    f.runs.store_finished("other", lt::rich_summary());
    EXPECT_TRUE(f.runs.active());
    f.runs.store_finished("r-1", lt::rich_summary());
    EXPECT_FALSE(f.runs.active());
    ASSERT_TRUE(session::read_stored_run(*f.api, f.ws, "quick", "r-1"));
    EXPECT_EQ(session::load_runs_of_test(*f.api, f.ws, "quick")->size(), 1u);
    EXPECT_FALSE(session::read_run(*f.api, f.ws, "quick", "r-9"));

    ASSERT_TRUE(f.runs.occupy(f.view("r-2"), f.runs_dir, f.starter(calls)));
    f.runs.forget_folder(f.runs_dir);
    f.runs.store_finished("r-2", lt::rich_summary());
    EXPECT_FALSE(f.runs.active());
    EXPECT_FALSE(session::read_run(*f.api, f.ws, "quick", "r-2"));
}

}  // namespace
}  // namespace tavrel::api
