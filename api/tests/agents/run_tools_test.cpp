// run_collection, save_load_test, run_load_test and stop_load_test as an agent calls them: the
// runs reach nginx only after the user's answer, and a load run only the hosts the user saw.
#include "api/tests/agents/tool_peer.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>

#include "api/load/load_domain.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::agents {
namespace run_tools_tests {

using namespace tool_peer;
using ::tavrel::load::testing::TestWorkspace;

struct RunSetup {
    Fixture f;
    std::optional<Peer> peer;
    std::optional<TestWorkspace> ws;

    bool start() {
        peer = start_peer(f.dir,
                          "    location = /hop { return 302 http://localhost:$server_port/landed; }\n"
                          "    location = /wire { default_type text/plain; return 200 "
                          "'auth=$http_authorization cookie=$http_cookie trace=$http_x_trace'; }\n");
        if (!peer) return false;
        ws.emplace(peer->url("127.0.0.1", ""));
        ws->write("requests/orders/_folder.yaml", "name: Orders\n");
        ws->request("orders/list.yaml", "List", "{{base}}/list");
        ws->request("orders/get.yaml", "Get", "{{base}}/get");
        ws->request("hop.yaml", "Hop", "{{base}}/hop");
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws->root.string()}}));
        agents_ask_everything(f);
        return true;
    }
};

TEST(RunCollectionTool, TheFolderRunsAfterTheUserAllowsItsHostOnce) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto running = start_tool(s.f, "run_collection", Json{{"folder", "/orders/"}, {"waitSeconds", 60}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["title"], "Run \u201cOrders\u201d (2 requests)?");
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1"}));
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
    answer(s.f, *q, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["status"], "finished");
    EXPECT_EQ(out->summary, "2 requests \u00b7 0 failed \u00b7 tests 0/0");
    EXPECT_EQ(out->target, (session::OpenTarget{session::TargetRunner{"orders", "Orders"}}));
    EXPECT_TRUE(s.f.sink->wait_for([](const Json& e) { return e["type"] == "run" && e["folder"] == "orders"; }));
    s.peer->wait_for_lines(2);
    const auto log = s.peer->log();
    EXPECT_NE(log.find("GET /list"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /get"), std::string::npos) << log;
}

TEST(RunCollectionTool, RefusalsAndADeclinedRunSendNothing) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json{{"folder", "nope"}}, "Folder 'nope' not found"},
        // Only the slashes at the ends go: white space stays part of the folder's path.
        {Json{{"folder", " orders"}}, "Folder ' orders' not found"},
        {Json{{"folder", "/orders/ "}}, "Folder 'orders/ ' not found"},
        {Json{{"iterations", 4294967296}}, "Invalid arguments: "},
        {Json{{"delayMs", -1}}, "Invalid arguments: "},
        {Json{{"folder", nullptr}}, "Invalid arguments: `folder` cannot be null"},
        {Json{{"folder", "orders"}, {"dataFile", nullptr}, {"iterations", 0}},
         "Iterations must be between 1 and 100000"},
    };
    auto approved = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(approved->grants_mu);
        approved->grants.approved_hosts.insert("127.0.0.1");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = start_tool(s.f, "run_collection", c.args, approved);
        auto out = finish(r);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
    }
    auto running = start_tool(s.f, "run_collection", Json{{"folder", "orders"}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, false);
    auto out = finish(running);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "The user declined this in Tavrel.");
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
}

