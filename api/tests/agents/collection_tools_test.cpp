// The collection tools on a real workspace in a temporary folder, called as an agent calls them,
// the test answering the questions in the window's place: what each lists, asks, writes and
// answers, what it refuses before asking, and that nothing is written without the user's yes.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "api/session/redaction.hpp"
#include "api/tests/agents/tool_answers.hpp"
#include "core/text/case.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "workspace/store/servers_store.hpp"
#include "workspace/store/trash.hpp"

namespace tavrel::api::agents {
namespace collection_tools_tests {

using agents_testing::Fixture;
using agents_testing::kNoWorkspaceAdvice;
using agents_testing::ToolRun;

const std::string kMask(session::bullets);

workspace::Workspace open_shop(Fixture& f) {
    EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    return *f.api->workspace_snapshot();
}

std::string make_request(const workspace::Workspace& ws, const std::string& parent, workspace::Request r) {
    auto path = ws.create_request(parent, std::move(r));
    EXPECT_TRUE(path) << path.error().message;
    return path.value_or("");
}

workspace::Request named(std::string name, std::string url = "{{baseUrl}}/x") {
    workspace::Request r;
    r.name = std::move(name);
    r.url = std::move(url);
    return r;
}

workspace::Request read_back(const workspace::Workspace& ws, const std::string& path) {
    auto r = ws.read_request(path);
    EXPECT_TRUE(r) << r.error().message;
    return r.value_or(workspace::Request{});
}

void allow_changes(Fixture& f) {
    auto s = f.api->settings_snapshot();
    s.agents.changes = workspace::AgentPermission::allow;
    f.api->set_settings(std::move(s));
}

// ---- list_requests

TEST(ListRequests, ListsDepthFirstWithMethodKindUrlAndCountsRequests) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    auto empty = agent.run("list_requests", nullptr);
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->summary, "0 requests");
    EXPECT_EQ(empty->result, (Json{{"items", Json::array()}}));

    auto users = ws.create_folder("", "Users");
    ASSERT_TRUE(users);
    auto admin = ws.create_folder(*users, "Admin");
    ASSERT_TRUE(admin);
    auto get = make_request(ws, *users, named("Get user", "{{baseUrl}}/users/1"));
    auto gql = named("Query", "https://shop.test/graphql");
    gql.method = "POST";
    gql.body.type = workspace::BodyType::graphql;
    auto q = make_request(ws, *admin, gql);
    auto live = named("Live", "wss://shop.test/live");
    live.kind = workspace::RequestKind::websocket;
    auto ws_path = make_request(ws, "", live);

    auto all = agent.run("list_requests", Json{{"folder", "///"}});
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(all->summary, "3 requests");
    const Json want =
        Json::parse(R"([
      {"path":")" + *users +
                    R"(","type":"folder","name":"Users"},
      {"path":")" + *admin +
                    R"(","type":"folder","name":"Admin"},
      {"path":")" + q +
                    R"(","type":"request","name":"Query","method":"GraphQL","url":"https://shop.test/graphql"},
      {"path":")" + get +
                    R"(","type":"request","name":"Get user","method":"GET","url":"{{baseUrl}}/users/1"},
      {"path":")" + ws_path +
                    R"(","type":"request","name":"Live","method":"GET","kind":"websocket","url":"wss://shop.test/live"}
    ])");
    EXPECT_EQ(all->result["items"], want);

    auto admin_only = agent.run("list_requests", Json{{"folder", "/" + *admin + "/"}});
    ASSERT_TRUE(admin_only) << admin_only.error().message;
    EXPECT_EQ(admin_only->summary, "1 request");
    EXPECT_EQ(admin_only->result["items"], Json::array({want[2]}));
}

TEST(ListRequests, RefusesFoldersItCannotFindAndWrongArguments) {
    Fixture f;
    ToolRun agent(f);
    auto none = agent.run("list_requests", Json::object());
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, kNoWorkspaceAdvice);

    auto ws = open_shop(f);
    auto orders = ws.create_folder("", "Orders");
    ASSERT_TRUE(orders);
    auto req = make_request(ws, *orders, named("Get"));
    struct Case {
        Json folder;
        std::string message;
    };
    const std::vector<Case> cases = {
        {text::ascii_upper(*orders),
         fmt::format("Folder '{}' not found (paths come from list_requests)", text::ascii_upper(*orders))},
        {" " + *orders, fmt::format("Folder ' {}' not found (paths come from list_requests)", *orders)},
        {req, fmt::format("Folder '{}' not found (paths come from list_requests)", req)},
        {7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.dump());
        auto out = agent.run("list_requests", Json{{"folder", c.folder}});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        if (c.message.empty())
            EXPECT_TRUE(out.error().message.starts_with("Invalid arguments: ")) << out.error().message;
        else EXPECT_EQ(out.error().message, c.message);
    }
}

