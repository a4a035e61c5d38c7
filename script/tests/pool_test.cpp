// The worker processes themselves: a started worker closes what it inherited before it runs a
// script, and a cancel signal that reaches it before its run starts still stops that run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/wait_until.hpp"
#include "script/pool.hpp"
#include "script/run.hpp"
#include "script/wire.hpp"

namespace tavrel::script {
namespace {

// What each open descriptor of `pid` points at ("socket:[123]", "pipe:[45]", a path).
std::vector<std::string> open_targets(pid_t pid) {
    std::vector<std::string> out;
    const auto dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256] = {};
        const auto n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0) out.emplace_back(target, static_cast<std::size_t>(n));
    }
    ::closedir(d);
    return out;
}

std::string socket_name(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return "socket:[" + std::to_string(st.st_ino) + "]";
}

TEST(ScriptPool, AWorkerHoldsItsOwnSocketButNoDescriptorOfOurs) {
    // Opened the way Asio opens its sockets: without close-on-exec.
    const int ours = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ours, 0);
    const auto ours_name = socket_name(ours);
    auto worker = pool::acquire(default_memory_limit);
    ASSERT_TRUE(worker) << worker.error();
    const auto held = open_targets((*worker)->pid);
    ::close(ours);
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(std::count(held.begin(), held.end(), socket_name((*worker)->fd)), 0);  // our end stays ours
    for (const auto& t : held) EXPECT_NE(t, ours_name) << "the worker holds our socket";
    pool::release(std::move(*worker), false);
}

// True once no SIGUSR1 waits for `pid`: the worker's watchdog thread has taken it.
bool cancel_signal_taken(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("ShdPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGUSR1 - 1))) == 0;
    return false;
}

TEST(ScriptPool, ACancelThatReachesTheWorkerBeforeItsRunStartsStillStopsTheRun) {
    using namespace std::chrono_literals;
    auto worker = pool::acquire(default_memory_limit);
    ASSERT_TRUE(worker) << worker.error();
    const auto& w = **worker;
    // The application signals a worker right after it has sent the run; here the signal is taken
    // before the worker has even read the run, the window where a stop used to be forgotten.
    ASSERT_EQ(::kill(w.pid, SIGUSR1), 0);
    ASSERT_TRUE(core::tests::wait_until([&] { return cancel_signal_taken(w.pid); }));
    const std::string input =
        R"({"event":"prerequest","info":{"requestName":"","requestId":"","iteration":0,"iterationCount":1},"environmentName":null,"request":{"url":"","method":"GET","headers":[],"body":""},"response":null,"variables":{"overrides":{},"local":{},"data":{},"environment":{},"collection":{},"globals":{}},"cookies":[]})";
    const auto limit = std::chrono::nanoseconds(3s).count();
    ASSERT_TRUE(wire::write_frame(
        w.fd, wire::Type::run,
        {"while (true) {}", input, "", std::to_string(default_memory_limit), std::to_string(limit), "0"}));
    std::optional<wire::Frame> done;
    while (!done && wire::wait_readable(w.fd, 20s)) {
        auto frame = wire::read_frame(w.fd);
        ASSERT_TRUE(frame) << frame.error();
        if (frame->type == wire::Type::done) done = std::move(*frame);
    }
    ASSERT_TRUE(done) << "the worker never finished the run";
    ASSERT_GE(done->parts.size(), 4u);
    EXPECT_EQ(done->parts[3].value_or(""), "") << "the run went on to its time limit";
    pool::release(std::move(*worker), false);
}

}  // namespace
}  // namespace tavrel::script