// Whatever "filesOutsideWorkspace" says, an agent's data file is read only inside the workspace.
TEST(RunCollectionTool, AnAgentsDataFileStaysInsideTheWorkspace) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto settings = s.f.api->settings_snapshot();
    settings.files_outside_workspace = true;
    s.f.api->set_settings(std::move(settings));
    std::ofstream(s.f.dir / "outside.csv") << "id\n1\n";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto r = start_tool(s.f, "run_collection",
                        Json{{"folder", "orders"}, {"dataFile", (s.f.dir / "outside.csv").string()}}, session);
    auto out = finish(r);
    ASSERT_FALSE(out) << out->result.dump();
    EXPECT_NE(out.error().message.find("is outside the workspace folder"), std::string::npos) << out.error().message;
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();

    s.ws->write("rows.csv", "id\n1\n2\n");
    auto inside = start_tool(s.f, "run_collection", Json{{"folder", "orders"}, {"dataFile", "rows.csv"}}, session);
    auto ran = finish(inside);
    ASSERT_TRUE(ran) << ran.error().message;
    EXPECT_EQ(ran->result["summary"]["iterations"], 2) << ran->result.dump();
}

// A run whose requests' tests and scripts quote a response that echoes the credentials sent shows
// none of them, to run_collection or to a later get_run_status: the headers are hidden as they
// went out (a literal cookie, a Basic header built from a secret password), while a harmless
// header stays readable.
TEST(RunCollectionTool, ResultsQuotingEchoedCredentialsShowNone) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    Json vars = Json::array({Json{{"key", "pw"}, {"value", "s3cr3t"}, {"secret", true}}});
    auto env = s.f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
    ASSERT_TRUE(env && s.f.call("env.setActive", Json{{"id", *env}}));
    const std::string quote_in_test =
        "scripts:\n  postResponse: |\n    pm.test('echo', () => { throw new Error('seen ' + pm.response.text()); });\n";
    const std::string quote_in_error =
        "scripts:\n  postResponse: |\n    throw new Error('seen ' + pm.response.text());\n";
    s.ws->write("requests/creds/_folder.yaml", "name: Creds\n");
    s.ws->request(
        "creds/cookie.yaml", "Cookie", "{{base}}/wire",
        "seq: 0\nheaders:\n- key: Cookie\n  value: sid=A1B2C3D4E5\n- key: X-Trace\n  value: visible-trace-42\n" +
            quote_in_test);
    s.ws->request("creds/basic.yaml", "Basic", "{{base}}/wire",
                  "seq: 1\nauth:\n  type: basic\n  username: bob\n  password: '{{pw}}'\n" + quote_in_error);
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto r = start_tool(s.f, "run_collection", Json{{"folder", "creds"}, {"waitSeconds", 60}}, session);
    auto out = finish(r);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->result["status"], "finished") << out->result.dump();
    const auto run_id = out->result["runId"].get<std::string>();
    auto again = start_tool(s.f, "get_run_status", Json{{"runId", run_id}}, session);
    auto later = finish(again);
    ASSERT_TRUE(later) << later.error().message;
    for (const auto* o : {&*out, &*later}) {
        const auto dumped = o->result.dump() + o->summary;
        const auto& failures = o->result["failures"];
        ASSERT_EQ(failures.size(), 2u) << dumped;
        const auto test_error = failures[0]["failedTests"][0]["error"].get<std::string>();
        EXPECT_NE(test_error.find("trace=visible-trace-42"), std::string::npos) << test_error;
        EXPECT_NE(test_error.find("cookie=\u2022\u2022\u2022\u2022\u2022\u2022"), std::string::npos) << test_error;
        EXPECT_NE(failures[1]["scriptErrors"].dump().find("auth=\u2022\u2022\u2022\u2022\u2022\u2022"),
                  std::string::npos)
            << dumped;
        for (const std::string raw : {"A1B2C3D4E5", "Ym9iOnMzY3IzdA", "s3cr3t"})
            EXPECT_EQ(dumped.find(raw), std::string::npos) << raw << " in " << dumped;
    }
}

