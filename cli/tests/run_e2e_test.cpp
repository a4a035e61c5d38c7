// `tavrel run` end to end: the real binary on workspaces in temporary folders, sending to a real
// HTTP server on 127.0.0.1 (run_peer.hpp). Checks the reports (text, JSON, JUnit XML validated
// with xmllint), iterations, data files, folder selection, failures and the exit status.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/tests/runner/run_peer.hpp"
#include "engine/tests/oauth2/authorization_server.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/json/json.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::Json;
using tavrel::testing::RunPeer;

using tavrel::testing::contains;
using tavrel::testing::Outcome;
using tavrel::testing::tavrel;

class Workspace {
public:
    explicit Workspace(const RunPeer& server) {
        root = tavrel::testsupport::make_temp_dir("tavrel-run-e2e");
        write("tavrel.yaml", "version: 1\nid: e2e\nname: Shop\nvariables:\n- key: base\n  value: " + server.base() +
                                 "\n- key: user\n  value: nobody\n");
        write("requests/a-health.yaml", "name: Health\nseq: 0\nmethod: GET\nurl: '{{base}}/health'\n");
        write("requests/b-echo.yaml", "name: Echo user\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?user={{user}}'\n");
        write("requests/orders/_folder.yaml", "name: Orders\nseq: 2\n");
        write("requests/orders/missing.yaml", "name: Missing order\nseq: 0\nmethod: GET\nurl: '{{base}}/status/404'\n");
    }
    ~Workspace() { fs::remove_all(root); }
    void write(const std::string& rel, const std::string& text) const {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    std::string path(const std::string& rel = "") const { return (root / rel).string(); }
    fs::path root;
};

TEST(RunE2E, TextReportRunsInSidebarOrderAndFailsOnAnHttpError) {
    RunPeer server;
    Workspace ws(server);
    auto o = tavrel("run " + ws.path());
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/health", "/echo?user=nobody", "/status/404"}));
    EXPECT_TRUE(contains(o.out, "PASS  GET Health  200")) << o.out;
    EXPECT_TRUE(contains(o.out, "FAIL  GET Missing order  404")) << o.out;
    EXPECT_TRUE(contains(o.out, "HTTP 404")) << o.out;
    EXPECT_TRUE(contains(o.out, "Shop: 3 requests, 1 failed, 0 skipped")) << o.out;
    EXPECT_TRUE(o.out.ends_with("FAILED\n")) << o.out;

    auto allowed = tavrel("run " + ws.path() + " --allow-http-errors");
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_TRUE(allowed.out.ends_with("PASSED\n")) << allowed.out;
}

TEST(RunE2E, FolderSelection) {
    RunPeer server;
    Workspace ws(server);
    auto o = tavrel("run " + ws.path() + " -f orders --allow-http-errors");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/status/404"});
    EXPECT_TRUE(contains(o.out, "Orders: 1 request,")) << o.out;

    const struct {
        std::string args;
        std::string says;
    } refusals[] = {
        {"-f nope", "Folder 'nope' not found"},
        {"-f orders/missing.yaml", "Folder 'orders/missing.yaml' not found"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.args);
        auto bad = tavrel("run " + ws.path() + " " + r.args);
        EXPECT_EQ(bad.status, 2);
        EXPECT_TRUE(contains(bad.out, r.says)) << bad.out;
    }
    ws.write("requests/empty/_folder.yaml", "name: Empty\nseq: 3\n");
    auto empty = tavrel("run " + ws.path() + " -f empty");
    EXPECT_EQ(empty.status, 2);
    EXPECT_TRUE(contains(empty.out, "'Empty' has no requests to run")) << empty.out;
}

// The text report heads each iteration's results with "Iteration i/n" when there is more than one
// iteration, and with nothing when there is one.
TEST(RunE2E, TextReportHeadsEachIterationOnlyWhenThereAreSeveral) {
    RunPeer server;
    Workspace ws(server);
    auto two = tavrel("run " + ws.path() + " -n 2 --allow-http-errors");
    EXPECT_EQ(two.status, 0) << two.out;
    const auto first = two.out.find("Iteration 1/2\n");
    const auto second = two.out.find("Iteration 2/2\n");
    ASSERT_NE(first, std::string::npos) << two.out;
    ASSERT_NE(second, std::string::npos) << two.out;
    EXPECT_LT(first, two.out.find("PASS  GET Health")) << two.out;
    EXPECT_LT(two.out.find("PASS  GET Health"), second) << two.out;
    EXPECT_NE(two.out.find("PASS  GET Health", second), std::string::npos) << two.out;

    auto one = tavrel("run " + ws.path() + " -n 1 --allow-http-errors");
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_FALSE(contains(one.out, "Iteration")) << one.out;
}

TEST(RunE2E, JsonReportOfIterations) {
    RunPeer server;
    Workspace ws(server);
    auto o = tavrel("run " + ws.path() + " --json -n 3 --allow-http-errors", true);
    EXPECT_EQ(o.status, 0);
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    EXPECT_EQ(j["summary"]["name"], "Shop");
    EXPECT_EQ(j["summary"]["iterations"], 3);
    EXPECT_EQ(j["summary"]["requests"], 9);
    EXPECT_EQ(j["summary"]["passed"], true);
    EXPECT_EQ(j["summary"]["perIteration"].size(), 3u);
    ASSERT_EQ(j["results"].size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        const auto& r = j["results"][k];
        EXPECT_EQ(r["seq"], k + 1);
        EXPECT_EQ(r["iteration"], k / 3);
        EXPECT_FALSE(r.contains("step"));
    }
    EXPECT_EQ(j["results"][1]["url"], server.base() + "/echo?user=nobody");
    EXPECT_EQ(j["results"][2]["status"], 404);
    EXPECT_EQ(j["results"][2]["path"], "orders/missing.yaml");
    EXPECT_EQ(server.targets().size(), 9u);
}

TEST(RunE2E, DataFilesGiveOneIterationPerRowAndVarsWin) {
    const struct {
        std::string args;  // {ws} stands for the workspace folder
        std::vector<std::string> users;
    } cases[] = {
        {"-d {ws}/rows.csv", {"ann", "bob"}},
        {"--data {ws}/rows.json", {"cy", "7", "di"}},
        {"-d {ws}/rows.csv -n 3", {"ann", "bob", "bob"}},
        {"-d {ws}/rows.csv --var user=zed", {"zed", "zed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        RunPeer server;
        Workspace ws(server);
        ws.write("rows.csv", "user,extra\nann,1\nbob,2\n");
        ws.write("rows.json", R"([{"user": "cy"}, {"user": 7}, {"user": "di"}])");
        std::string args = c.args;
        args.replace(args.find("{ws}"), 4, ws.path());
        auto o = tavrel("run " + ws.path() + " --allow-http-errors " + args);
        EXPECT_EQ(o.status, 0) << o.out;
        std::vector<std::string> users;
        for (const auto& t : server.targets())
            if (t.starts_with("/echo?user=")) users.push_back(t.substr(11));
        EXPECT_EQ(users, c.users);
    }
}

TEST(RunE2E, DataFileProblemsStopTheRunBeforeItStarts) {
    RunPeer server;
    Workspace ws(server);
    ws.write("wide.csv", "a,b\n1,2,3\n");
    ws.write("empty.csv", "a,b\n");
    std::string many = "[";
    for (int i = 0; i <= 100000; ++i) many += i ? ",{}" : "{}";
    ws.write("many.json", many + "]");
    const struct {
        std::string file;
        std::string says;
    } cases[] = {
        {"wide.csv", "Line 2 of the CSV data has 3 values, but the header has 2 columns"},
        {"empty.csv", "The data file has no rows"},
        {"many.json", "The data file has more than 100000 rows (the most iterations a run can have)"},
        {"nothing.csv", "Data file '" + ws.path("nothing.csv") + "': "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto o = tavrel("run " + ws.path() + " -d " + ws.path(c.file));
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(contains(o.out, c.says)) << o.out;
    }
    EXPECT_TRUE(server.targets().empty());
}

// An event stream read in a run ends its console with a line saying how many events came and why
// the read stopped; a request that reads no stream has none.
TEST(RunE2E, AStreamReadEndsItsConsoleWithWhyItStopped) {
    RunPeer server;
    Workspace ws(server);
    struct Case {
        const char* name;
        std::string yaml;  // after the name, seq and URL
        std::string url;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases = {
        {"Ended", "", "/events", "Read 1 event (stopped: the server ended the stream)"},
        {"Enough", "settings:\n  stream:\n    maxEvents: 1\n    timeoutMs: 10000\n", "/events",
         "Read 1 event (stopped: enough events arrived)"},
        {"Awaited", "settings:\n  stream:\n    event: tick\n    maxEvents: 100\n    timeoutMs: 10000\n", "/events",
         "Read 1 event (stopped: the awaited event arrived)"},
        {"Open", "settings:\n  stream:\n    maxEvents: 100\n    timeoutMs: 300\n", "/events/open",
         "Read 2 events (stopped: the time limit)"},
        {"Not a stream", "", "/health", "Read 0 events (stopped: the answer is not an event stream)"},
    };
    fs::remove_all(ws.root / "requests");
    for (std::size_t i = 0; i < cases.size(); ++i)
        ws.write("requests/s" + std::to_string(i) + ".yaml",
                 std::string("name: ") + cases[i].name + "\nkind: sse\nseq: " + std::to_string(i) +
                     "\nmethod: GET\nurl: '{{base}}" + cases[i].url + "'\n" + cases[i].yaml);
    ws.write("requests/t-plain.yaml", "name: Plain\nseq: 9\nmethod: GET\nurl: '{{base}}/events'\n");
    auto o = tavrel("run " + ws.path() + " --json --allow-http-errors", true);
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    ASSERT_EQ(j["results"].size(), cases.size() + 1) << o.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& r = j["results"][i];
        EXPECT_EQ(r["name"], cases[i].name);
        ASSERT_FALSE(r["console"].empty()) << r.dump();
        EXPECT_EQ(r["console"].back(), (Json{{"level", "info"}, {"message", *cases[i].note}})) << r.dump();
    }
    EXPECT_TRUE(j["results"].back()["console"].empty()) << j["results"].back().dump();
}

// A GraphQL subscription read in a run ends its console the same way, its results counted as events.
TEST(RunE2E, AGraphqlSubscriptionEndsItsConsoleWithWhyItStopped) {
    const auto node = tavrel::testsupport::find_program("node");
    const auto peers = fs::path(__FILE__).parent_path() / ".." / ".." / "engine" / "tests" / "peers";
    if (node.empty() || !fs::exists(peers / "node_modules" / "graphql-ws"))
        GTEST_FAIL() << "node or the GraphQL peers (engine/tests/peers) are not installed: run scripts/bootstrap";
    RunPeer server;
    Workspace ws(server);
    const auto port = tavrel::testsupport::free_port();
    tavrel::testsupport::Child graphql(
        {node, (peers / "graphql_server.js").string(), "ws", std::to_string(port), ws.path("received.log")},
        ws.root / "graphql.out");
    ASSERT_TRUE(tavrel::testsupport::wait_for_port(port));
    struct Case {
        const char* name;
        const char* query;
        std::string settings;
        const char* note;
    };
    const std::vector<Case> cases = {
        {"Ended", "subscription { count(to: 3) }", "", "Read 3 events (stopped: the server ended the stream)"},
        {"Enough", "subscription { count(to: 3) }", "    maxEvents: 2\n    timeoutMs: 10000\n",
         "Read 2 events (stopped: enough events arrived)"},
        {"Awaited", "subscription { count(to: 3) }", "    event: next\n    maxEvents: 100\n    timeoutMs: 10000\n",
         "Read 1 event (stopped: the awaited event arrived)"},
        {"Open", "subscription { forever }", "    maxEvents: 100\n    timeoutMs: 300\n",
         "Read 1 event (stopped: the time limit)"},
    };
    fs::remove_all(ws.root / "requests");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        ws.write(
            "requests/g" + std::to_string(i) + ".yaml",
            fmt::format("name: {}\nseq: {}\nmethod: POST\nurl: 'http://127.0.0.1:{}/graphql'\nbody:\n  type: "
                        "graphql\n  graphql:\n    query: '{}'\n{}",
                        c.name, i, port, c.query, c.settings.empty() ? "" : "settings:\n  stream:\n" + c.settings));
    }
    auto o = tavrel("run " + ws.path() + " --json", true);
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    ASSERT_EQ(j["results"].size(), cases.size()) << o.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& r = j["results"][i];
        EXPECT_EQ(r["name"], cases[i].name);
        ASSERT_FALSE(r["console"].empty()) << r.dump();
        EXPECT_EQ(r["console"].back(), (Json{{"level", "info"}, {"message", cases[i].note}})) << r.dump();
    }
}

TEST(RunE2E, FailuresAreReportedNeverPassed) {
    RunPeer server;
    Workspace ws(server);
    ws.write("requests/c-scripted.yaml",
             "name: Scripted\nseq: 3\nmethod: GET\nurl: '{{base}}/health'\nscripts:\n  postResponse: tv.log(1);\n");
    ws.write("requests/d-broken.yaml", "name: [unclosed\n");
    ws.write("requests/e-closed.yaml", "name: Closed port\nseq: 5\nmethod: GET\nurl: http://127.0.0.1:1/\n");
    ws.write("requests/f-stream.yaml", "name: Stream\nkind: sse\nseq: 6\nmethod: GET\nurl: '{{base}}/events'\n");
    ws.write("requests/g-repeat.yaml",
             "name: Poll\nseq: 7\nmethod: GET\nurl: '{{base}}/health'\nsettings:\n  repeat:\n    condition: "
             "res.code == 200\n    intervalMs: 10\n    timeoutMs: 20\n");
    auto o = tavrel("run " + ws.path() + " --json --allow-http-errors", true);
    EXPECT_EQ(o.status, 1);
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    EXPECT_EQ(j["summary"]["failed"], 4);
    EXPECT_EQ(j["summary"]["passed"], false);
    std::map<std::string, Json> by_path;
    for (const auto& r : j["results"]) by_path[r["path"]] = r;
    // A post-response script that throws fails its request, which was sent.
    EXPECT_EQ(by_path["c-scripted.yaml"]["error"], nullptr) << by_path["c-scripted.yaml"].dump();
    EXPECT_EQ(by_path["c-scripted.yaml"]["status"], 200);
    ASSERT_EQ(by_path["c-scripted.yaml"]["scriptErrors"].size(), 1u);
    EXPECT_TRUE(contains(by_path["c-scripted.yaml"]["scriptErrors"][0].get<std::string>(), "tv is not defined"))
        << by_path["c-scripted.yaml"].dump();
    EXPECT_TRUE(by_path["d-broken.yaml"]["error"].get<std::string>().starts_with("The request can't be read: "));
    EXPECT_FALSE(by_path["e-closed.yaml"]["error"].is_null());
    EXPECT_TRUE(by_path["e-closed.yaml"]["status"].is_null());
    // An event stream is sent as "http.send" sends it: read until the server ends it.
    EXPECT_TRUE(by_path["f-stream.yaml"]["error"].is_null()) << by_path["f-stream.yaml"].dump();
    EXPECT_EQ(by_path["f-stream.yaml"]["status"], 200);
    // A condition that cannot be evaluated never holds: repeated until the time runs out.
    const auto& poll = by_path["g-repeat.yaml"];
    EXPECT_TRUE(poll["error"].get<std::string>().starts_with("Repeat until: `res.code == 200` didn't hold after"))
        << poll.dump();
    EXPECT_TRUE(contains(poll["error"].get<std::string>(), "ReferenceError: res is not defined")) << poll.dump();
    const auto attempts = poll["attempts"].get<std::size_t>();
    for (const char* p : {"c-scripted.yaml", "d-broken.yaml", "e-closed.yaml", "g-repeat.yaml"})
        EXPECT_EQ(by_path[p]["passed"], false) << p;
    // Nothing that could not run faithfully was sent.
    auto want = std::vector<std::string>{"/health", "/echo?user=nobody", "/status/404", "/health", "/events"};
    want.insert(want.end(), attempts, "/health");
    EXPECT_EQ(server.targets(), want);

    auto bail = tavrel("run " + ws.path() + " --bail -n 2");
    EXPECT_EQ(bail.status, 1);
    EXPECT_TRUE(contains(bail.out, "Stopped at the first failure (--bail)")) << bail.out;
    EXPECT_EQ(server.targets().size(), want.size() + 3);  // the second run stopped at its third request
}

TEST(RunE2E, ScriptsChainValuesRecordTestsAndChooseTheNextRequest) {
    RunPeer server;
    Workspace ws(server);
    ws.write("requests/a-health.yaml",
             "name: Health\nseq: 0\nmethod: GET\nurl: '{{base}}/health'\nscripts:\n  postResponse: |\n"
             "    pm.test('health ok', () => pm.response.to.have.status(200));\n"
             "    pm.collectionVariables.set('user', 'ann');\n");
    ws.write("requests/b-echo.yaml",
             "name: Echo user\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?user={{user}}'\nscripts:\n"
             "  preRequest: |\n    pm.request.headers.add({key: 'X-Run', value: String(pm.info.iteration)});\n"
             "  postResponse: |\n"
             "    pm.test('sees ann', () => pm.expect(pm.request.url.toString()).to.include('user=ann'));\n"
             "    pm.execution.setNextRequest(null);\n");
    auto o = tavrel("run " + ws.path() + " --json -n 2", true);
    EXPECT_EQ(o.status, 0) << o.out;
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    EXPECT_EQ(j["summary"]["passed"], true) << o.out;
    ASSERT_EQ(j["results"].size(), 4u) << o.out;  // the folder's request never runs
    for (const auto& r : j["results"]) {
        ASSERT_EQ(r["tests"].size(), 1u) << r.dump();
        EXPECT_EQ(r["tests"][0]["passed"], true) << r.dump();
    }
    // The value set by the first request's script reaches the next one's URL.
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/health", "/echo?user=ann", "/health", "/echo?user=ann"}));
}

TEST(RunE2E, ARunawayScriptFailsOnlyItsOwnRequest) {
    RunPeer server;
    Workspace ws(server);
    ws.write("requests/a-health.yaml",
             "name: Health\nseq: 0\nmethod: GET\nurl: '{{base}}/health'\nscripts:\n  preRequest: |\n"
             "    while (true) {}\n");
    ws.write("requests/b-echo.yaml",
             "name: Echo user\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?user={{user}}'\nscripts:\n"
             "  postResponse: |\n    const hog = []; for (;;) hog.push(new Array(1e6).fill(1));\n");
    auto o = tavrel("run " + ws.path() + " --json --allow-http-errors", true);
    EXPECT_EQ(o.status, 1) << o.out;
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    std::map<std::string, Json> by_path;
    for (const auto& r : j["results"]) by_path[r["path"]] = r;
    // The endless loop ends at the time limit and its request is not sent.
    const auto& spin = by_path["a-health.yaml"];
    ASSERT_EQ(spin["scriptErrors"].size(), 1u) << spin.dump();
    EXPECT_TRUE(spin["status"].is_null());
    // The memory hog ends at the memory limit after its request was sent.
    const auto& hog = by_path["b-echo.yaml"];
    EXPECT_EQ(hog["status"], 200) << hog.dump();
    ASSERT_EQ(hog["scriptErrors"].size(), 1u) << hog.dump();
    // The request after them runs as usual.
    EXPECT_EQ(by_path["orders/missing.yaml"]["status"], 404);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/echo?user=nobody", "/status/404"}));
}

TEST(RunE2E, EnvironmentVariablesAndSecretsStayHidden) {
    RunPeer server;
    Workspace ws(server);
    ws.write("environments/staging.yaml",
             "name: Staging\nvariables:\n- key: user\n  value: s3cret-user\n  secret: true\n");
    auto o = tavrel("run " + ws.path() + " -e Staging --json --allow-http-errors", true);
    EXPECT_EQ(o.status, 0);
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    EXPECT_EQ(j["summary"]["environment"], "Staging");
    EXPECT_EQ(j["results"][1]["url"], server.base() + "/echo?user={{user}}");
    EXPECT_EQ(server.targets()[1], "/echo?user=s3cret-user");
    auto missing = tavrel("run " + ws.path() + " -e Nowhere");
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.out, "Environment 'Nowhere' not found")) << missing.out;
}

