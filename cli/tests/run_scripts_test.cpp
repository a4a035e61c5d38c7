// `tavrel run` on a workspace of scripted requests against nginx on 127.0.0.1: the requests run in
// order (setNextRequest included) and pass and fail the tests their scripts say, legacy `tests[]`
// entries among them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::Json;

std::string run(const std::string& cmd, int* status) {
    auto r = tavrel::testsupport::run_shell(cmd + " 2>&1");
    *status = r.status;
    return std::move(r.out);
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

struct Item {
    std::string name;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string pre;
    std::string post;
};

// The requests of the run, with their scripts.
std::vector<Item> items() {
    return {
        {"Login",
         "{{base}}/json",
         {},
         "",
         "pm.test('status is 200', function () { pm.response.to.have.status(200); });\n"
         "pm.test('name is ann', function () { pm.expect(pm.response.json().name).to.eql('ann'); });\n"
         "pm.test('three tags', function () { pm.expect(pm.response.json().tags).to.have.lengthOf(3); });\n"
         "pm.environment.set('token', String(pm.response.json().id));\n"
         "tests['legacy has id'] = responseBody.has('\"id\"');\n"
         "tests['legacy fails'] = responseCode.code === 201;\n"},
        {"Echo",
         "{{base}}/echo?id={{token}}",
         {{"X-Token", "{{token}}"}},
         "pm.variables.set('local1', 'x');\n",
         "pm.test('echo carries the token', function () { pm.expect(pm.response.text()).to.eql('GET 7 7'); });\n"
         "pm.test('local lasts the request', function () { pm.expect(pm.variables.get('local1')).to.eql('x'); });\n"
         "pm.test('cookie jar sees nothing', function () { pm.expect(pm.cookies.has('nope')).to.be.false; });\n"
         "postman.setNextRequest('Last');\n"},
        {"Never", "{{base}}/status/404", {}, "", "pm.test('not run', function () {});\n"},
        {"Last",
         "{{base}}/status/404",
         {},
         "",
         "pm.test('status is 404', function () { pm.response.to.have.status(404); });\n"
         "pm.test('status is 200', function () { pm.response.to.have.status(200); });\n"
         "pm.test('header', function () { pm.response.to.have.header('Content-Type'); });\n"
         "pm.test('local ended with its request', function () { pm.expect(pm.variables.get('local1')).to.be.undefined; "
         "});\n"},
    };
}

std::string yaml_block(const std::string& text) {
    std::string out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out += "    " + line + "\n";
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// The executed requests with their tests (name -> passed), in run order.
using Executions = std::vector<std::pair<std::string, std::map<std::string, bool>>>;

struct Run {
    Executions tavrel;
    std::string tavrel_out;
};

// Runs `list` as a workspace through `tavrel run` against nginx; its executions.
Run run_workspace(const std::vector<Item>& list) {
    Run both{};
    tavrel::testsupport::TempDir dir("tavrel-run-scripts");
    const auto port = tavrel::testsupport::free_port();
    tavrel::testsupport::write_nginx_conf(dir.path, fmt::format(R"(
  server {{
    listen 127.0.0.1:{0};
    location = /json {{ default_type application/json; return 200 '{{"id":7,"name":"ann","tags":["a","b"]}}'; }}
    location = /echo {{ default_type text/plain; return 200 "$request_method $http_x_token $arg_id"; }}
    location = /status/404 {{ default_type text/plain; return 404 "nope"; }}
  }})",
                                                                port));
    auto nginx = tavrel::testsupport::start_nginx(dir.path);
    EXPECT_TRUE(tavrel::testsupport::wait_for_port(port));
    const auto base = fmt::format("http://127.0.0.1:{}", port);
    // The workspace.
    const auto ws = dir.path / "ws";
    write(ws / "tavrel.yaml", "version: 1\nid: cmp\nname: Compare\nvariables:\n- key: base\n  value: " + base + "\n");
    write(ws / "environments/dev.yaml", "name: Dev\nvariables:\n- key: token\n  value: none\n");
    int seq = 0;
    for (const auto& it : list) {
        std::string y = fmt::format("name: {}\nseq: {}\nmethod: GET\nurl: '{}'\n", it.name, seq, it.url);
        if (!it.headers.empty()) {
            y += "headers:\n";
            for (const auto& [k, v] : it.headers) y += fmt::format("- key: {}\n  value: '{}'\n", k, v);
        }
        y += "scripts:\n";
        if (!it.pre.empty()) y += "  preRequest: |\n" + yaml_block(it.pre);
        if (!it.post.empty()) y += "  postResponse: |\n" + yaml_block(it.post);
        write(ws / fmt::format("requests/{}.yaml", seq++), y);
    }

    int status = 0;
    const auto tavrel_out =
        run(fmt::format("{} run {} -e Dev --json --allow-http-errors", TAVREL_BINARY, ws.string()), &status);
    both.tavrel_out = tavrel_out;
    const auto brace = tavrel_out.find('{');
    const auto tj = Json::parse(brace == std::string::npos ? std::string() : tavrel_out.substr(brace), nullptr, false);
    if (tj.is_discarded()) return both;
    auto& got = both.tavrel;
    for (const auto& r : tj["results"]) {
        std::map<std::string, bool> tests;
        for (const auto& t : r["tests"]) tests[t["name"]] = t["passed"].get<bool>();
        got.emplace_back(r["name"], std::move(tests));
    }
    return both;
}

TEST(RunScripts, OrderSetNextRequestVariablesAndLegacyTests) {
    const auto run = run_workspace(items());
    const Executions want = {
        {"Login",
         {{"status is 200", true},
          {"name is ann", true},
          {"three tags", false},
          {"legacy has id", true},
          {"legacy fails", false}}},
        {"Echo",
         {{"echo carries the token", true}, {"local lasts the request", true}, {"cookie jar sees nothing", true}}},
        {"Last",
         {{"status is 404", true}, {"status is 200", false}, {"header", true}, {"local ended with its request", true}}},
    };
    EXPECT_EQ(run.tavrel, want) << run.tavrel_out;
}

TEST(RunScripts, AFailedSetupSendsNothingAndATestWithoutAFunctionIsNotPassed) {
    const std::vector<Item> list = {
        // A request whose pre-request script throws is not sent, so it has no tests.
        {"Broken setup", "{{base}}/json", {}, "throw new Error('no token');\n", "pm.test('ran', function () {});\n"},
        // A test without a function is reported as skipped (not passed): nothing was checked.
        {"Pending", "{{base}}/json", {}, "", "pm.test('later');\npm.test('now', function () {});\n"},
    };
    const auto run = run_workspace(list);
    ASSERT_EQ(run.tavrel.size(), 2u) << run.tavrel_out;
    EXPECT_TRUE(run.tavrel[0].second.empty());
    EXPECT_EQ(run.tavrel[1].second, (std::map<std::string, bool>{{"later", false}, {"now", true}}));
}

// The run's io thread answers the sends a script makes while the run waits for that script.
TEST(RunScripts, AScriptsSendsAreAnsweredWhileTheRunWaitsForTheScript) {
    const std::vector<Item> list = {
        {"Fetches first",
         "{{base}}/echo?id={{fetched}}",
         {},
         "pm.sendRequest(pm.variables.get('base') + '/json', function (err, res) {\n"
         "  pm.variables.set('fetched', err ? 'failed' : String(res.json().id));\n"
         "});\n",
         "pm.test('the fetched id went out', function () { pm.expect(pm.response.text()).to.eql('GET  7'); });\n"
         "pm.sendRequest(pm.variables.get('base') + '/status/404', function (err, res) {\n"
         "  pm.test('a send after the response', function () { pm.expect(res.code).to.eql(404); });\n"
         "});\n"},
    };
    const auto run = run_workspace(list);
    const Executions want = {
        {"Fetches first", {{"the fetched id went out", true}, {"a send after the response", true}}}};
    EXPECT_EQ(run.tavrel, want) << run.tavrel_out;
}

}  // namespace
