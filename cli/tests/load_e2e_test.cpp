// `tavrel load` end to end: the real binary against nginx on 127.0.0.1, its exit status for a
// passed, a failed and an unstartable run, and its reports read by other programs: the JSON by
// jq, both CSV files by Python's csv module, the HTML by xmllint.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cli/tests/run_binary.hpp"
#include "load/tests/peer.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::load::testing::NginxPeer;
using tavrel::load::testing::TestWorkspace;
using tavrel::testing::contains;
using tavrel::testing::run_command;
using tavrel::testing::tavrel;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct LoadWorkspace {
    NginxPeer nginx;
    TestWorkspace ws{nginx.base()};
    LoadWorkspace() {
        ws.request("ok.yaml", "Ok", "{{base}}/ok");
        ws.request("fail.yaml", "Fail <b>&\"", "{{base}}/fail");
        ws.write("loadtests/quick.yaml",
                 "name: Quick check\ntargets:\n- request: ok.yaml\nstages:\n- durationSecs: 0\n  target: 2\n"
                 "- durationSecs: 1\n  target: 2\nthinkTimeMs: 5\nthresholds:\n- metric: errorRate\n  op: '<'\n  "
                 "value: 1\n");
        ws.write(
            "loadtests/failing.yaml",
            "name: Failing\ntargets:\n- request: ok.yaml\n- request: fail.yaml\nstages:\n- durationSecs: 0\n"
            "  target: 2\n- durationSecs: 1\n  target: 2\nthresholds:\n- metric: errorRate\n  op: '<'\n  value: 1\n");
        ws.write("loadtests/far.yaml",
                 "name: Far\ntargets:\n- request: far.yaml\nstages:\n- durationSecs: 1\n  target: 1\n");
        ws.request("far.yaml", "Far", "http://load.example.com/");
        ws.write("loadtests/long.yaml",
                 "name: Long\ntargets:\n- request: ok.yaml\nstages:\n- durationSecs: 0\n  target: 1\n"
                 "- durationSecs: 600\n  target: 1\nthinkTimeMs: 10\n");
    }
};

TEST(LoadE2E, ExitStatusAndTheJsonReport) {
    LoadWorkspace w;
    tavrel::testsupport::TempDir tmp;
    const auto report = tmp.path / "run.json";
    auto passed = tavrel("load " + quoted(w.ws.root) + " quick --report " + quoted(report));
    EXPECT_EQ(passed.status, 0) << passed.out;
    EXPECT_TRUE(contains(passed.out, "Load test 'Quick check': passed")) << passed.out;
    EXPECT_TRUE(contains(passed.out, "Running load test 'Quick check' for 1 s")) << passed.out;
    auto jq =
        run_command("jq -r '[.totals.requests, .passed, (.thresholds[0].label), .totals.statusCodes[0][0]] | @tsv' " +
                    quoted(report));
    ASSERT_EQ(jq.status, 0) << jq.out;
    const auto lines = w.nginx.lines().size();
    EXPECT_EQ(jq.out, std::to_string(lines) + "\ttrue\terrorRate < 1%\t200\n");

    // By name, JSON on stdout: the 503s fail the error-rate threshold.
    auto failed = tavrel("load " + quoted(w.ws.root) + " Failing --json", true);
    EXPECT_EQ(failed.status, 1) << failed.out;
    auto again = run_command("printf '%s' " + std::string("'") + failed.out +
                             "' | jq -e '.passed == false and "
                             "(.totals.statusCodes | map(.[0]) | sort) == [200, 503]'");
    EXPECT_EQ(again.status, 0) << failed.out;

    const struct {
        std::string args;
        std::string says;
    } refusals[] = {
        {"nope", "Load test 'nope' not found"},
        {"far", "This sends load to load.example.com. Only load test systems you own or are allowed to test."},
        {"quick --report out.txt", "the file name must end in .html, .json or .csv"},
        {"quick --report /nonexistent-folder/r.json", "Could not save to /nonexistent-folder/r.json"},
        {"quick --var =x", "is not KEY=VALUE"},
        {"quick --env Nowhere", "Environment 'Nowhere' not found"},
        // A repeatable option takes one value each time: the word after it is no second value.
        {"quick --allow-host load.example.com extra", "The following argument was not expected: extra"},
        {"quick --var a=1 b=2", "The following argument was not expected: b=2"},
    };
    for (const auto& r : refusals) {
        auto o = tavrel("load " + quoted(w.ws.root) + " " + r.args);
        EXPECT_EQ(o.status, 2) << r.args << "\n" << o.out;
        EXPECT_TRUE(contains(o.out, r.says)) << o.out;
    }
    EXPECT_EQ(tavrel("load").status, 2);
}

