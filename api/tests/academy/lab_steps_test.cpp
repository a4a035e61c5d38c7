// The running lab's steps and its end through the rpc entry: hints, the step lookups' refusals,
// "academy.stopLab" in and outside the practice workspace, and "academy-lab-servers.json", through
// which the servers of a lab that did not end properly (another workspace open, a killed program)
// are removed by the next "academy.workspace".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "api/tests/academy/lab_course.hpp"
#include "api/tests/academy/lab_fixture.hpp"
#include "workspace/store/servers_store.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::academy {
namespace {

namespace fs = std::filesystem;
using academy_testing::eventually;
using academy_testing::lab_course;
using academy_testing::LabFixture;
using academy_testing::run;

std::vector<std::string> saved_names(const fs::path& bootcamp) {
    std::vector<std::string> out;
    auto ws = workspace::Workspace::open(bootcamp);
    if (!ws) return out;
    for (const auto& s : ws->list_servers()) out.push_back(s.name);
    return out;
}

bool refused(const std::string& url) { return run("curl -s --max-time 5 '" + url + "' >/dev/null 2>&1").status != 0; }

TEST(LabSteps, WithoutALabStepsAreRefusedAndTheViewIsNull) {
    LabFixture f(lab_course());
    for (const char* m : {"academy.hint", "academy.answer", "academy.doStep"}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(f.error(m, {{"step", 0}, {"value", "x"}}), "invalidInput: No lab is running");
    }
    EXPECT_EQ(f.ok("academy.lab", Json::array({1, 2, 3})), nullptr);
    EXPECT_EQ(f.ok("academy.check"), nullptr);
    f.events->take();
    EXPECT_EQ(f.ok("academy.stopLab"), nullptr);
    const auto events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["lab"], nullptr);
}

TEST(LabSteps, HintsShowOneMoreEachTimeUpToTheirNumber) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    f.ok("academy.startLab", {{"id", "plain"}});
    const std::vector<std::vector<std::string>> shown = {{"Think."},
                                                         {"Think.", "Think harder."},
                                                         {"Think.", "Think harder.", "It is 42."},
                                                         {"Think.", "Think harder.", "It is 42."}};
    for (const auto& want : shown) {
        const auto view = f.ok("academy.hint", {{"step", 0}});
        EXPECT_EQ(view["steps"][0]["hints"], Json(want));
        EXPECT_EQ(view["steps"][0]["hintsTotal"], 3);
    }
    // A position equal to the number of steps names no step.
    EXPECT_EQ(f.error("academy.hint", {{"step", 1}}), "invalidInput: No such step");
    EXPECT_EQ(f.error("academy.answer", {{"step", 1}, {"value", "42"}}), "invalidInput: No such step");
    EXPECT_EQ(f.error("academy.hint", {{"step", -1}}).rfind("invalidInput: Invalid parameters: ", 0), 0u);
}

TEST(LabStop, InTheBootcampTheLabServersGoWithTheLab) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto view = f.ok("academy.startLab", {{"id", "servers"}});
    const auto api = LabFixture::var(view, "api");
    ASSERT_FALSE(refused(api + "/hello"));
    f.events->take();
    EXPECT_EQ(f.ok("academy.stopLab"), nullptr);
    EXPECT_EQ(f.ok("academy.lab"), nullptr);
    EXPECT_EQ(saved_names(f.bootcamp()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(f.lab_servers_file()));
    EXPECT_TRUE(eventually([&] { return refused(api + "/hello"); }));
    EXPECT_EQ(f.ok("server.running"), Json::array());
    const auto events = f.events->take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["lab"], nullptr);
    // Files and the environment the lab wrote stay.
    EXPECT_TRUE(fs::exists(f.bootcamp() / "notes" / "hello.txt"));
}

TEST(LabStop, InAnotherWorkspaceServersStopAndTheNextWorkspaceCallRemovesThem) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto view = f.ok("academy.startLab", {{"id", "servers"}});
    const auto api = LabFixture::var(view, "api");
    const auto listed = f.slurp(f.lab_servers_file());
    f.ok("workspace.create", {{"path", (f.dir / "mine").string()}, {"name", "Mine"}});

    EXPECT_EQ(f.ok("academy.stopLab"), nullptr);
    EXPECT_TRUE(eventually([&] { return refused(api + "/hello"); }));
    EXPECT_EQ(f.ok("server.running"), Json::array());
    EXPECT_EQ(saved_names(f.bootcamp()), (std::vector<std::string>{"Lab \xC2\xB7 Lab API", "Lab \xC2\xB7 Lab DNS"}));
    EXPECT_EQ(f.slurp(f.lab_servers_file()), listed);

    f.ok("academy.workspace");
    EXPECT_EQ(saved_names(f.bootcamp()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(f.lab_servers_file()));
}

