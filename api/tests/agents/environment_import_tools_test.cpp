// The environment, workspace and import tools called as an agent calls them, the test answering
// in the window's place: what is asked (secrets never shown), what the core then holds, and the
// descriptions read without reaching any host the user did not approve.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "api/agents/call.hpp"
#include "api/catalog/document_cache.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/tool_answers.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents {
namespace environment_import_tools_tests {

using agents_testing::Fixture;
using agents_testing::kNoWorkspaceAdvice;
using agents_testing::ToolRun;

const std::string kMask(session::bullets);

void open_shop(Fixture& f) {
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
}

std::string make_env(Fixture& f, const std::string& name, Json vars = Json::array()) {
    auto env = f.call("env.create", Json{{"environment", Json{{"name", name}, {"variables", std::move(vars)}}}});
    EXPECT_TRUE(env) << env.error().message;
    return env ? env->get<std::string>() : std::string();
}

Json env_list(Fixture& f) {
    auto l = f.call("env.list");
    EXPECT_TRUE(l);
    return l.value_or(Json::array());
}

Json active_id(Fixture& f) {
    auto current = f.call("workspace.current");
    EXPECT_TRUE(current);
    return (*current).value("activeEnvironment", Json());
}

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ---- save_environment

TEST(SaveEnvironment, CreatesWithSecretsKeptOutOfTheQuestionAndTheFile) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const Json args{{"name", " Local "},
                    {"variables", Json::array({Json{{"key", "baseUrl"}, {"value", "http://127.0.0.1:8080"}},
                                               Json{{"key", "token"}, {"value", "tok-secret-1"}, {"secret", true}}})},
                    {"activate", true}};
    Json q;
    auto out = agent.run_answering("save_environment", args, true, &q);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(q["title"], "Create environment \u201c Local \u201d?");
    EXPECT_EQ(q["items"], Json::array({"baseUrl = http://127.0.0.1:8080", "token = " + kMask}));
    EXPECT_EQ(out->summary, "Created  Local ");
    EXPECT_EQ(out->result, (Json{{"saved", " Local "}, {"active", true}}));
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetEnvironments{}});

    auto envs = env_list(f);
    ASSERT_EQ(envs.size(), 1u);
    EXPECT_EQ(envs[0]["environment"]["name"], "Local");
    EXPECT_EQ(envs[0]["environment"]["variables"][1]["value"], "tok-secret-1");
    EXPECT_EQ(active_id(f), envs[0]["id"]);
    for (const auto& e : std::filesystem::directory_iterator(f.dir / "ws" / "environments"))
        EXPECT_EQ(slurp(e.path()).find("tok-secret-1"), std::string::npos);
    // The window is told to take up the new active environment, then to show the environments.
    auto events = f.sink->agent_events();
    std::vector<std::string> kinds;
    for (const auto& e : events)
        if (e["type"] == "workspaceChanged" || e["type"] == "show") kinds.push_back(e["type"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"workspaceChanged", "show"}));
}

