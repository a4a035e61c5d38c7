// "academy.startLab" through the rpc entry: where a lab may start, what it makes (lab servers
// saved as "Lab · …", started, trusted and reachable; secrets; variables in their order; files;
// the "Lab" environment), the practice servers kept for the run, and what a failed start undoes.
// The servers are reached as a learner would, with curl and dig.
#include <gtest/gtest.h>

#include <cerrno>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <regex>
#include <system_error>

#include "api/academy/lab_start.hpp"
#include "api/tests/academy/lab_course.hpp"
#include "testkit/certificates.hpp"
#include "api/tests/academy/lab_fixture.hpp"

namespace tavrel::api::academy {
namespace {

namespace fs = std::filesystem;
using academy_testing::eventually;
using academy_testing::lab_course;
using academy_testing::LabFixture;
using academy_testing::run;

const std::regex secret_form("^[a-z]{4,7}-[1-9][0-9]{3}$");

std::vector<std::string> keys(const Json& view) {
    std::vector<std::string> out;
    for (const auto& v : view["vars"]) out.push_back(v["key"]);
    return out;
}

Json lab_environment(LabFixture& f) {
    for (const auto& e : f.ok("env.list"))
        if (e["environment"]["name"] == "Lab") return e;
    return Json();
}

std::string active_environment(LabFixture& f) {
    const auto current = f.ok("workspace.current");
    return current.value("activeEnvironment", Json()).is_string() ? current["activeEnvironment"].get<std::string>()
                                                                  : "";
}

std::string curl(const std::string& url, const std::string& extra = "") {
    return run("curl -s --max-time 20 " + extra + " '" + url + "' 2>&1").text;
}

TEST(LabStart, RefusedOutsideTheBootcampAndForLessonsWithoutALab) {
    LabFixture f(lab_course());
    EXPECT_EQ(f.error("academy.startLab", {{"id", "plain"}}), "noWorkspace: No workspace is open");
    f.ok("workspace.create", {{"path", (f.dir / "mine").string()}, {"name", "Mine"}});
    EXPECT_EQ(f.error("academy.startLab", {{"id", "plain"}}),
              "notBootcamp: Labs run in the Training Bootcamp workspace. Open it first.");
    f.open_bootcamp();
    EXPECT_EQ(f.error("academy.startLab", {{"id", "nope"}}), "notFound: No lesson 'nope'");
    EXPECT_EQ(f.error("academy.startLab", {{"id", "reading"}}), "invalidInput: This lesson has no lab");
    EXPECT_EQ(f.error("academy.startLab", {{"ID", "plain"}}).rfind("invalidInput: Invalid parameters: ", 0), 0u);
    EXPECT_EQ(f.ok("academy.lab"), nullptr);
    EXPECT_EQ(lab_environment(f), Json());
}

TEST(LabStart, LabWithNothingToStartStillGetsAnActiveEmptyLabEnvironment) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto view = f.ok("academy.startLab", {{"id", "plain"}});
    EXPECT_EQ(view["lesson"], "plain");
    EXPECT_EQ(view["title"], "Plain");
    EXPECT_EQ(view["goal"], "Nothing to start.");
    EXPECT_EQ(view["vars"], Json::array());
    EXPECT_EQ(view["servers"], Json::array());
    EXPECT_EQ(view["finished"], false);
    ASSERT_EQ(view["steps"].size(), 1u);
    EXPECT_EQ(view["steps"][0], (Json{{"text", "Type 42."},
                                      {"hints", Json::array()},
                                      {"hintsTotal", 3},
                                      {"done", false},
                                      {"assisted", false},
                                      {"answer", true},
                                      {"probe", false}}));
    EXPECT_EQ(f.ok("academy.lab"), view);
    const auto env = lab_environment(f);
    ASSERT_TRUE(env.is_object());
    EXPECT_EQ(env["environment"]["variables"], Json::array());
    EXPECT_EQ(active_environment(f), env["id"]);
    EXPECT_EQ(f.ok("academy.progress")["lastLesson"], "plain");
    // The front end heard of the new lab.
    bool told = false;
    for (const auto& e : f.events->take()) told = told || (e["lab"].is_object() && e["lab"]["lesson"] == "plain");
    EXPECT_TRUE(told);
}

TEST(LabStart, ServersVariablesSecretsAndFilesAreMadeAndServe) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto view = f.ok("academy.startLab", {{"id", "servers"}});
    ASSERT_TRUE(view.is_object());
    // Per server its url, port and host, then the lab's own variables in order; "api" is listed
    // twice and the server's url comes first.
    EXPECT_EQ(keys(view), (std::vector<std::string>{"api", "api_port", "api_host", "dns", "dns_port", "dns_host",
                                                    "base", "api", "early", "late"}));
    const auto api = LabFixture::var(view, "api");
    const auto port = LabFixture::var(view, "api_port");
    EXPECT_EQ(api.rfind("http://127.0.0.1:", 0), 0u) << api;
    EXPECT_EQ(LabFixture::var(view, "api_host"), "127.0.0.1:" + port);
    EXPECT_EQ(view["vars"][7]["value"], "shadowed");
    EXPECT_EQ(LabFixture::var(view, "base"), api + "/v1");
    EXPECT_EQ(LabFixture::var(view, "early"), "{{late}}");  // a later variable is not known yet
    const std::string late = LabFixture::var(view, "late");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(late, m, std::regex("^L (\\S+) (\\S+) (\\S+)$"))) << late;
    EXPECT_EQ(m[1], api + "/v1");
    const std::string word = m[2], pin = m[3];
    EXPECT_TRUE(std::regex_match(word, secret_form)) << word;
    EXPECT_TRUE(std::regex_match(pin, secret_form)) << pin;

    // The servers serve what the lesson defined, the secret filled in.
    // The server's own templates survive the filling and work on each request.
    EXPECT_EQ(curl(api + "/hello"), "word " + word + " at /hello");
    const auto dns_port = LabFixture::var(view, "dns_port");
    EXPECT_EQ(run("dig +short +time=5 +tries=3 @127.0.0.1 -p " + dns_port + " shop.lab.test A").text, "192.0.2.7\n");

    // Saved under "Lab · " names with the ports they bound, and listed for the clean-up.
    const auto saved = f.servers();
    ASSERT_EQ(saved.size(), 2u) << saved.dump();
    EXPECT_EQ(saved[0]["name"], "Lab \xC2\xB7 Lab API");
    EXPECT_EQ(saved[1]["name"], "Lab \xC2\xB7 Lab DNS");
    EXPECT_EQ(std::to_string(saved[0]["port"].get<int>()), port);
    EXPECT_EQ(std::to_string(saved[1]["port"].get<int>()), dns_port);
    ASSERT_EQ(view["servers"].size(), 2u);
    EXPECT_EQ(view["servers"][0], (Json{{"name", "Lab \xC2\xB7 Lab API"}, {"url", api}, {"serverId", saved[0]["id"]}}));
    EXPECT_EQ(f.slurp(f.lab_servers_file()), "[\n  " + saved[0]["id"].dump() + ",\n  " + saved[1]["id"].dump() + "\n]");

    // Both are trusted as saved, so they may start with the workspace later.
    const auto trusted = Json::parse(f.slurp(f.data() / "trusted-servers.json"), nullptr, false);
    ASSERT_TRUE(trusted.is_object()) << f.slurp(f.data() / "trusted-servers.json");
    for (const auto& s : saved) {
        bool found = false;
        for (const auto& [key, fingerprints] : trusted.items())
            found = found || (key.ends_with("/" + s["id"].get<std::string>()) && !fingerprints.empty());
        EXPECT_TRUE(found) << s["id"] << " in " << trusted.dump();
    }

    EXPECT_EQ(f.slurp(f.bootcamp() / "notes" / "hello.txt"),
              "word=" + word + " dns=127.0.0.1:" + dns_port + " base=" + api + "/v1");

    // The "Lab" environment holds exactly the lab variables, the repeated one too.
    const auto env = lab_environment(f);
    ASSERT_TRUE(env.is_object());
    const auto& vars = env["environment"]["variables"];
    ASSERT_EQ(vars.size(), view["vars"].size()) << vars.dump();
    for (std::size_t i = 0; i < vars.size(); ++i) {
        EXPECT_EQ(vars[i]["key"], view["vars"][i]["key"]);
        EXPECT_EQ(vars[i]["value"], view["vars"][i]["value"]);
    }
    EXPECT_EQ(active_environment(f), env["id"]);

    // The step marks: an any group hides an answer, all groups do not; a probe shows at any depth.
    ASSERT_EQ(view["steps"].size(), 3u);
    EXPECT_EQ(view["steps"][0]["answer"], false);
    EXPECT_EQ(view["steps"][1]["answer"], true);
    EXPECT_EQ(view["steps"][1]["probe"], false);
    EXPECT_EQ(view["steps"][2]["probe"], true);
}