// A list the clean-up cannot trust, or a listed server that is no longer the lab's: the file
// goes, the servers stay.
TEST(LabServersFile, OnlyServersStillNamedAsTheLabsAreRemoved) {
    struct Case {
        const char* what;
        const char* name;
        std::string (*text)(const std::string& id);
        bool removed;
    };
    const Case cases[] = {
        {"listed lab server", "Lab \xC2\xB7 Kept?", [](const std::string& id) { return "[\n  \"" + id + "\"\n]"; },
         true},
        {"blanks after the list", "Lab \xC2\xB7 Kept?", [](const std::string& id) { return "[\"" + id + "\"] \t\r\n"; },
         true},
        {"text after the list", "Lab \xC2\xB7 Kept?", [](const std::string& id) { return "[\"" + id + "\"] x"; },
         false},
        {"renamed by the user", "My server", [](const std::string& id) { return "[\"" + id + "\"]"; }, false},
        {"no middle dot", "Lab - X", [](const std::string& id) { return "[\"" + id + "\"]"; }, false},
        {"not strings", "Lab \xC2\xB7 Kept?", [](const std::string&) { return std::string("[1]"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LabFixture f(lab_course());
        f.open_bootcamp();
        const auto id = f.ok("server.create", {{"server", {{"name", c.name}, {"kind", "http"}}}});
        ASSERT_TRUE(id.is_string()) << id.dump();
        std::ofstream(f.lab_servers_file(), std::ios::binary) << c.text(id.get<std::string>());
        f.ok("academy.workspace");
        EXPECT_EQ(saved_names(f.bootcamp()).empty(), c.removed);
        EXPECT_FALSE(fs::exists(f.lab_servers_file()));
    }
}

TEST(LabServersFile, AMissingFileTouchesNothing) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    f.ok("server.create", {{"server", {{"name", "Lab \xC2\xB7 Mine"}, {"kind", "http"}}}});
    f.ok("academy.workspace");
    EXPECT_EQ(saved_names(f.bootcamp()).size(), 1u);
}

TEST(LabServersFile, TheWorkspaceCallTidiesNothingWhileALabRuns) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto view = f.ok("academy.startLab", {{"id", "servers"}});
    f.ok("academy.workspace");
    EXPECT_EQ(saved_names(f.bootcamp()).size(), 2u);
    EXPECT_TRUE(fs::exists(f.lab_servers_file()));
    EXPECT_FALSE(refused(LabFixture::var(view, "api") + "/hello"));
}

// A program killed during a lab leaves its lab servers saved and listed; the next program's
// "academy.workspace" removes them.
TEST(LabCrash, ServersOfAKilledProgramAreRemovedByTheNextWorkspaceCall) {
    const auto dir = testsupport::make_temp_dir("tavrel-lab-crash");
    const auto ready = dir / "ready";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            LabFixture f(lab_course(), dir / "data");
            f.open_bootcamp();
            auto r = f.call("academy.startLab", {{"id", "servers"}});
            std::ofstream(ready) << (r ? LabFixture::var(*r, "api") : "failed");
            ::pause();
        }
        ::_exit(0);
    }
    std::string api;
    const bool started = eventually([&] {
        std::ifstream in(ready);
        std::getline(in, api);
        return !api.empty();
    });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(started);
    ASSERT_EQ(api.rfind("http://", 0), 0u) << api;
    EXPECT_TRUE(refused(api + "/hello"));  // its servers died with it

    {
        LabFixture f(lab_course(), dir / "data");
        EXPECT_EQ(saved_names(f.bootcamp()).size(), 2u);
        ASSERT_TRUE(fs::exists(f.lab_servers_file()));
        f.ok("academy.workspace");
        EXPECT_EQ(saved_names(f.bootcamp()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(f.lab_servers_file()));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace tavrel::api::academy

namespace tavrel::api::academy {
namespace {

TEST(LabStop, AResetEndsTheLabAndItsServers) {
    LabFixture f(lab_course());
    f.open_bootcamp();
    const auto view = f.ok("academy.startLab", {{"id", "secure"}});
    const auto pem = f.slurp(f.bootcamp() / "lab-ca.pem");
    f.ok("academy.startLab", {{"id", "servers"}});
    const auto api = LabFixture::var(f.ok("academy.lab"), "api");
    f.ok("academy.reset");
    EXPECT_EQ(f.ok("academy.lab"), nullptr);
    EXPECT_EQ(f.ok("server.running"), Json::array());
    EXPECT_TRUE(eventually([&] { return refused(api + "/hello"); }));
    EXPECT_EQ(saved_names(f.bootcamp()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(f.lab_servers_file()));
    // The practice authority outlives the reset, and the practice server still serves under it.
    EXPECT_EQ(f.slurp(f.bootcamp() / "lab-ca.pem"), pem);
    const auto again = f.ok("academy.startLab", {{"id", "secure"}});
    EXPECT_EQ(LabFixture::var(again, "playgroundTls"), LabFixture::var(view, "playgroundTls"));
}

}  // namespace
}  // namespace tavrel::api::academy