TEST(SaveEnvironment, AnArgumentOfTheWrongTypeIsRefusedByNameBeforeAnythingIsAsked) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    // Null is a wrong type for each argument, never its default; a missing one is its default.
    struct Case {
        Json args;
        std::string named;  // the argument the message names
    };
    const Case cases[] = {
        {Json{{"name", nullptr}}, "`name`"},
        {Json{{"name", 5}}, "`name`"},
        {Json{{"name", "Local"}, {"variables", nullptr}}, "`variables`"},
        {Json{{"name", "Local"}, {"variables", Json::object()}}, "`variables`"},
        {Json{{"name", "Local"}, {"replace", nullptr}}, "`replace`"},
        {Json{{"name", "Local"}, {"replace", "yes"}}, "`replace`"},
        {Json{{"name", "Local"}, {"activate", nullptr}}, "`activate`"},
        {Json{{"name", "Local"}, {"activate", 1}}, "`activate`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = agent.run("save_environment", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(out.error().message.starts_with("Invalid arguments: ")) << out.error().message;
        EXPECT_NE(out.error().message.find(c.named), std::string::npos) << out.error().message;
    }
    EXPECT_TRUE(env_list(f).empty());
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST(SaveEnvironment, UpdatesByNameKeepingMaskedSecretsAndTheStoredName) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const auto id = make_env(f, "Local",
                             Json::array({Json{{"key", "token"}, {"value", "tok-9"}, {"secret", true}},
                                          Json{{"key", "old"}, {"value", "1"}}}));
    const Json args{{"name", "local"},
                    {"variables", Json::array({Json{{"key", "token"}, {"value", kMask}, {"secret", false}},
                                               Json{{"key", "Token"}, {"value", "other"}},
                                               Json{{"key", "new"}, {"value", kMask}}})}};
    Json q;
    auto out = agent.run_answering("save_environment", args, true, &q);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(q["title"], "Update environment \u201clocal\u201d?");
    EXPECT_EQ(out->summary, "Updated local");
    EXPECT_EQ(out->result, (Json{{"saved", "local"}, {"active", false}}));
    auto envs = env_list(f);
    ASSERT_EQ(envs.size(), 1u);
    EXPECT_EQ(envs[0]["id"], id);
    EXPECT_EQ(envs[0]["environment"]["name"], "Local");
    const Json want = Json::parse(R"([
        {"key":"token","value":"tok-9","secret":true},
        {"key":"old","value":"1"},
        {"key":"Token","value":"other"},
        {"key":"new","value":")" + kMask +
                                  R"("}])");
    EXPECT_EQ(envs[0]["environment"]["variables"], want);

    // replace with no variables empties the list; a declined question changes nothing.
    auto declined = agent.run_answering("save_environment", Json{{"name", "Local"}, {"replace", true}}, false);
    ASSERT_FALSE(declined);
    EXPECT_EQ(env_list(f)[0]["environment"]["variables"].size(), 4u);
    auto replaced = agent.run_answering("save_environment", Json{{"name", "Local"}, {"replace", true}}, true);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_TRUE(env_list(f)[0]["environment"]["variables"].empty());

    auto blank = agent.run_answering("save_environment", Json{{"name", "  "}}, true);
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Name cannot be empty");
}

// What the user changes while the question is open is merged into, not written over.
TEST(SaveEnvironment, AnEditMadeWhileTheQuestionIsOpenIsKept) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const auto id = make_env(f, "Local", Json::array({Json{{"key", "a"}, {"value", "1"}}}));
    auto running = agent.start(
        "save_environment", Json{{"name", "Local"}, {"variables", Json::array({Json{{"key", "b"}, {"value", "2"}}})}});
    auto q = agent.next_question();
    auto edited = f.call(
        "env.save", Json{{"id", id},
                         {"environment", Json{{"name", "Local"},
                                              {"variables", Json::array({Json{{"key", "a"}, {"value", "1"}},
                                                                         Json{{"key", "user"}, {"value", "u"}}})}}}});
    ASSERT_TRUE(edited) << edited.error().message;
    agent.answer(q, true);
    auto out = running.get();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(env_list(f)[0]["environment"]["variables"],
              Json::parse(R"([{"key":"a","value":"1"},{"key":"user","value":"u"},{"key":"b","value":"2"}])"));
}

// An environment deleted while the question is open: the save under the id read before answers
// as the core does, and nothing is made again in its place.
TEST(SaveEnvironment, AnEnvironmentDeletedWhileTheQuestionIsOpenIsNotFoundByTheSave) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const auto id = make_env(f, "Local Env", Json::array({Json{{"key", "a"}, {"value", "1"}}}));
    auto running =
        agent.start("save_environment",
                    Json{{"name", " local env "}, {"variables", Json::array({Json{{"key", "b"}, {"value", "2"}}})}});
    auto q = agent.next_question();
    const auto file = f.dir / "ws" / "environments" / (id + ".yaml");
    ASSERT_TRUE(std::filesystem::remove(file));
    agent.answer(q, true);
    auto out = running.get();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
    EXPECT_EQ(out.error().message, "Environment '" + id + "' not found");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(env_list(f).empty());
}

// ---- set_active_environment

