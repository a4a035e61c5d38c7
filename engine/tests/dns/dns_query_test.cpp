// The DNS query engine against real servers on 127.0.0.1: unbound over UDP, TCP, DNS over TLS
// and DNS over HTTPS (certificates made for the test), cross-checked with kdig; nginx for DNS
// over HTTPS failures; and small in-test answerers for what a real server will not do on
// request (refusing EDNS, answering with a wrong id first, truncating without TCP, silence).
#include <gtest/gtest.h>

#include <memory>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <functional>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "engine/dns/exchange.hpp"
#include "engine/dns/query.hpp"
#include "engine/dns/text.hpp"
#include "engine/http/tls.hpp"
#include "engine/tests/dns/dns_peers.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/recording_http.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::dns {
namespace {

namespace asio = boost::asio;
using namespace peers;

class DnsQueryTest : public ::testing::Test {
protected:
    template <class T>
    T run(core::Task<T> task) {
        auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(io_), std::move(task), asio::use_future);
        io_.run();
        io_.restart();
        return fut.get();
    }
    http::Result<DnsQueryResult> ask(DnsQuery q, http::ClientOptions options = {}) {
        return run(query_dns(std::move(q), std::move(options), runtime()));
    }
    // Names are looked up in `names_`, never by this computer's resolver.
    DnsRuntime runtime(std::string resolv = "/etc/resolv.conf") {
        DnsRuntime r{&cache_, &blocking_, std::move(resolv)};
        r.lookup = [this](const std::string& name) -> LookupOutcome {
            std::lock_guard lock(looked_up_mu_);
            looked_up_.push_back(name);
            if (const auto it = names_.find(name); it != names_.end()) return it->second;
            return std::unexpected(SystemLookupError{EAI_NONAME, false, "Name or service not known"});
        };
        r.server_lookup = [this](const asio::any_io_executor&, const std::string& host, std::uint16_t port,
                                 http::LookupDone done) {
            std::vector<asio::ip::tcp::endpoint> found;
            {
                std::lock_guard lock(looked_up_mu_);
                looked_up_.push_back(host);
                if (const auto it = names_.find(host); it != names_.end())
                    for (const auto& a : it->second) found.emplace_back(asio::ip::make_address(a), port);
            }
            const boost::system::error_code ec =
                found.empty() ? asio::error::host_not_found : boost::system::error_code{};
            done(ec, std::move(found));
        };
        return r;
    }
    std::vector<std::string> looked_up() {
        std::lock_guard lock(looked_up_mu_);
        return looked_up_;
    }

    std::map<std::string, std::vector<std::string>> names_ = {{"dns.test", {"::1", "127.0.0.1"}}};
    std::mutex looked_up_mu_;
    std::vector<std::string> looked_up_;

    asio::io_context io_;
    asio::thread_pool blocking_{2};
    http::TlsConfigCache cache_;
};

