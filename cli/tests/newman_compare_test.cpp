// `tavrel run` beside Newman (a black-box test peer, installed by scripts/bootstrap under
// testsupport/newman) on the same collection against nginx on 127.0.0.1: a v2.1 collection for
// Newman, the same requests and scripts as a workspace for tavrel. Both must run the same requests
// in the same order (setNextRequest included) and pass and fail the same tests, legacy `tests[]`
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

// The requests of the comparison. Each script keeps to what both programs document alike.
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
         "pm.test('local is gone', function () { pm.expect(pm.variables.get('local1')).to.be.undefined; });\n"
         "pm.test('cookie jar sees nothing', function () { pm.expect(pm.cookies.has('nope')).to.be.false; });\n"
         "postman.setNextRequest('Last');\n"},
        {"Never", "{{base}}/status/404", {}, "", "pm.test('not run', function () {});\n"},
        {"Last",
         "{{base}}/status/404",
         {},
         "",
         "pm.test('status is 404', function () { pm.response.to.have.status(404); });\n"
         "pm.test('status is 200', function () { pm.response.to.have.status(200); });\n"
         "pm.test('header', function () { pm.response.to.have.header('Content-Type'); });\n"},
    };
}

Json script_event(const char* listen, const std::string& text) {
    Json lines = Json::array();
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return Json{{"listen", listen}, {"script", {{"type", "text/javascript"}, {"exec", lines}}}};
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

struct BothRuns {
    Executions newman;
    Executions tavrel;
    std::string newman_out;
    std::string tavrel_out;
};

// Runs `list` through Newman (as a v2.1 collection) and `tavrel run` (as a workspace) against
// one nginx; the executions of each.
BothRuns run_both(const std::vector<Item>& list) {
    BothRuns both;
    const fs::path newman = fs::path(TAVREL_SOURCE_DIR) / "testsupport/newman/node_modules/.bin/newman";
    EXPECT_TRUE(fs::exists(newman)) << "Newman is a test peer: scripts/bootstrap installs it under testsupport/newman";
    tavrel::testsupport::TempDir dir("tavrel-newman");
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
    // Newman's collection and environment.
    Json collection_items = Json::array();
    for (const auto& it : list) {
        Json headers = Json::array();
        for (const auto& [k, v] : it.headers) headers.push_back(Json{{"key", k}, {"value", v}});
        Json events = Json::array();
        if (!it.pre.empty()) events.push_back(script_event("prerequest", it.pre));
        if (!it.post.empty()) events.push_back(script_event("test", it.post));
        collection_items.push_back(Json{{"name", it.name},
                                        {"event", events},
                                        {"request", {{"method", "GET"}, {"header", headers}, {"url", it.url}}}});
    }
    const Json collection{
        {"info",
         {{"name", "Compare"}, {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}}},
        {"item", collection_items},
        {"variable", Json::array({Json{{"key", "base"}, {"value", base}}})}};
    write(dir.path / "collection.json", collection.dump(2));
    write(dir.path / "env.json",
          Json{{"name", "Dev"}, {"values", Json::array({Json{{"key", "token"}, {"value", "none"}, {"enabled", true}}})}}
              .dump(2));

    // The same as a workspace.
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
    const auto newman_out = run(fmt::format("{} run {} -e {} -r json --reporter-json-export {}", newman.string(),
                                            (dir.path / "collection.json").string(), (dir.path / "env.json").string(),
                                            (dir.path / "newman.json").string()),
                                &status);
    both.newman_out = newman_out;
    if (!fs::exists(dir.path / "newman.json")) return both;
    const auto nj = Json::parse(std::ifstream(dir.path / "newman.json"));
    auto& want = both.newman;
    for (const auto& e : nj["run"]["executions"]) {
        std::map<std::string, bool> tests;
        for (const auto& a : e.value("assertions", Json::array())) tests[a["assertion"]] = !a.contains("error");
        want.emplace_back(e["item"]["name"], std::move(tests));
    }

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

TEST(NewmanCompare, SameRequestsSameOrderSameTestOutcomes) {
    const auto both = run_both(items());
    ASSERT_EQ(both.newman.size(), 3u) << both.newman_out;
    EXPECT_EQ(both.tavrel, both.newman) << both.tavrel_out;
}

// Where the scripting rules differ from Newman's on purpose, each case says how.
TEST(NewmanCompare, WhereTheRulesDifferTavrelKeepsItsOwn) {
    const std::vector<Item> list = {
        // A pre-request script that throws: Newman still sends the request and runs its tests;
        // tavrel does not send a request whose preparation failed, so it has no tests.
        {"Broken setup", "{{base}}/json", {}, "throw new Error('no token');\n", "pm.test('ran', function () {});\n"},
        // A test without a function: Newman counts it as passed; tavrel reports it as skipped
        // (not passed), since nothing was checked.
        {"Pending", "{{base}}/json", {}, "", "pm.test('later');\npm.test('now', function () {});\n"},
    };
    const auto both = run_both(list);
    ASSERT_EQ(both.newman.size(), 2u) << both.newman_out;
    ASSERT_EQ(both.tavrel.size(), 2u) << both.tavrel_out;
    EXPECT_EQ(both.newman[0].second, (std::map<std::string, bool>{{"ran", true}}));
    EXPECT_TRUE(both.tavrel[0].second.empty());
    EXPECT_EQ(both.tavrel[1].second, (std::map<std::string, bool>{{"later", false}, {"now", true}}));
    EXPECT_EQ(both.newman[1].second, (std::map<std::string, bool>{{"later", true}, {"now", true}}));
}

}  // namespace