TEST(SetActiveEnvironment, SelectsByNameOrIdOrNoneAfterAsking) {
    Fixture f;
    ToolRun agent(f);
    auto none = agent.run("set_active_environment", Json{{"name", "x"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kNoWorkspaceAdvice);
    open_shop(f);
    const auto staging = make_env(f, "Staging");
    const auto prod = make_env(f, "Prod");

    Json q;
    auto by_name = agent.run_answering("set_active_environment", Json{{"name", " staging "}}, true, &q);
    ASSERT_TRUE(by_name) << by_name.error().message;
    EXPECT_EQ(q["title"], "Switch to  staging ?");
    EXPECT_TRUE(q["items"].empty());
    EXPECT_EQ(by_name->summary, " staging ");
    EXPECT_EQ(by_name->result, (Json{{"active", " staging "}}));
    EXPECT_EQ(active_id(f), staging);

    auto by_id = agent.run_answering("set_active_environment", Json{{"name", prod}}, true);
    ASSERT_TRUE(by_id) << by_id.error().message;
    EXPECT_EQ(active_id(f), prod);

    for (const Json& nothing : {Json{{"name", ""}}, Json{{"name", "  "}}, Json::object(), Json{{"name", nullptr}}}) {
        SCOPED_TRACE(nothing.dump());
        auto cleared = agent.run_answering("set_active_environment", nothing, true, &q);
        ASSERT_TRUE(cleared) << cleared.error().message;
        EXPECT_EQ(q["title"], "Switch to no environment?");
        EXPECT_EQ(cleared->summary, "no environment");
        EXPECT_EQ(cleared->result, (Json{{"active", nullptr}}));
        EXPECT_TRUE(active_id(f).is_null());
    }

    const auto asked = agent.questions_put();
    auto missing = agent.run("set_active_environment", Json{{"name", "Dev"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Environment 'Dev' not found");
    auto wrong = agent.run("set_active_environment", Json{{"name", 3}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("Invalid arguments: "));
    EXPECT_EQ(agent.questions_put(), asked);
}

// Switching environments does not let the secrets of the environment left behind through: the
// history read after each switch hides both environments' secrets.
TEST(SetActiveEnvironment, SecretsOfEveryEnvironmentStayRedactedAfterASwitch) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    auto settings = f.api->settings_snapshot();
    settings.agents.enabled = true;
    f.api->set_settings(std::move(settings));
    make_env(f, "Staging", Json::array({Json{{"key", "token"}, {"value", "staging-secret-42"}, {"secret", true}}}));
    make_env(f, "Prod", Json::array({Json{{"key", "token"}, {"value", "prod-secret-77"}, {"secret", true}}}));
    ASSERT_TRUE(f.api->history());
    workspace::NewHistoryEntry row;
    row.workspace = workspace::display_path(f.api->workspace_snapshot()->root);
    row.request.name = "x";
    row.request.url = "https://shop.test";
    row.url = "https://shop.test/a?s=staging-secret-42&p=prod-secret-77";
    ASSERT_TRUE(f.api->history()->add(row, 500));
    for (const auto* name : {"Staging", "Prod"}) {
        SCOPED_TRACE(name);
        auto switched = agent.run_answering("set_active_environment", Json{{"name", name}}, true);
        ASSERT_TRUE(switched) << switched.error().message;
        auto read = f.run(
            call_tool(f.api, agent.session, "read_history", Json::object(), nullptr, core::runtime::CancelToken{}));
        ASSERT_TRUE(read);
        EXPECT_FALSE(read->is_error) << read->text;
        EXPECT_NE(read->text.find("https://shop.test/a?s={{token}}&p={{token}}"), std::string::npos) << read->text;
        EXPECT_EQ(read->text.find("secret-"), std::string::npos) << read->text;
    }
}

// ---- open_workspace

TEST(OpenWorkspace, RefusesBadPathsBeforeAsking) {
    Fixture f;
    ToolRun agent(f);
    std::filesystem::create_directories(f.dir / "plain");
    struct Case {
        Json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json{{"path", "repo/.tavrel"}}, "path must be an absolute folder path"},
        {Json{{"path", "   "}}, "path must be an absolute folder path"},
        {Json{{"path", (f.dir / "plain").string()}},
         (f.dir / "plain").string() + " is not a Tavrel workspace; call again with create: true to make one there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = agent.run("open_workspace", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.message);
    }
    auto missing = agent.run("open_workspace", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Invalid arguments: "));
    EXPECT_EQ(agent.questions_put(), 0u);
}

TEST(OpenWorkspace, CreatesNamedAfterTheParentThenOpensAfterTheYes) {
    Fixture f;
    ToolRun agent(f);
    const auto folder = f.dir / "repo" / ".tavrel";
    std::filesystem::create_directories(folder);
    Json q;
    auto declined = agent.run_answering("open_workspace", Json{{"path", folder.string()}, {"create", true}}, false, &q);
    ASSERT_FALSE(declined);
    EXPECT_EQ(q["kind"], "workspace");
    EXPECT_EQ(q["title"], "Create a workspace?");
    EXPECT_EQ(q["message"], "Claude Code wants to create a workspace in this folder in Tavrel:");
    EXPECT_EQ(q["items"], Json::array({folder.string()}));
    EXPECT_EQ(q["confirmLabel"], "Create");
    EXPECT_FALSE(std::filesystem::exists(folder / "tavrel.yaml"));
    EXPECT_TRUE(f.sink->of_type("workspaceChanged").empty());

    auto created = agent.run_answering(
        "open_workspace", Json{{"path", "  " + folder.string() + " "}, {"create", true}, {"name", " "}}, true);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->summary, "Opened repo");
    EXPECT_EQ(created->result, (Json{{"opened", folder.string()}, {"name", "repo"}}));
    EXPECT_EQ(f.sink->of_type("workspaceChanged").size(), 1u);

    ASSERT_TRUE(f.call("workspace.close"));
    auto opened = agent.run_answering("open_workspace",
                                      Json{{"path", folder.string()}, {"create", true}, {"name", "X"}}, true, &q);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(q["title"], "Open another workspace?");
    EXPECT_EQ(q["message"], "Claude Code wants to open this folder in Tavrel:");
    EXPECT_EQ(q["confirmLabel"], "Open");
    EXPECT_EQ(opened->summary, "Opened repo");
    ASSERT_TRUE(f.api->workspace_snapshot());
}

// A folder given with a slash at its end, or with "." parts, is the same folder: the new workspace
// is named after the folder that holds it, not after itself or a "." part. Ending in "..", it is
// named "Workspace", not after the folder inside it that ".." leaves.
TEST(OpenWorkspace, ATrailingSlashStillNamesTheWorkspaceAfterTheParent) {
    struct Case {
        std::string given;  // below the test's folder
        const char* name;
    };
    const Case cases[] = {
        {"repo/.tavrel", "repo"},    {"repo/.tavrel/", "repo"},    {"repo/.tavrel//", "repo"},
        {"repo/.tavrel/.", "repo"},  {"repo/./.tavrel", "repo"},   {"repo/.tavrel/./", "repo"},
        {"repo/.//.tavrel", "repo"}, {"./repo/.tavrel/.", "repo"}, {"repo/.tavrel/inner/..", "Workspace"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        Fixture f;
        ToolRun agent(f);
        const auto folder = f.dir / "repo" / ".tavrel";
        std::filesystem::create_directories(folder / "inner");
        auto created = agent.run_answering("open_workspace",
                                           Json{{"path", f.dir.string() + "/" + c.given}, {"create", true}}, true);
        ASSERT_TRUE(created) << created.error().message;
        EXPECT_EQ(created->summary, std::string("Opened ") + c.name);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "tavrel.yaml"));
    }
}

// ---- update_from_openapi

std::string spec(const std::vector<std::string>& paths) {
    Json doc = Json::parse(R"({"openapi":"3.0.0","info":{"title":"Pets","version":"1"},
                              "servers":[{"url":"http://127.0.0.1:9/v1"}],"paths":{}})");
    for (const auto& p : paths)
        doc["paths"][p] = Json{{"get", Json{{"operationId", "get" + p.substr(1)},
                                            {"responses", Json{{"200", Json{{"description", "ok"}}}}}}}};
    return doc.dump();
}

// A workspace with a folder imported from the document with /pets; its path.
std::string imported_folder(Fixture& f) {
    auto imported = f.call("import.file", Json{{"text", spec({"/pets"})}});
    EXPECT_TRUE(imported) << imported.error().message;
    return imported ? (*imported)["folderPath"].get<std::string>() : std::string();
}

TEST(UpdateFromOpenApi, RefusesBadSourcesBeforeAsking) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const std::string one = "Give the new document's text, url or file (one of them)";
    struct Case {
        Json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json{{"folder", "Pets"}}, one},
        {Json{{"folder", "Pets"}, {"text", ""}, {"url", "https://x.test/a.json"}}, one},
        {Json{{"folder", "Pets"}, {"file", "specs/api.yaml"}}, "file must be an absolute path"},
        {Json{{"folder", "Pets"}, {"file", " /tmp/api.yaml"}}, "file must be an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = agent.run("update_from_openapi", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.message);
    }
    EXPECT_EQ(agent.questions_put(), 0u);
}

TEST(UpdateFromOpenApi, PreviewsThenAppliesAfterTheChangeIsAllowed) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const auto folder = imported_folder(f);
    const auto next = spec({"/pets", "/owners", "/toys"});

    auto preview =
        agent.run("update_from_openapi", Json{{"folder", "/" + folder + "/"}, {"text", next}, {"preview", true}});
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->summary, "Preview: 2 added, 0 changed, 0 removed, 1 unchanged");
    EXPECT_FALSE(preview->target);
    EXPECT_FALSE(preview->result["applied"].get<bool>());
    EXPECT_EQ(agent.questions_put(), 0u);

    Json q;
    auto applied = agent.run_answering("update_from_openapi", Json{{"folder", folder}, {"text", next}}, true, &q);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(q["title"], "Update \u201c" + folder + "\u201d from its API spec?");
    EXPECT_EQ(q["items"], Json::array({"2 added, 0 changed, 0 removed, 1 unchanged", "+ GET /owners", "+ GET /toys"}));
    EXPECT_EQ(applied->summary, "2 added, 0 changed, 0 removed, 1 unchanged");
    EXPECT_EQ(*applied->target, session::OpenTarget{session::TargetFolder{folder}});
    auto tree = f.api->workspace_snapshot()->request_tree();
    ASSERT_TRUE(tree);
    std::size_t requests = 0;
    for (const auto& n : *tree)
        if (n.path == folder) requests = n.children.size();
    EXPECT_EQ(requests, 3u);

    // The removed operation is listed as kept; the same document again still asks.
    auto same = agent.run_answering("update_from_openapi",
                                    Json{{"folder", folder}, {"text", spec({"/pets", "/owners"})}}, false, &q);
    ASSERT_FALSE(same);
    EXPECT_EQ(q["items"],
              Json::array({"0 added, 0 changed, 1 removed, 2 unchanged", "\u2212 GET /toys (kept, marked removed)"}));
}