TEST_F(DnsQueryTest, AnswersOverUdpAsKdigSeesThem) {
    Unbound unbound;
    if (!unbound.installed() || testsupport::find_program("kdig").empty()) GTEST_SKIP() << "unbound or kdig missing";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    struct Case {
        const char* name;
        const char* type;
    };
    for (const auto& c : {Case{"www.example.test", "A"}, Case{"example.test", "MX"}, Case{"txt.example.test", "TXT"},
                          Case{"example.test", "SOA"}}) {
        SCOPED_TRACE(c.name);
        auto got = ask(make(c.name, c.type, unbound.at()));
        ASSERT_TRUE(got) << got.error().message;
        const auto oracle =
            lines(run_program(fmt::format("kdig @127.0.0.1 -p {} {} {} +short", unbound.port, c.name, c.type)));
        std::vector<std::string> ours;
        for (const auto& r : got->answers) ours.push_back(r.data);
        // unbound rotates the records of a set between answers.
        std::sort(ours.begin(), ours.end());
        auto expected = oracle;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(got->rcode, "NOERROR");
        EXPECT_EQ(got->protocol, "UDP");
        EXPECT_EQ(got->server, unbound.at());
        EXPECT_EQ(got->question.type, c.type);
        EXPECT_TRUE(got->flags.aa);
        EXPECT_TRUE(got->flags.rd);
        EXPECT_FALSE(got->system);
        EXPECT_FALSE(got->tls);
        EXPECT_GT(got->size, 12u);
    }
    // A server given by name: its addresses are tried in turn (unbound listens on 127.0.0.1 only,
    // so ::1 is refused and the next address answers).
    auto by_name = ask(make("www.example.test", "A", "dns.test:" + std::to_string(unbound.port)));
    ASSERT_TRUE(by_name) << by_name.error().message;
    EXPECT_EQ(by_name->server, unbound.at());
    EXPECT_EQ(looked_up(), std::vector<std::string>{"dns.test"});
    auto unknown = ask(make("www.example.test", "A", "nowhere.test:" + std::to_string(unbound.port)));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Could not resolve host 'nowhere.test': Host not found (authoritative)");
    auto missing = ask(make("nope.example.test", "A", unbound.at(), 0, false));
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->rcode, "NXDOMAIN");
    EXPECT_EQ(missing->rcode_value, 3);
    EXPECT_TRUE(missing->answers.empty());
    EXPECT_FALSE(missing->flags.rd);
    ASSERT_EQ(missing->authority.size(), 1u);
    EXPECT_EQ(missing->authority[0].type, "SOA");
}

TEST_F(DnsQueryTest, RetriesATruncatedAnswerOverTcp) {
    Unbound unbound;
    if (!unbound.installed()) GTEST_SKIP() << "unbound missing";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    auto got = ask(make("big.example.test", "TXT", unbound.at()));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->protocol, "TCP");
    EXPECT_EQ(got->answers.size(), 8u);
    EXPECT_FALSE(got->flags.tc);
    EXPECT_EQ(got->notes, std::vector<std::string>{"The answer did not fit in a UDP packet; asked again over TCP."});
    EXPECT_GT(got->size, 1232u);
}

TEST_F(DnsQueryTest, TakesATxtSetTooBigForUdpFromNsdOverTcp) {
    Nsd nsd;
    if (!nsd.installed() || testsupport::find_program("kdig").empty()) GTEST_SKIP() << "nsd or kdig missing";
    ASSERT_TRUE(nsd.ready()) << "nsd did not start";
    auto got = ask(make("txt.big.test", "TXT", nsd.at()));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->protocol, "TCP");
    EXPECT_EQ(got->notes, std::vector<std::string>{"The answer did not fit in a UDP packet; asked again over TCP."});
    EXPECT_TRUE(got->flags.aa);
    std::vector<std::string> ours;
    for (const auto& r : got->answers) ours.push_back(r.data);
    auto oracle = lines(run_program(fmt::format("kdig @127.0.0.1 -p {} +tcp txt.big.test TXT +short", nsd.port)));
    std::sort(ours.begin(), ours.end());
    std::sort(oracle.begin(), oracle.end());
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(Nsd::txt_records));
    EXPECT_EQ(ours, oracle);
    // Asked over TCP from the start, the same set with no note.
    auto tcp = ask(make("txt.big.test", "TXT", "tcp://" + nsd.at()));
    ASSERT_TRUE(tcp) << tcp.error().message;
    EXPECT_EQ(tcp->answers.size(), static_cast<std::size_t>(Nsd::txt_records));
    EXPECT_TRUE(tcp->notes.empty());
}

