// The workspace, item and environment methods, driven through the rpc entry only, as the front
// end drives them.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "api/scenario/commands.hpp"
#include "api/events/event.hpp"
#include "api/tests/method_fixture.hpp"
#include "core/json/text_reader.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api {
namespace methods_test {

using methods_testing::Fixture;
using methods_testing::req;

TEST(WorkspaceMethods, ParametersComeBeforeTheWorkspaceCheck) {
    Fixture f;
    EXPECT_EQ(f.error("folder.read"), "invalidInput: Invalid parameters: missing field `path`");
    EXPECT_EQ(f.error("folder.read", Json(true)),
              "invalidInput: Invalid parameters: invalid type: boolean `true`, expected struct PathParam");
    EXPECT_EQ(f.error("folder.read", Json::array()),
              "invalidInput: Invalid parameters: invalid length 0, expected struct PathParam with 1 element");
    EXPECT_EQ(f.error("folder.read", Json{{"path", ""}}), "noWorkspace: No workspace is open");
    EXPECT_EQ(f.error("item.move", Json::array({"a", "b"})),
              "invalidInput: Invalid parameters: invalid length 2, expected struct P with 3 elements");
    EXPECT_EQ(f.error("item.move", Json{{"path", "a"}, {"parent", ""}, {"index", 1.5}}),
              "invalidInput: Invalid parameters: invalid type: floating point `1.5`, expected usize");
    EXPECT_EQ(f.error("workspace.open", Json{{"path", (f.dir / "nope").string()}}),
              "notAWorkspace: " + (f.dir / "nope").string() + " is not a Tavrel workspace (no tavrel.yaml)");
    EXPECT_TRUE(f.ok("workspace.current").is_null());
    EXPECT_EQ(f.error("workspace.reload"), "noWorkspace: No workspace is open");
}

TEST(WorkspaceMethods, ARelativeFolderIsTakenAsPassed) {
    Fixture f;
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(f.dir);
    f.ok("workspace.create", Json{{"path", "relative/dir"}, {"name", "W"}});
    const Json current = f.ok("workspace.current");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::exists(f.dir / "relative" / "dir" / "tavrel.yaml"));
    EXPECT_EQ(current.dump().find("full path"), std::string::npos) << current.dump();
    EXPECT_FALSE(current.is_null());
}