TEST(UpdateFromOpenApi, AFileIsReadOnlyAfterItsQuestionAndNeverThroughALink) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    const auto folder = imported_folder(f);
    const auto file = f.dir / "next.json";
    std::ofstream(file) << spec({"/pets", "/owners"});
    std::filesystem::create_symlink(file, f.dir / "link.json");

    Json q;
    auto declined = agent.run_answering(
        "update_from_openapi", Json{{"folder", folder}, {"file", file.string()}, {"preview", true}}, false, &q);
    ASSERT_FALSE(declined);
    EXPECT_EQ(q["kind"], "file");
    EXPECT_EQ(q["title"], "Read a file?");
    EXPECT_EQ(q["message"],
              "Claude Code wants Tavrel to read this OpenAPI document to update \u201c" + folder + "\u201d:");
    EXPECT_EQ(q["items"], Json::array({file.string()}));
    EXPECT_EQ(q["confirmLabel"], "Read");
    EXPECT_FALSE(q["sessionOption"].get<bool>());

    auto read = agent.run_answering("update_from_openapi",
                                    Json{{"folder", folder}, {"file", file.string()}, {"preview", true}}, true);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->summary, "Preview: 1 added, 0 changed, 0 removed, 1 unchanged");

    auto linked = agent.run_answering(
        "update_from_openapi", Json{{"folder", folder}, {"file", (f.dir / "link.json").string()}, {"preview", true}},
        true);
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message.find("links are not followed"), std::string::npos) << linked.error().message;
}