TEST_F(DnsQueryTest, AsksOverTcpDotAndDoh) {
    Unbound unbound;
    if (!unbound.installed()) GTEST_SKIP() << "unbound missing";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    http::ClientOptions trusted;
    trusted.tls_files.ca_cert_path = unbound.cert;
    struct Case {
        std::string server;
        std::string protocol;
        std::string label;
        bool tls;
    };
    const Case cases[] = {
        {"tcp://" + unbound.at(), "TCP", unbound.at(), false},
        {"tls://127.0.0.1:" + std::to_string(unbound.tls_port), "DoT", "127.0.0.1:" + std::to_string(unbound.tls_port),
         true},
        {"https://127.0.0.1:" + std::to_string(unbound.https_port), "DoH",
         "https://127.0.0.1:" + std::to_string(unbound.https_port) + "/dns-query", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        auto got = ask(make("www.example.test", "A", c.server), trusted);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->protocol, c.protocol);
        EXPECT_EQ(got->server, c.label);
        EXPECT_EQ(got->answers.size(), 2u);
        EXPECT_EQ(got->tls.has_value(), c.tls);
        if (got->tls) {
            EXPECT_FALSE(got->tls->version.empty());
        }
    }
    // Without the test's certificate among the trusted ones, DNS over TLS fails the handshake.
    auto untrusted = ask(make("www.example.test", "A", "tls://127.0.0.1:" + std::to_string(unbound.tls_port)));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, http::ErrorKind::tls);
}

TEST_F(DnsQueryTest, SaturatesAHugeTimeout) {
    Unbound unbound;
    if (!unbound.installed()) GTEST_SKIP() << "unbound missing";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    auto got = ask(make("www.example.test", "A", unbound.at(), std::numeric_limits<std::uint64_t>::max()));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->answers.size(), 2u);
}

TEST_F(DnsQueryTest, AsksAgainWithoutEdnsAfterFormerr) {
    // Refuses EDNS with FORMERR and no OPT record; first sends an answer with a wrong id, which
    // must be ignored.
    UdpAnswerer answerer([](const std::string& q) -> std::vector<std::string> {
        if (has_edns(q)) return {bare_answer(q, 0x01)};
        auto wrong = bare_answer(q, 0x80);
        wrong[0] = static_cast<char>(wrong[0] ^ 0x55);
        return {wrong, bare_answer(q, 0x80)};
    });
    auto got = ask(make("www.example.test", "A", "127.0.0.1:" + std::to_string(answerer.port)));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->rcode, "NOERROR");
    EXPECT_TRUE(got->flags.ra);
    EXPECT_EQ(got->notes, std::vector<std::string>{"The server rejected EDNS; asked again without it."});
    EXPECT_EQ(got->question, (DnsQuestionView{"www.example.test.", "A", "IN"}));
    EXPECT_EQ(answerer.received.load(), 2);
}

TEST_F(DnsQueryTest, KeepsATruncatedAnswerWhenTheTcpRetryFails) {
    // Truncates every answer and has no TCP listener.
    UdpAnswerer answerer([](const std::string& q) -> std::vector<std::string> { return {bare_answer(q, 0x80, 0x02)}; });
    auto got = ask(make("www.example.test", "A", "127.0.0.1:" + std::to_string(answerer.port)));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->protocol, "UDP");
    EXPECT_TRUE(got->flags.tc);
    ASSERT_EQ(got->notes.size(), 1u);
    EXPECT_TRUE(got->notes[0].starts_with("The answer was truncated and the TCP retry failed: Could not connect to "))
        << got->notes[0];
}

TEST_F(DnsQueryTest, NamesAClosedPortAndASilentServer) {
    const auto closed = testsupport::free_port();
    auto refused = ask(make("www.example.test", "A", "127.0.0.1:" + std::to_string(closed)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              fmt::format("No DNS server is listening on 127.0.0.1:{} (port unreachable)", closed));
    EXPECT_EQ(refused.error().kind, http::ErrorKind::connect);

    UdpAnswerer silent([](const std::string&) { return std::vector<std::string>{}; });
    auto query = build_dns_query({"www.example.test.", type_a, true, true, 7});
    ASSERT_TRUE(query);
    auto quiet =
        run(exchange_udp("127.0.0.1", silent.port, *query, Clock::now() + std::chrono::milliseconds(1500), {}));
    ASSERT_FALSE(quiet);
    EXPECT_TRUE(quiet.error().message.starts_with(fmt::format("No answer from 127.0.0.1:{} within ", silent.port)))
        << quiet.error().message;
    EXPECT_EQ(quiet.error().kind, http::ErrorKind::timeout);
    EXPECT_EQ(silent.received.load(), 2);  // sent, then sent again after a second

    auto timed_out = ask(make("www.example.test", "A", "127.0.0.1:" + std::to_string(silent.port), 1500));
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, http::ErrorKind::timeout);
}

