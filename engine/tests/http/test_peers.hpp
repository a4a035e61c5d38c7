#pragma once
// Test peers for the HTTP client: a scripted in-process HTTP server for exact-byte cases, real
// servers started as child processes (nginx, nghttpd, tinyproxy, openssl s_server) on free
// loopback ports, certificates made with `openssl req`, and a helper that runs a task to its end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/task.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::http::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;

template <class T>
T run_task(core::Runtime& rt, core::Task<T> task) {
    auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task), asio::use_future);
    return fut.get();
}

using testsupport::Child;
using testsupport::free_port;
using testsupport::wait_for_port;

// Readable by all, as peers that drop to another user must read their files.
inline fs::path temp_dir(const std::string& name) {
    auto p = testsupport::make_temp_dir("tavrel-" + name);
    fs::permissions(p, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    return p;
}

// A program the machine must have; a missing one fails the test loudly.
inline std::string need_program(const std::string& name) {
    if (auto p = testsupport::find_program(name); !p.empty()) return p;
    ADD_FAILURE() << "the test peer '" << name << "' is not installed (see scripts/bootstrap)";
    return {};
}

inline int shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A certificate and key for `cn` with the given subjectAltName, valid for `days` (negative:
// already expired, made with -not_after in the past).
struct CertFiles {
    fs::path cert, key;
};
inline CertFiles make_cert(const fs::path& dir, const std::string& name, const std::string& cn, const std::string& san,
                           const std::string& validity = "-days 2") {
    CertFiles f{dir / (name + ".pem"), dir / (name + ".key")};
    const auto cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {} -out {} -subj /CN={} "
        "-addext subjectAltName={} {}",
        f.key.string(), f.cert.string(), cn, san, validity);
    EXPECT_EQ(shell(cmd), 0) << cmd;
    return f;
}

// A scripted HTTP/1.1 server: for each request read (head and Content-Length body) it asks the
// script for the exact bytes to answer. An empty answer closes the connection without a word.
class ScriptServer {
public:
    struct Reply {
        Reply(std::string b, bool c = false, std::chrono::milliseconds d = {}, std::string t = {},
              std::chrono::milliseconds td = {})
            : bytes(std::move(b)), close(c), delay(d), tail(std::move(t)), tail_delay(td) {}
        std::string bytes;
        bool close = false;
        std::chrono::milliseconds delay{0};  // before answering
        std::string tail;                    // written after `tail_delay`, once `bytes` went out
        std::chrono::milliseconds tail_delay{0};
    };
    using Script = std::function<Reply(const std::string& request, int connection, int index)>;

    explicit ScriptServer(Script script)
        : script_(std::move(script)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~ScriptServer() {
        stopping_ = true;
        {
            // Wake the accepting thread, then every connection thread still reading.
            asio::io_context io;
            asio::ip::tcp::socket s(io);
            boost::system::error_code ec;
            s.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
            thread_.join();
        }
        {
            std::lock_guard lock(mu_);
            for (auto& sock : sockets_) ::shutdown(sock->native_handle(), SHUT_RDWR);
        }
        for (auto& t : conns_) t.join();
    }
    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path = "/") const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
    std::vector<std::string> requests() {
        std::lock_guard lock(mu_);
        return seen_;
    }
    int connections() const { return connection_count_; }

private:
    void accept_loop() {
        while (!stopping_) {
            boost::system::error_code ec;
            auto s = std::make_shared<asio::ip::tcp::socket>(io_);
            acceptor_.accept(*s, ec);
            if (ec || stopping_) return;
            {
                std::lock_guard lock(mu_);
                sockets_.push_back(s);  // kept open until the server goes, so shutdown hits no other file
            }
            const int n = connection_count_++;
            conns_.emplace_back([this, s, n] { serve(*s, n); });
        }
    }
    void serve(asio::ip::tcp::socket& s, int conn) {
        serve_requests(s, conn);
        ::shutdown(s.native_handle(), SHUT_RDWR);
    }
    void serve_requests(asio::ip::tcp::socket& s, int conn) {
        std::string buf;
        for (int index = 0;; ++index) {
            boost::system::error_code ec;
            const auto n = asio::read_until(s, asio::dynamic_buffer(buf), "\r\n\r\n", ec);
            if (ec) return;
            std::string request = buf.substr(0, n);
            buf.erase(0, n);
            std::size_t length = 0;
            if (auto p = request.find("Content-Length: "); p != std::string::npos)
                length = std::stoul(request.substr(p + 16));
            while (buf.size() < length) {
                char tmp[4096];
                const auto got = s.read_some(asio::buffer(tmp), ec);
                if (ec) return;
                buf.append(tmp, got);
            }
            request += buf.substr(0, length);
            buf.erase(0, length);
            {
                std::lock_guard lock(mu_);
                seen_.push_back(request);
            }
            auto reply = script_(request, conn, index);
            // Waits in short steps, so a server stopped meanwhile ends at once.
            for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !stopping_;
                 waited += std::chrono::milliseconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (stopping_) return;
            if (reply.bytes.empty()) return;
            asio::write(s, asio::buffer(reply.bytes), ec);
            if (!ec && !reply.tail.empty()) {
                for (auto waited = std::chrono::milliseconds(0); waited < reply.tail_delay && !stopping_;
                     waited += std::chrono::milliseconds(10))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                asio::write(s, asio::buffer(reply.tail), ec);
            }
            if (ec || reply.close) {
                s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
                return;
            }
        }
    }

    Script script_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::vector<std::thread> conns_;
    std::mutex mu_;
    std::vector<std::string> seen_;
    std::vector<std::shared_ptr<asio::ip::tcp::socket>> sockets_;
    std::atomic<int> connection_count_{0};
    std::atomic<bool> stopping_{false};
};

inline std::string ok_reply(std::string_view body, std::string_view extra = {}) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n{}\r\n{}", body.size(), extra, body);
}

}  // namespace tavrel::engine::http::testing