// nginx with the next version at /next.json, a redirect to "localhost" at /moved.json, and an
// access log of "<status> <uri>" lines.
struct SpecPeer {
    std::filesystem::path dir;
    std::uint16_t port = 0;
    testsupport::Child child;

    std::vector<std::string> lines() const {
        std::ifstream in(dir / "access.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::string url(std::string_view host, std::string_view path) const {
        return "http://" + std::string(host) + ":" + std::to_string(port) + std::string(path);
    }
};

std::optional<SpecPeer> start_spec_peer(const std::filesystem::path& dir, const std::string& document) {
    const auto program = testsupport::find_program("nginx");
    if (program.empty()) return std::nullopt;
    SpecPeer p;
    p.dir = dir / "peer";
    std::filesystem::create_directories(p.dir);
    std::ofstream(p.dir / "next.json") << document;
    p.port = testsupport::free_port();
    const auto port = std::to_string(p.port);
    testsupport::write_nginx_conf(
        p.dir, "  log_format counted '$status $uri';\n  server {\n    listen 127.0.0.1:" + port + ";\n    access_log " +
                   (p.dir / "access.log").string() + " counted;\n    root " + p.dir.string() +
                   ";\n    location = /moved.json { return 302 http://localhost:" + port +
                   "/next.json; }\n    location / { default_type application/json; }\n  }\n");
    p.child = testsupport::start_nginx(p.dir, program);
    if (!testsupport::wait_for_port(p.port, std::chrono::seconds(30))) return std::nullopt;
    return p;
}

// A download by URL reaches nginx only after the user approved its host, and a redirect to a
// host the user did not approve is refused.
TEST(UpdateFromOpenApi, AUrlIsFetchedOnlyFromTheHostTheUserApproved) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    auto settings = f.api->settings_snapshot();
    settings.agents.traffic = workspace::FileAccessPolicy::ask;  // loopback is asked about too
    f.api->set_settings(std::move(settings));
    const auto folder = imported_folder(f);
    auto peer = start_spec_peer(f.dir, spec({"/pets", "/owners"}));
    ASSERT_TRUE(peer) << "nginx did not start";

