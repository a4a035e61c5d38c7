// What one HTTP/2 connection may make the server hold, against nghttp2's h2load and a bare
// frame client: the request bodies of its open streams share one budget (the stream that passes
// it is refused as too large), and a connection without a request under way is closed after the
// idle wait, never while a request is being answered.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>

#include "core/runtime/cancel.hpp"
#include "core/runtime/runtime.hpp"
#include "servers/http/serve.hpp"
#include "servers/tests/h2_client.hpp"
#include "servers/tests/mock_peer.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::servers::http {
namespace {
namespace h2_limits {

namespace asio = boost::asio;
using asio::ip::tcp;

core::Task<void> accept_all(std::shared_ptr<tcp::acceptor> acceptor, ConnectionSettings settings, Service service,
                            StopToken stop) {
    auto& io = static_cast<asio::io_context&>(acceptor->get_executor().context());
    for (;;) {
        auto strand = asio::make_strand(io);
        auto [ec, socket] = co_await acceptor->async_accept(strand, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        ConnectionContext ctx;
        ctx.peer = "client";
        ctx.stop = stop.child();
        ctx.settings = settings;
        asio::co_spawn(strand, serve_http_connection(std::move(socket), ctx, service, ServerEvents([](ServerEvent) {})),
                       asio::detached);
    }
}

// The connection layer alone on 127.0.0.1 with the settings a test chooses.
class Listener {
public:
    Listener(ConnectionSettings settings, Service service) : runtime_(2, 1) {
        acceptor_ = std::make_shared<tcp::acceptor>(runtime_.io(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port_ = acceptor_->local_endpoint().port();
        asio::co_spawn(asio::make_strand(runtime_.io()), accept_all(acceptor_, settings, std::move(service), stop_),
                       asio::detached);
    }
    ~Listener() {
        stop_.cancel();
        asio::post(acceptor_->get_executor(), [a = acceptor_] {
            boost::system::error_code e;
            a->close(e);
        });
        runtime_.stop();
    }
    std::uint16_t port() const { return port_; }
    std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }

private:
    core::Runtime runtime_;
    std::shared_ptr<tcp::acceptor> acceptor_;
    std::uint16_t port_ = 0;
    StopToken stop_;
};

// Every request reads its body whole, then waits until `expected` bodies have been read or
// refused, so that all of them are held at once; then each is answered 200, or 413 when refused.
struct BodyGate {
    explicit BodyGate(int n) : expected(n) {}
    const int expected;
    std::mutex mutex;
    int ended = 0;
    std::vector<std::size_t> sizes;
    core::runtime::ChangeSignal changed;
};

core::Task<ServiceResult> hold_bodies(std::shared_ptr<BodyGate> gate, ServerRequest request) {
    auto body = co_await request.body->read_all(limits::request_body_bytes, std::chrono::seconds(20));
    {
        std::lock_guard lock(gate->mutex);
        ++gate->ended;
        if (body.outcome == BodyRead::Outcome::complete) gate->sizes.push_back(body.bytes.size());
    }
    gate->changed.notify();
    for (;;) {
        const auto seen = gate->changed.version();
        {
            std::lock_guard lock(gate->mutex);
            if (gate->ended >= gate->expected) break;
        }
        co_await gate->changed.wait_past(seen);
    }
    ServerResponse answer;
    answer.status = body.outcome == BodyRead::Outcome::complete ? 200 : 413;
    co_return answer;
}

class H2Limits : public ::testing::Test {
protected:
    void SetUp() override {
        if (testsupport::find_program("h2load").empty()) GTEST_SKIP() << "nghttp2-client is not installed";
    }
};

TEST_F(H2Limits, BodiesOfOpenStreamsFillTheConnectionsBudgetAndTheStreamPassingItIsRefused) {
    constexpr int streams = 8;
    constexpr std::size_t body = 262'144;
    testsupport::TempDir dir("tavrel-h2-bodies");
    const auto file = dir.path / "body";
    std::ofstream(file) << std::string(body, 'b');
    struct Case {
        std::uint64_t budget;
        int refused;
    };
    constexpr Case cases[] = {{streams * body, 0}, {streams * body - 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        auto gate = std::make_shared<BodyGate>(streams);
        ConnectionSettings settings;
        settings.http2_body_bytes = c.budget;
        Listener listener(settings,
                          [gate](ServerRequest r, RequestContext) { return hold_bodies(gate, std::move(r)); });
        const auto out = testing::run(
            fmt::format("h2load -n {0} -c 1 -m {0} -d '{1}' '{2}/' 2>&1", streams, file.string(), listener.url()));
        EXPECT_NE(
            out.text.find(fmt::format("status codes: {} 2xx, 0 3xx, {} 4xx, 0 5xx", streams - c.refused, c.refused)),
            std::string::npos)
            << out.text;
        std::lock_guard lock(gate->mutex);
        EXPECT_EQ(gate->sizes, std::vector<std::size_t>(streams - c.refused, body));
    }
}

// Answers after `hold`, longer than the idle wait.
core::Task<ServiceResult> answer_after(std::chrono::milliseconds hold) {
    asio::steady_timer timer(co_await asio::this_coro::executor, hold);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    ServerResponse answer;
    answer.body = "late";
    co_return answer;
}

TEST(H2Idle, ARequestOutlastsTheIdleWaitAndTheIdleConnectionIsThenClosedWithGoaway) {
    ConnectionSettings settings;
    settings.http2_idle_wait = std::chrono::milliseconds(100);
    Listener listener(settings,
                      [](ServerRequest, RequestContext) { return answer_after(std::chrono::milliseconds(400)); });
    servers::testing::H2Client client(listener.port());
    ASSERT_TRUE(client.connected());
    client.get(1, "/");
    bool answered = false;
    bool goaway = false;
    while (auto f = client.next()) {
        if (f->stream == 1 && f->type == servers::testing::h2_data) {
            EXPECT_EQ(f->payload, "late");
            EXPECT_FALSE(goaway);
            answered = true;
        }
        if (f->type == servers::testing::h2_goaway) {
            goaway = true;
            ASSERT_GE(f->payload.size(), 8u);
            EXPECT_EQ(f->payload.substr(4, 4), std::string(4, '\0'));  // NO_ERROR
        }
    }
    EXPECT_FALSE(client.timed_out());
    EXPECT_TRUE(answered);
    EXPECT_TRUE(goaway);
}

}  // namespace h2_limits
}  // namespace
}  // namespace tavrel::servers::http