TEST_F(DnsQueryTest, AsksALoopbackServerFromItsOwnAddress) {
    // 127.0.0.2 would otherwise see the question come from 127.0.0.1.
    for (const std::string address : {"127.0.0.1", "127.0.0.2", "::1"}) {
        SCOPED_TRACE(address);
        std::optional<UdpAnswerer> answerer;
        try {
            answerer.emplace([](const std::string& q) { return std::vector<std::string>{bare_answer(q, 0x80)}; },
                             address);
        } catch (const boost::system::system_error& e) {
            if (address == "::1") GTEST_SKIP() << "no IPv6 loopback: " << e.what();
            throw;
        }
        const auto server = address.find(':') == std::string::npos ? address : "[" + address + "]";
        auto got = ask(make("www.example.test", "A", server + ":" + std::to_string(answerer->port)));
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(answerer->sources(), std::vector<std::string>{address});
    }
}

TEST_F(DnsQueryTest, NamesTheServerByItsAddressInStandardForm) {
    std::optional<UdpAnswerer> answerer;
    try {
        answerer.emplace([](const std::string& q) { return std::vector<std::string>{bare_answer(q, 0x80)}; }, "::1");
    } catch (const boost::system::system_error& e) {
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    auto query = build_dns_query({"www.example.test.", type_a, true, true, 7});
    ASSERT_TRUE(query);
    auto got = run(exchange_udp("0:0:0:0:0:0:0:1", answerer->port, *query, Clock::now() + std::chrono::seconds(5), {}));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->server, fmt::format("[::1]:{}", answerer->port));
}

TEST_F(DnsQueryTest, EndsAtTheDeadlineWhateverIsPending) {
    // A silent server; and one that truncates every answer and accepts the TCP retry but never
    // answers it: both end as the query's time-out, not as a late answer or a kept truncation.
    UdpAnswerer silent([](const std::string&) { return std::vector<std::string>{}; });
    // The TCP port of the same number as the truncating server's UDP port may be another test's:
    // a fresh UDP port is taken until its TCP twin is free.
    asio::io_context tcp_io;
    std::unique_ptr<UdpAnswerer> truncating;
    std::unique_ptr<asio::ip::tcp::acceptor> mute;
    boost::system::error_code ec;
    for (int attempt = 0; attempt < 20 && !mute; ++attempt) {
        truncating = std::make_unique<UdpAnswerer>(
            [](const std::string& q) -> std::vector<std::string> { return {bare_answer(q, 0x80, 0x02)}; });
        auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(tcp_io);
        acceptor->open(asio::ip::tcp::v4(), ec);
        if (!ec) acceptor->bind({asio::ip::make_address("127.0.0.1"), truncating->port}, ec);
        if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) mute = std::move(acceptor);
    }
    ASSERT_TRUE(mute) << ec.message();
    for (const auto port : {silent.port, truncating->port}) {
        SCOPED_TRACE(port);
        auto got = ask(make("www.example.test", "A", "127.0.0.1:" + std::to_string(port), 700));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "DNS query timed out after 700ms");
        EXPECT_EQ(got.error().kind, http::ErrorKind::timeout);
    }
    EXPECT_EQ(silent.received.load(), 1);
    EXPECT_EQ(truncating->received.load(), 1);
}