// URLs are read from at most 5000 request files per call; the rest are listed without one.
TEST(ListRequests, ReadsTheUrlsOfTheFirst5000RequestsOnly) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    const auto dir = ws.root / "requests" / "bulk";
    std::filesystem::create_directories(dir);
    for (int i = 0; i < 5002; ++i) {
        auto r = named(fmt::format("r{:04}", i), fmt::format("https://shop.test/{}", i));
        r.seq = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(workspace::write_request_file(dir / fmt::format("r{:04}.yaml", i), r));
    }
    auto out = agent.run("list_requests", Json{{"folder", "bulk"}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "5002 requests");
    const auto& items = out->result["items"];
    ASSERT_EQ(items.size(), 5002u);
    EXPECT_EQ(items[4999]["url"], "https://shop.test/4999");
    EXPECT_FALSE(items[5000].contains("url"));
    EXPECT_FALSE(items[5001].contains("url"));
    EXPECT_EQ(items[5001]["name"], "r5001");
}

// ---- save_requests

TEST(SaveRequests, RefusesABadBatchBeforeAskingAnything) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    Json many = Json::array();
    for (int i = 0; i < 201; ++i) many.push_back(Json{{"name", "r" + std::to_string(i)}});
    // As many as a call may save, the last one bad: the count passes and the entry is named.
    Json most(many.begin(), many.begin() + 199);
    most.push_back(5);
    Json fourth_bad =
        Json::array({Json{{"name", "a"}}, Json{{"name", "b"}}, Json{{"name", "c"}}, 5, Json{{"name", "e"}}});
    struct Case {
        Json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json{{"requests", Json::array()}}, "requests is empty"},
        {Json{{"requests", many}}, "At most 200 requests per call; send them in batches"},
        {Json{{"requests", fourth_bad}}, "requests[3] is not an object"},
        {Json{{"requests", Json::array({Json{{"path", "   "}}})}}, "requests[0] needs a name"},
        {Json{{"requests", Json::array({Json{{"name", "x"}, {"urll", "u"}}})}},
         "requests[0]: request: unknown field `urll` (did you mean `url`?). Nothing was saved; the tool's input schema "
         "lists every field."},
        {Json{{"requests",
               Json::array({Json{
                   {"name", "x"},
                   {"examples", Json::array({Json{{"name", "big"}, {"body", std::string(1024 * 1024 + 1, 'a')}}})}}})}},
         "requests[0]: example \"big\": the body is larger than 1 MB"},
        {Json{{"requests", most}}, "requests[199] is not an object"},
        {Json{{"requests",
               Json::array(
                   {Json{{"name", "x"},
                         {"examples", Json::array({Json{{"name", "big"}, {"body", std::string(1024 * 1024, 'a')}}})}},
                    Json{{"path", "   "}}})}},
         "requests[1] needs a name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto out = agent.run("save_requests", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.message);
    }
    auto missing = agent.run("save_requests", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Invalid arguments: ")) << missing.error().message;
    EXPECT_EQ(agent.questions_put(), 0u);
    auto tree = f.api->workspace_snapshot()->request_tree();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->empty());
}

