#pragma once
// Real DNS peers for the tests on 127.0.0.1: unbound serving a small static zone over UDP, TCP,
// DNS over TLS and DNS over HTTPS (a certificate made for the test), and a UDP answerer on a
// thread of its own for what no real server does on request. Shared by the engine's, the api's
// and the DNS mock's tests.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/dns/query.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::dns::peers {

namespace asio = boost::asio;
using asio::ip::udp;

inline std::string run_program(const std::string& command) { return testsupport::run_shell(command).out; }

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// unbound answering a small static zone on one port for UDP and TCP, one for DNS over TLS and
// one for DNS over HTTPS, with a self-signed certificate for 127.0.0.1.
class Unbound {
public:
    // `extra` is added to the server's settings (more local data, for example).
    explicit Unbound(const std::string& extra = "") {
        program_ = testsupport::find_program("unbound");
        if (program_.empty()) return;
        const auto d = dir.path.string();
        cert = d + "/cert.pem";
        run_program("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + d +
                    "/key.pem -out " + cert + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>&1");
        port = testsupport::free_port();
        tls_port = testsupport::free_port();
        https_port = testsupport::free_port();
        std::ofstream conf(dir.path / "unbound.conf");
        conf << "server:\n  username: \"\"\n  chroot: \"\"\n  directory: \"" << d << "\"\n  pidfile: \"\"\n"
             << "  do-daemonize: no\n  use-syslog: no\n  verbosity: 0\n  do-ip6: no\n"
             << "  module-config: \"iterator\"\n  auto-trust-anchor-file: \"\"\n"
             << "  interface: 127.0.0.1@" << port << "\n  interface: 127.0.0.1@" << tls_port
             << "\n  interface: 127.0.0.1@" << https_port << "\n  tls-port: " << tls_port
             << "\n  https-port: " << https_port << "\n  tls-service-key: \"" << d << "/key.pem\"\n"
             << "  tls-service-pem: \"" << cert << "\"\n  access-control: 127.0.0.0/8 allow\n"
             << "  local-zone: \"example.test.\" static\n"
             << "  local-data: \"example.test. 300 IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 60\"\n"
             << "  local-data: \"www.example.test. 300 IN A 192.0.2.10\"\n"
             << "  local-data: \"www.example.test. 300 IN A 192.0.2.11\"\n"
             << "  local-data: \"example.test. 300 IN MX 10 mail.example.test.\"\n"
             << "  local-data: 'txt.example.test. 300 IN TXT \"say \\\"hi\\\"\" \"a\\\\\\\\b\"'\n";
        // Enough text that the answer cannot fit in 1232 bytes: over UDP it comes back truncated.
        for (int i = 0; i < 8; ++i)
            conf << "  local-data: 'big.example.test. 300 IN TXT \"" << i << std::string(200, 'x') << "\"'\n";
        conf << extra;
        conf.close();
        child_ =
            testsupport::Child({program_, "-d", "-c", (dir.path / "unbound.conf").string()}, dir.path / "unbound.log");
        ready_ = testsupport::wait_for_port(port) && testsupport::wait_for_port(tls_port) &&
                 testsupport::wait_for_port(https_port);
    }
    bool installed() const { return !program_.empty(); }
    // Listening on its three ports.
    bool ready() const { return ready_; }
    std::string at() const { return "127.0.0.1:" + std::to_string(port); }

    testsupport::TempDir dir;
    std::string cert;
    std::uint16_t port = 0, tls_port = 0, https_port = 0;

private:
    std::string program_;
    bool ready_ = false;
    testsupport::Child child_;
};

// nsd serving the zone big.test, whose TXT set at txt.big.test cannot fit in a UDP answer.
class Nsd {
public:
    static constexpr int txt_records = 10;
    Nsd() {
        program_ = testsupport::find_program("nsd");
        if (program_.empty()) return;
        const auto d = dir.path.string();
        port = testsupport::free_port();
        {
            std::ofstream zone(dir.path / "big.test.zone");
            zone << "$ORIGIN big.test.\n$TTL 300\n@ IN SOA ns.big.test. admin.big.test. 1 3600 600 86400 60\n"
                 << "@ IN NS ns.big.test.\nns IN A 127.0.0.1\n";
            for (int i = 0; i < txt_records; ++i) zone << "txt IN TXT \"" << i << std::string(200, 'x') << "\"\n";
        }
        std::ofstream conf(dir.path / "nsd.conf");
        conf << "server:\n  ip-address: 127.0.0.1@" << port << "\n  port: " << port << "\n  username: \"\"\n"
             << "  chroot: \"\"\n  zonesdir: \"" << d << "\"\n  database: \"\"\n  zonelistfile: \"" << d
             << "/zone.list\"\n  pidfile: \"" << d << "/nsd.pid\"\n  xfrdfile: \"" << d << "/xfrd.state\"\n"
             << "  xfrdir: \"" << d << "\"\n  verbosity: 1\nremote-control:\n  control-enable: no\n"
             << "zone:\n  name: big.test\n  zonefile: " << d << "/big.test.zone\n";
        conf.close();
        child_ = testsupport::Child({program_, "-d", "-c", (dir.path / "nsd.conf").string()}, dir.path / "nsd.log");
        ready_ = testsupport::wait_for_port(port);
    }
    bool installed() const { return !program_.empty(); }
    bool ready() const { return ready_; }
    std::string at() const { return "127.0.0.1:" + std::to_string(port); }