// Start-up changes no file of the data folder it does not own: a temporary file an interrupted
// write left, or one a write of another process still fills, stays.
TEST(WorkspaceMethods, TemporaryFilesOfTheDataFolderStayWhenItIsOpened) {
    Fixture f;
    const auto old = f.dir / "data" / ".state.json.0123456789abcdef0123456789abcdef.tmp";
    const auto fresh = f.dir / "data" / ".secrets.json.0123456789abcdef0123456789abcdef.tmp";
    std::ofstream(old) << "{";
    std::ofstream(fresh) << "{";
    std::filesystem::last_write_time(old, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    f.api = f.make();
    EXPECT_TRUE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST(WorkspaceMethods, TheRoadOfItems) {
    Fixture f;
    const auto root = (f.dir / "shop").string();
    auto view = f.ok("workspace.create", Json{{"path", root}, {"name", " Shop "}});
    EXPECT_EQ(view["path"], root);
    EXPECT_EQ(view["meta"]["name"], "Shop");
    EXPECT_EQ(view["tree"], Json::array());
    EXPECT_EQ(f.error("workspace.create", Json{{"path", root}, {"name", "x"}}),
              "alreadyExists: " + root + " is already a Tavrel workspace");

    EXPECT_EQ(f.ok("folder.create", Json::array({"", "Users"})), "Users");
    EXPECT_EQ(f.ok("request.create", Json{{"parent", "Users"}, {"request", req("List users")}}),
              "Users/List users.yaml");
    EXPECT_EQ(f.ok("request.read", Json{{"path", "Users/List users.yaml"}})["url"], "https://api.test/List users");
    EXPECT_EQ(f.error("request.create", Json{{"parent", "Users"}, {"request", Json::object()}}),
              "invalidInput: Invalid parameters: missing field `name`");
    EXPECT_TRUE(f.ok("request.save", Json{{"path", "Users/List users.yaml"}, {"request", req("All users")}}).is_null());
    EXPECT_EQ(f.ok("item.rename", Json{{"path", "Users/List users.yaml"}, {"name", "All users"}}),
              "Users/All users.yaml");
    EXPECT_EQ(f.ok("item.duplicate", Json{{"path", "Users/All users.yaml"}}), "Users/All users copy.yaml");
    EXPECT_EQ(f.ok("item.move", Json{{"path", "Users/All users copy.yaml"}, {"parent", ""}, {"index", 0}}),
              "All users copy.yaml");
    auto tree = f.ok("workspace.tree");
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree[0]["name"], "All users copy");
    EXPECT_EQ(tree[1]["children"][0]["path"], "Users/All users.yaml");
    EXPECT_TRUE(f.ok("item.delete", Json{{"path", "All users copy.yaml"}}).is_null());
    EXPECT_EQ(f.error("request.read", Json{{"path", "All users copy.yaml"}}),
              "notFound: Request 'All users copy.yaml' not found (it may have been moved or deleted)");
    EXPECT_EQ(f.error("folder.save", Json{{"path", "Users"}, {"meta", nullptr}}),
              "invalidInput: Invalid parameters: invalid type: null, expected struct FolderMeta");
}

TEST(WorkspaceMethods, RecentListStateFileAndClose) {
    Fixture f;
    for (int i = 0; i < 13; ++i)
        f.ok("workspace.create",
             Json{{"path", (f.dir / ("w" + std::to_string(i))).string()}, {"name", "W" + std::to_string(i)}});
    auto recent = f.ok("workspace.recent");
    ASSERT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent[0]["name"], "W12");
    f.ok("workspace.open", Json{{"path", (f.dir / "w5").string()}});
    recent = f.ok("workspace.recent");
    EXPECT_EQ(recent.size(), 12u);
    EXPECT_EQ(recent[0]["name"], "W5");
    EXPECT_TRUE(f.ok("workspace.removeRecent", Json{{"path", "/not/listed"}}).is_null());

    auto state = json::parse_json(f.slurp(f.dir / "data" / "state.json"));
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ((*state)["lastWorkspace"], (f.dir / "w5").string());
    EXPECT_EQ((*state)["recent"].size(), 12u);

    EXPECT_TRUE(f.ok("workspace.close").is_null());
    EXPECT_TRUE(f.ok("workspace.current").is_null());
    state = json::parse_json(f.slurp(f.dir / "data" / "state.json"));
    EXPECT_TRUE((*state)["lastWorkspace"].is_null());
    EXPECT_EQ(f.ok("workspace.recent").size(), 12u);
}

// The values scenario runs kept belong to the folder they ran in: reopening that folder keeps
// them, opening another folder or closing the workspace drops them.
TEST(WorkspaceMethods, KeptScenarioValuesStayWithTheirFolder) {
    Fixture f;
    const auto a = (f.dir / "a").string();
    f.ok("workspace.create", Json{{"path", a}, {"name", "A"}});
    auto keep = [&] { scenario::scenario_state(*f.api)->keep("login", {{{"token", Json("t-1")}}, {}}); };
    auto kept = [&] { return f.ok("scenario.values", Json{{"id", "login"}}).size(); };
    keep();
    ASSERT_EQ(kept(), 1u);
    f.ok("workspace.open", Json{{"path", a}});
    EXPECT_EQ(kept(), 1u);
    f.ok("workspace.create", Json{{"path", (f.dir / "b").string()}, {"name", "B"}});
    EXPECT_EQ(kept(), 0u);
    keep();
    f.ok("workspace.close");
    EXPECT_EQ(kept(), 0u);
}

// A params value of the wrong shape names the method's record as its errors everywhere name it.
TEST(WorkspaceMethods, ParameterRecordsAreNamedInTheirErrors) {
    Fixture f;
    const std::pair<const char*, const char*> cases[] = {
        {"dns.query", "struct QueryParams"},
        {"import.curl", "struct P"},
        {"load.create", "struct P"},
        {"load.save", "struct P"},
        {"load.run", "struct RunParam"},
        // the records the methods of gRPC, MCP, GraphQL, export, mocks, TLS and file streams read
        {"grpc.describe", "struct DescribeParams"},
        {"grpc.invoke", "struct InvokeParams"},
        {"grpc.start", "struct StartParams"},
        {"grpc.send", "struct P"},
        {"grpc.end", "struct SessionParam"},
        {"grpc.cancel", "struct SessionParam"},
        {"mcp.connect", "struct McpConnectParams"},
        {"mcp.catalog", "struct ConnParam"},
        {"mcp.close", "struct ConnParam"},
        {"mcp.program", "struct RequestParam"},
        {"mcp.trust", "struct RequestParam"},
        {"graphql.schema", "struct SchemaParams"},
        {"export.curl", "struct ExportCurlParams"},
        {"export.snippet", "struct ExportSnippetParams"},
        {"mock.fromOpenApi", "struct P"},
        {"mock.fromFolder", "struct P"},
        {"mock.addRoute", "struct P"},
        {"tools.tlsInspect", "struct TlsInspectParams"},
        {"fileStream.info", "struct PathParam"},
        {"fileStream.start", "struct StartParams"},
        {"fileStream.stop", "struct ConnParam"},
    };
    for (const auto& [method, record] : cases) {
        SCOPED_TRACE(method);
        EXPECT_EQ(f.error(method, 7),
                  std::string("invalidInput: Invalid parameters: invalid type: integer `7`, expected ") + record);
    }
}