TEST(LabStart, ANewStartEndsTheRunningLabAndMakesNewSecrets) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto first = f.ok("academy.startLab", {{"id", "servers"}});
    const auto old_api = LabFixture::var(first, "api");
    const auto old_runs = f.ok("server.running");
    ASSERT_EQ(old_runs.size(), 2u);
    EXPECT_EQ(curl(old_api + "/hello").rfind("word ", 0), 0u);

    const auto second = f.ok("academy.startLab", {{"id", "servers"}});
    EXPECT_NE(LabFixture::var(second, "late"), LabFixture::var(first, "late"));
    EXPECT_EQ(f.servers().size(), 2u);
    // Only the new lab's servers run.
    const auto running = f.ok("server.running");
    ASSERT_EQ(running.size(), 2u) << running.dump();
    for (const auto& r : running) {
        EXPECT_NE(r["runId"], old_runs[0]["runId"]);
        EXPECT_NE(r["runId"], old_runs[1]["runId"]);
    }
    // The old server is stopped: nothing answers at its address any more.
    if (LabFixture::var(second, "api") != old_api)
        EXPECT_TRUE(eventually([&] { return run("curl -s --max-time 5 '" + old_api + "/hello'").status != 0; }));
    EXPECT_EQ(curl(LabFixture::var(second, "api") + "/hello").rfind("word ", 0), 0u);

    // Another lab replaces it the same way: its servers and their list go.
    f.ok("academy.startLab", {{"id", "plain"}});
    EXPECT_EQ(f.servers(), Json::array());
    EXPECT_FALSE(fs::exists(f.lab_servers_file()));
}