TEST_F(DnsQueryTest, EndsTheWaitsOfQuestionsAskedAtOnce) {
    // On two io threads: a long wait armed first, a shorter one after it (its end comes first)
    // and an answered question between them; each ends as its own.
    UdpAnswerer silent([](const std::string&) { return std::vector<std::string>{}; });
    UdpAnswerer answering([](const std::string& q) { return std::vector<std::string>{bare_answer(q, 0x80)}; });
    asio::io_context io(2);
    auto start = [&](std::uint16_t port, std::uint64_t timeout_ms) {
        return asio::co_spawn(
            ::tavrel::core::runtime::fresh_strand(io),
            query_dns(make("www.example.test", "A", "127.0.0.1:" + std::to_string(port), timeout_ms), {}, runtime()),
            asio::use_future);
    };
    auto longer = start(silent.port, 900);
    auto answered = start(answering.port, 5000);
    auto shorter = start(silent.port, 300);
    std::thread other([&] { io.run(); });
    io.run();
    other.join();
    const auto l = longer.get(), a = answered.get(), s = shorter.get();
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message, "DNS query timed out after 900ms");
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->rcode, "NOERROR");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "DNS query timed out after 300ms");
    EXPECT_EQ(silent.received.load(), 2);
    EXPECT_EQ(answering.received.load(), 1);
}

TEST_F(DnsQueryTest, ResendsAndEndsOnEveryKindOfExecutor) {
    // Sent, sent again after a second, and timed out, whether asked from the io context itself
    // or from a thread pool.
    struct Case {
        const char* what;
        std::function<asio::any_io_executor()> executor;
    };
    const Case cases[] = {
        {"io context", [&] { return asio::any_io_executor(io_.get_executor()); }},
        {"thread pool", [&] { return asio::any_io_executor(asio::make_strand(blocking_)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UdpAnswerer silent([](const std::string&) { return std::vector<std::string>{}; });
        auto fut = asio::co_spawn(
            c.executor(),
            query_dns(make("www.example.test", "A", "127.0.0.1:" + std::to_string(silent.port), 1200), {}, runtime()),
            asio::use_future);
        io_.run();
        io_.restart();
        const auto got = fut.get();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "DNS query timed out after 1200ms");
        EXPECT_EQ(silent.received.load(), 2);
    }
}

TEST_F(DnsQueryTest, StopsWaitingWhenCancelled) {
    // Cancelled as soon as the silent server has the question: no resend, no wait for the
    // query's 5 s.
    asio::cancellation_signal cancel;
    const auto strand = ::tavrel::core::runtime::fresh_strand(io_);
    UdpAnswerer silent([&](const std::string&) {
        asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
        return std::vector<std::string>{};
    });
    auto fut = asio::co_spawn(
        strand, query_dns(make("www.example.test", "A", "127.0.0.1:" + std::to_string(silent.port)), {}, runtime()),
        asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
    io_.run();
    io_.restart();
    try {
        auto got = fut.get();
        EXPECT_FALSE(got);
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::operation_aborted);
    }
    EXPECT_EQ(silent.received.load(), 1);
}

TEST_F(DnsQueryTest, FallsBackToTheOperatingSystemWithoutServers) {
    testsupport::TempDir dir;
    const auto resolv = (dir.path / "resolv.conf").string();
    std::ofstream(resolv) << "# no servers here\nsearch example.test\n";
    names_["printer.test"] = {"2001:db8::7", "192.0.2.7", "192.0.2.8"};
    auto got = run(query_dns(make("printer.test", "A", "system"), {}, runtime(resolv)));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->server, "Operating system");
    EXPECT_EQ(got->protocol, "System");
    EXPECT_TRUE(got->system);
    EXPECT_FALSE(got->tls);
    EXPECT_EQ(got->answers, (std::vector<DnsRecordView>{{"printer.test.", "A", "IN", 0, "192.0.2.7"},
                                                        {"printer.test.", "A", "IN", 0, "192.0.2.8"}}));
    EXPECT_EQ(looked_up(), std::vector<std::string>{"printer.test"});
    EXPECT_EQ(got->notes, std::vector<std::string>{
                              "This computer has no DNS servers configured. The addresses come from the operating "
                              "system's lookup, without TTLs or DNS details."});

    auto mx = run(query_dns(make("printer.test", "MX", ""), {}, runtime(resolv)));
    ASSERT_FALSE(mx);
    EXPECT_EQ(
        mx.error().message,
        "This computer has no DNS servers configured. Choose a DNS server in the Resolver tab to look up MX records.");
}

TEST_F(DnsQueryTest, RefusesDohAnswersThatAreNotDnsMessages) {
    const auto nginx = testsupport::find_program("nginx");
    if (nginx.empty()) GTEST_SKIP() << "nginx missing";
    testsupport::TempDir dir;
    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(dir.path, fmt::format(R"(
        server {{
            listen 127.0.0.1:{};
            location = /html {{ default_type text/html; return 200 "<html></html>"; }}
            location = /none {{ default_type ""; return 200 "x"; }}
            location = /wrong-id {{ default_type "application/dns-message; charset=binary"; return 200 "0123456789abcdef"; }}
        }})",
                                                        port));
    auto child = testsupport::start_nginx(dir.path, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(port));
    const auto base = fmt::format("http://127.0.0.1:{}", port);
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/missing", "The DNS over HTTPS server answered 404 Not Found"},
        {"/html",
         "The server returned text/html instead of a DNS message. Check the URL (it usually ends in /dns-query)."},
        {"/none",
         "The server returned no content type instead of a DNS message. Check the URL (it usually ends in "
         "/dns-query)."},
        {"/wrong-id", "The DNS over HTTPS answer does not match the query"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = ask(make("www.example.test", "A", base + c.path));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.message);
        EXPECT_EQ(got.error().kind, http::ErrorKind::protocol);
    }
}