// A "state.json" that is not JSON gives the empty state without a word; the file stays as it is
// until the first save writes the new state over it.
TEST(WorkspaceMethods, AStateFileThatIsNotJsonStartsEmptyAndIsOverwrittenByTheNextSave) {
    Fixture f;
    std::filesystem::create_directories(f.dir / "data");
    std::ofstream(f.dir / "data" / "state.json") << "{broken";
    std::ostringstream written;
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("state", std::make_shared<spdlog::sinks::ostream_sink_mt>(written)));
    f.api = f.make();
    spdlog::set_default_logger(previous);
    EXPECT_EQ(written.str(), "");
    EXPECT_EQ(f.ok("workspace.recent"), Json::array());
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(f.dir / "data"))
        if (e.path().filename().string().starts_with("state.")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
    EXPECT_EQ(f.slurp(f.dir / "data" / "state.json"), "{broken");
    EXPECT_TRUE(f.ok("workspace.removeRecent", Json{{"path", "/not/listed"}}).is_null());
    const auto saved = json::parse_json(f.slurp(f.dir / "data" / "state.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ((*saved)["recent"], Json::array());
}

// One entry of "state.json" that cannot be read costs the whole file, without a word: the program
// starts with the empty state and its next save writes over the file.
TEST(WorkspaceMethods, AStateEntryThatCannotBeReadStartsTheEmptyState) {
    Fixture f;
    std::filesystem::create_directories(f.dir / "data");
    const std::string damaged = R"({"recent":[{"path":"/w/a","name":"A"},{"path":"/w/b","name":"B","openedAt":5}],)"
                                R"("activeEnv":{"/w/b":"prod"},"lastWorkspace":"/w/b"})";
    std::ofstream(f.dir / "data" / "state.json", std::ios::binary) << damaged;
    std::ostringstream written;
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("state", std::make_shared<spdlog::sinks::ostream_sink_mt>(written)));
    f.api = f.make();
    spdlog::set_default_logger(previous);
    EXPECT_EQ(written.str(), "");
    EXPECT_EQ(f.api->state_copy(), workspace::LocalState{});
    EXPECT_EQ(f.ok("workspace.recent"), Json::array());
    EXPECT_EQ(f.slurp(f.dir / "data" / "state.json"), damaged);
    EXPECT_TRUE(f.ok("workspace.removeRecent", Json{{"path", "/not/listed"}}).is_null());
    const auto saved = json::parse_json(f.slurp(f.dir / "data" / "state.json"));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, (Json{{"recent", Json::array()}, {"activeEnv", Json::object()}, {"lastWorkspace", nullptr}}));
}

// "state.json" as earlier versions wrote it is read whole, and written back in the same text: two
// spaces of indent, keys in order, texts as they are. Without a last workspace the key is left
// out, which reads back as the same state.
TEST(WorkspaceMethods, AStateFileOfEarlierVersionsIsReadAndWrittenBackAlike) {
    const std::string with_last = R"({
  "recent": [
    {
      "path": "/w/café",
      "name": "Café \"beans\"",
      "openedAt": 1700000000123
    },
    {
      "path": "/w/b",
      "name": "B",
      "openedAt": 1600000000000
    }
  ],
  "activeEnv": {
    "/w/café": "dev",
    "/w/b": "prod"
  },
  "lastWorkspace": "/w/b"
})";
    const std::string without_last = R"({
  "recent": [],
  "activeEnv": {},
  "lastWorkspace": null
})";
    for (const auto& old : {with_last, without_last}) {
        SCOPED_TRACE(old);
        Fixture f;
        std::filesystem::create_directories(f.dir / "data");
        std::ofstream(f.dir / "data" / "state.json", std::ios::binary) << old;
        f.api = f.make();
        const auto loaded = f.api->state_copy();
        if (old == with_last) {
            ASSERT_EQ(loaded.recent.size(), 2u);
            EXPECT_EQ(loaded.recent[0].name, "Caf\u00e9 \"beans\"");
            EXPECT_EQ(loaded.recent[0].opened_at, 1700000000123);
            ASSERT_EQ(loaded.active_env.entries.size(), 2u);
            EXPECT_EQ(loaded.active_env.entries[1].second, "prod");
            EXPECT_EQ(loaded.last_workspace, "/w/b");
            EXPECT_EQ(f.ok("workspace.recent")[1]["path"], "/w/b");
        } else {
            EXPECT_EQ(loaded, workspace::LocalState{});
        }

        f.api->change_state([](workspace::LocalState&) {});
        const auto written = f.slurp(f.dir / "data" / "state.json");
        EXPECT_EQ(written, old);
        auto back = workspace::LocalState::from_json_text(written);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, loaded);
    }
}

