#pragma once
// A thread that lives in a network namespace of its own (loopback up, nothing else) and runs an
// io_context there: every socket made on it belongs to that namespace, so a test can open or
// close net.ipv4.ping_group_range without touching the machine's. Needs CAP_SYS_ADMIN (root, as
// CI runs); without it `why_not` says so and the test skips.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace tavrel::engine::net::testing {

class NetnsLoop {
public:
    NetnsLoop() {
        std::promise<std::string> ready;
        auto entered = ready.get_future();
        thread_ = std::thread([this, &ready] {
            ready.set_value(enter());
            io.run();
        });
        why_not = entered.get();
    }
    ~NetnsLoop() {
        guard_.reset();
        io.stop();
        thread_.join();
    }
    NetnsLoop(const NetnsLoop&) = delete;
    NetnsLoop& operator=(const NetnsLoop&) = delete;

    // Runs `f` on the namespace's thread and returns its result.
    template <class F>
    auto run(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        boost::asio::post(io, [&task] { task(); });
        return result.get();
    }

    // Opens the unprivileged ICMP sockets to every group, or closes them to all ("1 0").
    bool allow_ping(bool allowed) {
        return run([allowed] {
            return write_sysctl("/proc/sys/net/ipv4/ping_group_range", allowed ? "0 2147483647" : "1 0");
        });
    }

    boost::asio::io_context io;
    std::string why_not;  // empty once the namespace is ready

private:
    static bool write_sysctl(const char* path, const std::string& value) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        ::close(fd);
        return ok;
    }

    static std::string enter() {
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("cannot make a network namespace (needs root): ") + std::strerror(errno);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return std::string("no socket in the namespace: ") + std::strerror(errno);
        ifreq req{};
        std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
        req.ifr_flags |= IFF_UP;
        up = up && ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
        ::close(s);
        if (!up) return std::string("cannot bring the namespace's loopback up: ") + std::strerror(errno);
        return {};
    }

    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io.get_executor()};
    std::thread thread_;
};

}  // namespace tavrel::engine::net::testing
