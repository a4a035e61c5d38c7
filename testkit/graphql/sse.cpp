// The event-stream subscription endpoint: one task per stream, writing into the response body's
// bounded queue, which ends when the client leaves.
#include "testkit/graphql/sse.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json/text_reader.hpp"
#include "core/runtime/channel.hpp"
#include "testkit/graphql/executor.hpp"
#include "testkit/graphql/ticks.hpp"

namespace tavrel::testkit::graphql {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view final_block = "event: complete\ndata:\n\n";

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

ServerResponse sse_error(std::string_view message) {
    Json body;
    body["errors"] = Json::array({gql_error(std::string(message))});
    return json_text_response(400, dump(body));
}

// Waits `interval`; false when the client left first.
core::Task<bool> wait_interval(std::chrono::milliseconds interval, std::shared_ptr<core::runtime::Doorbell> gone) {
    if (interval.count() == 0) co_return true;
    asio::steady_timer timer(co_await asio::this_coro::executor, interval);
    auto left = gone->wait();
    auto outcome = co_await (timer.async_wait(use_tuple) || std::move(left));
    co_return outcome.index() == 0;
}

core::Task<void> stream_sse_subscription(std::shared_ptr<servers::http::BodyQueue> queue, Json payload) {
    auto gone = std::make_shared<core::runtime::Doorbell>();
    queue->notify_abandon(gone);
    const auto interval = subscription_interval(payload);
    auto ticks = tick_stream(std::move(payload));
    while (auto result = ticks.next()) {
        auto block = "event: next\ndata: " + dump(*result) + "\n\n";
        const bool waited = co_await wait_interval(interval, gone);
        if (!waited || queue->abandoned()) co_return;
        const bool queued = co_await queue->push(std::move(block));
        if (!queued) co_return;
    }
    const bool queued = co_await queue->push(std::string(final_block));
    if (queued) queue->close();
}

}  // namespace

core::Task<ServerResponse> graphql_sse_handler(PracticeCall& call) {
    auto body = co_await call.read_body();
    if (!body) co_return std::move(body.error());
    auto payload = core::json::parse_json(*body);
    if (!payload) co_return sse_error("Body is not JSON");
    std::string_view operation;
    if (payload->is_object())
        if (auto q = payload->find("query"); q != payload->end() && q->is_string())
            operation = q->get_ref<const std::string&>();
    if (asks_for_boom(operation)) co_return sse_error(boom_message);
    auto queue = std::make_shared<servers::http::BodyQueue>(subscription_queued_frames);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, stream_sse_subscription(queue, std::move(*payload)), asio::detached);
    ServerResponse r;
    r.headers.push_back({"content-type", "text/event-stream"});
    r.headers.push_back({"cache-control", "no-cache"});
    r.stream = std::move(queue);
    co_return r;
}

}  // namespace tavrel::testkit::graphql
