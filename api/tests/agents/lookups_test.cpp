// The lookups and small wordings agent tools stand on, against a real workspace in a temporary
// folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "api/agents/all_hosts.hpp"
#include "api/agents/method_label.hpp"
#include "api/agents/run_lookups.hpp"
#include "api/scenario/kept_values.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/runner/runner_state.hpp"
#include "api/scenario/commands.hpp"
#include "formats/check/check.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/store/request_ops.hpp"

namespace tavrel::api::agents {
namespace lookups_tests {

using agents_testing::Fixture;
using api::scenario::scenario_variables;
using api::scenario::ScenarioValue;

TEST(AgentWordings, PluralSizeAndCutText) {
    EXPECT_EQ(plural(0, "request"), "0 requests");
    EXPECT_EQ(plural(1, "request"), "1 request");
    EXPECT_EQ(plural(2, "box"), "2 boxs");  // the noun as given
    struct Size {
        std::uint64_t bytes;
        const char* text;
    };
    for (const auto& c : {Size{0, "0 bytes"}, Size{1023, "1023 bytes"}, Size{1024, "1 KB"}, Size{1536, "1 KB"},
                          Size{2047, "1 KB"}, Size{2048, "2 KB"}, Size{1048576, "1024 KB"}})
        EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
    struct Cut {
        std::string_view text;
        std::uint64_t limit;
        TruncatedText out;
    };
    const Cut cuts[] = {
        {"", 0, {"", false}},
        {"abc", 0, {"", true}},
        {"abc", 3, {"abc", false}},
        {"abcd", 3, {"abc", true}},
        {"\u00e9\u4e2d\U0001F600x", 3, {"\u00e9\u4e2d\U0001F600", true}},  // characters, not bytes
        {"\u00e9\u4e2d", 2, {"\u00e9\u4e2d", false}},
        {"a\xff"
         "b",
         2,
         {"a\xff", true}},  // a stray byte counts as one
    };
    for (const auto& c : cuts) EXPECT_EQ(truncate_chars(c.text, c.limit), c.out) << c.text << " " << c.limit;
}

TEST(AgentWordings, AllowAllHostsRefusesThisComputerAndTheLocalNetwork) {
    const auto hook = allow_all_hosts();
    ASSERT_TRUE(hook);
    for (std::string_view host : {"api.example.com", "8.8.8.8", "2001:4860:4860::8888", "registry.npmjs.org"})
        EXPECT_TRUE(hook->allows_host(host)) << host;
    for (std::string_view host : {"localhost", "127.0.0.1", "::1", "10.1.2.3", "192.168.0.10", "172.16.4.4",
                                  "169.254.169.254", "fe80::1", "fd00::1", "printer.local", "db.internal"})
        EXPECT_FALSE(hook->allows_host(host)) << host;
}

TEST(AgentWordings, RequestMethodLabel) {
    workspace::Request r;
    r.method = "PATCH";
    EXPECT_EQ(request_method_label(r), "PATCH");
    r.body.type = workspace::BodyType::graphql;
    r.method = "POST";
    EXPECT_EQ(request_method_label(r), "GraphQL");
    r.kind = workspace::RequestKind::websocket;
    EXPECT_EQ(request_method_label(r), "websocket");
    r.kind = workspace::RequestKind::socketio;
    EXPECT_EQ(request_method_label(r), "socketio");
}

TEST(WorkspaceLookups, RequireWorkspaceAndFindFolder) {
    Fixture f;
    auto none = require_workspace_for_tool(*f.api);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, ToolErrorKind::Invalid);
    EXPECT_EQ(none.error().message,
              "No workspace is open in Tavrel. Ask the user which folder to use (a .tavrel folder in the repository "
              "is a good default) and call open_workspace.");
    EXPECT_EQ(none.error().message.size(), 144u);

    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    auto ws = require_workspace_for_tool(*f.api);
    ASSERT_TRUE(ws);
    auto api = ws->create_folder("", "api");
    ASSERT_TRUE(api);
    workspace::Request get;
    get.name = "Get user";
    auto req = ws->create_request(*api, get);
    ASSERT_TRUE(req);
    auto tree = ws->request_tree();
    ASSERT_TRUE(tree);
    const auto* folder = find_folder(*tree, *api);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->kind, workspace::TreeNodeKind::folder);
    const auto* request = find_folder(*tree, *req);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->kind, workspace::TreeNodeKind::request);
    EXPECT_FALSE(find_folder(*tree, *api + "/"));
    EXPECT_FALSE(find_folder(*tree, "nothing"));
}