TEST(LabStart, AnExistingLabEnvironmentKeepsItsNameAndIdAndLosesItsOldVariables) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto id =
        f.ok("env.create", {{"environment", {{"name", "Lab"}, {"variables", {{{"key", "old"}, {"value", "1"}}}}}}});
    ASSERT_TRUE(id.is_string()) << id.dump();
    f.ok("academy.startLab", {{"id", "servers"}});
    const auto env = lab_environment(f);
    EXPECT_EQ(env["id"], id);
    EXPECT_EQ(env["environment"]["name"], "Lab");
    for (const auto& v : env["environment"]["variables"]) EXPECT_NE(v["key"], "old");
    EXPECT_EQ(env["environment"]["variables"].size(), 10u);
    EXPECT_EQ(active_environment(f), id);
    std::size_t labs = 0;
    for (const auto& e : f.ok("env.list")) labs += e["environment"]["name"] == "Lab";
    EXPECT_EQ(labs, 1u);
}

TEST(LabStart, TheHttpsPracticeServerKeepsItsAddressAndAuthorityForTheRun) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto first = f.ok("academy.startLab", {{"id", "secure"}});
    // No plain practice server; the authority's file by its full path, which trusting it needs.
    EXPECT_EQ(keys(first), (std::vector<std::string>{"playgroundTls", "labCa"}));
    const auto url = LabFixture::var(first, "playgroundTls");
    EXPECT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;
    const auto ca = f.bootcamp() / "lab-ca.pem";
    EXPECT_EQ(LabFixture::var(first, "labCa"), fs::absolute(ca).string());
    EXPECT_TRUE(fs::path(LabFixture::var(first, "labCa")).is_absolute());
    const auto pem = f.slurp(ca);
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u) << pem;
    // A learner's curl trusts the server through the written authority.
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 --cacert '" + ca.string() + "' '" + url +
                  "/status/204'")
                  .text,
              "204");

    std::filesystem::remove(ca);
    const auto second = f.ok("academy.startLab", {{"id", "secure"}});
    EXPECT_EQ(LabFixture::var(second, "playgroundTls"), url);
    EXPECT_EQ(f.slurp(ca), pem);
}

