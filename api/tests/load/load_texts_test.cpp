// The load methods' values byte for byte through the rpc entry: a stored run as "load.runs" lists
// it and "load.run" opens it, its JSON report as "load.export" writes it, and the active run as
// "load.active" shows it. The texts are the load area's (load/tests/summary_texts.hpp).
#include <gtest/gtest.h>

#include "api/load/load_domain.hpp"
#include "api/tests/method_fixture.hpp"
#include "load/store/run_store.hpp"
#include "load/tests/peer.hpp"
#include "load/tests/summary_fixture.hpp"
#include "load/tests/summary_texts.hpp"

namespace tavrel::api::methods_testing {
namespace {

namespace lt = ::tavrel::load::testing;

TEST(LoadMethodTexts, StoredRunsListOpenAndExportWithTheirExactBytes) {
    lt::TestWorkspace ws("http://127.0.0.1:1");
    Fixture f;
    f.ok("workspace.open", Json{{"path", ws.root.string()}});
    const Json test{{"name", "Texts"}, {"targets", Json::array()}, {"stages", Json::array()}};
    const auto id = f.ok("load.create", Json{{"test", test}}).get<std::string>();
    auto open = f.api->require_workspace();
    ASSERT_TRUE(open);
    auto dir = load::runs_dir_of(*f.api, *open, id);
    ASSERT_TRUE(dir);
    ::tavrel::load::store::save_load_run(*dir, "r-1", lt::rich_summary());

    EXPECT_EQ(f.ok("load.runs", Json{{"id", id}}).dump(), "[" + std::string(lt::kRichRecord) + "]");
    EXPECT_EQ(f.ok("load.run", Json{{"id", id}, {"runId", "r-1"}}).dump(), lt::kRichValue);
    const auto out = f.dir / "report.json";
    f.ok("load.export", Json{{"format", "json"}, {"runId", "r-1"}, {"id", id}, {"path", out.string()}});
    EXPECT_EQ(f.slurp(out), lt::kRichReport);
}

TEST(LoadMethodTexts, TheActiveRunShowsItsLiveStatusAndTimeline) {
    load::ActiveLoadRun view;
    view.run_id = "r-1";
    view.test_id = "quick";
    view.workspace_path = "/w";
    view.name = "Quick \"one\"";
    view.started_at = 1700000000000.0;
    view.planned_ms = 10000;
    view.points = {lt::rich_summary().points};
    EXPECT_EQ(
        view.to_value().dump(),
        R"({"runId":"r-1","testId":"quick","workspacePath":"/w","name":"Quick \"one\"","startedAt":1700000000000.0,"plannedMs":10000,"snapshot":null,"points":[{"second":0,"rps":9.5,"errors":1,"p50":2.0,"p95":null,"p99":3.0,"active":5,"target":5.0},{"second":1,"rps":null,"errors":0,"p50":0.0,"p95":0.0,"p99":0.0,"active":0,"target":2.5}]})");
    view.snapshot = lt::live_status();
    view.points.clear();
    EXPECT_EQ(
        view.to_value().dump(),
        R"({"runId":"r-1","testId":"quick","workspacePath":"/w","name":"Quick \"one\"","startedAt":1700000000000.0,"plannedMs":10000,"snapshot":)" +
            std::string(lt::kLiveValue) + R"(,"points":[]})");
}

TEST(LoadMethodTexts, TheStartResultAndTheRunEventsKeepTheirBytes) {
    const load::LoadStartResult started{"r-1", 1000, {{"Ok", "ok.yaml"}, {"Say \"hi\"", "a/b.yaml"}}};
    EXPECT_EQ(rec::to_value(started).dump(),
              R"({"runId":"r-1","plannedMs":1000,"targets":[["Ok","ok.yaml"],["Say \"hi\"","a/b.yaml"]]})");
    EXPECT_EQ(rec::to_value(load::LoadRunEvent{load::LoadSnapshotEvent{lt::live_status()}}).dump(),
              R"({"type":"snapshot","snapshot":)" + std::string(lt::kLiveValue) + "}");
    EXPECT_EQ(rec::to_value(load::LoadRunEvent{load::LoadFinishedEvent{lt::rich_summary()}}).dump(),
              R"({"type":"finished","summary":)" + std::string(lt::kRichValue) + "}");
}

}  // namespace
}  // namespace tavrel::api::methods_testing