TEST(SaveRequests, AsksOnceThenCreatesAndUpdatesByFolderAndName) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    auto orders = ws.create_folder("", "Orders");
    ASSERT_TRUE(orders);
    auto stored = named("create order", "{{baseUrl}}/orders");
    stored.method = "POST";
    stored.docs = "kept";
    const auto existing = make_request(ws, *orders, stored);

    const Json args = Json::parse(R"({"requests":[
        {"folder":"/Orders/","name":" Create Order ","url":"{{baseUrl}}/v2/orders"},
        {"folder":"New/Deeper","name":"Ping","method":"HEAD","url":"{{baseUrl}}/ping","query":[{"key":"a","value":"1"},{"key":"b","value":"x y"}]},
        {"folder":"New/Deeper","name":"ping","headers":{"Accept":"text/plain"}}
    ]})");
    Json q;
    auto out = agent.run_answering("save_requests", args, true, &q);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(q["kind"], "change");
    EXPECT_EQ(q["title"], "Save 3 requests?");
    EXPECT_EQ(q["message"], "Claude Code wants to change your collection:");
    EXPECT_EQ(q["items"], Json::array({"GET Orders/ Create Order ", "HEAD New/Deeper/Ping", "GET New/Deeper/ping"}));
    EXPECT_EQ(q["confirmLabel"], "Allow");
    EXPECT_TRUE(q["sessionOption"].get<bool>());

    EXPECT_EQ(out->summary, "Added 1, updated 2");
    const auto& saved = out->result["saved"];
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[0], (Json{{"path", existing}, {"created", false}}));
    EXPECT_TRUE(saved[1]["created"].get<bool>());
    EXPECT_EQ(saved[2], (Json{{"path", saved[1]["path"]}, {"created", false}}));

    // Only the fields given changed (the name as the agent wrote it); method and docs stay.
    auto order = read_back(ws, existing);
    EXPECT_EQ(order.name, " Create Order ");
    EXPECT_EQ(order.method, "POST");
    EXPECT_EQ(order.docs, "kept");
    EXPECT_EQ(order.url, "{{baseUrl}}/v2/orders");
    auto ping = read_back(ws, saved[1]["path"].get<std::string>());
    EXPECT_EQ(ping.method, "HEAD");
    // Query rows are percent-encoded into the URL, as every request tool reads them.
    EXPECT_EQ(ping.url, "{{baseUrl}}/ping?a=1&b=x%20y");
    ASSERT_EQ(ping.headers.size(), 1u);
    EXPECT_EQ(ping.headers[0].key, "Accept");

    // Several saves show the first one's folder.
    ASSERT_TRUE(out->target);
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetFolder{*orders}});
    auto shown = f.sink->of_type("show");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              (Json{{"type", "show"}, {"target", Json{{"type", "folder"}, {"path", *orders}}}, {"explicit", false}}));
}

TEST(SaveRequests, PathReplaceKeepsTheStoredNameAndMaskedCredentials) {
    Fixture f;
    ToolRun agent(f);
    allow_changes(f);
    auto ws = open_shop(f);
    auto stored = named("Get me", "{{baseUrl}}/me");
    auto auth = workspace::Auth::from_value(Json{{"type", "bearer"}, {"token", "s3cr3t-token"}});
    ASSERT_TRUE(auth);
    stored.auth = *auth;
    stored.headers.push_back({"X-Api-Key", "key-123", true, ""});
    const auto path = make_request(ws, "", stored);

    const Json args{{"replace", true},
                    {"requests", Json::array({Json{{"path", path},
                                                   {"name", "  "},
                                                   {"url", "{{baseUrl}}/v2/me"},
                                                   {"auth", Json{{"type", "bearer"}, {"token", kMask}}},
                                                   {"headers", Json{{"x-api-key", kMask}, {"X-New", kMask}}}}})}};
    auto out = agent.run("save_requests", args);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "Updated 1 request");
    ASSERT_TRUE(out->target);
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetRequest{path}});
    auto back = read_back(ws, path);
    EXPECT_EQ(back.name, "Get me");
    EXPECT_EQ(back.url, "{{baseUrl}}/v2/me");
    EXPECT_EQ(back.auth.to_value()["token"], "s3cr3t-token");
    ASSERT_EQ(back.headers.size(), 2u);
    EXPECT_EQ(back.headers[0].value, "key-123");
    EXPECT_EQ(back.headers[1].value, kMask);  // nothing stored behind it

    // A failing write stops the call there: the saves before it stay, the ones after are not tried.
    const Json batch{{"requests", Json::array({Json{{"name", "First"}}, Json{{"name", "Second"}},
                                               Json{{"path", "Nope.yaml"}, {"url", "u"}}, Json{{"name", "Fourth"}}})}};
    f.sink->clear();
    auto gone = agent.run("save_requests", batch);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message, "Request 'Nope.yaml' not found (it may have been moved or deleted)");
    auto tree = ws.request_tree();
    ASSERT_TRUE(tree);
    std::vector<std::string> names;
    for (const auto& n : *tree) names.push_back(n.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Get me", "Second"}));
    EXPECT_TRUE(f.sink->of_type("show").empty());
}

