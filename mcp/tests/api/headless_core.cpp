// The agent core that `tavrel mcp` runs when the user chose headless agents, over a real data
// folder: it reopens the workspace the desktop program had open last, as that program does at its
// start, and without one its tools say how the user chooses a workspace.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "api/api.hpp"
#include "api/events.hpp"
#include "core/runtime/runtime.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/tests/coro.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeadlessNoWorkspace =
    "No workspace is open in Tavrel. Without the Tavrel window, agents work in the workspace the app had open "
    "last, and open_workspace cannot be approved here: ask the user to open the Tavrel app and choose the "
    "workspace there (a .tavrel folder in the repository is a good default), then try again.";

class HeadlessCore : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (dir.path / "xdg").c_str(), 1);
        // Agents on and headless, as `tavrel mcp` requires before it builds this core.
        fs::create_directories(data);
        std::ofstream(data / "settings.json") << R"({"agents":{"enabled":true,"headless":true}})";
    }
    // What the desktop program leaves behind: the workspace "Shop" with one request, remembered as
    // the last one open.
    void desktop_opens_shop() {
        auto desktop = api::Api::create(data, std::make_shared<api::HeadlessSink>(),
                                        api::ApiOptions{workspace::file_key_source(data / "secrets.key")});
        auto created = testkit::run_task(
            rt, api::rpc(desktop, "workspace.create", Json{{"path", (dir.path / "shop").string()}, {"name", "Shop"}}));
        ASSERT_TRUE(created) << created.error().message;
        workspace::Request r;
        r.name = "orders";
        r.url = "http://127.0.0.1:1/orders";
        auto saved = desktop->workspace_snapshot()->create_request("", r);
        ASSERT_TRUE(saved) << saved.error().message;
    }
    Json call(const std::shared_ptr<const AgentCore>& core, const std::string& tool) {
        ToolCall c;
        c.session = core->register_session("Claude Code");
        c.name = tool;
        c.arguments = Json::object();
        c.progress = std::make_shared<ProgressReporter>();
        auto result = testkit::run_task(rt, core->call_tool(std::move(c)));
        EXPECT_TRUE(result) << tool << " was answered";
        return result.value_or(Json());
    }
    static std::string text(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

    testsupport::TempDir dir;
    fs::path data = dir.path / "data";
    core::Runtime rt{2, 1};
};

TEST_F(HeadlessCore, ReopensTheLastWorkspaceAndItsToolsWork) {
    desktop_opens_shop();
    auto core = headless_agent_core(data);
    const Json ws = call(core, "get_workspace");
    EXPECT_EQ(ws["isError"], false) << ws.dump();
    EXPECT_EQ(ws["structuredContent"]["open"], true) << ws.dump();
    EXPECT_EQ(ws["structuredContent"]["name"], "Shop");
    EXPECT_EQ(ws["structuredContent"]["requests"], 1);
    const Json listed = call(core, "list_requests");
    EXPECT_EQ(listed["isError"], false) << listed.dump();
    EXPECT_NE(text(listed).find("orders"), std::string::npos) << text(listed);
}

TEST_F(HeadlessCore, WithoutALastWorkspaceTheToolsSayHowToChooseOne) {
    auto core = headless_agent_core(data);
    const Json listed = call(core, "list_requests");
    EXPECT_EQ(listed["isError"], true);
    EXPECT_EQ(text(listed), kHeadlessNoWorkspace);
    const Json ws = call(core, "get_workspace");
    EXPECT_EQ(ws["structuredContent"]["open"], false) << ws.dump();
    EXPECT_EQ(ws["structuredContent"]["hint"], kHeadlessNoWorkspace);
    EXPECT_NE(text(ws).find(kHeadlessNoWorkspace), std::string::npos) << text(ws);
}

TEST_F(HeadlessCore, ALastWorkspaceThatIsGoneOpensNothing) {
    desktop_opens_shop();
    fs::remove_all(dir.path / "shop");
    auto core = headless_agent_core(data);
    EXPECT_EQ(text(call(core, "list_requests")), kHeadlessNoWorkspace);
}

}  // namespace
}  // namespace tavrel::mcp