// --threads sets the event loops: 1 and 1024 are taken (the run's requests all reach nginx), 0 and
// 1025 are refused before anything is sent.
TEST(LoadE2E, ThreadsIsTakenWithinItsRange) {
    LoadWorkspace w;
    // With 1,024 event loops a 1 s run can end before its loops are all running on a slow build
    // (the address sanitizer's): there the count may be 0 and the run fails, but it is taken.
    for (const char* n : {"1", "1024"}) {
        const auto before = w.nginx.lines().size();
        auto ran = tavrel("load " + quoted(w.ws.root) + " quick --json --threads " + n);
        if (std::string_view(n) == "1") EXPECT_EQ(ran.status, 0) << n << "\n" << ran.out;
        else EXPECT_NE(ran.status, 2) << n << "\n" << ran.out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(ran.out, m, std::regex("\"requests\": ([0-9]+)"))) << ran.out;
        EXPECT_EQ(std::stoull(m[1]), w.nginx.lines().size() - before) << n;
    }
    for (const char* n : {"0", "1025", "two"}) {
        const auto before = w.nginx.lines().size();
        auto refused = tavrel("load " + quoted(w.ws.root) + " quick --threads " + n);
        EXPECT_EQ(refused.status, 2) << n << "\n" << refused.out;
        EXPECT_TRUE(contains(refused.out, "--threads")) << refused.out;
        EXPECT_EQ(w.nginx.lines().size(), before) << n;
    }
}

// Standard error is a pipe here, as in a CI log: plain lines that say the time, the load, the
// counts and the latency, never a line rewritten in place; --quiet leaves only the start line.
TEST(LoadE2E, TheLiveLineInALogAndQuiet) {
    LoadWorkspace w;
    const auto stderr_of = [&](const std::string& args) {
        return run_command("{ " + std::string(TAVREL_BINARY) + " load " + quoted(w.ws.root) + " quick " + args +
                           " 2>&1 1>/dev/null; }");
    };
    const std::regex live(
        R"((running|stopping|finished) \d+s/1s  VUs \d+/2  requests [1-9]\d*  rps \d+\.\d  errors 0 \(0\.00 %\)  )"
        R"(p95 \d+\.\d ms)");
    const auto logged = stderr_of("");
    EXPECT_EQ(logged.status, 0) << logged.out;
    EXPECT_EQ(logged.out.find_first_of("\r\x1b"), std::string::npos) << logged.out;
    std::istringstream lines(logged.out);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) all.push_back(line);
    ASSERT_GE(all.size(), 2u) << logged.out;
    EXPECT_EQ(all[0], "Running load test 'Quick check' for 1 s");
    for (std::size_t i = 1; i < all.size(); ++i) EXPECT_TRUE(std::regex_match(all[i], live)) << all[i];

    const auto quiet = stderr_of("--quiet");
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out, "Running load test 'Quick check' for 1 s\n");
}