    Json q;
    const Json args{{"folder", folder}, {"url", peer->url("127.0.0.1", "/next.json")}, {"preview", true}};
    auto running = agent.start("update_from_openapi", args);
    q = agent.next_question();
    if (q.empty()) {
        auto ended = running.get();
        FAIL() << "the tool ended without a question: " << (ended ? ended->summary : ended.error().message);
    }
    EXPECT_EQ(q["kind"], "traffic");
    EXPECT_EQ(q["title"], "Download the OpenAPI document?");
    EXPECT_EQ(q["items"], Json::array({"127.0.0.1"}));
    EXPECT_TRUE(peer->lines().empty()) << "nginx was reached before the answer";
    agent.answer(q, false);
    auto declined = running.get();
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().kind, ToolErrorKind::Denied);
    EXPECT_TRUE(peer->lines().empty());

    auto previewed = agent.run_answering("update_from_openapi", args, true);
    ASSERT_TRUE(previewed) << previewed.error().message;
    EXPECT_EQ(previewed->summary, "Preview: 1 added, 0 changed, 0 removed, 1 unchanged");
    // nginx logs a request after its answer has gone, so its line may come a moment later.
    EXPECT_TRUE(testsupport::eventually([&] { return !peer->lines().empty(); }));
    EXPECT_EQ(peer->lines(), std::vector<std::string>{"200 /next.json"});

    auto moved = agent.run_answering(
        "update_from_openapi",
        Json{{"folder", folder}, {"url", peer->url("127.0.0.1", "/moved.json")}, {"preview", true}}, true);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().message.find("localhost"), std::string::npos) << moved.error().message;
    EXPECT_TRUE(testsupport::eventually([&] { return peer->lines().size() >= 2; }));
    EXPECT_EQ(peer->lines(), (std::vector<std::string>{"200 /next.json", "302 /moved.json"}));
}

// ---- import_from_catalog

TEST(ImportFromCatalog, RefusesUnknownAndLinkEntriesWithoutAsking) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    auto unknown = agent.run("import_from_catalog", Json{{"id", "Anthropic"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, ToolErrorKind::Invalid);
    EXPECT_EQ(unknown.error().message, "No API \"Anthropic\" in the catalog");
    auto link = agent.run("import_from_catalog", Json{{"id", "cohere"}});
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, ToolErrorKind::Invalid);
    EXPECT_TRUE(link.error().message.ends_with(" Read about it at https://docs.cohere.com/reference/about."))
        << link.error().message;
    EXPECT_EQ(agent.questions_put(), 0u);
}