    testsupport::TempDir dir;
    std::uint16_t port = 0;

private:
    std::string program_;
    bool ready_ = false;
    testsupport::Child child_;
};

// A UDP answerer run on its own thread: `answer` gets each datagram and gives the datagrams to
// send back.
class UdpAnswerer {
public:
    using Answer = std::function<std::vector<std::string>(const std::string&)>;
    explicit UdpAnswerer(Answer answer, const std::string& address = "127.0.0.1")
        : socket_(io_, udp::endpoint(asio::ip::make_address(address), 0)) {
        port = socket_.local_endpoint().port();
        thread_ = std::thread([this, answer = std::move(answer)] {
            std::string buf(65535, '\0');
            for (;;) {
                udp::endpoint from;
                boost::system::error_code ec;
                const auto n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
                if (ec || stop_) return;
                {
                    std::lock_guard lock(sources_mu_);
                    sources_.push_back(from.address().to_string());
                }
                ++received;
                for (const auto& out : answer(buf.substr(0, n))) socket_.send_to(asio::buffer(out), from, 0, ec);
            }
        });
    }
    ~UdpAnswerer() {
        // Wakes the thread with an empty datagram of our own.
        stop_ = true;
        udp::socket poke(io_, socket_.local_endpoint().protocol());
        boost::system::error_code ec;
        poke.send_to(asio::buffer(std::string()), socket_.local_endpoint(), 0, ec);
        thread_.join();
    }
    // The source address of each question received.
    std::vector<std::string> sources() const {
        std::lock_guard lock(sources_mu_);
        return sources_;
    }
    std::atomic<int> received{0};
    std::uint16_t port = 0;

private:
    mutable std::mutex sources_mu_;
    std::vector<std::string> sources_;
    std::atomic<bool> stop_{false};
    asio::io_context io_;
    udp::socket socket_;
    std::thread thread_;
};

// The query's header and question turned into an answer with the given flags byte 3 (RA and
// RCODE) and no records; the question is kept, EDNS dropped.
inline std::string bare_answer(const std::string& query, unsigned char flags3, unsigned char extra_flags2 = 0) {
    std::string out = query.substr(0, 12);
    out[2] = static_cast<char>(static_cast<unsigned char>(query[2]) | 0x80 | extra_flags2);
    out[3] = static_cast<char>(flags3);
    out[6] = out[7] = out[8] = out[9] = out[10] = out[11] = 0;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) at += 1 + static_cast<unsigned char>(query[at]);
    return out + query.substr(12, at + 5 - 12);
}

inline DnsQuery make(std::string name, std::string type, std::string server, std::uint64_t timeout_ms = 0,
                     bool recursion = true) {
    DnsQuery q;
    q.name = std::move(name);
    q.type = std::move(type);
    q.server = std::move(server);
    q.timeout_ms = timeout_ms;
    q.recursion = recursion;
    return q;
}

inline bool has_edns(const std::string& query) { return query.size() >= 12 && query[11] != 0; }

}  // namespace tavrel::engine::dns::peers