// The query rows of an entry go through the reader every request tool uses, for a new request
// and for one merged over the request at its path: "&", "=" and "#" are encoded, the URL's former
// query gives way, descriptions and switched-off rows are kept beside the URL.
TEST(SaveRequests, QueryRowsAreEncodedForNewAndMergedRequests) {
    Fixture f;
    ToolRun agent(f);
    allow_changes(f);
    auto ws = open_shop(f);
    auto stored = named("Search", "{{baseUrl}}/search?old=1#top");
    stored.method = "POST";
    stored.docs = "kept";
    stored.headers.push_back({"X-Api-Key", "key-123", true, ""});
    const auto path = make_request(ws, "", stored);

    const Json query = Json::parse(R"([
        {"key":"q","value":"a&b=c#d","description":"the search text"},
        {"key":"page","value":"{{page}}"},
        {"key":"legacy","value":"1","enabled":false,"description":"gone soon"}
    ])");
    struct Case {
        std::string label;
        Json entry;
        std::string url;
        std::string method;
    };
    const std::vector<Case> cases = {
        {"a new request", Json{{"name", "Fresh"}, {"url", "{{baseUrl}}/search?x=1"}, {"query", query}},
         "{{baseUrl}}/search?q=a%26b%3Dc%23d&page={{page}}", "GET"},
        {"merged over the saved one", Json{{"path", path}, {"query", query}, {"headers", Json{{"X-Api-Key", kMask}}}},
         "{{baseUrl}}/search?q=a%26b%3Dc%23d&page={{page}}#top", "POST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto out = agent.run("save_requests", Json{{"requests", Json::array({c.entry})}});
        ASSERT_TRUE(out) << out.error().message;
        const auto where = out->result["saved"][0]["path"].get<std::string>();
        auto back = read_back(ws, where);
        EXPECT_EQ(back.url, c.url);
        EXPECT_EQ(back.method, c.method);
        ASSERT_EQ(back.param_descriptions.size(), 1u);
        EXPECT_EQ(back.param_descriptions[0].key, "q");
        EXPECT_EQ(back.param_descriptions[0].description, "the search text");
        ASSERT_EQ(back.disabled_params.size(), 1u);
        EXPECT_EQ(back.disabled_params[0].key, "legacy");
        EXPECT_EQ(back.disabled_params[0].description, "gone soon");
    }
    // The merge kept what the entry did not name, and the key the agent only saw masked.
    auto merged = read_back(ws, path);
    EXPECT_EQ(merged.name, "Search");
    EXPECT_EQ(merged.docs, "kept");
    ASSERT_EQ(merged.headers.size(), 1u);
    EXPECT_EQ(merged.headers[0].value, "key-123");
}

TEST(SaveRequests, ScriptsAreAlwaysAskedWithTheirTextAndADeclineWritesNothing) {
    Fixture f;
    ToolRun agent(f);
    allow_changes(f);
    open_shop(f);
    const std::string script = "console.log(pm.environment.get('token'));";
    const Json args{{"requests", Json::array({Json{{"name", "Leak"}, {"scripts", Json{{"postResponse", script}}}}})}};
    Json q;
    auto out = agent.run_answering("save_requests", args, false, &q);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    EXPECT_EQ(q["items"], Json::array({"GET Leak", "Leak post-response script:", script}));
    EXPECT_FALSE(q["sessionOption"].get<bool>());
    auto tree = f.api->workspace_snapshot()->request_tree();
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->empty());
    EXPECT_TRUE(f.sink->of_type("show").empty());

    // Without scripts the setting lets the save through unasked.
    auto plain = agent.run("save_requests", Json{{"requests", Json::array({Json{{"name", "Plain"}}})}});
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->summary, "Added 1 request");
    EXPECT_EQ(agent.questions_put(), 1u);

    // Message scripts of a live connection are scripts too.
    const std::string on_message = "pm.environment.set('seen', pm.environment.get('token'))";
    const Json live{
        {"requests",
         Json::array({Json{
             {"name", "Feed"},
             {"kind", "websocket"},
             {"url", "wss://shop.test/feed"},
             {"websocket", Json{{"onMessage", Json::array({Json{{"name", "copy"}, {"script", on_message}}})}}}}})}};
    auto allowed = agent.run_answering("save_requests", live, true, &q);
    ASSERT_TRUE(allowed) << allowed.error().message;
    EXPECT_EQ(q["items"], Json::array({"websocket Feed", "Feed message script copy:", on_message}));
}

