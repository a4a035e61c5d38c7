#include "testkit/server.hpp"

#include <fcntl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <atomic>

#include "core/runtime/channel.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/serve.hpp"
#include "testkit/limits.hpp"
#include "testkit/router.hpp"

namespace tavrel::testkit {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Connections served at once; the accept loop waits for a free place.
struct Places {
    std::atomic<std::size_t> used{0};
    core::runtime::Doorbell freed;
};

core::Task<void> first_request_timer(servers::http::ConnectionContext ctx) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limits::handshake_wait);
    auto stopped = ctx.stop.wait();
    auto r = co_await (timer.async_wait(use_tuple) || std::move(stopped));
    if (r.index() == 0 && !ctx.request_seen->load()) ctx.stop.cancel();
}

core::Task<void> serve_connection(tcp::socket socket, servers::http::ConnectionContext ctx,
                                  servers::http::Service service, std::shared_ptr<Places> places) {
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, first_request_timer(ctx), asio::detached);
    servers::ServerEvents events([](servers::ServerEvent) {});
    co_await servers::http::serve_http_connection(std::move(socket), ctx, std::move(service), std::move(events));
    ctx.stop.cancel();
    places->used.fetch_sub(1);
    places->freed.ring();
}

core::Task<void> accept_loop(std::shared_ptr<tcp::acceptor> acceptor, servers::StopToken stop,
                             servers::SharedTlsConfig tls, servers::http::Service service,
                             std::chrono::steady_clock::duration idle_wait, bool http2_only) {
    auto ex = co_await asio::this_coro::executor;
    auto& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
    auto places = std::make_shared<Places>();
    std::uint64_t last_id = 0;
    while (!stop.cancelled()) {
        while (places->used.load() >= limits::connections && !stop.cancelled()) {
            auto freed = places->freed.wait();
            auto stopped = stop.wait();
            co_await (std::move(freed) || std::move(stopped));
        }
        if (stop.cancelled()) break;
        auto strand = asio::make_strand(io);
        auto stopped = stop.wait();
        auto r = co_await (acceptor->async_accept(strand, use_tuple) || std::move(stopped));
        if (r.index() == 1) break;
        auto [ec, socket] = std::move(std::get<0>(r));
        if (ec) {
            if (stop.cancelled()) break;
            asio::steady_timer pause(ex, limits::accept_failure_pause);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        servers::http::ConnectionContext ctx;
        ctx.peer = servers::http::peer_text(socket.remote_endpoint(ignored));
        ctx.conn = ++last_id;
        // Not a child of the listener's stop: open connections outlive the server's handle.
        ctx.stop = servers::StopToken();
        ctx.tls = tls;
        ctx.settings.http2_streams = limits::http2_streams;
        ctx.settings.http2_header_list_bytes = limits::http2_header_list_bytes;
        ctx.settings.tls_handshake_wait = limits::handshake_wait;
        ctx.settings.http2_idle_wait = idle_wait;
        ctx.settings.http2_only = http2_only;
        places->used.fetch_add(1);
        asio::co_spawn(strand, serve_connection(std::move(socket), ctx, service, places), asio::detached);
    }
    boost::system::error_code ignored;
    acceptor->close(ignored);
}

core::Task<servers::http::ServiceResult> serve_practice(std::shared_ptr<RouteTable> table,
                                                        servers::http::ServerRequest request,
                                                        servers::http::RequestContext context) {
    auto answer = table->call(std::move(request), std::move(context));
    co_return co_await std::move(answer);
}

}  // namespace

struct TestServer::Impl {
    tcp::endpoint addr;
    bool https = false;
    servers::StopToken stop;
    std::shared_ptr<RouteTable> routes;
};

TestServer::TestServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
TestServer::TestServer(TestServer&&) noexcept = default;
TestServer& TestServer::operator=(TestServer&& other) noexcept {
    if (this != &other) {
        if (impl_) impl_->stop.cancel();
        impl_ = std::move(other.impl_);
    }
    return *this;
}
TestServer::~TestServer() {
    if (impl_) impl_->stop.cancel();
}

const tcp::endpoint& TestServer::addr() const { return impl_->addr; }
bool TestServer::https() const { return impl_->https; }
std::shared_ptr<RouteTable> TestServer::routes() const { return impl_->routes; }

std::string TestServer::base_url() const {
    const auto& a = impl_->addr;
    const auto ip = a.address().to_string();
    return fmt::format("{}://{}{}{}:{}", impl_->https ? "https" : "http", a.address().is_v6() ? "[" : "", ip,
                       a.address().is_v6() ? "]" : "", a.port());
}

core::Task<std::expected<TestServer, std::string>> TestServer::serve(tcp::endpoint address,
                                                                     const TestCertificates* certificates,
                                                                     servers::http::Service service,
                                                                     std::chrono::steady_clock::duration idle_wait,
                                                                     bool http2_only) {
    auto ex = co_await asio::this_coro::executor;
    auto acceptor = std::make_shared<tcp::acceptor>(ex);
    boost::system::error_code ec;
    acceptor->open(address.protocol(), ec);
    // Programs started meanwhile (curl, a script) must not inherit the listener: one that holds it
    // keeps the port taking connections nobody answers after the server stopped.
    if (!ec && ::fcntl(acceptor->native_handle(), F_SETFD, FD_CLOEXEC) != 0)
        ec = boost::system::error_code(errno, boost::system::system_category());
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(address, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return std::unexpected("bind test server: " + ec.message());
    auto impl = std::make_shared<Impl>();
    impl->addr = acceptor->local_endpoint(ec);
    // The listener first: a port that cannot be had is told before anything else.
    servers::SharedTlsConfig tls;
    if (certificates) {
        auto config = test_tls_config(*certificates);
        if (!config) co_return std::unexpected("bind test server: " + config.error());
        tls = std::move(*config);
    }
    impl->https = certificates != nullptr;
    asio::co_spawn(asio::make_strand(ex),
                   accept_loop(acceptor, impl->stop, tls, std::move(service), idle_wait, http2_only), asio::detached);
    co_return TestServer(std::move(impl));
}

core::Task<std::expected<TestServer, std::string>> TestServer::bind(tcp::endpoint address,
                                                                    const TestCertificates* certificates) {
    auto table = practice_router();
    servers::http::Service service = [table](servers::http::ServerRequest request,
                                             servers::http::RequestContext context) {
        return serve_practice(table, std::move(request), std::move(context));
    };
    auto started = serve(address, certificates, std::move(service));
    auto server = co_await std::move(started);
    if (server) server->impl_->routes = table;
    co_return server;
}

}  // namespace tavrel::testkit