// The status text of a refusal is trimmed of Unicode white space, as the user reads it.
TEST_F(DnsQueryTest, TrimsTheStatusTextOfADohRefusal) {
    testsupport::RecordingHttp server([](const testsupport::HttpRequest&) {
        return testsupport::HttpReply("HTTP/1.1 503 \u00A0Busy\u3000\t\r\nContent-Length: 0\r\n\r\n", true);
    });
    auto got = ask(make("www.example.test", "A", server.url("/dns-query")));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, "The DNS over HTTPS server answered 503 Busy");
    EXPECT_EQ(got.error().kind, http::ErrorKind::protocol);
}

// A stream query is sized once its connection is open: on a closed port the connect failure is
// what is reported; with a listener, 65,535 bytes is the largest query taken.
TEST_F(DnsQueryTest, SizesAStreamQueryAfterConnecting) {
    const auto closed = testsupport::free_port();
    const std::string too_large(65536, 'q');
    auto refused =
        run(exchange_stream("127.0.0.1", closed, false, too_large, Clock::now() + std::chrono::seconds(5), {}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              fmt::format("Could not connect to 127.0.0.1:{}: connection refused (is the server running?)", closed));

    asio::io_context tcp_io;
    asio::ip::tcp::acceptor listener(tcp_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = listener.local_endpoint().port();
    auto refused_size =
        run(exchange_stream("127.0.0.1", port, false, too_large, Clock::now() + std::chrono::seconds(5), {}));
    ASSERT_FALSE(refused_size);
    EXPECT_EQ(refused_size.error(), (http::EngineError{"DNS query is too large", http::ErrorKind::invalid_request}));

    // The largest query is sent; the listener, which never answers, ends it at the deadline.
    auto largest = run(exchange_stream("127.0.0.1", port, false, std::string(65535, 'q'),
                                       Clock::now() + std::chrono::milliseconds(300), {}));
    ASSERT_FALSE(largest);
    EXPECT_EQ(largest.error().kind, http::ErrorKind::timeout) << largest.error().message;
}

TEST_F(DnsQueryTest, ReportsInputErrorsBeforeSending) {
    struct Case {
        DnsQuery query;
        std::string message;
    };
    const Case cases[] = {
        {make("example.test", "AXFR", "127.0.0.1"), "Zone transfers (AXFR, IXFR) are not supported"},
        {make("192.0.2.1", "A", "127.0.0.1"), "Use PTR to look up an IP address"},
        {make("example.test", "A", "quic://127.0.0.1"),
         "Unsupported DNS server scheme 'quic' (use udp://, tcp://, tls:// or https://)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto got = ask(c.query);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.message);
    }
}

}  // namespace
}  // namespace tavrel::engine::dns