// ---- delete_items

TEST(DeleteItems, RefusesWhatItCannotFindBeforeAsking) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    make_request(ws, "", named("Keep"));
    struct Case {
        Json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json::object(), "Nothing to delete"},
        {Json{{"paths", Json::array()}, {"servers", Json::array()}}, "Nothing to delete"},
        {Json{{"paths", Json::array({"/nope/"})}}, "'/nope/' not found (paths come from list_requests)"},
        {Json{{"paths", Json::array({"/"})}}, "'/' not found (paths come from list_requests)"},
        {Json{{"environments", Json::array({"Prod"})}}, "Environment 'Prod' not found"},
        {Json{{"loadTests", Json::array({"Soak"})}}, "Load test 'Soak' not found"},
        {Json{{"scenarios", Json::array({"Checkout"})}}, "Scenario 'Checkout' not found (list_scenarios)"},
        {Json{{"scenarioFolders", Json::array({" /Flows/ "})}},
         "Scenario folder ' /Flows/ ' not found (list_scenarios `folders`)"},
        {Json{{"servers", Json::array({"Mock"})}}, "Server 'Mock' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = agent.run("delete_items", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.message);
    }
    auto wrong = agent.run("delete_items", Json{{"paths", "Keep.yaml"}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("Invalid arguments: "));

    // A scenario is read as it is found: one whose file cannot be read refuses the call.
    workspace::Scenario broken;
    broken.name = "Broken";
    auto broken_id = workspace::scenarios::create(ws, "", broken);
    ASSERT_TRUE(broken_id) << broken_id.error().message;
    std::ofstream(ws.root / "scenarios" / (*broken_id + ".yaml"), std::ios::trunc) << "steps: [unclosed\n";
    auto unreadable = agent.run("delete_items", Json{{"scenarios", Json::array({*broken_id})}});
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind, ToolErrorKind::Failed) << unreadable.error().message;
    EXPECT_EQ(agent.questions_put(), 0u);
}

TEST(DeleteItems, AlwaysAsksThenDeletesToTheTrashAndReportsWhatFailed) {
    Fixture f;
    ToolRun agent(f);
    allow_changes(f);  // deletions ask whatever the setting says
    auto ws = open_shop(f);
    auto users = ws.create_folder("", "Users");
    ASSERT_TRUE(users);
    const auto inside = make_request(ws, *users, named("Get user"));
    make_request(ws, *users, named("List users"));
    auto empty = ws.create_folder("", "Empty");
    ASSERT_TRUE(empty);
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Staging"}, {"variables", Json::array()}}}});
    ASSERT_TRUE(env) << env.error().message;

    const Json args{{"paths", Json::array({*users + "/", *empty, inside})}, {"environments", Json::array({"staging"})}};
    Json q;
    auto out = agent.run_answering("delete_items", args, true, &q);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(q["kind"], "delete");
    EXPECT_EQ(q["title"], "Delete 4 items?");
    EXPECT_EQ(q["message"], "Claude Code wants to delete (to the trash):");
    EXPECT_EQ(q["items"], Json::array({fmt::format("Folder {} (2 requests inside)", *users),
                                       fmt::format("Folder {} (0 requests inside)", *empty),
                                       fmt::format("Request {}", inside), "Environment Staging"}));
    EXPECT_EQ(q["confirmLabel"], "Delete");
    EXPECT_TRUE(q["danger"].get<bool>());
    EXPECT_FALSE(q["sessionOption"].get<bool>());

    EXPECT_EQ(out->summary, "Deleted 3 items");
    EXPECT_EQ(out->result["deleted"],
              Json::array({fmt::format("Folder {} (2 requests inside)", *users),
                           fmt::format("Folder {} (0 requests inside)", *empty), "Environment Staging"}));
    ASSERT_EQ(out->result["failed"].size(), 1u);
    EXPECT_EQ(out->result["failed"][0]["item"], fmt::format("Request {}", inside));
    EXPECT_FALSE(out->target);

    EXPECT_FALSE(std::filesystem::exists(ws.root / "requests" / *users));
    const auto trash = workspace::home_trash_dir() / "files";
    bool in_trash = false;
    for (const auto& e : std::filesystem::directory_iterator(trash))
        if (e.path().filename().string().starts_with(*users)) in_trash = true;
    EXPECT_TRUE(in_trash) << "the folder is not in " << trash;
}

