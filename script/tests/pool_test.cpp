// The worker processes themselves: a started worker closes what it inherited before it runs a script.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "script/pool.hpp"
#include "script/run.hpp"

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

}  // namespace
}  // namespace tavrel::script