// The "runner" events of one run, once its "finished" event has come (waits up to 60 s).
std::vector<Json> run_events(Fixture& f, const std::function<bool(const Json&)>& started_by) {
    const auto of_run = [&](const std::vector<Json>& all) {
        std::string run_id;
        for (const auto& e : all)
            if (e["event"]["type"] == "started" && started_by(e)) run_id = e["runId"];
        std::vector<Json> out;
        if (run_id.empty()) return out;
        for (const auto& e : all)
            if (e["runId"] == run_id) out.push_back(e);
        return out;
    };
    return of_run(f.sink->wait_runner([&](const std::vector<Json>& all) {
        const auto out = of_run(all);
        return !out.empty() && out.back()["event"]["type"] == "finished";
    }));
}

// Every event of a run an agent started says so, after "event"; the user's own runs never carry
// the key.
TEST(RunCollectionTool, EveryRunnerEventOfAnAgentsRunCarriesTheAgentFlag) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto session = s.f.api->register_agent("claude");
    {
        std::lock_guard lock(session->grants_mu);
        session->grants.approved_hosts.insert("127.0.0.1");
    }
    auto r = start_tool(s.f, "run_collection", Json{{"folder", "orders"}, {"waitSeconds", 60}}, session);
    auto out = finish(r);
    ASSERT_TRUE(out) << out.error().message;
    const auto agents = run_events(s.f, [](const Json& e) { return e.contains("agent"); });
    std::vector<std::string> kinds;
    for (const auto& e : agents) {
        kinds.push_back(e["event"]["type"]);
        EXPECT_EQ(e["agent"], true) << e.dump();
        std::vector<std::string> keys;
        for (const auto& [k, v] : e.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"type", "runId", "event", "agent"})) << e.dump();
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"started", "result", "result", "finished"}));

    auto own = s.f.call("runner.start", Json{{"folder", "orders"}});
    ASSERT_TRUE(own) << own.error().message;
    const std::string own_id = (*own)["runId"];
    const auto users = run_events(s.f, [&](const Json& e) { return e["runId"] == own_id; });
    ASSERT_EQ(users.size(), 4u);
    for (const auto& e : users) EXPECT_FALSE(e.contains("agent")) << e.dump();
}

Json load_test(std::string request, std::uint32_t seconds = 1) {
    return Json{{"targets", Json::array({Json{{"request", std::move(request)}}})},
                {"stages", Json::array({Json{{"durationSecs", seconds}, {"target", 1}}})},
                {"thinkTimeMs", 100}};
}

