#include "testsupport/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"

namespace tavrel::testsupport {
namespace {

using namespace std::chrono_literals;

int read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || line.empty()) return -1;
    return std::stoi(line);
}

TEST(Child, StopEndsTheWorkersTheChildForked) {
    TempDir dir;
    const auto pid_file = dir.path / "worker.pid";
    // The worker's pid is written to a temporary name and renamed, so a reader never sees half of it.
    Child child({"/bin/sh", "-c",
                 "sleep 300 & echo $! > '" + pid_file.string() + ".part'; mv '" + pid_file.string() + ".part' '" +
                     pid_file.string() + "'; wait"});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pid_file); }));
    const int worker = read_pid(pid_file);
    ASSERT_GT(worker, 0);
    ASSERT_TRUE(process_running(worker));

    child.stop();

    EXPECT_FALSE(child.running());
    EXPECT_TRUE(eventually([&] { return !process_running(worker); })) << "worker " << worker << " outlived stop()";
}

TEST(Child, MovedChildIsStoppedOnceByItsNewOwner) {
    Child a({"/bin/sleep", "300"});
    const auto pid = a.pid();
    ASSERT_TRUE(process_running(pid));
    Child b(std::move(a));
    EXPECT_FALSE(a.running());
    b.stop();
    EXPECT_FALSE(process_running(pid));
}

TEST(RunShell, GivesStandardOutputAndExitStatus) {
    const struct {
        std::string command;
        int status;
        std::string out;
    } cases[] = {
        {"printf 'a\\nb'", 0, "a\nb"}, {"printf x; exit 3", 3, "x"},
        {"echo gone >&2", 0, ""},      {"head -c 100000 /dev/zero", 0, std::string(100000, '\0')},
        {"kill -9 $$", -1, ""},
    };
    for (const auto& c : cases) {
        const auto r = run_shell(c.command);
        EXPECT_EQ(r.status, c.status) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_FALSE(r.timed_out) << c.command;
    }
}

TEST(RunShell, PastTheTimeOutTheWholeGroupIsKilled) {
    TempDir dir;
    const auto pid_file = dir.path / "worker.pid";
    const auto r = run_shell("sleep 300 & echo $! > '" + pid_file.string() + "'; printf started; wait", 300ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started");
    const int worker = read_pid(pid_file);
    ASSERT_GT(worker, 0);
    EXPECT_TRUE(eventually([&] { return !process_running(worker); }));
}

TEST(ShellLines, GivesEachLineAsItComesAndTheLastWithoutItsEnd) {
    ShellLines out("printf 'one\\ntwo\\n\\nlast'; exit 4");
    for (const char* want : {"one", "two", "", "last"}) EXPECT_EQ(out.next_line(10s), want);
    EXPECT_EQ(out.next_line(10s), std::nullopt);
    EXPECT_FALSE(out.timed_out());
    EXPECT_EQ(out.wait(), 4);
}

TEST(ShellLines, ALineComesBeforeTheCommandEndsAndTheGroupGoesWithTheObject) {
    TempDir dir;
    const auto pid_file = dir.path / "worker.pid";
    int worker = -1;
    {
        ShellLines out("sleep 300 & echo $! > '" + pid_file.string() + "'; echo started; wait");
        EXPECT_EQ(out.next_line(10s), "started");  // the shell still runs: the line came as written
        EXPECT_EQ(out.next_line(100ms), std::nullopt);
        EXPECT_TRUE(out.timed_out());
        worker = read_pid(pid_file);
        ASSERT_GT(worker, 0);
        EXPECT_TRUE(process_running(worker));
    }
    EXPECT_TRUE(eventually([&] { return !process_running(worker); })) << "worker " << worker << " outlived its reader";
}

TEST(ShellLines, WaitPastItsLimitKillsTheGroup) {
    ShellLines out("sleep 300");
    EXPECT_EQ(out.wait(100ms), -1);
    EXPECT_TRUE(out.timed_out());
}

}  // namespace
}  // namespace tavrel::testsupport