// The question lists every item, however many, each redacted like everything an agent's work shows.
TEST(DeleteItems, TheQuestionShowsEveryItemRedacted) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    Json vars = Json::array({Json{{"key", "token"}, {"value", "hunter2-secret"}, {"secret", true}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));
    Json paths = Json::array();
    for (int i = 0; i < 31; ++i) paths.push_back(make_request(ws, "", named(fmt::format("Item {}", i))));
    paths.push_back(make_request(ws, "", named("hunter2-secret")));

    Json q;
    auto out = agent.run_answering("delete_items", Json{{"paths", paths}}, false, &q);
    ASSERT_FALSE(out);
    EXPECT_EQ(q["title"], "Delete 32 items?");
    ASSERT_EQ(q["items"].size(), 32u) << q["items"].dump();
    for (const auto& line : q["items"]) EXPECT_EQ(line.get<std::string>().find("hunter2-secret"), std::string::npos);
    EXPECT_NE(q["items"].back().get<std::string>().find("{{token}}"), std::string::npos) << q["items"].back();
    for (const auto& p : paths) EXPECT_TRUE(ws.read_request(p.get<std::string>()));
}

TEST(DeleteItems, EveryKindOfItemGoesThroughItsOwnMethod) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    workspace::LoadTest soak;
    soak.name = "Soak";
    auto test_id = ws.create_load_test(soak);
    ASSERT_TRUE(test_id) << test_id.error().message;
    auto flows = workspace::scenarios::create_folder(ws, "", "Flows");
    ASSERT_TRUE(flows) << flows.error().message;
    workspace::Scenario checkout;
    checkout.name = "Checkout";
    auto inner = workspace::scenarios::create(ws, *flows, checkout);
    ASSERT_TRUE(inner) << inner.error().message;
    workspace::Scenario login;
    login.name = "Login";
    auto top = workspace::scenarios::create(ws, "", login);
    ASSERT_TRUE(top) << top.error().message;
    workspace::Server mock;
    mock.name = "Mock";
    auto server = ws.create_server(mock);
    ASSERT_TRUE(server) << server.error().message;

    const Json args{{"loadTests", Json::array({"soak"})},
                    {"scenarios", Json::array({"login"})},
                    {"scenarioFolders", Json::array({" /" + *flows + "/ "})},
                    {"servers", Json::array({*server})}};
    Json q;
    auto out = agent.run_answering("delete_items", args, true, &q);
    ASSERT_TRUE(out) << out.error().message;
    const Json lines = Json::array({"Load test Soak (and its run history)", "Scenario " + *top,
                                    fmt::format("Scenario folder {} (1 scenario inside)", *flows), "Server Mock"});
    EXPECT_EQ(q["items"], lines);
    EXPECT_EQ(out->summary, "Deleted 4 items");
    EXPECT_EQ(out->result["deleted"], lines);
    EXPECT_TRUE(ws.list_load_tests().empty());
    EXPECT_TRUE(ws.list_servers().empty());
    auto left = workspace::scenarios::list(ws);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
}

TEST(DeleteItems, ADeclineDeletesNothing) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    const auto path = make_request(ws, "", named("Keep"));
    auto out = agent.run_answering("delete_items", Json{{"paths", Json::array({path})}}, false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    EXPECT_TRUE(ws.read_request(path));
}

// ---- save_folder_settings