TEST(SaveLoadTestTool, ChecksBeforeAnythingIsAskedOrSaved) {
    Fixture f;
    struct Case {
        Json test;
        std::string error;
    };
    auto with = [](Json t, std::string_view key, Json value) {
        t[std::string(key)] = std::move(value);
        return t;
    };
    auto without = [](Json t, const char* key) {
        t.erase(key);
        return t;
    };
    const auto base = load_test("a.yaml");
    const Case cases[] = {
        {with(base, "thresholds", Json::array({Json{{"metric", "errorRate"}, {"op", "<"}, {"value", 100.5}}})),
         "errorRate thresholds are in percent, 0-100 (got 100.5)"},
        {with(base, "thresholds", Json::array({Json{{"metric", "errorRate"}, {"op", "<"}, {"value", -1}}})),
         "errorRate thresholds are in percent, 0-100 (got -1)"},
        {with(with(base, "thinkTimeMs", 500), "thinkTimeMaxMs", 200),
         "thinkTimeMaxMs (200) is below thinkTimeMs (500): pauses are random between the two"},
        {with(with(base, "warmUpSecs", 60), "stages",
              Json::array({Json{{"durationSecs", 30}, {"target", 1}}, Json{{"durationSecs", 30}, {"target", 1}}})),
         "warmUpSecs (60) must be shorter than the stages (60 s), or nothing would be counted"},
        {with(base, "thinkTime", 5),
         "test: unknown field `thinkTime` (did you mean `thinkTimeMs`?). Nothing was saved; the tool's input schema "
         "lists every field."},
        {Json("x"), "test: "},
        // A reading error hides the unknown keys met before it.
        {with(with(without(base, "docs"), "thinkTime", 5), "docs", 7), "test: invalid type: integer `7`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test.dump());
        auto r = start_tool(f, "save_load_test", Json{{"name", "Peak"}, {"test", c.test}});
        auto out = finish(r);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_TRUE(out.error().message.starts_with(c.error)) << out.error().message;
    }
    // Passing checks, but no workspace.
    const Json fine[] = {
        with(base, "thresholds", Json::array({Json{{"metric", "errorRate"}, {"op", "<"}, {"value", 100}}})),
        with(base, "thresholds", Json::array({Json{{"metric", "errorRate"}, {"op", ">"}, {"value", 0}}})),
        with(with(with(base, "model", "arrivalRate"), "thinkTimeMs", 500), "thinkTimeMaxMs", 200),
    };
    for (const auto& t : fine) {
        auto r = start_tool(f, "save_load_test", Json{{"name", "Peak"}, {"test", t}});
        auto out = finish(r);
        ASSERT_FALSE(out);
        EXPECT_TRUE(out.error().message.starts_with("No workspace is open in Tavrel.")) << out.error().message;
    }
    EXPECT_TRUE(f.sink->of_type("confirm").empty());
}

TEST(SaveLoadTestTool, CreatesAndUpdatesAfterTheUserAllowsTheChange) {
    Fixture f;
    TestWorkspace ws("http://127.0.0.1:9");
    ASSERT_TRUE(f.call("workspace.open", Json{{"path", ws.root.string()}}));
    agents_ask_everything(f);
    auto test = load_test("a.yaml");
    test["name"] = "Other";
    test["stages"] =
        Json::array({Json{{"durationSecs", 30}, {"target", 10}}, Json{{"durationSecs", 60}, {"target", 50}}});
    auto running = start_tool(f, "save_load_test", Json{{"name", " Peak "}, {"test", test}});
    auto q = question(f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["kind"], "change");
    EXPECT_EQ((*q)["title"], "Create load test \u201c Peak \u201d?");
    EXPECT_EQ((*q)["items"], Json::array({"1 targets", "VirtualUsers, 90 s"}));
    answer(f, *q, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    const auto id = out->result["id"].get<std::string>();
    EXPECT_EQ(out->summary, "Saved  Peak ");
    EXPECT_EQ(out->target, session::OpenTarget{session::TargetLoadTest{id}});
    auto listed = f.call("load.list");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_NE(listed->dump().find("\"Peak\""), std::string::npos) << listed->dump();

    // Another letter case updates it; the question is not put again only when the session allowed.
    auto update = start_tool(f, "save_load_test", Json{{"name", "PEAK"}, {"test", test}}, running.session);
    auto q2 = question(f, 1);
    ASSERT_TRUE(q2);
    EXPECT_EQ((*q2)["title"], "Update load test \u201cPEAK\u201d?");
    answer(f, *q2, true);
    auto updated = finish(update);
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ(updated->result["id"], id);
}

TEST(RunLoadTestTool, AlwaysAskedAndOnlyTheHostsShownAreReached) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto stop = start_tool(s.f, "stop_load_test", Json::object());
    auto none = finish(stop);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No load test is running");

    // Its target answers 302 to localhost, a host the user never saw.
    auto id = s.f.call("load.create",
                       Json{{"test", [] {
                                 auto t = load_test("hop.yaml", 2);
                                 t["name"] = "Hops";
                                 t["targets"].push_back(Json{{"request", "missing.yaml"}});
                                 t["targets"].push_back(Json{{"request", "orders/list.yaml"}, {"enabled", false}});
                                 return t;
                             }()}});
    ASSERT_TRUE(id) << id.error().message;
    auto declined = start_tool(s.f, "run_load_test", Json{{"name", "hops"}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["kind"], "loadTest");
    EXPECT_EQ((*q)["title"], "Run load test \u201cHops\u201d?");
    EXPECT_EQ((*q)["sessionOption"], false);
    EXPECT_EQ((*q)["danger"], false);
    EXPECT_EQ((*q)["items"],
              Json::array({"Up to 1 virtual users for 2 s", "Targets: hop.yaml, missing.yaml", "Hosts: 127.0.0.1"}));
    answer(s.f, *q, false);
    auto refused = finish(declined);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(s.f.api->load_runs().status_snapshot());
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();

    auto only = s.f.call("load.create", Json{{"test", [] {
                                                  auto t = load_test("hop.yaml", 2);
                                                  t["name"] = "Hop only";
                                                  return t;
                                              }()}});
    ASSERT_TRUE(only) << only.error().message;
    auto running = start_tool(s.f, "run_load_test", Json{{"name", "Hop only"}, {"waitSeconds", 120}});
    auto q2 = question(s.f, 1);
    ASSERT_TRUE(q2);
    answer(s.f, *q2, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["status"], "finished") << out->result.dump();
    EXPECT_EQ(out->target, session::OpenTarget{session::TargetLoadTest{only->get<std::string>()}});
    EXPECT_FALSE(out->result.contains("points"));
    s.peer->wait_for_lines(1);
    const auto log = s.peer->log();
    EXPECT_NE(log.find("302 127.0.0.1 GET /hop"), std::string::npos) << log;
    EXPECT_EQ(log.find("localhost"), std::string::npos) << log;
    EXPECT_EQ(log.find("/landed"), std::string::npos) << log;
}

// A target whose host comes from the data file's rows: the question names every row's host, and
// only after the user's answer are they reached.
TEST(RunLoadTestTool, TheHostsOfTheDataRowsAreShownBeforeTheyAreReached) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    s.ws->write("rows.csv", "base\n" + s.peer->url("127.0.0.1", "") + "\n" + s.peer->url("[::1]", "") + "\n");
    auto id = s.f.call("load.create", Json{{"test", [] {
                                                auto t = load_test("orders/list.yaml", 2);
                                                t["name"] = "Rows";
                                                t["dataFile"] = "rows.csv";
                                                return t;
                                            }()}});
    ASSERT_TRUE(id) << id.error().message;
    auto declined = start_tool(s.f, "run_load_test", Json{{"name", "Rows"}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"],
              Json::array({"Up to 1 virtual users for 2 s", "Targets: orders/list.yaml", "Hosts: 127.0.0.1, ::1"}));
    answer(s.f, *q, false);
    EXPECT_FALSE(finish(declined));
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();

    auto running = start_tool(s.f, "run_load_test", Json{{"name", "Rows"}, {"waitSeconds", 120}});
    auto q2 = question(s.f, 1);
    ASSERT_TRUE(q2);
    answer(s.f, *q2, true);
    auto out = finish(running);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["status"], "finished") << out->result.dump();
    s.peer->wait_for_lines(1);
    const auto lines = s.peer->lines();
    EXPECT_FALSE(lines.empty());
    for (const auto& l : lines)
        EXPECT_TRUE(l.find(" 127.0.0.1 GET /list") != std::string::npos ||
                    l.find(" [::1] GET /list") != std::string::npos)
            << l;
}

// A data file an agent's load test reads lies inside the workspace folder, whatever the user
// allows their own runs: its rows fill the requests sent. The run is refused before anything is
// read or asked. Saving such a test is the user's to allow: only a hidden data file, as named or
// where its link leads, is refused before anything is asked.
TEST(RunLoadTestTool, ADataFileOutsideTheWorkspaceIsRefusedEvenWhenOutsideFilesAreAllowed) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto settings = s.f.api->settings_snapshot();
    settings.files_outside_workspace = true;
    s.f.api->set_settings(std::move(settings));
    const auto outside = s.f.dir / "outside.csv";
    std::ofstream(outside) << "base\n" << s.peer->url("127.0.0.1", "") << "\n";
    std::filesystem::create_symlink(outside, s.ws->root / "linked.csv");
    const auto hidden_outside = s.f.dir / ".rows.csv";
    std::ofstream(hidden_outside) << "base\n" << s.peer->url("127.0.0.1", "") << "\n";
    std::filesystem::create_symlink(hidden_outside, s.ws->root / "peek.csv");
    s.ws->write("inside.csv", "base\n" + s.peer->url("127.0.0.1", "") + "\n");
    s.ws->write(".env.csv", "base\n" + s.peer->url("127.0.0.1", "") + "\n");
    const auto refusal =
        std::string("dataFile must be a path inside the workspace folder, relative to it (no .. or links)");
    auto link_refusal = [&](std::string_view name) {
        return "dataFile: " + (s.ws->root / name).string() + " is a link; Tavrel doesn't follow links for AI agents";
    };
    auto hidden_refusal = [](std::string_view name) {
        return fmt::format("dataFile: \"{}\" starts with \".\": agents can't read hidden files or folders", name);
    };
    struct Case {
        std::string data_file;
        std::string run_error;   // empty: asked
        std::string save_error;  // empty: asked
    };
    const Case cases[] = {
        {outside.string(), refusal, ""},
        {"../" + outside.filename().string(), refusal, ""},
        {"linked.csv", link_refusal("linked.csv"), ""},
        {" inside.csv ", "", ""},
        {".env.csv", hidden_refusal(".env.csv"), hidden_refusal(".env.csv")},
        {"peek.csv", link_refusal("peek.csv"), hidden_refusal(".rows.csv")},
    };
    std::size_t asked = 0, made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_file);
        auto test = load_test("orders/list.yaml", 1);
        const auto name = fmt::format("Rows {}", made++);
        test["name"] = name;
        test["dataFile"] = c.data_file;
        // The user may save it; the agent's run of it is refused.
        auto id = s.f.call("load.create", Json{{"test", test}});
        ASSERT_TRUE(id) << id.error().message;
        auto run = start_tool(s.f, "run_load_test", Json{{"name", id->get<std::string>()}});
        if (c.run_error.empty()) {
            auto q = question(s.f, asked++);
            ASSERT_TRUE(q);
            answer(s.f, *q, false);
            EXPECT_EQ(finish(run).error().message, "The user declined this in Tavrel.");
        } else {
            auto out = finish(run);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
            EXPECT_EQ(out.error().message, "Load test \u201c" + name + "\u201d: " + c.run_error);
        }
        auto save = start_tool(s.f, "save_load_test", Json{{"name", "Agent rows"}, {"test", test}});
        if (c.save_error.empty()) {
            auto q = question(s.f, asked++);
            ASSERT_TRUE(q);
            answer(s.f, *q, false);
            EXPECT_EQ(finish(save).error().message, "The user declined this in Tavrel.");
        } else {
            auto out = finish(save);
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
            EXPECT_EQ(out.error().message, "test: " + c.save_error + ". Nothing was saved.");
        }
    }
    EXPECT_EQ(s.f.sink->of_type("confirm").size(), asked);
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
}