TEST(EnvironmentMethods, SecretsActiveEnvironmentAndRenames) {
    Fixture f;
    const auto root = f.dir / "shop";
    f.ok("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}});
    Json env = {{"name", "Dev"},
                {"variables", Json::array({{{"key", "token"}, {"value", "s3cr3t"}, {"secret", true}},
                                           {{"key", "host"}, {"value", "dev.test"}}})}};
    const auto id = f.ok("env.create", Json{{"environment", env}}).get<std::string>();
    EXPECT_EQ(f.slurp(root / "environments" / (id + ".yaml")).find("s3cr3t"), std::string::npos);
    auto listed = f.ok("env.list");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["environment"]["variables"][0]["value"], "s3cr3t");

    EXPECT_TRUE(f.ok("env.setActive", Json{{"id", id}}).is_null());
    EXPECT_EQ(f.error("env.setActive", Json{{"id", "nope"}}).substr(0, 9), "notFound:");
    EXPECT_EQ(f.ok("workspace.current")["activeEnvironment"], id);

    // Renaming keeps the secret (sent back as "env.list" gives it) and the active choice.
    env = listed[0]["environment"];
    env["name"] = "Development";
    const auto new_id = f.ok("env.save", Json{{"id", id}, {"environment", env}}).get<std::string>();
    EXPECT_NE(new_id, id);
    EXPECT_EQ(f.ok("workspace.current")["activeEnvironment"], new_id);
    EXPECT_EQ(f.ok("env.list")[0]["environment"]["variables"][0]["value"], "s3cr3t");

    // The user empties the secret's value: it is stored empty, and so it is through a rename.
    env["variables"][0]["value"] = "";
    EXPECT_EQ(f.ok("env.save", Json{{"id", new_id}, {"environment", env}}), new_id);
    EXPECT_EQ(f.ok("env.list")[0]["environment"]["variables"][0]["value"], "");
    env["variables"][0]["value"] = "n3w";
    EXPECT_EQ(f.ok("env.save", Json{{"id", new_id}, {"environment", env}}), new_id);
    env["name"] = "Dev";
    env["variables"][0]["value"] = "";
    EXPECT_EQ(f.ok("env.save", Json{{"id", new_id}, {"environment", env}}), id);
    EXPECT_EQ(f.ok("env.list")[0]["environment"]["variables"][0]["value"], "");
    EXPECT_EQ(f.ok("workspace.current")["activeEnvironment"], id);

    EXPECT_TRUE(f.ok("env.delete", Json{{"id", id}}).is_null());
    EXPECT_TRUE(f.ok("workspace.current")["activeEnvironment"].is_null());
    EXPECT_EQ(f.ok("env.list"), Json::array());
}

TEST(WorkspaceMethods, SaveMetaKeepsSecretsOutOfTheFile) {
    Fixture f;
    const auto root = f.dir / "shop";
    auto view = f.ok("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}});
    Json meta = view["meta"];
    meta["variables"] = Json::array({{{"key", "apiKey"}, {"value", "k-123"}, {"secret", true}}});
    auto saved = f.ok("workspace.saveMeta", Json{{"meta", meta}});
    EXPECT_EQ(saved["variables"][0]["value"], "k-123");
    EXPECT_EQ(f.slurp(root / "tavrel.yaml").find("k-123"), std::string::npos);
    // Sending the value back as the view gives it keeps it; emptying it empties it.
    meta = f.ok("workspace.current")["meta"];
    meta["name"] = "Shop 2";
    EXPECT_EQ(f.ok("workspace.saveMeta", Json{{"meta", meta}})["variables"][0]["value"], "k-123");
    meta["variables"][0]["value"] = "";
    EXPECT_EQ(f.ok("workspace.saveMeta", Json{{"meta", meta}})["variables"][0]["value"], "");
    EXPECT_EQ(f.ok("workspace.current")["meta"]["variables"][0]["value"], "");
    EXPECT_EQ(f.error("workspace.saveMeta", Json{{"meta", Json::object()}}),
              "invalidInput: Invalid parameters: missing field `version`");
}

}  // namespace methods_test
}  // namespace tavrel::api

