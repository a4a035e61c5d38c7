#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the send tests and the send benchmark: one request
// per connection (the client never reuses one), each connection on a thread of its own, answers
// chosen by path. Streams stay open until the client goes or the server stops.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrel::api::testing {

class LoopbackServer {
public:
    LoopbackServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 256);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        accept_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        accept_.join();
        {
            std::lock_guard lock(mu_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
        }
        while (active_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // The head of the last request received (request line and headers).
    std::string last_head() const {
        std::lock_guard lock(mu_);
        return last_head_;
    }
    int requests() const { return requests_; }

private:
    void accept_loop() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::lock_guard lock(mu_);
            open_.push_back(c);
            ++active_;
            std::thread([this, c] {
                session(c);
                --active_;
            }).detach();
        }
    }

    static bool send_all(int c, std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    static std::string response(int status, std::string_view reason, std::string_view type, std::string_view body,
                                std::string_view extra = {}) {
        return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
               "\r\nContent-Type: " + std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n" + std::string(extra) + "\r\n" + std::string(body);
    }

    static std::string header(const std::string& head, std::string_view name) {
        auto at = head.find("\r\n" + std::string(name) + ": ");
        if (at == std::string::npos) return {};
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }

    // Waits until the peer closes or the server stops.
    void hold(int c) {
        char buf[256];
        while (!stop_ && ::recv(c, buf, sizeof buf, 0) > 0) {
        }
    }

    void session(int c) {
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            auto n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mu_);
            last_head_ = head.substr(0, head.find("\r\n\r\n"));
        }
        ++requests_;
        const auto path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        if (path == "/json") send_all(c, response(200, "OK", "application/json", R"({"a":[1,2],"b":{}})"));
        else if (path == "/set-cookie")
            send_all(c, response(200, "OK", "text/plain", "set",
                                 "Set-Cookie: kept=1; Max-Age=3600; Path=/\r\nSet-Cookie: session=2; Path=/\r\n"));
        else if (path == "/echo-cookie") send_all(c, response(200, "OK", "text/plain", header(head, "Cookie")));
        else if (path == "/slow") hold(c);
        else if (path == "/sse") {
            send_all(c,
                     "HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\nConnection: close\r\n\r\n");
            send_all(c, "data: one\n\ndata: tw");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            send_all(c, "o\n\n");
            hold(c);
        } else if (path == "/sse-end") {
            send_all(
                c,
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\nevent: x\ndata: 1\n\n");
        } else if (path == "/sse-json") send_all(c, response(200, "OK", "application/json", std::string(10'000, 'j')));
        else if (path == "/sse-500") send_all(c, response(500, "Internal Server Error", "text/event-stream", "boom"));
        else send_all(c, response(404, "Not Found", "text/plain", "no such path"));
        ::shutdown(c, SHUT_WR);
        hold(c);
        std::lock_guard lock(mu_);
        std::erase(open_, c);
        ::close(c);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread accept_;
    mutable std::mutex mu_;
    std::atomic<int> active_{0};
    std::vector<int> open_;
    std::string last_head_;
};

}  // namespace tavrel::api::testing