// The tool saw its run start: a run that has ended, unsaved, before the wait's first look is
// looked for until the store had its time, and is then reported as ended without a result, not
// as an unknown run. The tool is held at its "show" event until the run is over; the test was
// deleted meanwhile, so nothing is stored.
TEST(RunLoadTestTool, ARunEndedBeforeTheFirstLookIsStillTheToolsOwn) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto test = load_test("orders/list.yaml", 60);
    test["name"] = "Gone";
    auto id = s.f.call("load.create", Json{{"test", test}});
    ASSERT_TRUE(id) << id.error().message;
    auto* api = s.f.api.get();
    auto held = std::make_shared<std::atomic<bool>>(false);
    s.f.sink->before_keep = [&s, api, held, test_id = id->get<std::string>()](const Json& e) {
        if (e["type"] != "agent" || e["event"]["type"] != "show" || held->exchange(true)) return;
        api->load_runs().stop_active();
        EXPECT_TRUE(s.f.call("load.delete", Json{{"id", test_id}}));
        EXPECT_TRUE(api->load_runs().wait_idle(std::chrono::seconds(60)));
    };
    auto running = start_tool(s.f, "run_load_test", Json{{"name", "Gone"}, {"waitSeconds", 120}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, true);
    auto out = finish(running);
    ASSERT_TRUE(held->load());
    ASSERT_FALSE(out) << out->result.dump();
    EXPECT_EQ(out.error().kind, ToolErrorKind::Failed);
    EXPECT_EQ(out.error().message, "The load test ended but its result was not saved");
}

