#include "engine/http/send.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>

#include <atomic>

#include "core/runtime/offload.hpp"
#include "core/runtime/strand.hpp"
#include "engine/http/connection.hpp"
#include "engine/http/decode.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::http {

namespace detail {

core::Task<Result<LimitedBody>> read_limited_body(BodyStream* body, std::uint64_t limit) {
    // The buffer grows with what arrives: no Content-Length sizes it in advance.
    LimitedBody out;
    for (;;) {
        const auto room = limit > out.bytes.size() ? static_cast<std::size_t>(limit - out.bytes.size()) : 0;
        auto chunk = co_await body->take_chunk(&out.bytes, room);
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk) co_return out;
        out.received += **chunk;
        if (**chunk > room) {
            out.truncated = true;
            co_return out;
        }
    }
}

}  // namespace detail

namespace {

enum class Ending { finished, timed_out, stopped };

template <class T>
struct DeadlineRun {
    std::optional<T> result;
    asio::cancellation_signal stop;
    std::atomic<bool> ended{false};  // set before the end is sent
};

template <class T>
core::Task<void> store_result(core::Task<T> task, std::shared_ptr<DeadlineRun<T>> run) {
    run->result.emplace(co_await std::move(task));
}

// Runs `task` on a strand of its own until it ends or the deadline passes; then it is stopped
// through its cancellation slot (which closes its connection) and awaited, so nothing it
// references is left in use. A Stop of the caller stops the task the same way. The strand is a
// fresh one over the caller's io_context, not one layered over the caller's strand: each hand-off
// on a layered strand went through both queues, and the connection's task, which takes the
// socket's strand when it is a plain one, layered a third.
template <class T>
core::Task<std::pair<Ending, std::optional<T>>> run_with_deadline(core::Task<T> task, Clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    auto strand = core::runtime::fresh_strand(ex);
    auto run = std::make_shared<DeadlineRun<T>>();
    using Channel = asio::experimental::concurrent_channel<void(error_code, bool)>;
    auto events = std::make_shared<Channel>(ex, 4);  // true: the task ended; false: the deadline
    asio::co_spawn(strand, store_result(std::move(task), run),
                   asio::bind_cancellation_slot(run->stop.slot(), [events, run](std::exception_ptr) {
                       run->ended.store(true, std::memory_order_release);
                       events->try_send(error_code{}, true);
                   }));
    asio::steady_timer timer(ex, deadline);
    timer.async_wait([events](error_code ec) {
        if (!ec) events->try_send(error_code{}, false);
    });
    auto [ec, ended] = co_await events->async_receive(use_tuple);
    if (!ec && ended) co_return std::pair{Ending::finished, std::move(run->result)};
    asio::post(strand, [run] { run->stop.emit(asio::cancellation_type::terminal); });
    co_await asio::this_coro::reset_cancellation_state();
    if (ec && !events->ready()) {
        // The caller's stop cancelled the receive, and Boost 1.81 then leaves the channel refusing
        // every send although it is empty, until a receive waits again: the task's end, sent in
        // that gap, was dropped. A send the channel takes proves it whole (a deadline's false,
        // which the wait below passes over); with one refused a reset gives the room back, and
        // the task's own flag tells whether it ended meanwhile.
        if (!events->try_send(error_code{}, false)) events->reset();
    }
    while (!run->ended.load(std::memory_order_acquire)) {
        auto [ec2, ended2] = co_await events->async_receive(use_tuple);
        if (ec2 || ended2) break;
    }
    co_return std::pair{ec ? Ending::stopped : Ending::timed_out, std::optional<T>{}};
}

ResponseHead head_of(ExchangeResult& ex, std::vector<RedirectHop> hops) {
    ConnectionFacts facts{ex.method,    ex.protocol, std::move(ex.request_headers), ex.proxy, ex.request_body_size,
                          ex.remote_ip, std::nullopt};
    return build_response_head(ex.head, ex.url, std::move(hops), std::move(facts), ex.tls);
}

core::Task<Result<HttpResponse>> send_and_read(EngineRequest request, TlsConfigCache* tls_cache,
                                               asio::thread_pool* blocking, ClientOptions options, CookieJar* jar,
                                               Clock::time_point start) {
    auto chain = co_await follow_redirects(std::move(request), *tls_cache, options, jar, true);
    if (!chain) co_return std::unexpected(chain.error());
    auto& ex = chain->final;
    const auto head_time = Clock::now();
    std::string coding;
    for (const auto& v : header_values(ex.head.headers, "content-encoding")) {
        if (!coding.empty()) coding += ", ";
        coding += v;
    }
    HttpResponse out;
    const auto limit = options.max_response_bytes;
    auto read = co_await detail::read_limited_body(ex.body.get(), limit);
    ex.body.reset();  // the connection closes here; connections are never reused between sends
    if (!read) co_return std::unexpected(read.error());
    out.body = std::move(read->bytes);
    out.wire_size = read->received;
    out.truncated = read->truncated;
    out.timing.download_ms = timing_ms(Clock::now() - head_time);
    if (options.decompress && !coding.empty() && !out.body.empty()) {
        // The lambda only points into this frame, which outlives the wait: g++ 12 mishandles
        // coroutine parameters that own captured strings.
        std::string* raw = &out.body;
        const std::string* codings = &coding;
        auto decoding =
            core::offload(*blocking, [raw, codings, limit] { return decode_body(std::move(*raw), *codings, limit); });
        std::optional<DecodedBody> decoded;
        std::string failure;
        try {
            auto value = co_await std::move(decoding);
            decoded.emplace(std::move(value));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!decoded) co_return fail(ErrorKind::io, fmt::format("Decoding the body failed: {}", failure));
        out.body = std::move(decoded->bytes);
        out.decode_warning = std::move(decoded->warning);
        out.truncated = out.truncated || decoded->truncated;
    }
    out.timing.redirect_ms = timing_ms(chain->redirect_time);
    out.timing.dns_ms = ex.timing.dns_ms;
    out.timing.connect_ms = ex.timing.connect_ms;
    out.timing.tls_ms = ex.timing.tls_ms;
    out.timing.ttfb_ms = ex.timing.ttfb_ms;
    out.head = head_of(ex, std::move(chain->hops));
    out.timing.total_ms = timing_ms(Clock::now() - start);
    co_return out;
}

core::Task<Result<HttpResponse>> send_with_timeout(EngineRequest request, TlsConfigCache* tls_cache,
                                                   asio::thread_pool* blocking, ClientOptions options, CookieJar* jar) {
    const auto start = Clock::now();
    const auto timeout = options.timeout;
    if (!timeout)
        co_return co_await send_and_read(std::move(request), tls_cache, blocking, std::move(options), jar, start);
    auto [ending, result] = co_await run_with_deadline(
        send_and_read(std::move(request), tls_cache, blocking, std::move(options), jar, start), start + *timeout);
    if (ending == Ending::timed_out) co_return std::unexpected(timeout_error("Request", *timeout));
    if (ending == Ending::stopped || !result) co_return std::unexpected(cancelled_error());
    co_return std::move(*result);
}

core::Task<Result<StreamingResponse>> open_inner(EngineRequest request, TlsConfigCache* tls_cache,
                                                 ClientOptions options, CookieJar* jar, Clock::time_point start) {
    auto chain = co_await follow_redirects(std::move(request), *tls_cache, options, jar, false);
    if (!chain) co_return std::unexpected(chain.error());
    auto& ex = chain->final;
    StreamingResponse out;
    out.timing = ex.timing;
    out.timing.redirect_ms = timing_ms(chain->redirect_time);
    out.body = std::move(ex.body);
    out.head = head_of(ex, std::move(chain->hops));
    out.timing.total_ms = timing_ms(Clock::now() - start);
    co_return out;
}

}  // namespace