TEST(LabStart, PlainAndGrpcPracticeServersStartOnceAndServe) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto first = f.ok("academy.startLab", {{"id", "practice"}});
    EXPECT_EQ(keys(first), (std::vector<std::string>{"playground", "grpc"}));
    const auto playground = LabFixture::var(first, "playground");
    const auto grpc = LabFixture::var(first, "grpc");
    EXPECT_EQ(playground.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(grpc.rfind("grpc://127.0.0.1:", 0), 0u);
    EXPECT_EQ(run("curl -s -o /dev/null -w '%{http_code}' --max-time 20 '" + playground + "/status/418'").text, "418");
    // The gRPC server answers reflection, as the lessons use it.
    const auto described = f.ok("grpc.describe", {{"request",
                                                   {{"name", "Echo"},
                                                    {"kind", "grpc"},
                                                    {"url", grpc},
                                                    {"method", ""},
                                                    {"body", {{"type", "json"}, {"text", ""}}}}}});
    EXPECT_EQ(described["source"], "reflection v1") << described.dump();

    const auto second = f.ok("academy.startLab", {{"id", "practice"}});
    EXPECT_EQ(LabFixture::var(second, "playground"), playground);
    EXPECT_EQ(LabFixture::var(second, "grpc"), grpc);
}

TEST(LabStart, ASecondServerThatCannotBindTakesTheFirstAway) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor busy(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    LabFixture f(lab_course(busy.local_endpoint().port()));
    f.open_bootcamp();
    const auto err = f.error("academy.startLab", {{"id", "busy"}});
    EXPECT_EQ(err.rfind("<ok", 0), std::string::npos) << err;
    EXPECT_EQ(f.servers(), Json::array());
    EXPECT_FALSE(fs::exists(f.lab_servers_file()));
    EXPECT_EQ(f.ok("academy.lab"), nullptr);
    EXPECT_EQ(f.ok("server.running"), Json::array());
}

TEST(LabStart, AFileOutsideTheWorkspaceEndsTheStartKeepingEarlierFiles) {
    for (const std::string path :
         {"../outside.txt", "/outside.txt", "notes/../../outside.txt", "notes\\..\\..\\outside.txt"}) {
        SCOPED_TRACE(path);
        LabFixture f(lab_course(1, path));
        f.open_bootcamp();
        EXPECT_EQ(f.error("academy.startLab", {{"id", "escape"}}),
                  "internal: Lab file '" + path + "' must stay inside the workspace");
        EXPECT_EQ(f.slurp(f.bootcamp() / "good.txt"), "kept");
        EXPECT_FALSE(fs::exists(f.data() / "outside.txt"));
        EXPECT_FALSE(fs::exists("/outside.txt"));
        EXPECT_EQ(f.ok("academy.lab"), nullptr);
    }
}

