#pragma once
// The local peers of the network tool tests: socat listeners, a port that stays silent, and the
// output of the oracle programs (nmap, iputils ping, ip, ss).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"

namespace tavrel::engine::net::testing {

// Standard output of a shell command.
inline std::string capture(const std::string& command) { return testsupport::run_shell(command).out; }

// A TCP listener on 127.0.0.1 that accepts and closes every connection.
struct SocatListener {
    SocatListener() {
        const auto socat = testsupport::find_program("socat");
        if (socat.empty()) return;
        port = testsupport::free_port();
        child = testsupport::Child(
            {socat, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "SYSTEM:true"});
        ready = testsupport::wait_for_port(port, std::chrono::seconds(30));
    }
    std::uint16_t port = 0;
    bool ready = false;
    testsupport::Child child;
};

// A port on 127.0.0.1 whose listener never accepts and whose accept queue is full: the kernel
// drops further SYNs, so connecting there times out without any packet leaving the machine.
struct SilentPort {
    SilentPort() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port = ntohs(a.sin_port);
        // One finished handshake fills a queue of length 0 (the kernel completes it without accept).
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) filled = true;
        fillers.push_back(c);
    }
    ~SilentPort() {
        for (int c : fillers) ::close(c);
        if (listener >= 0) ::close(listener);
    }
    int listener = -1;
    std::uint16_t port = 0;
    bool filled = false;
    std::vector<int> fillers;
};

}  // namespace tavrel::engine::net::testing
