// The one opener's WebSocket handshake, seen by a loopback listener that keeps the upgrade request
// and hangs up: the request's subprotocols are offered once, trimmed and without blank ones, and
// a header of the request that offers its own wins.
#include "api/live/opener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "core/text/case.hpp"

namespace tavrel::api::testing {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Accepts one connection on 127.0.0.1, reads its request head and closes it.
class HeadCatcher {
public:
    HeadCatcher() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            boost::system::error_code ec;
            tcp::socket socket(io_);
            acceptor_.accept(socket, ec);
            if (ec) return;
            std::string buffer;
            asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", ec);
            head_ = buffer.substr(0, buffer.find("\r\n\r\n"));
        });
    }
    ~HeadCatcher() {
        if (thread_.joinable()) thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The values of the header `name` (any case), once the connection was read.
    std::vector<std::string> values(std::string_view name) {
        if (thread_.joinable()) thread_.join();
        std::vector<std::string> out;
        std::size_t at = 0;
        while ((at = head_.find("\r\n", at)) != std::string::npos) {
            at += 2;
            const auto end = std::min(head_.find("\r\n", at), head_.size());
            const auto line = std::string_view(head_).substr(at, end - at);
            const auto colon = line.find(':');
            if (colon != std::string_view::npos && core::text::iequals(line.substr(0, colon), name)) {
                auto value = line.substr(colon + 1);
                while (value.starts_with(' ')) value.remove_prefix(1);
                out.emplace_back(value);
            }
        }
        return out;
    }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::string head_;
};

TEST(LiveOpener, AWebSocketOffersItsSubprotocolsOnceUnlessAHeaderOffersItsOwn) {
    struct Case {
        const char* name;
        std::vector<std::string> subprotocols;
        core::http::Headers headers;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases{
        {"trimmed, blank ones left out", {" chat ", "", "  ", "json"}, {}, {"chat, json"}},
        {"a header of the request wins", {"chat"}, {{"sec-websocket-protocol", "mine"}}, {"mine"}},
        {"only blank ones: none offered", {"", " "}, {}, {}},
        {"none: none offered", {}, {}, {}},
    };
    core::Runtime rt{1, 1};
    engine::http::TlsConfigCache tls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadCatcher peer;
        live::LiveOpen open;
        open.request.url = "ws://127.0.0.1:" + std::to_string(peer.port()) + "/chat";
        open.request.headers = c.headers;
        open.subprotocols = c.subprotocols;
        auto opened = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     live::open_ws_connection(std::move(open), {}, tls, nullptr), asio::use_future)
                          .get();
        // The listener hangs up instead of answering.
        EXPECT_FALSE(opened);
        EXPECT_EQ(peer.values("Sec-WebSocket-Protocol"), c.offered);
    }
}

}  // namespace
}  // namespace tavrel::api::testing