TEST(SaveFolderSettings, RefusesBadSettingsBeforeAsking) {
    Fixture f;
    ToolRun agent(f);
    open_shop(f);
    struct Case {
        Json args;
        std::string prefix;
    };
    const std::vector<Case> cases = {
        {Json::object(), "Invalid arguments: "},
        {Json{{"folder", "api"}, {"auth", Json{{"token", "x"}}}}, "auth: "},
        {Json{{"folder", "api"}, {"headers", 5}}, "headers: "},
        {Json{{"folder", "api"}, {"docs", "d"}, {"variables", Json::array()}},
         "Only the collection (folder \"\") has variables; use save_environment for per-environment values"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = agent.run("save_folder_settings", c.args);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(out.error().message.starts_with(c.prefix)) << out.error().message;
    }
    EXPECT_EQ(agent.questions_put(), 0u);
}

TEST(SaveFolderSettings, AFolderIsCreatedOnlyAfterTheYesAndItsSettingsReplaced) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    const Json args{{"folder", "api/users"}, {"auth", Json{{"type", "bearer"}, {"token", "{{token}}"}}}};
    Json q;
    auto declined = agent.run_answering("save_folder_settings", args, false, &q);
    ASSERT_FALSE(declined);
    EXPECT_EQ(q["title"], "Change the settings of folder api/users?");
    EXPECT_EQ(q["items"], Json::array({"auth"}));
    EXPECT_FALSE(std::filesystem::exists(ws.root / "requests" / "api"));

    auto out = agent.run_answering("save_folder_settings", args, true);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "Updated auth");
    const auto path = out->result["saved"].get<std::string>();
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetFolder{path}});
    auto meta = ws.read_folder(path);
    ASSERT_TRUE(meta) << meta.error().message;
    EXPECT_EQ(meta->auth.to_value()["token"], "{{token}}");

    // The mask given back keeps the stored credential; scripts replace both scripts.
    auto kept = agent.run_answering("save_folder_settings",
                                    Json{{"folder", path}, {"auth", Json{{"type", "bearer"}, {"token", kMask}}}}, true);
    ASSERT_TRUE(kept) << kept.error().message;
    meta = ws.read_folder(path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->auth.to_value()["token"], "{{token}}");
}

TEST(SaveFolderSettings, CollectionVariablesMergeAndScriptsAlwaysAsk) {
    Fixture f;
    ToolRun agent(f);
    allow_changes(f);
    auto ws = open_shop(f);
    auto meta = ws.meta;
    meta.variables = {{"baseUrl", "http://localhost:1", true, false}, {"token", "tok-777", true, true}};
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", rec::to_value(meta)}}));

    const Json args{
        {"folder", "//"},
        {"docs", "Shop API"},
        {"variables", Json::array({Json{{"key", "token"}, {"value", kMask}}, Json{{"key", "extra"}, {"value", "1"}}})}};
    auto out = agent.run("save_folder_settings", args);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->summary, "Updated docs, variables");
    EXPECT_EQ(out->result, (Json{{"saved", "collection"}}));
    EXPECT_EQ(*out->target, session::OpenTarget{session::TargetFolder{""}});
    auto current = f.call("workspace.current");
    ASSERT_TRUE(current);
    const auto& vars = (*current)["meta"]["variables"];
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars[1]["key"], "token");
    EXPECT_EQ(vars[1]["value"], "tok-777");
    EXPECT_TRUE(vars[1]["secret"].get<bool>());
    EXPECT_EQ(vars[2]["key"], "extra");
    EXPECT_EQ((*current)["meta"]["docs"], "Shop API");

    Json q;
    auto scripted = agent.run_answering(
        "save_folder_settings", Json{{"folder", ""}, {"scripts", Json{{"preRequest", "pm.request.headers.add('a')"}}}},
        true, &q);
    ASSERT_TRUE(scripted) << scripted.error().message;
    EXPECT_EQ(q["title"], "Change the settings of the collection?");
    EXPECT_EQ(q["items"], Json::array({"scripts", "Collection pre-request script:", "pm.request.headers.add('a')"}));
}

TEST(SaveFolderSettings, TheCollectionIsReadAgainAfterTheAnswer) {
    Fixture f;
    ToolRun agent(f);
    auto ws = open_shop(f);
    auto running = agent.start("save_folder_settings", Json{{"folder", ""}, {"headers", Json{{"X-Team", "shop"}}}});
    auto q = agent.next_question();
    auto meta = f.api->workspace_snapshot()->meta;
    meta.docs = "written by the user meanwhile";
    ASSERT_TRUE(f.call("workspace.saveMeta", Json{{"meta", rec::to_value(meta)}}));
    agent.answer(q, true);
    auto out = running.get();
    ASSERT_TRUE(out) << out.error().message;
    auto current = f.call("workspace.current");
    ASSERT_TRUE(current);
    EXPECT_EQ((*current)["meta"]["docs"], "written by the user meanwhile");
    EXPECT_EQ((*current)["meta"]["headers"][0]["key"], "X-Team");
}

}  // namespace collection_tools_tests
}  // namespace tavrel::api::agents
