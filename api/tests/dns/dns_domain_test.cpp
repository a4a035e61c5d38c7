// "dns.query" through the rpc entry, as the front end calls it: against unbound on 127.0.0.1,
// without a workspace, with its console entry, its errors, and its cancellation by requestId.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "api/dns/dns_domain.hpp"
#include "api/tests/method_fixture.hpp"
#include "engine/tests/dns/dns_peers.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::dns {
namespace {

using methods_testing::Fixture;
namespace peers = engine::dns::peers;
namespace asio = boost::asio;

Json dns_request(std::string name, std::string type, std::string server) {
    return Json{{"name", "Lookup"},
                {"kind", "dns"},
                {"url", std::move(name)},
                {"method", std::move(type)},
                {"dns", Json{{"server", std::move(server)}}}};
}

std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(DnsDomain, AnswersAndLogsTheExchange) {
    peers::Unbound unbound;
    if (!unbound.installed()) GTEST_SKIP() << "unbound missing";
    ASSERT_TRUE(unbound.ready()) << "unbound did not start";
    Fixture f;
    auto got = f.ok("dns.query", Json{{"request", dns_request("www.example.test", "GET", unbound.at())}});
    EXPECT_EQ(keys(got), (std::vector<std::string>{"question", "answers", "authority", "additional", "rcode",
                                                   "rcodeValue", "flags", "server", "protocol", "system", "tls",
                                                   "durationMs", "size", "notes", "unresolved"}));
    EXPECT_EQ(got["question"], (Json{{"name", "www.example.test."}, {"type", "A"}, {"class", "IN"}}));
    ASSERT_EQ(got["answers"].size(), 2u);
    EXPECT_EQ(keys(got["answers"][0]), (std::vector<std::string>{"name", "type", "class", "ttl", "data"}));
    EXPECT_EQ(keys(got["flags"]), (std::vector<std::string>{"aa", "tc", "rd", "ra", "ad", "cd"}));
    EXPECT_TRUE(got["authority"].is_array());
    EXPECT_TRUE(got["tls"].is_null());
    EXPECT_EQ(got["protocol"], "UDP");

    // Positional parameters, and an answer with an error code: a result, logged as a failure.
    auto missing = f.ok("dns.query", Json::array({dns_request("nope.example.test", "A", unbound.at())}));
    EXPECT_EQ(missing["rcode"], "NXDOMAIN");
    EXPECT_EQ(missing["answers"], Json::array());

    const auto console = f.ok("console.list").dump();
    EXPECT_NE(console.find("NOERROR \u00b7 2 answers \u00b7 " + unbound.at()), std::string::npos) << console;
    EXPECT_NE(console.find("NXDOMAIN \u00b7 0 answers \u00b7 " + unbound.at()), std::string::npos) << console;
    EXPECT_NE(console.find("\"DNS\""), std::string::npos) << console;
}

TEST(DnsDomain, RefusesWhatItCannotRun) {
    Fixture f;
    EXPECT_EQ(f.error("dns.query", Json{{"request", dns_request("{{host}}", "A", "{{dns}}:53")}}),
              "undefinedVariable: {{dns}}, {{host}} is not defined. Select an environment that defines it, or add it "
              "under Environments. Names are case-sensitive.");
    EXPECT_EQ(f.error("dns.lookup", Json::object()), "notFound: Unknown method 'dns.lookup'");
    EXPECT_TRUE(f.error("dns.query", Json::object()).starts_with("invalidInput: Invalid parameters: "));
    EXPECT_EQ(f.error("dns.query", Json{{"request", dns_request("www.example.test", "MX", "quic://127.0.0.1")}}),
              "network: Unsupported DNS server scheme 'quic' (use udp://, tcp://, tls:// or https://)");
    const auto console = f.ok("console.list").dump();
    EXPECT_NE(console.find("{{host}} is not defined"), std::string::npos) << console;
}

// Cancels "r1" once the answerer has seen the query's question.
core::Task<ApiResult> cancel_once_asked(std::shared_ptr<Api> api, peers::UdpAnswerer* answerer) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (answerer->received.load() == 0) {
        t.expires_after(std::chrono::milliseconds(10));
        co_await t.async_wait(asio::use_awaitable);
    }
    // Built before the co_await: g++ 12 cannot hold these temporaries in a coroutine frame.
    std::string method = "http.cancel";
    Json params = Json::object();
    params["requestId"] = std::string("r1");
    co_return co_await rpc(api, std::move(method), std::move(params));
}

TEST(DnsDomain, IsCancelledByItsRequestId) {
    // An answerer that never answers: only the cancel ends the query.
    peers::UdpAnswerer silent([](const std::string&) { return std::vector<std::string>{}; });
    Fixture f;
    asio::io_context io;
    auto request = dns_request("www.example.test", "A", "127.0.0.1:" + std::to_string(silent.port));
    request["settings"] = Json{{"timeoutMs", 60000}};
    auto query =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                       rpc(f.api, "dns.query", Json{{"request", request}, {"requestId", "r1"}}), asio::use_future);
    // Cancels once the query has sent its question.
    auto cancel =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), cancel_once_asked(f.api, &silent), asio::use_future);
    io.run();
    auto got = query.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, ErrorCode::network);
    EXPECT_EQ(got.error().message, "Request cancelled");
    EXPECT_TRUE(cancel.get());
}

TEST(DnsDomain, ResolvesNameAndServerWithTheirUnresolvedNames) {
    workspace::Request request;
    request.url = "{{host}}.example.test";
    request.dns.server = "127.0.0.1:{{port}}";
    request.method = "mx";
    request.settings.timeout_ms = 1500;
    workspace::ResolveContext vars;
    vars.layers.push_back({{{"host", "www"}, {"port", "5353"}}, false});
    auto q = resolve_dns_request(request, vars);
    ASSERT_TRUE(q) << q.error().message;
    EXPECT_EQ(q->name, "www.example.test");
    EXPECT_EQ(q->server, "127.0.0.1:5353");
    EXPECT_EQ(q->type, "mx");
    EXPECT_EQ(q->timeout_ms, 1500u);
    EXPECT_TRUE(q->recursion);
    EXPECT_TRUE(q->unresolved.empty());
}

}  // namespace
}  // namespace tavrel::api::dns