TEST(WorkspaceLookups, EnsureFolderPathFindsOrCreatesEachSegment) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto ws = *f.api->workspace_snapshot();
    auto users = ws.create_folder("", "  users ");
    ASSERT_TRUE(users);
    auto a = ws.create_folder("", "a");
    ASSERT_TRUE(a);
    auto count_folders = [&] {
        std::size_t n = 0;
        std::function<void(const std::vector<workspace::TreeNode>&)> walk = [&](const auto& nodes) {
            for (const auto& node : nodes)
                if (node.kind == workspace::TreeNodeKind::folder) {
                    ++n;
                    walk(node.children);
                }
        };
        walk(*ws.request_tree());
        return n;
    };
    ASSERT_EQ(count_folders(), 2u);

    for (std::string_view empty : {"", "/", "  ", " / "}) {
        auto p = ensure_folder_path(ws, empty);
        ASSERT_TRUE(p);
        EXPECT_EQ(*p, "");
    }
    // The display name in another case, the path segments padded and doubled.
    auto found = ensure_folder_path(ws, "/Users//");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *users);
    EXPECT_EQ(count_folders(), 2u);

    auto made = ensure_folder_path(ws, "a/b/c");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(count_folders(), 4u);
    auto tree = ws.request_tree();
    const auto* c = find_folder(*tree, *made);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->name, "c");
    EXPECT_TRUE(made->starts_with(*a + "/"));
    // Found again, nothing more made.
    auto again = ensure_folder_path(ws, "A/ b /c");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *made);
    EXPECT_EQ(count_folders(), 4u);
}

TEST(WorkspaceLookups, FindLoadTestByNameOrExactId) {
    Fixture f;
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    const auto ws = *f.api->workspace_snapshot();
    workspace::LoadTest checkout;
    checkout.name = "Checkout Peak";
    auto id = ws.create_load_test(checkout);
    ASSERT_TRUE(id) << id.error().message;
    // The file keeps its id while the name changes: the two are told apart.
    checkout.name = "Nightly Soak";
    ASSERT_TRUE(ws.write_load_test_file(*id, checkout));
    ASSERT_NE(*id, "Nightly Soak");

    struct Case {
        std::string key;
        bool found;
    };
    const Case cases[] = {
        {"Nightly Soak", true}, {"  nightly SOAK ", true}, {*id, true}, {" " + *id + " ", false}, {"Nightly", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto m = find_load_test(ws, c.key);
        if (c.found) {
            ASSERT_TRUE(m) << m.error().message;
            EXPECT_EQ(m->id, *id);
            EXPECT_EQ(m->load_test.name, "Nightly Soak");
        } else {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().kind, ToolErrorKind::Invalid);
            EXPECT_EQ(m.error().message, "Load test '" + c.key + "' not found (list_load_tests)");
        }
    }
}

// A workspace with api/users/{List,Get}.yaml, api/Ping.yaml and Top.yaml at the top.
struct RunTree {
    workspace::Workspace ws;
    std::string api, users, list, get, ping, top;
};

RunTree run_tree(Fixture& f) {
    EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    RunTree t{*f.api->workspace_snapshot(), {}, {}, {}, {}, {}, {}};
    auto make = [&](const std::string& parent, const char* name) {
        workspace::Request r;
        r.name = name;
        r.url = "https://api.test/";
        return t.ws.create_request(parent, r).value();
    };
    t.api = t.ws.create_folder("", "api").value();
    t.users = t.ws.create_folder(t.api, "users").value();
    t.list = make(t.users, "List");
    t.get = make(t.users, "Get");
    t.ping = make(t.api, "Ping");
    t.top = make("", "Top");
    return t;
}

std::vector<std::string> names(const runner::Selection& plan) {
    std::vector<std::string> out;
    for (const auto& e : plan.entries) out.push_back(e.name);
    return out;
}

TEST(WorkspaceLookups, FindRunFolderPlansTheRun) {
    Fixture f;
    auto t = run_tree(f);
    auto whole = find_run_folder(t.ws, "", std::nullopt);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->name, "Shop");
    EXPECT_EQ(whole->entries.size(), 4u);

    auto api = find_run_folder(t.ws, "/" + t.api + "/", std::nullopt);
    ASSERT_TRUE(api) << api.error();
    EXPECT_EQ(api->name, "api");
    auto in_api = names(*api);
    std::sort(in_api.begin(), in_api.end());
    EXPECT_EQ(in_api, (std::vector<std::string>{"Get", "List", "Ping"}));

    // A chosen list runs as given, also outside the folder and for a path that names nothing.
    auto chosen = find_run_folder(t.ws, t.users, std::vector<std::string>{t.top, t.get, "gone.yaml"});
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(names(*chosen), (std::vector<std::string>{"Top", "Get", "gone"}));
    EXPECT_TRUE(chosen->entries[0].saved());
    EXPECT_FALSE(chosen->entries[2].saved());

    auto empty = find_run_folder(t.ws, t.api, std::vector<std::string>{});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->entries.empty());

    auto unknown = find_run_folder(t.ws, "nope/", std::vector<std::string>{t.top});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Folder 'nope' not found");
}