TEST(RunE2E, AuthenticationOfTheWorkspaceReachesTheServer) {
    RunPeer server;
    Workspace ws(server);
    ws.write("tavrel.yaml", "version: 1\nid: e2e\nname: Shop\nvariables:\n- key: base\n  value: " + server.base() +
                                "\n- key: user\n  value: nobody\nauth:\n  type: bearer\n  token: '{{token}}'\n");
    auto o = tavrel("run " + ws.path() + " -f orders --allow-http-errors --var token=t0k3n");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(server.authorizations(), std::vector<std::string>{"Bearer t0k3n"});
}

// A run sends OAuth 2.0 requests as "http.send" does: the grants that need no browser fetch a
// token (kept in memory for the run, so the second request reuses it); an interactive grant fails
// with a message that names the request, and nothing is sent for it.
TEST(RunE2E, OAuthGrantsWithoutABrowserWorkAndInteractiveOnesAreNamed) {
    RunPeer server;
    tavrel::engine::oauth2::testing::OAuthServer auth;
    Workspace ws(server);
    const auto token_url = auth.url("/token");
    ws.write("requests/orders/_folder.yaml",
             "name: Orders\nseq: 2\nauth:\n  type: oauth2\n  grantType: clientCredentials\n  tokenUrl: " + token_url +
                 "\n  clientId: app one\n  clientSecret: s3cr@t\n");
    ws.write("requests/orders/second.yaml", "name: Second order\nseq: 1\nmethod: GET\nurl: '{{base}}/echo?n=2'\n");
    ws.write("requests/orders/signin.yaml",
             "name: Needs sign-in\nseq: 2\nmethod: GET\nurl: '{{base}}/echo?n=3'\nauth:\n  type: oauth2\n  grantType: "
             "authorizationCode\n  authUrl: " +
                 auth.url("/authorize") + "\n  tokenUrl: " + token_url + "\n  clientId: app one\n");
    auto o = tavrel("run " + ws.path() + " -f orders --json --allow-http-errors", true);
    EXPECT_EQ(o.status, 1) << o.out;
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    std::map<std::string, Json> by_path;
    for (const auto& r : j["results"]) by_path[r["path"]] = r;
    EXPECT_TRUE(by_path["orders/missing.yaml"]["error"].is_null()) << by_path["orders/missing.yaml"].dump();
    EXPECT_TRUE(by_path["orders/second.yaml"]["error"].is_null()) << by_path["orders/second.yaml"].dump();
    const auto refused = by_path["orders/signin.yaml"]["error"].get<std::string>();
    EXPECT_TRUE(contains(refused, "'Needs sign-in' uses the OAuth 2.0 authorization code grant")) << refused;
    EXPECT_EQ(server.authorizations(),
              (std::vector<std::string>{"Bearer client_credentials-1", "Bearer client_credentials-1"}));
    EXPECT_EQ(auth.token_requests().size(), 1u);
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/status/404", "/echo?n=2"}));
}

