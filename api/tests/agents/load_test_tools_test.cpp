// The load-test reading tools against a real workspace in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "api/agents/tools/registry.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/store/load_tests_store.hpp"

namespace tavrel::api::agents {
namespace load_test_tools_tests {

using agents_testing::Fixture;

ToolOutcome run_tool(Fixture& f, const std::string& name, Json args = Json::object()) {
    ToolCall call;
    call.arguments = std::move(args);
    call.session = f.api->register_agent("claude");
    return f.run(tools::dispatch_tool(f.api, name, std::move(call)));
}

TEST(LoadTestTools, ListLoadTestsWithTheirLinesAndNoRunInProgress) {
    Fixture f;
    for (const auto* tool : {"list_load_tests", "read_load_test"}) {
        auto closed =
            run_tool(f, tool, std::string_view(tool) == "read_load_test" ? Json{{"name", "x"}} : Json::object());
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(closed.error().message.starts_with("No workspace is open in Tavrel.")) << tool;
    }
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto ws = *f.api->workspace_snapshot();
    auto none = run_tool(f, "list_load_tests");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(none->summary, "0 load tests");
    EXPECT_EQ(none->result.dump(), R"({"loadTests":[],"running":null})");

    workspace::LoadTest peak;
    peak.name = "Peak";
    auto id = ws.create_load_test(peak);
    ASSERT_TRUE(id);
    auto one = run_tool(f, "list_load_tests");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->summary, "1 load test");
    const auto listed = ws.list_load_tests();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(one->result.dump(),
              Json({{"loadTests", Json::array({listed[0].to_json()})}, {"running", nullptr}}).dump());
    EXPECT_EQ(one->result["loadTests"][0]["name"], "Peak");

    // A damaged file is a line with "error", counted, not a failure.
    std::ofstream(ws.root / "loadtests" / "broken.yaml") << "name: [unclosed\n";
    auto two = run_tool(f, "list_load_tests");
    ASSERT_TRUE(two) << two.error().message;
    EXPECT_EQ(two->summary, "2 load tests");
    bool error_line = false;
    for (const auto& line : two->result["loadTests"]) error_line = error_line || line.contains("error");
    EXPECT_TRUE(error_line) << two->result.dump();
}

TEST(LoadTestTools, ReadLoadTestByNameOrExactId) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto ws = *f.api->workspace_snapshot();
    workspace::LoadTest soak;
    soak.name = "Checkout Peak";
    auto id = ws.create_load_test(soak);
    ASSERT_TRUE(id);
    // The file keeps its id while the name changes: the two are told apart.
    soak.name = "Nightly Soak";
    ASSERT_TRUE(ws.write_load_test_file(*id, soak));
    const auto stored = ws.read_load_test(*id);
    ASSERT_TRUE(stored);

    struct Case {
        Json args;
        std::string error;  // empty: found
    };
    const Case cases[] = {
        {Json{{"name", "  nightly SOAK "}}, ""},
        {Json{{"name", *id}}, ""},
        {Json{{"name", *id}, {"other", true}}, "Invalid arguments: unknown field `other`"},
        {Json::array({"Nightly Soak"}), ""},
        {Json{{"name", " " + *id + " "}}, "Load test ' " + *id + " ' not found (list_load_tests)"},
        {Json{{"name", "Nightly"}}, "Load test 'Nightly' not found (list_load_tests)"},
        {Json::object(), "Invalid arguments: missing field `name`"},
        {nullptr, "Invalid arguments: missing field `name`"},
        {Json{{"name", 5}}, "Invalid arguments: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = run_tool(f, "read_load_test", c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            const auto name = c.args.is_array() ? c.args[0] : c.args["name"];
            EXPECT_EQ(out->summary, name.get<std::string>());
            EXPECT_EQ(out->result.dump(), Json({{"id", *id}, {"test", rec::to_value(*stored)}}).dump());
            ASSERT_TRUE(out->target);
            EXPECT_EQ(*out->target, session::OpenTarget{session::TargetLoadTest{*id}});
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.error.ends_with(": ")) EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
        else EXPECT_EQ(out.error().message, c.error);
    }
}

}  // namespace load_test_tools_tests
}  // namespace tavrel::api::agents
