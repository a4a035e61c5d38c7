// Listen addresses as the user reads them, and connection tokens.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/co_spawn.hpp>
#include <fmt/format.h>

#include <thread>

#include "servers/core/listen.hpp"
#include "servers/http/message.hpp"
#include "servers/tests/mock_peer.hpp"

namespace tavrel::servers {
namespace {

TEST(ListenUrl, ShowsLoopbackForUnspecifiedAddressesAndASchemePerKind) {
    using K = workspace::ServerKind;
    struct Case {
        std::string_view ip;
        std::uint16_t port;
        K kind;
        bool tls;
        std::string_view url;
    };
    constexpr Case cases[] = {
        {"0.0.0.0", 8080, K::http, false, "http://127.0.0.1:8080"},
        {"::", 8443, K::websocket, true, "wss://[::1]:8443"},
        {"192.168.1.4", 1, K::sse, true, "https://192.168.1.4:1"},
        {"127.0.0.1", 53, K::udp, true, "udp://127.0.0.1:53"},
        {"127.0.0.1", 53, K::dns, false, "dns://127.0.0.1:53"},
        {"::1", 9, K::tcp_proxy, true, "tls://[::1]:9"},
        {"fe80::1%2", 9, K::tcp, false, "tcp://[fe80::1]:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(listen_url(c.ip, c.port, c.kind, c.tls), c.url);
    }
}

// A listen host as the user types it: white space around it, "localhost", or a name the resolver
// turns into an address (127.1 is one for it, though no literal address); every kind binds it the
// same way, the DNS server's UDP socket too.
TEST(ListenHost, EveryKindTrimsMapsLocalhostAndResolvesANameAlike) {
    using K = workspace::ServerKind;
    struct Kind {
        K kind;
        std::string_view scheme;
    };
    const Kind kinds[] = {{K::http, "http"}, {K::tcp, "tcp"}, {K::udp, "udp"}, {K::dns, "dns"}};
    for (const auto& k : kinds) {
        for (const char* host : {" 127.0.0.1 ", "localhost", "127.1"}) {
            SCOPED_TRACE(fmt::format("{} on '{}'", k.scheme, host));
            workspace::Server def;
            def.name = "host";
            def.kind = k.kind;
            def.host = host;
            testing::MockPeer peer;
            ASSERT_TRUE(peer.start(def)) << peer.error();
            EXPECT_EQ(peer.url(), fmt::format("{}://127.0.0.1:{}", k.scheme, peer.server().port()));
        }
    }
}

// The addresses of a host are tried in turn: one this machine lacks, then one it has.
TEST(ListenHost, EachAddressIsTriedUntilOneBinds) {
    boost::asio::io_context io;
    const std::vector<boost::asio::ip::address> addresses{boost::asio::ip::make_address("192.0.2.1"),
                                                          boost::asio::ip::make_address("127.0.0.1")};
    auto bound = bind_tcp_listener(io, addresses, 0);
    ASSERT_TRUE(bound) << bound.error().message();
    EXPECT_EQ(bound->ip(), "127.0.0.1");
    auto none = bind_tcp_listener(io, {boost::asio::ip::make_address("192.0.2.1")}, 0);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), std::errc::address_not_available);
}

// A port that this program holds over TCP, asked about for UDP: the look-up finds no UDP owner, so
// the message names no one, whoever else holds the port.
TEST(BindError, NoOwnerFoundIsAnotherServerOrApp) {
    boost::asio::io_context io;
    auto held = bind_tcp_listener(io, "127.0.0.1", 0);
    ASSERT_TRUE(held);
    const auto port = held->port();
    {
        boost::system::error_code ec;
        boost::asio::ip::udp::socket udp(io);
        udp.open(boost::asio::ip::udp::v4(), ec);
        udp.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        if (ec) GTEST_SKIP() << "the UDP port is taken";
    }
    auto described = boost::asio::co_spawn(
        io, describe_bind_error(std::make_error_code(std::errc::address_in_use), "127.0.0.1", port, true),
        boost::asio::use_future);
    std::thread runner([&io] { io.run(); });
    const auto text = described.get();
    runner.join();
    EXPECT_EQ(text,
              fmt::format("Port {} is already in use by another server or app. Stop it or pick another port.", port));
}

// The path and query of a request target, as the mocks match and forward them: an absolute-form
// target (sent to a proxy) gives what follows its authority; a fragment is never part of them.
TEST(RequestTarget, GivesThePathAndQueryOfEveryForm) {
    struct Case {
        std::string_view target, path, query, path_and_query;
    };
    const Case cases[] = {
        {"/users?page=2", "/users", "page=2", "/users?page=2"},
        {"/", "/", "", "/"},
        {"/a?", "/a", "", "/a?"},
        {"/a?b#c", "/a", "b", "/a?b"},
        {"/a#b?c", "/a", "", "/a"},
        {"http://example.test:8080/users/7?x=1", "/users/7", "x=1", "/users/7?x=1"},
        {"https://example.test", "/", "", ""},
        {"http://example.test?x", "/", "x", "?x"},
        {"*", "*", "", "*"},
        {"/files/http://x", "/files/http://x", "", "/files/http://x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        http::ServerRequest request;
        request.target = std::string(c.target);
        EXPECT_EQ(request.path(), c.path);
        EXPECT_EQ(request.query(), c.query);
        EXPECT_EQ(http::path_and_query(c.target), c.path_and_query);
    }
}

TEST(ConnectionTokens, ListTrimmedLowerCaseTokensOfVisibleValues) {
    const http::Headers headers = {{"connection", "Keep-Alive, , X-Trace"},
                                   {"x-other", "a"},
                                   {"connection", "Upgrade"},
                                   {"connection", "bad\x01value"}};
    EXPECT_EQ(http::connection_tokens(headers), (std::vector<std::string>{"keep-alive", "x-trace", "upgrade"}));
}

}  // namespace
}  // namespace tavrel::servers