// A run checks the URL as "http.send" does: a name that no layer defines is refused where it
// stands in the host, and the request is not sent with the braces in it; one left in the query
// goes out as written.
TEST(RunE2E, AnUndefinedNameInTheUrlIsRefusedAsInASend) {
    RunPeer server;
    Workspace ws(server);
    ws.write("requests/orders/missing.yaml",
             "name: Missing order\nseq: 0\nmethod: GET\nurl: 'http://{{shop}}/echo?id={{orderId}}'\n");
    auto o = tavrel("run " + ws.path() + " -f orders --json", true);
    EXPECT_EQ(o.status, 1) << o.out;
    auto j = Json::parse(o.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << o.out;
    EXPECT_EQ(j["results"][0]["error"],
              "{{shop}} in the URL is not defined. Select an environment that defines it, or add it under "
              "Environments. Names are case-sensitive.");
    EXPECT_TRUE(server.targets().empty());
    const auto host = server.base().substr(std::string_view("http://").size());
    auto given = tavrel("run " + ws.path() + " -f orders --var shop=" + host + " --var orderId=7", true);
    EXPECT_EQ(given.status, 0) << given.out;
    EXPECT_EQ(server.targets(), std::vector<std::string>{"/echo?id=7"});
}

// `--env` reads environments through the environment store: a linked file is never followed.
TEST(RunE2E, EnvironmentsAreReadThroughTheStore) {
    RunPeer server;
    Workspace ws(server);
    ws.write("outside/elsewhere.yaml", "name: Elsewhere\nvariables:\n- key: user\n  value: from-a-link\n");
    fs::create_directories(ws.root / "environments");
    fs::create_symlink(ws.root / "outside" / "elsewhere.yaml", ws.root / "environments" / "linked.yaml");
    for (const char* wanted : {"linked", "Elsewhere"}) {
        SCOPED_TRACE(wanted);
        auto o = tavrel("run " + ws.path() + " -e " + wanted);
        EXPECT_EQ(o.status, 2) << o.out;
        EXPECT_TRUE(contains(o.out, std::string("Environment '") + wanted + "' not found")) << o.out;
    }
    EXPECT_TRUE(server.targets().empty());
}

TEST(RunE2E, JunitReportIsValidJunitXml) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    RunPeer server;
    Workspace ws(server);
    ws.write("requests/c-quote.yaml", "name: Say \"<hi>\" & go\nseq: 3\nmethod: GET\nurl: http://127.0.0.1:1/x\n");
    const auto report = ws.path("report.xml");
    auto o = tavrel("run " + ws.path() + " -n 2 --junit " + report);
    EXPECT_EQ(o.status, 1) << o.out;
    const fs::path schema = fs::path(__FILE__).parent_path() / "junit.xsd";
    const std::string cmd = "xmllint --noout --schema " + schema.string() + " " + report + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(report);
    const std::string xml((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(contains(xml, R"x(<testsuites name="Shop" tests="8" failures="2" errors="2" skipped="0")x")) << xml;
    EXPECT_TRUE(contains(xml, R"x(<testsuite name="orders/missing" tests="2" failures="2")x")) << xml;
    EXPECT_TRUE(contains(xml, R"x(name="GET Say &quot;&lt;hi&gt;&quot; &amp; go (iteration 2)")x")) << xml;
}

TEST(RunE2E, RunsThatCannotStart) {
    const fs::path empty = tavrel::testsupport::make_temp_dir("tavrel-run-e2e");
    const struct {
        std::string args;
        std::string says;
    } cases[] = {
        {"run " + empty.string(), "tavrel run: "},
        {"run " + empty.string() + " --scenario Checkout", "is not a Tavrel workspace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto o = tavrel(c.args);
        EXPECT_EQ(o.status, 2);
        EXPECT_TRUE(contains(o.out, c.says)) << o.out;
    }
    RunPeer server;
    Workspace ws(server);
    auto no_report = tavrel("run " + ws.path() + " --junit " + ws.path("no/such/dir/r.xml"));
    EXPECT_EQ(no_report.status, 2);
    EXPECT_TRUE(contains(no_report.out, "Could not save to " + ws.path("no/such/dir/r.xml"))) << no_report.out;
    EXPECT_TRUE(server.targets().empty());
    auto bad_var = tavrel("run " + ws.path() + " --var novalue");
    EXPECT_EQ(bad_var.status, 2);
    EXPECT_TRUE(contains(bad_var.out, "--var 'novalue' is not KEY=VALUE")) << bad_var.out;
    fs::remove_all(empty);
}

}  // namespace