namespace tavrel::api {
namespace methods_test {

TEST(AppMethods, InfoAndSettings) {
    Fixture f;
    auto info = f.ok("app.info", Json(42));
    EXPECT_EQ(info["platform"], "linux");
    EXPECT_EQ(info["dataDir"], (f.dir / "data").string());
    ASSERT_EQ(info["dynamicVariables"].size(), info["dynamicCatalog"].size());
    EXPECT_EQ(info["dynamicVariables"][0], "$guid");
    EXPECT_EQ(info["dynamicCatalog"][0]["name"], "$guid");
    EXPECT_TRUE(info["build"].is_null());

    auto settings = f.ok("settings.get");
    settings["proxy"] = Json{{"mode", "manual"}, {"url", "not a url"}};
    auto bad = f.call("settings.save", Json{{"settings", settings}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ErrorCode::invalid_input);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "data" / "settings.json"));

    settings = f.ok("settings.get");
    settings["theme"] = "dark";
    EXPECT_TRUE(f.ok("settings.save", Json{{"settings", settings}}).is_null());
    EXPECT_EQ(f.ok("settings.get")["theme"], "dark");
    f.api = f.make();
    EXPECT_EQ(f.ok("settings.get")["theme"], "dark");
}

// The test program has no command-line program beside it, and the desktop program never installs
// one itself: the answer says so.
TEST(AppMethods, InstallCliExplainsWhyNothingWasDone) {
    Fixture f;
    EXPECT_EQ(f.error("app.installCli"), "notFound: The tavrel command-line tool is not installed with this app");
}

}  // namespace methods_test
}  // namespace tavrel::api

namespace tavrel::api {
namespace methods_test {

class Recorder final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json e = Json::parse(events::serialize(typed));
        std::lock_guard lock(mu);
        events.push_back(std::move(e));
        cv.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    std::optional<Json> wait_for_type(const std::string& type) {
        std::unique_lock lock(mu);
        std::optional<Json> found;
        cv.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const auto& e : events)
                if (e.value("type", "") == type) found = e;
            return found.has_value();
        });
        return found;
    }
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Json> events;
};

TEST(WorkspaceMethods, OutsideChangesAreReportedOnceSettled) {
    Fixture f;
    auto rec = std::make_shared<Recorder>();
    f.api = Api::create(f.dir / "data", rec, ApiOptions{workspace::file_key_source(f.dir / "data" / "secrets.key")});
    const auto root = f.dir / "shop";
    f.ok("workspace.create", Json{{"path", root.string()}, {"name", "Shop"}});
    std::ofstream(root / "requests" / ".tmp-write") << "x";
    std::ofstream(root / "requests" / "ping.yaml") << "name: Ping\nseq: 1\nmethod: GET\nurl: ''\n";
    auto event = rec->wait_for_type("workspaceChanged");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ((*event)["paths"], Json::array({"requests/ping.yaml"}));
    EXPECT_TRUE(f.ok("workspace.close").is_null());
}

}  // namespace methods_test
}  // namespace tavrel::api

namespace tavrel::api {
namespace methods_test {

TEST(VarsMethods, RenderThroughTheActiveEnvironment) {
    Fixture f;
    f.ok("workspace.create", Json{{"path", (f.dir / "w").string()}, {"name", "W"}});
    Json env = {{"name", "Dev"}, {"variables", Json::array({{{"key", "host"}, {"value", "dev.test"}}})}};
    const auto id = f.ok("env.create", Json{{"environment", env}});
    f.ok("env.setActive", Json{{"id", id}});
    EXPECT_EQ(f.ok("vars.render", Json{{"text", "https://{{host}}/{{missing}}"}}), "https://dev.test/{{missing}}");
    EXPECT_EQ(f.error("vars.render", Json::object()), "invalidInput: Invalid parameters: missing field `text`");
}

}  // namespace methods_test
}  // namespace tavrel::api
