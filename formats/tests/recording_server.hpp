#pragma once
// An HTTP/1.1 server on 127.0.0.1 that keeps every request it receives (method, target, headers
// and body bytes, Content-Length or chunked) and answers 200 with a short body, for the tests
// that compare what a program sends with what a request would send.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/http/header.hpp"
#include "core/text/case.hpp"

namespace tavrel::formats::testing {

struct Received {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of the first header of that name (ASCII case-insensitive), or none.
    const std::string* header(std::string_view name) const {
        for (const auto& [k, v] : headers)
            if (core::text::iequals(k, name)) return &v;
        return nullptr;
    }

    // The parts of a multipart body as (part head, part content), boundaries left out: two
    // clients that send the same form differ only in their boundaries.
    std::vector<std::pair<std::string, std::string>> multipart_parts() const {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string* type = header("Content-Type");
        if (!type) return out;
        auto b = type->find("boundary=");
        if (b == std::string::npos) return out;
        std::string boundary = "--" + type->substr(b + 9);
        if (boundary.size() > 2 && boundary[2] == '"') boundary = "--" + boundary.substr(3, boundary.size() - 4);
        std::size_t at = body.find(boundary);
        while (at != std::string::npos) {
            at += boundary.size();
            if (body.compare(at, 2, "--") == 0) break;
            auto next = body.find("\r\n" + boundary, at);
            if (next == std::string::npos) break;
            std::string part = body.substr(at + 2, next - at - 2);
            auto split = part.find("\r\n\r\n");
            out.emplace_back(part.substr(0, split),
                             split == std::string::npos ? std::string() : part.substr(split + 4));
            at = next + 2;
        }
        return out;
    }
};

// What differs between a received request and the expected one: method, target, body bytes, each
// expected header with its value, and any received header that is neither expected nor one of
// `client_own` (what the client adds by itself; Host and Content-Length always count as such).
// Empty when they are alike.
inline std::vector<std::string> differences(const Received& got, std::string_view method, std::string_view target,
                                            const core::http::Headers& headers, std::string_view body,
                                            const std::vector<std::string_view>& client_own) {
    std::vector<std::string> out;
    if (got.method != method) out.push_back("method " + got.method);
    if (got.target != target) out.push_back("target " + got.target);
    if (got.body != body)
        out.push_back("body of " + std::to_string(got.body.size()) + " bytes: " + got.body.substr(0, 200));
    for (const auto& h : headers) {
        const std::string* v = got.header(h.name);
        if (!v) out.push_back("no header " + h.name);
        else if (*v != h.value) out.push_back("header " + h.name + ": " + *v);
    }
    for (const auto& [name, value] : got.headers) {
        auto named = [&](std::string_view n) { return core::text::iequals(n, name); };
        if (named("Host") || named("Content-Length") || std::any_of(client_own.begin(), client_own.end(), named))
            continue;
        if (std::none_of(headers.begin(), headers.end(), [&](const auto& h) { return named(h.name); }))
            out.push_back("extra header " + name + ": " + value);
    }
    return out;
}

class RecordingServer {
public:
    RecordingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~RecordingServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }

    std::vector<Received> take() {
        std::lock_guard lock(mu_);
        return std::exchange(received_, {});
    }

private:
    // Connections are served one after another: the clients under test send one request each.
    void loop() {
        while (true) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            serve(c);
            ::close(c);
        }
    }

    static bool read_more(int c, std::string& buf) {
        char tmp[65536];
        auto n = ::recv(c, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<std::size_t>(n));
        return true;
    }

    static void send_all(int c, std::string_view s) {
        while (!s.empty()) {
            auto n = ::send(c, s.data(), s.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void serve(int c) {
        std::string buf;
        std::size_t end;
        while ((end = buf.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(c, buf)) return;
        Received r;
        std::string_view head(buf.data(), end);
        auto line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        auto sp1 = line.find(' '), sp2 = line.rfind(' ');
        r.method = std::string(line.substr(0, sp1));
        r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
        std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
        while (!rest.empty()) {
            auto nl = rest.find("\r\n");
            std::string_view h = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 2);
            auto colon = h.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view v = h.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            r.headers.emplace_back(std::string(h.substr(0, colon)), std::string(v));
        }
        buf.erase(0, end + 4);
        if (const auto* e = r.header("Expect"); e && core::text::iequals(*e, "100-continue"))
            send_all(c, "HTTP/1.1 100 Continue\r\n\r\n");
        if (const auto* te = r.header("Transfer-Encoding"); te && core::text::iequals(*te, "chunked")) {
            while (true) {
                std::size_t nl;
                while ((nl = buf.find("\r\n")) == std::string::npos)
                    if (!read_more(c, buf)) return;
                std::size_t size = std::strtoul(buf.substr(0, nl).c_str(), nullptr, 16);
                while (buf.size() < nl + 2 + size + 2)
                    if (!read_more(c, buf)) return;
                r.body.append(buf, nl + 2, size);
                buf.erase(0, nl + 2 + size + 2);
                if (size == 0) break;
            }
        } else if (const auto* cl = r.header("Content-Length")) {
            std::size_t size = std::strtoul(cl->c_str(), nullptr, 10);
            while (buf.size() < size)
                if (!read_more(c, buf)) return;
            r.body = buf.substr(0, size);
        }
        {
            std::lock_guard lock(mu_);
            received_.push_back(std::move(r));
        }
        send_all(c, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        ::shutdown(c, SHUT_WR);
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<Received> received_;
};

}  // namespace tavrel::formats::testing