TEST(LoadE2E, CsvAndHtmlReportsAreReadableByOtherPrograms) {
    LoadWorkspace w;
    tavrel::testsupport::TempDir tmp;
    const auto csv = tmp.path / "r.csv";
    const auto html = tmp.path / "r.html";
    EXPECT_EQ(tavrel("load " + quoted(w.ws.root) + " failing --report " + quoted(csv)).status, 1);
    EXPECT_EQ(tavrel("load " + quoted(w.ws.root) + " failing --report " + quoted(html)).status, 1);
    const auto py = run_command(
        "python3 -c \"import csv,sys\n"
        "t=list(csv.DictReader(open(sys.argv[1],newline='')))\n"
        "s=list(csv.DictReader(open(sys.argv[2],newline='')))\n"
        "print(len(t), t[1]['name'], t[1]['statusCodes'].split(':')[0], all(int(r['second'])==i for i,r in "
        "enumerate(s)), "
        "sum(int(r['requests']) for r in t) > 0)\" " +
        quoted(csv) + " " + quoted(tmp.path / "r.seconds.csv"));
    EXPECT_EQ(py.out, "2 Fail <b>&\" 503 True True\n");
    const auto xml = run_command("xmllint --html --noout " + quoted(html));
    EXPECT_EQ(xml.status, 0) << xml.out;
    EXPECT_EQ(xml.out, "");
    std::ifstream in(html);
    const std::string page((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(contains(page, "Fail &lt;b&gt;&amp;&quot;"));
    EXPECT_FALSE(contains(page, "<script"));
    EXPECT_FALSE(contains(page, "http://"));
    // Each chart is an SVG picture inside the page; the first one is well-formed XML.
    const auto at = page.find("data:image/svg+xml;base64,");
    ASSERT_NE(at, std::string::npos);
    const auto start = at + std::string_view("data:image/svg+xml;base64,").size();
    std::ofstream(tmp.path / "chart.b64") << page.substr(start, page.find('"', start) - start);
    const auto svg = run_command("base64 -d " + quoted(tmp.path / "chart.b64") + " | xmllint --noout - && echo fine");
    EXPECT_EQ(svg.out, "fine\n");
}

TEST(LoadE2E, InterruptStopsEarlyAndStillReports) {
    LoadWorkspace w;
    tavrel::testsupport::TempDir tmp;
    const auto report = tmp.path / "stopped.json";
    const auto out = tmp.path / "out.txt";
    // The shell starts the run in the background, lets it send, and interrupts it.
    const auto o = run_command("(" + std::string(TAVREL_BINARY) + " load " + quoted(w.ws.root) + " long --report " +
                               quoted(report) + " > " + quoted(out) +
                               " 2>&1 & pid=$!; "
                               "while [ ! -s " +
                               quoted(w.nginx.dir / "access.log") +
                               " ]; do sleep 0.05; done; "
                               "kill -INT $pid; wait $pid; echo status=$?)");
    EXPECT_TRUE(contains(o.out, "status=1")) << o.out;
    auto jq = run_command("jq -r '.stoppedEarly, (.totals.requests > 0)' " + quoted(report));
    EXPECT_EQ(jq.out, "true\ntrue\n");
}

// A secret of the environment goes out with the value this computer keeps for it (the data
// folder's secrets store, written here by the store's own code); without one it is named on
// standard error and sent unresolved, never empty.
TEST(LoadE2E, SecretsComeFromThisComputersStoreOrAreNamed) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    tavrel::testsupport::TempDir data;
    ws.request("ok.yaml", "Ok", "{{base}}/ok", "headers:\n- key: X-Token\n  value: '{{token}}'\n");
    ws.write("environments/local.yaml", "name: Local\nvariables:\n- key: token\n  value: ''\n  secret: true\n");
    ws.write("loadtests/one.yaml",
             "name: One\ntargets:\n- request: ok.yaml\nstages:\n- durationSecs: 0\n  target: 1\n"
             "- durationSecs: 1\n  target: 1\nthinkTimeMs: 50\n");
    const auto load = [&] {
        return run_command("TAVREL_DATA_DIR=" + quoted(data.path) + " " + TAVREL_BINARY + " load " + quoted(ws.root) +
                           " one -e Local --quiet");
    };
    // What the requests of the access log from line `from` on carried.
    const auto tokens = [&](std::size_t from) {
        std::set<std::string> out;
        const auto lines = nginx.lines();
        for (auto i = from; i < lines.size(); ++i) out.insert(lines[i].substr(0, lines[i].find(" [")));
        return out;
    };

    const auto missing = load();
    EXPECT_EQ(missing.status, 0) << missing.out;
    EXPECT_TRUE(contains(missing.out, "without a value on this computer (left unresolved): token\n")) << missing.out;
    EXPECT_TRUE(contains(missing.out, "--var token=")) << missing.out;
    EXPECT_EQ(tokens(0), std::set<std::string>{"200 /ok {{token}}"});

    auto opened = tavrel::workspace::Workspace::open(ws.root);
    ASSERT_TRUE(opened.has_value());
    auto secrets = tavrel::workspace::Secrets::load(data.path / "secrets.json",
                                                    tavrel::workspace::file_key_source(data.path / "secrets.key"));
    ASSERT_TRUE(
        secrets->set_values(tavrel::workspace::env_scope_key(opened->scope_prefix(), "local"), {{"token", "t0k-3n"}}));
    const auto before = nginx.lines().size();
    const auto stored = load();
    EXPECT_EQ(stored.status, 0) << stored.out;
    EXPECT_FALSE(contains(stored.out, "without a value")) << stored.out;
    EXPECT_FALSE(contains(stored.out, "t0k-3n")) << stored.out;
    EXPECT_EQ(tokens(before), std::set<std::string>{"200 /ok t0k-3n"});
}

// OAuth 2.0 targets: a token is obtained before the run (client credentials at nginx's /token)
// and every request of the run carries it; a token endpoint that fails stops the start with its
// message, and no load is sent.
TEST(LoadE2E, OAuth2TargetsSendTheTokenObtainedBeforeTheRun) {
    NginxPeer nginx;
    TestWorkspace ws(nginx.base());
    const auto oauth2 = [](const std::string& token_path) {
        return "auth:\n  type: oauth2\n  grantType: clientCredentials\n  tokenUrl: '{{base}}" + token_path +
               "'\n  clientId: app\n  clientSecret: s3cret\n";
    };
    ws.request("ok.yaml", "Ok", "{{base}}/ok", oauth2("/token"));
    ws.request("two.yaml", "Two", "{{base}}/two", oauth2("/token"));
    ws.request("refused.yaml", "Refused", "{{base}}/ok", oauth2("/fail"));
    const std::string stages =
        "stages:\n- durationSecs: 0\n  target: 2\n- durationSecs: 1\n  target: 2\nthinkTimeMs: 20\n";
    ws.write("loadtests/oauth.yaml", "name: OAuth\ntargets:\n- request: ok.yaml\n- request: two.yaml\n" + stages);
    ws.write("loadtests/refused.yaml", "name: Refused\ntargets:\n- request: refused.yaml\n" + stages);

    auto refused = tavrel("load " + quoted(ws.root) + " refused");
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_TRUE(contains(refused.out, "tavrel load: ")) << refused.out;
    EXPECT_TRUE(contains(refused.out, "503")) << refused.out;
    EXPECT_FALSE(contains(refused.out, "Running load test")) << refused.out;
    const auto asked = nginx.lines();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].starts_with("503 /fail ")) << asked[0];

    auto run = tavrel("load " + quoted(ws.root) + " oauth");
    EXPECT_EQ(run.status, 0) << run.out;
    std::size_t tokens = 0;
    std::set<std::string> paths;
    for (const auto& line : nginx.lines()) {
        SCOPED_TRACE(line);
        if (line.starts_with("503 /fail ")) continue;
        if (line.find(" /token ") != std::string::npos) {
            ++tokens;
            continue;
        }
        paths.insert(line.substr(4, line.find(' ', 4) - 4));
        EXPECT_TRUE(line.ends_with("[Bearer tok-1]"));
    }
    EXPECT_GE(tokens, 1u);  // the second target may take the first one's stored token
    EXPECT_LE(tokens, 2u);
    EXPECT_EQ(paths, (std::set<std::string>{"/ok", "/two"}));
}

}  // namespace