TEST(WorkspaceLookups, FolderSavedRequestsLeavesUnreadableOnesOut) {
    Fixture f;
    auto t = run_tree(f);
    std::ofstream(t.ws.requests_dir() / t.users / "broken.yaml") << "name: [unclosed\n";
    auto users = folder_saved_requests(t.ws, t.users);
    ASSERT_TRUE(users);
    std::vector<std::string> paths;
    for (const auto& s : *users) paths.push_back(s.path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{t.get, t.list}));
    auto all = folder_saved_requests(t.ws, "");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);
    auto missing = folder_saved_requests(t.ws, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ErrorCode::not_found);
    EXPECT_EQ(missing.error().message, "Folder 'nope' not found");
}

TEST(ScenarioValues, SecretsHiddenAndKnownSecretsWrittenAsReferences) {
    Fixture f;
    EXPECT_TRUE(scenario_variables(*f.api, "checkout").empty());
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
    Json vars = Json::array({Json{{"key", " token "}, {"value", "tok 123/456"}, {"secret", true}},
                             Json{{"key", "pin"}, {"value", "42"}, {"secret", true}},
                             Json{{"key", "key"}, {"value", "abc"}, {"secret", true}},
                             Json{{"key", "off"}, {"value", "disabled-secret"}, {"secret", true}, {"enabled", false}}});
    auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env) << env.error().message;
    ASSERT_TRUE(f.call("env.setActive", Json{{"id", *env}}));
    EXPECT_TRUE(scenario_variables(*f.api, "checkout").empty());

    std::map<std::string, Json> kept = {
        {"url", "https://x.test/?t=tok+123%2F456&u=tok%20123%2F456&v=tok 123/456"},
        {"pw", "hunter22-kept"},
        {"echo", "said hunter22-kept"},
        {"n", 3},
        {"nil", nullptr},
        {"pin", "PIN 42"},
        {"three", "code abc"},
        {"off", "disabled-secret"},
        {"list", Json::array({1})},
    };
    scenario::scenario_state(*f.api)->keep("checkout", {kept, {"pw"}});
    const std::vector<ScenarioValue> expected = {
        {"echo", "said {{pw}}", "text", false},
        {"list", "[1]", "list", false},
        {"n", "3", "number", false},
        {"nil", formats::check::step_value_text(nullptr), "text", false},
        {"off", "disabled-secret", "text", false},
        {"pin", "PIN 42", "text", false},  // two bytes: left in place
        {"pw", "\u2022\u2022\u2022\u2022\u2022\u2022", "text", true},
        {"three", "code {{key}}", "text", false},  // three bytes: replaced
        {"url", "https://x.test/?t={{token}}&u={{token}}&v={{token}}", "text", false},
    };
    auto rows = scenario_variables(*f.api, "checkout");
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].name);
        EXPECT_EQ(rows[i].value, expected[i].value) << rows[i].name;
        EXPECT_EQ(rows[i].kind, expected[i].kind) << rows[i].name;
        EXPECT_EQ(rows[i].secret, expected[i].secret) << rows[i].name;
    }
}

TEST(RunLookups, IsCurrentRunComparesTheSlot) {
    Fixture f;
    EXPECT_FALSE(is_current_run(*f.api, "run-1"));
    auto state = runner::runner_state(*f.api);
    ASSERT_TRUE(state->claim("run-1", send::CancelToken{}));
    EXPECT_TRUE(is_current_run(*f.api, "run-1"));
    EXPECT_FALSE(is_current_run(*f.api, "run-"));
    EXPECT_FALSE(is_current_run(*f.api, "RUN-1"));
    state->release("run-1");
    EXPECT_FALSE(is_current_run(*f.api, "run-1"));
}

// A run joins the finished runs and then frees the slot; a look that misses it among the finished
// runs and then finds the slot empty has seen it end in between, so it looks again before
// calling the run unknown, and counts a run found then as still running: the wait's next look
// reports it.
TEST(RunLookups, ARunThatEndsBetweenTheTwoLooksIsReportedByTheNextLook) {
    struct Case {
        const char* name;
        std::vector<bool> finished;  // what the finished runs say at each look
        std::optional<std::string> slot;
        RunLook expected;
    };
    const Case cases[] = {
        {"finished at once", {true}, std::nullopt, RunLook::finished},
        {"running", {false}, "run-1", RunLook::running},
        {"another run in the slot", {false, false}, "run-2", RunLook::unknown},
        {"never started", {false, false}, std::nullopt, RunLook::unknown},
        {"ended in between", {false, true}, std::nullopt, RunLook::running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t looks = 0;
        const auto look = look_up_run(
            "run-1", [&] { return looks < c.finished.size() && c.finished[looks++]; }, [&] { return c.slot; });
        EXPECT_EQ(look, c.expected);
        EXPECT_EQ(looks, c.finished.size());
    }
}

}  // namespace lookups_tests
}  // namespace tavrel::api::agents
