#include "testsupport/loopback.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "testsupport/wait.hpp"

namespace tavrel::testsupport {

namespace asio = boost::asio;

namespace {

// The lowest port the kernel hands out to sockets bound to port 0 and to outgoing connections.
std::uint16_t first_ephemeral_port() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned low = 0;
    if (range >> low && low > 4096 && low <= 65535) return static_cast<std::uint16_t>(low);
    return 32768;
}

// Ports handed out by test programs running side by side are reserved by a lock on a file per
// port, held while the program runs (the kernel drops it when the program ends, however it ends).
// Without it two programs may pick the same free port before either peer binds it: one peer then
// fails to bind while its test talks to the other program's peer, or a probe of the other test
// takes the one connection a single-shot peer serves.
class PortReservations {
public:
    // Whether `port` was free of reservations and is now this program's.
    bool reserve(std::uint16_t port) {
        std::lock_guard lock(mu_);
        if (!ready_) {
            ::mkdir(dir_.c_str(), 0777);
            ::chmod(dir_.c_str(), 0777 | S_ISVTX);
            ready_ = true;
        }
        const auto file = dir_ + "/" + std::to_string(port);
        const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return true;  // no shared folder: reserve nothing, as before
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        held_.push_back(fd);
        // A program that asks for many ports lets go of the oldest: its peer has long bound it.
        if (held_.size() > 256) {
            ::close(held_.front());
            held_.pop_front();
        }
        return true;
    }

private:
    std::mutex mu_;
    bool ready_ = false;
    std::string dir_ = "/tmp/tavrel-test-ports";
    std::deque<int> held_;
};

PortReservations& reservations() {
    static auto* r = new PortReservations;  // never destroyed: the locks last as long as the program
    return *r;
}

}  // namespace

std::uint16_t free_port() {
    // Taken below the ephemeral range: a port the kernel handed out for a moment is soon handed
    // out again, as the local port of some other test's outgoing connection, and a peer started
    // on it afterwards fails to bind. Free over TCP and over UDP alike: peers that serve QUIC or
    // datagrams take the UDP port of the same number, and a test running beside this one may have
    // taken that one alone. Reserved against the other test programs (see PortReservations).
    static const std::uint16_t high = first_ephemeral_port();
    static const std::uint16_t low = high > 16384 ? static_cast<std::uint16_t>(high - 12000) : 1025;
    thread_local std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<unsigned> any(low, high - 1u);
    asio::io_context io;
    for (int attempt = 0;; ++attempt) {
        boost::system::error_code ec;
        // After many taken ports (a crowded machine), let the kernel choose as before.
        const auto wanted = attempt < 200 ? static_cast<std::uint16_t>(any(pick)) : std::uint16_t{0};
        asio::ip::tcp::acceptor a(io);
        a.open(asio::ip::tcp::v4(), ec);
        if (!ec) a.bind({asio::ip::make_address("127.0.0.1"), wanted}, ec);
        if (ec) continue;
        const auto port = a.local_endpoint().port();
        asio::ip::udp::socket u(io);
        u.open(asio::ip::udp::v4(), ec);
        if (!ec) u.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (!ec && reservations().reserve(port)) return port;
    }
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            asio::io_context io;
            asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
            return !ec;
        },
        limit, std::chrono::milliseconds(20));
}

namespace {

bool udp_bound(std::uint16_t port) {
    const auto want = fmt::format(":{:04X}", port);
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local == "0100007F" + want || local == "00000000" + want) return true;
    }
    return false;
}

}  // namespace

bool wait_for_udp_port(std::uint16_t port, std::chrono::milliseconds limit) {
    return eventually([&] { return udp_bound(port); }, limit);
}

}  // namespace tavrel::testsupport
