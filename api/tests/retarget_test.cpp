#include "api/methods/retarget.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "api/api.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace {

TEST(Retarget, ReferenceRule) {
    EXPECT_EQ(remap_reference_path("a", "a", "b"), "b");
    EXPECT_EQ(remap_reference_path("a/x.yaml", "a", "b"), "b/x.yaml");
    EXPECT_EQ(remap_reference_path("a/y/z.yaml", "a", "b"), "b/y/z.yaml");
    EXPECT_EQ(remap_reference_path("ab/x.yaml", "a", "b"), "ab/x.yaml");
    EXPECT_EQ(remap_reference_path("x.yaml", "a", "b"), "x.yaml");
}

TEST(Retarget, RenamingAFolderRewritesLoadTestsAndScenarioSteps) {
    const std::filesystem::path dir = testsupport::make_temp_dir("tavrel-retarget");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    auto api = Api::create(dir / "data", std::make_shared<HeadlessSink>(),
                           ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    auto call = [&](std::string method, Json params) {
        boost::asio::io_context io;
        auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                         rpc(api, std::move(method), std::move(params)), boost::asio::use_future);
        io.run();
        return fut.get();
    };
    ASSERT_TRUE(call("workspace.create", Json{{"path", (dir / "w").string()}, {"name", "W"}}));
    ASSERT_TRUE(call("folder.create", Json{{"parent", ""}, {"name", "a"}}));
    ASSERT_TRUE(call("request.create", Json{{"parent", "a"}, {"request", {{"name", "x"}}}}));
    const auto ws = *api->workspace_snapshot();

    auto test = workspace::LoadTest::from_value(
        Json{{"name", "Load"},
             {"targets", Json::array({{{"request", "a/x.yaml"}}, {{"request", "ab/x.yaml"}}})},
             {"thresholds", Json::array({{{"metric", "p95"}, {"op", "<"}, {"value", 5}, {"target", "a/x.yaml"}},
                                         {{"metric", "p95"}, {"op", "<"}, {"value", 5}}})}});
    ASSERT_TRUE(test) << test.error().text();
    const auto load_id = ws.create_load_test(*test).value();
    auto untouched =
        workspace::LoadTest::from_value(Json{{"name", "Other"}, {"targets", Json::array({{{"request", "z.yaml"}}})}});
    const auto other_id = ws.create_load_test(*untouched).value();
    const auto other_file = workspace::load_test_file_path(ws, other_id).value();
    const auto other_time = std::filesystem::last_write_time(other_file);

    auto scenario = workspace::Scenario::from_value(
        Json{{"name", "Flow"},
             {"steps", Json::array({{{"type", "if"},
                                     {"when", {{"rules", Json::array()}}},
                                     {"steps", Json::array({{{"type", "request"}, {"request", "a/x.yaml"}}})}}})}});
    ASSERT_TRUE(scenario) << scenario.error().text();
    const auto scenario_id = workspace::scenarios::create(ws, "", *scenario).value();

    auto renamed = call("item.rename", Json{{"path", "a"}, {"name", "b"}});
    ASSERT_TRUE(renamed) << renamed.error().message;
    EXPECT_EQ(*renamed, "b");

    const auto after = ws.read_load_test(load_id).value();
    EXPECT_EQ(after.targets[0].request, "b/x.yaml");
    EXPECT_EQ(after.targets[1].request, "ab/x.yaml");
    EXPECT_EQ(after.thresholds[0].target, std::optional<std::string>("b/x.yaml"));
    EXPECT_FALSE(after.thresholds[1].target.has_value());
    EXPECT_EQ(std::filesystem::last_write_time(other_file), other_time);

    const auto flow = workspace::scenarios::read(ws, scenario_id).value();
    const auto& inner = std::get<workspace::StepIf>(flow.steps[0].kind).steps[0];
    EXPECT_EQ(std::get<workspace::StepRequest>(inner.kind).request, "b/x.yaml");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrel::api