// An agent's load test reads no target below a hidden name (refused before anything is asked)
// and no body file below one (refused when the run starts, nothing sent).
TEST(RunLoadTestTool, NothingBelowAHiddenNameIsRead) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    s.ws->write(".env", "API_KEY=hidden-value-123\n");
    s.ws->request(".hidden/secret.yaml", "Secret", "{{base}}/list");
    s.ws->request("env.yaml", "Env", "{{base}}/list", "body:\n  type: binary\n  file: .env\n");
    const std::string hidden = "\" starts with \".\": agents can't read hidden files or folders";
    auto make = [&](const std::string& name, const std::string& request) {
        auto t = load_test(request, 1);
        t["name"] = name;
        auto id = s.f.call("load.create", Json{{"test", t}});
        EXPECT_TRUE(id) << id.error().message;
    };
    make("Hidden target", ".hidden/secret.yaml");
    make("Hidden body", "env.yaml");

    auto target = start_tool(s.f, "run_load_test", Json{{"name", "Hidden target"}});
    auto refused = finish(target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ToolErrorKind::Invalid);
    EXPECT_EQ(refused.error().message, "Load test \u201cHidden target\u201d: \".hidden" + hidden);
    EXPECT_TRUE(s.f.sink->of_type("confirm").empty());

    auto body = start_tool(s.f, "run_load_test", Json{{"name", "Hidden body"}, {"waitSeconds", 60}});
    auto q = question(s.f);
    ASSERT_TRUE(q);
    answer(s.f, *q, true);
    auto out = finish(body);
    ASSERT_FALSE(out) << out->result.dump();
    EXPECT_NE(out.error().message.find("\".env" + hidden), std::string::npos) << out.error().message;
    EXPECT_FALSE(s.f.api->load_runs().status_snapshot());
    EXPECT_TRUE(s.peer->lines().empty()) << s.peer->log();
}

