#pragma once
// Real peers for the challenge responders: a child process (Apache httpd, the NTLM test server)
// and a minimal HTTP/1.1 exchange over a raw keep-alive socket that drives a responder the way
// the HTTP client will. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testsupport/loopback.hpp"
#include "workspace/auth/challenge.hpp"
#include "workspace/auth/request.hpp"

extern char** environ;

namespace tavrel::workspace::auth::testing {

class ChildProcess {
public:
    // Starts `argv` with `extra_env` ("NAME=value") in its environment, in place of the same names
    // of this process's own; its standard output is readable through read_line().
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args, env;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const auto replaced = [&](std::string_view inherited) {
            for (const auto& e : extra_env) {
                const auto eq = e.find('=');
                if (eq != std::string::npos && inherited.starts_with(std::string_view(e).substr(0, eq + 1)))
                    return true;
            }
            return false;
        };
        for (char** e = environ; *e != nullptr; ++e)
            if (!replaced(*e)) env.push_back(*e);
        for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~ChildProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            for (int i = 0; i < 50; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                if (i == 49) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, nullptr, 0);
                }
            }
        }
        if (out_ >= 0) ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // One line of the child's output, waiting at most `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

using testsupport::free_port;

struct Response {
    int status = 0;
    Headers headers;
    std::string body;
};

// One keep-alive HTTP/1.1 connection to 127.0.0.1.
class Connection {
public:
    explicit Connection(int port, std::chrono::milliseconds connect_within = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + connect_within;
        while (std::chrono::steady_clock::now() < deadline) {
            fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                timeval tv{10, 0};
                ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                return;
            }
            ::close(fd_);
            fd_ = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    std::optional<Response> send(std::string_view method, std::string_view target, const Headers& headers,
                                 std::string_view body = {}) {
        std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const auto& h : headers) req += h.name + ": " + h.value + "\r\n";
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        req += body;
        if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return std::nullopt;
        return read_response();
    }

private:
    std::optional<Response> read_response() {
        std::size_t end;
        while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return std::nullopt;
        }
        Response r;
        std::string head = buf_.substr(0, end);
        buf_.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        if (status_line.size() < 12) return std::nullopt;
        r.status = std::stoi(status_line.substr(9, 3));
        std::size_t length = 0;
        while (line_end != std::string::npos) {
            std::size_t next = head.find("\r\n", line_end + 2);
            std::string line =
                head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                r.headers.push_back({line.substr(0, colon), value});
                if (iequals(line.substr(0, colon), "content-length")) length = std::stoul(value);
            }
            line_end = next;
        }
        while (buf_.size() < length)
            if (!fill()) return std::nullopt;
        r.body = buf_.substr(0, length);
        buf_.erase(0, length);
        return r;
    }
    bool fill() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buf_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buf_;
};

// One send as the HTTP client performs it with a responder: the initial value, then at most one
// answered challenge over the same connection.
struct DrivenSend {
    std::vector<Response> responses;
    std::optional<std::string> error;
};

inline DrivenSend drive(ChallengeResponder& responder, int port, const std::string& method, const std::string& target,
                        const std::string& body = {}) {
    DrivenSend out;
    Connection conn(port);
    if (!conn.connected()) {
        out.error = "could not connect to 127.0.0.1:" + std::to_string(port);
        return out;
    }
    Headers headers;
    if (auto initial = responder.initial_header()) headers.push_back({"Authorization", *initial});
    auto first = conn.send(method, target, headers, body);
    if (!first) {
        out.error = "no response";
        return out;
    }
    out.responses.push_back(*first);
    ChallengeRound round{first->status, {}, method, target, body};
    for (const auto& h : first->headers)
        if (iequals(h.name, "www-authenticate")) round.www_authenticate.push_back(h.value);
    auto answer = responder.respond(round);
    if (!answer) {
        out.error = answer.error();
        return out;
    }
    if (!std::holds_alternative<std::string>(*answer)) return out;
    set_header(headers, "Authorization", std::get<std::string>(*answer));
    auto second = conn.send(method, target, headers, body);
    if (!second) {
        out.error = "no response to the answer";
        return out;
    }
    out.responses.push_back(*second);
    return out;
}

}  // namespace tavrel::workspace::auth::testing
