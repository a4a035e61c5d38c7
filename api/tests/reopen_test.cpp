// The start-up reopening of the remembered last workspace, across two runs of the application
// object on one data folder.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <sstream>

#include "api/api.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secrets.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api {
namespace reopen_test {

using testsupport::TempDir;

ApiResult call(std::shared_ptr<Api> api, std::string method, Json params) {
    boost::asio::io_context io;
    auto fut =
        boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                              rpc(std::move(api), std::move(method), std::move(params)), boost::asio::use_future);
    io.run();
    return fut.get();
}

// One run of the program: a fresh application object on the same data folder.
std::shared_ptr<Api> start(const TempDir& t) {
    return Api::create(t.path / "data", std::make_shared<HeadlessSink>(),
                       ApiOptions{workspace::file_key_source(t.path / "data" / "secrets.key")});
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

enum class Between { nothing, close_it, delete_folder, remove_settings_file, never_opened };

struct Case {
    const char* name;
    Between between;
    bool reopened;
};

constexpr Case kCases[] = {
    {"the workspace open at the end of the last run", Between::nothing, true},
    {"closed before the end of the last run", Between::close_it, false},
    {"folder deleted since", Between::delete_folder, false},
    {"folder no longer a workspace", Between::remove_settings_file, false},
    {"nothing ever opened", Between::never_opened, false},
};

TEST(ReopenLastWorkspace, OpensTheRememberedWorkspaceOrNothingSilently) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        const auto folder = t.path / "ws";
        {
            auto first = start(t);
            if (c.between != Between::never_opened) {
                auto created = call(first, "workspace.create", {{"path", folder.string()}, {"name", "Shop"}});
                ASSERT_TRUE(created.has_value()) << created.error().message;
            }
            if (c.between == Between::close_it) {
                ASSERT_TRUE(call(first, "workspace.close", nullptr).has_value());
            }
        }
        if (c.between == Between::delete_folder) std::filesystem::remove_all(folder);
        if (c.between == Between::remove_settings_file) std::filesystem::remove(folder / "tavrel.yaml");
        const auto state_before = read_file(t.path / "data" / "state.json");

        auto second = start(t);
        second->reopen_last_workspace();

        auto current = call(second, "workspace.current", nullptr);
        ASSERT_TRUE(current.has_value());
        if (!c.reopened) {
            EXPECT_TRUE(current->is_null()) << current->dump();
            // A failed reopening changes nothing that was remembered.
            EXPECT_EQ(read_file(t.path / "data" / "state.json"), state_before);
            continue;
        }
        ASSERT_TRUE(current->is_object()) << current->dump();
        EXPECT_EQ((*current)["path"], folder.string());
        EXPECT_EQ((*current)["meta"]["name"], "Shop");
        const auto state = second->state_copy();
        EXPECT_EQ(state.last_workspace, folder.string());
        ASSERT_EQ(state.recent.size(), 1u);
        EXPECT_EQ(state.recent[0].path, folder.string());
    }
}

TEST(ReopenLastWorkspace, WorksAgainWhenTheFolderComesBack) {
    // The remembered path outlives a start at which the folder was missing.
    TempDir t;
    const auto folder = t.path / "ws";
    ASSERT_TRUE(call(start(t), "workspace.create", {{"path", folder.string()}, {"name", "Shop"}}).has_value());
    std::filesystem::rename(folder, t.path / "away");
    auto missing = start(t);
    missing->reopen_last_workspace();
    EXPECT_FALSE(missing->workspace_snapshot().has_value());
    missing.reset();
    std::filesystem::rename(t.path / "away", folder);
    auto back = start(t);
    back->reopen_last_workspace();
    ASSERT_TRUE(back->workspace_snapshot().has_value());
    EXPECT_EQ(back->workspace_snapshot()->root, folder);
}

}  // namespace reopen_test
}  // namespace tavrel::api
