#pragma once
// Test support of the practice servers: a plain and a TLS practice server on 127.0.0.1 in a
// runtime of their own, the CA written to a temporary folder for the clients, and a way to run
// the real client programs (curl, openssl, nghttp, Debian's python3) against them.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime.hpp"
#include "testkit/server.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::testkit::testing {

// A socket address from its IP address text; port 0 lets the system choose.
inline boost::asio::ip::tcp::endpoint endpoint(std::string_view ip = "127.0.0.1", std::uint16_t port = 0) {
    return {boost::asio::ip::make_address(ip), port};
}

struct Output {
    int status = -1;
    std::string text;  // standard output
};

// Runs a shell command line and collects its standard output and exit status.
inline Output run(const std::string& command) {
    auto r = testsupport::run_shell(command);
    return {r.status, std::move(r.out)};
}

// Debian's python3, where python3-grpcio, python3-requests-oauthlib and python3-websockets live.
inline std::string python() { return "/usr/bin/python3"; }

inline std::string peers_dir() { return TESTKIT_PEERS_DIR; }

template <class T>
core::Task<std::optional<T>> as_optional(core::Task<T> task) {
    co_return co_await std::move(task);
}

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run_on(core::Runtime& rt, core::Task<T> task) {
    auto wrapped = as_optional(std::move(task));
    return std::move(*boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(wrapped),
                                            boost::asio::use_future)
                          .get());
}

class PracticePeer {
public:
    explicit PracticePeer(bool tls = false) : runtime_(2, 1), dir_("tavrel-testkit") {
        if (tls) {
            auto certs = TestCertificates::generate();
            if (!certs) throw std::runtime_error(certs.error());
            certificates_ = std::move(*certs);
            std::ofstream(ca_path()) << certificates_->ca_pem;
        }
        auto started = run_on(runtime_, TestServer::bind(endpoint(), certificates_ ? &*certificates_ : nullptr));
        if (!started) throw std::runtime_error(started.error());
        server_.emplace(std::move(*started));
    }
    ~PracticePeer() {
        server_.reset();
        runtime_.stop();
    }

    std::string url(std::string_view path = "") const { return server_->base_url() + std::string(path); }
    std::string ca_path() const { return (dir_.path / "lab-ca.pem").string(); }
    const std::filesystem::path& dir() const { return dir_.path; }
    TestServer& server() { return *server_; }
    core::Runtime& runtime() { return runtime_; }
    const TestCertificates& certificates() const { return *certificates_; }
    // curl with generous limits and the CA when the server has TLS.
    std::string curl() const {
        std::string c = "curl -sS --max-time 60 ";
        if (certificates_) c += "--cacert '" + ca_path() + "' ";
        return c;
    }
    void drop_server() { server_.reset(); }

private:
    core::Runtime runtime_;
    testsupport::TempDir dir_;
    std::optional<TestCertificates> certificates_;
    std::optional<TestServer> server_;
};

}  // namespace tavrel::testkit::testing

namespace tavrel::testkit::testing {

struct Reply {
    int status = 0;
    std::string version;                                       // "HTTP/1.1", "HTTP/2"
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
    std::size_t count(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& h : headers) n += h.first == name;
        return n;
    }
};

// Reads curl's -i output: the last head (after interim answers and redirects) and the body.
inline Reply parse_curl_reply(const std::string& text) {
    Reply r;
    std::size_t at = 0;
    for (;;) {
        const auto end = text.find("\r\n\r\n", at);
        if (end == std::string::npos) return r;
        const std::string_view head(text.data() + at, end - at);
        const auto line_end = head.find("\r\n");
        const auto status_line = head.substr(0, line_end);
        const auto sp = status_line.find(' ');
        r.version = std::string(status_line.substr(0, sp));
        r.status = std::atoi(std::string(status_line.substr(sp + 1, 3)).c_str());
        r.headers.clear();
        std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!rest.empty()) {
            const auto e = rest.find("\r\n");
            const auto line = rest.substr(0, e);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                auto value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
                r.headers.emplace_back(std::move(name), std::string(value));
            }
            if (e == std::string_view::npos) break;
            rest.remove_prefix(e + 2);
        }
        at = end + 4;
        // Another head follows after a redirect or an interim answer.
        if (text.compare(at, 5, "HTTP/") == 0) continue;
        r.body = text.substr(at);
        return r;
    }
}

inline std::string shell_quote(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// curl -i with `args` against `url`.
inline Reply fetch(const PracticePeer& peer, const std::string& args, const std::string& url) {
    return parse_curl_reply(run(peer.curl() + "-i " + args + " " + shell_quote(url)).text);
}

}  // namespace tavrel::testkit::testing