core::Task<Result<HttpResponse>> http_send(EngineRequest request, TlsConfigCache& tls_cache,
                                           asio::thread_pool& blocking, ClientOptions options, CookieJar* cookie_jar) {
    auto observer = options.exchange_observer;
    if (!observer)
        co_return co_await send_with_timeout(std::move(request), &tls_cache, &blocking, std::move(options), cookie_jar);
    const auto noted = Clock::now();
    EngineRequest copy = request;  // the body bytes are shared, not copied
    auto outcome =
        co_await send_with_timeout(std::move(request), &tls_cache, &blocking, std::move(options), cookie_jar);
    const auto elapsed = std::max(Clock::now() - noted, Clock::duration::zero());
    observer->exchange_finished(copy, outcome, elapsed);
    co_return outcome;
}

core::Task<Result<StreamingResponse>> open_with_timeout(EngineRequest request, TlsConfigCache& tls_cache,
                                                        ClientOptions options, CookieJar* cookie_jar) {
    const auto start = Clock::now();
    const auto timeout = options.timeout;
    if (!timeout) co_return co_await open_inner(std::move(request), &tls_cache, std::move(options), cookie_jar, start);
    auto [ending, result] = co_await run_with_deadline(
        open_inner(std::move(request), &tls_cache, std::move(options), cookie_jar, start), start + *timeout);
    if (ending == Ending::timed_out) co_return std::unexpected(timeout_error("Request", *timeout));
    if (ending == Ending::stopped || !result) co_return std::unexpected(cancelled_error());
    co_return std::move(*result);
}

}  // namespace tavrel::engine::http