TEST(ImportFromCatalog, AStarterAsksOnlyForTheChangeAndImportsUnderARefusingHook) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    Json q;
    auto out = agent.run_answering("import_from_catalog",
                                   Json{{"id", "anthropic"}, {"folder", "APIs"}, {"groups", Json::array()}}, true, &q);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(q["kind"], "change");
    EXPECT_EQ(q["title"], "Import into your collection?");
    EXPECT_EQ(q["items"], Json::array({"Anthropic (API catalog)"}));
    EXPECT_EQ(agent.questions_put(), 1u);  // no host question
    EXPECT_TRUE(out->summary.starts_with("Imported ")) << out->summary;
    EXPECT_NE(out->summary.find(" from Anthropic"), std::string::npos);
    EXPECT_TRUE(out->result.contains("summary"));
    ASSERT_TRUE(out->target);
    EXPECT_FALSE(f.sink->of_type("show").empty());
    const auto folder = out->result["summary"]["folderPath"];
    ASSERT_TRUE(folder.is_string());
    EXPECT_TRUE(folder.get<std::string>().starts_with("APIs/")) << folder;
}

// A downloaded description (taken from the one-slot cache, so no network is needed) with more
// than 2000 operations is refused until the agent picks groups; the host question comes first.
TEST(ImportFromCatalog, ALargeDescriptionNeedsGroupsAfterItsHostIsApproved) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    Json doc = Json::parse(R"({"openapi":"3.1.0","info":{"title":"Big","version":"1"},
                              "servers":[{"url":"https://api.assemblyai.com"}],"paths":{}})");
    auto op = [](const char* tag) {
        return Json{
            {"get", Json{{"tags", Json::array({tag})}, {"responses", Json{{"200", Json{{"description", "ok"}}}}}}}};
    };
    for (int i = 0; i < 2000; ++i) doc["paths"]["/big/" + std::to_string(i)] = op("big");
    doc["paths"]["/small"] = op("small");
    const std::string url = "https://raw.githubusercontent.com/AssemblyAI/assemblyai-api-spec/main/openapi.yml";
    f.api->document_cache().store(url, doc.dump());

    auto running = agent.start("import_from_catalog", Json{{"id", "assemblyai"}});
    auto host = agent.next_question();
    EXPECT_EQ(host["kind"], "traffic");
    EXPECT_EQ(host["title"], "Download an API description?");
    EXPECT_EQ(host["items"], Json::array({"raw.githubusercontent.com"}));
    agent.answer(host, true, true);
    auto change = agent.next_question();
    EXPECT_EQ(change["items"], Json::array({"AssemblyAI (API catalog)"}));
    agent.answer(change, true, true);
    auto refused = running.get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ToolErrorKind::Invalid);
    EXPECT_EQ(refused.error().message,
              "AssemblyAI has 2001 operations in 2 groups; pass groups to import part of it. The largest: big (2000), "
              "small (1)");

    // Both answers were for the session: the next call asks nothing.
    auto part = agent.run("import_from_catalog", Json{{"id", "assemblyai"}, {"groups", Json::array({"small"})}});
    ASSERT_TRUE(part) << part.error().message;
    EXPECT_TRUE(part->summary.starts_with("Imported 1 request from AssemblyAI")) << part->summary;
    EXPECT_EQ(agent.questions_put(), 2u);

    // 2000 operations are imported whole, and so is a single group of any size.
    doc["paths"].erase("/big/1999");
    f.api->document_cache().store(url, doc.dump());
    auto whole = agent.run("import_from_catalog", Json{{"id", "assemblyai"}});
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_TRUE(whole->summary.starts_with("Imported 2000 requests from AssemblyAI")) << whole->summary;
    doc["paths"].erase("/small");
    doc["paths"]["/big/1999"] = op("big");
    doc["paths"]["/big/2000"] = op("big");
    f.api->document_cache().store(url, doc.dump());
    auto one_group = agent.run("import_from_catalog", Json{{"id", "assemblyai"}});
    ASSERT_TRUE(one_group) << one_group.error().message;
    EXPECT_TRUE(one_group->summary.starts_with("Imported 2001 requests from AssemblyAI")) << one_group->summary;
}

}  // namespace environment_import_tools_tests
}  // namespace tavrel::api::agents