// A folder standing where the start writes a file: the write fails with the system's reason, the
// start ends as "io" and records no lab; the servers it started stay until the next start clears
// them. With the folder gone the same start goes through.
TEST(LabStart, AFileThatCannotBeWrittenEndsTheStart) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    fs::create_directories(f.bootcamp() / "lab-ca.pem");
    // The system's own words for the failure, in whatever language the machine speaks.
    const auto is_a_folder = std::generic_category().message(EISDIR);
    EXPECT_EQ(f.error("academy.startLab", {{"id", "secure"}}), "io: Could not write lab-ca.pem: " + is_a_folder);
    EXPECT_EQ(f.ok("academy.lab"), nullptr);
    fs::remove(f.bootcamp() / "lab-ca.pem");
    f.ok("academy.startLab", {{"id", "secure"}});
    EXPECT_EQ(f.slurp(f.bootcamp() / "lab-ca.pem").rfind("-----BEGIN CERTIFICATE-----", 0), 0u);

    fs::create_directories(f.bootcamp() / "notes" / "hello.txt");
    EXPECT_EQ(f.error("academy.startLab", {{"id", "servers"}}), "io: Could not write notes/hello.txt: " + is_a_folder);
    EXPECT_EQ(f.ok("academy.lab"), nullptr);
    EXPECT_EQ(f.servers().size(), 2u);
    EXPECT_EQ(f.ok("server.running").size(), 2u);
    fs::remove(f.bootcamp() / "notes" / "hello.txt");
    const auto view = f.ok("academy.startLab", {{"id", "servers"}});
    EXPECT_EQ(view["lesson"], "servers");
    EXPECT_EQ(f.servers().size(), 2u);
    EXPECT_EQ(f.slurp(f.bootcamp() / "notes" / "hello.txt").rfind("word=", 0), 0u);
}

}  // namespace
}  // namespace tavrel::api::academy

namespace tavrel::api::academy {
namespace {

// Two starts at once run one after the other: whichever lab ends up running, only its servers
// are saved and running, and the list names exactly them.
TEST(LabStart, TwoStartsAtOnceLeaveOneLabAndOnlyItsServers) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto a = boost::asio::co_spawn(f.runtime.io(), rpc(f.api, "academy.startLab", Json{{"id", "servers"}}),
                                       boost::asio::use_future);
        auto b = boost::asio::co_spawn(f.runtime.io(), rpc(f.api, "academy.startLab", Json{{"id", "servers"}}),
                                       boost::asio::use_future);
        auto ra = a.get();
        auto rb = b.get();
        ASSERT_TRUE(ra) << ra.error().message;
        ASSERT_TRUE(rb) << rb.error().message;
        const auto lab = f.ok("academy.lab");
        EXPECT_TRUE(lab == *ra || lab == *rb);
        EXPECT_EQ(f.servers().size(), 2u);
        const auto running = f.ok("server.running");
        ASSERT_EQ(running.size(), 2u) << running.dump();
        for (const auto& r : running) {
            bool of_lab = false;
            for (const auto& s : lab["servers"]) of_lab = of_lab || s["url"] == r["url"];
            EXPECT_TRUE(of_lab) << r.dump();
        }
        EXPECT_EQ(f.slurp(f.lab_servers_file()), "[\n  " + lab["servers"][0]["serverId"].dump() + ",\n  " +
                                                     lab["servers"][1]["serverId"].dump() + "\n]");
    }
}

}  // namespace
}  // namespace tavrel::api::academy

namespace tavrel::api::academy {
namespace {

// The practice authority is valid 30 days from its making; a start made when 7 days or less are
// left makes a new one, as it does for an authority whose end cannot be read.
TEST(PracticeAuthority, DueOnceSevenDaysOrLessAreLeft) {
    auto certs = testkit::TestCertificates::generate();
    ASSERT_TRUE(certs) << certs.error();
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    constexpr std::int64_t day = 86400;
    EXPECT_FALSE(practice_ca_due(certs->ca_pem, now));
    EXPECT_FALSE(practice_ca_due(certs->ca_pem, now + 22 * day));
    EXPECT_TRUE(practice_ca_due(certs->ca_pem, now + 24 * day));
    EXPECT_TRUE(practice_ca_due(certs->ca_pem, now + 40 * day));
    EXPECT_TRUE(practice_ca_due("not a certificate", now));
}

}  // namespace
}  // namespace tavrel::api::academy