// The running load test stops with no question, whoever started it; its results are kept.
TEST(StopLoadTestTool, TheRunningLoadTestStopsWithNoQuestion) {
    RunSetup s;
    if (!s.start()) GTEST_SKIP() << "nginx is not installed";
    auto test = load_test("orders/list.yaml", 60);
    test["name"] = "Long";
    auto id = s.f.call("load.create", Json{{"test", test}});
    ASSERT_TRUE(id) << id.error().message;
    auto started = s.f.call("load.start", Json{{"test", test}, {"id", *id}, {"confirmed", true}});
    ASSERT_TRUE(started) << started.error().message;
    const auto run_id = (*started)["runId"].get<std::string>();

    auto own = start_tool(s.f, "stop_load_test", Json::object());
    auto stopped = finish(own);
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(stopped->summary, "Stopping");
    EXPECT_EQ(stopped->result, (Json{{"stopped", run_id}}));
    EXPECT_TRUE(s.f.sink->of_type("confirm").empty());
    ASSERT_TRUE(s.f.api->load_runs().wait_idle(std::chrono::seconds(60)));
    auto status = start_tool(s.f, "get_load_test_status", Json{{"name", "Long"}, {"runId", run_id}});
    auto kept = finish(status);
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(kept->result["status"], "finished");
}

}  // namespace run_tools_tests
}  // namespace tavrel::api::agents
