#pragma once
// Internal to the connection layer: the bytes of one connection on its strand. A pump task reads
// continuously into `in` (up to the read buffer's size) so that a client that leaves is noticed
// at once, even while its request is being answered; the protocol code consumes `in` and waits
// for more with `wait_input`. Everything here runs on the connection's strand.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "servers/core/limits.hpp"

namespace tavrel::servers::http {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// What the tasks of one connection wait on for each other: ringing it resumes every waiter. A
// waiter on the strand that rings is resumed there and then, before `ring` returns, instead of
// through the io_context's queue (which would wake the other io thread for a hand-off between the
// reading task and the request loop, twice a request). Used only on the connection's strand.
class Bell {
public:
    Bell() = default;
    Bell(const Bell&) = delete;
    Bell& operator=(const Bell&) = delete;
    // Waiters still here are dropped unresumed, as an io_context drops the operations it never ran.
    ~Bell() { drop(); }

    template <class Token>
    auto async_wait(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [this](auto handler) {
                Waiter w{++last_id_, {}, std::move(handler)};
                // The slot of the erased handler, which forwards the caller's (an `||` race's).
                w.slot = w.handler.get_cancellation_slot();
                if (w.slot.is_connected())
                    w.slot.assign([this, id = w.id](boost::asio::cancellation_type) { cancel(id); });
                waiters_.push_back(std::move(w));
            },
            token);
    }

    bool waiting() const { return !waiters_.empty(); }

    void ring() {
        if (waiters_.empty()) return;
        // A resumed waiter may wait again at once: it joins the next ring, not this one.
        auto ready = std::move(waiters_);
        waiters_.clear();
        for (auto& w : ready) resume(w, {});
    }

    // Forgets the waiters without resuming them: the tasks that wait are destroyed.
    void drop() {
        auto gone = std::move(waiters_);
        waiters_.clear();
        for (auto& w : gone)
            if (w.slot.is_connected()) w.slot.clear();
    }

private:
    struct Waiter {
        std::uint64_t id;
        boost::asio::cancellation_slot slot;
        boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
    };
    std::vector<Waiter> waiters_;
    std::uint64_t last_id_ = 0;

    static void resume(Waiter& w, boost::system::error_code ec) {
        if (w.slot.is_connected()) w.slot.clear();
        boost::asio::dispatch(boost::asio::append(std::move(w.handler), ec));
    }
    void cancel(std::uint64_t id) {
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->id != id) continue;
            auto w = std::move(*it);
            waiters_.erase(it);
            resume(w, boost::asio::error::operation_aborted);
            return;
        }
    }
};

template <class Stream>
struct Wire : std::enable_shared_from_this<Wire<Stream>> {
    using Clock = std::chrono::steady_clock;
    explicit Wire(Stream s) : stream(std::move(s)), watch(stream.get_executor(), Clock::time_point::max()) {}

    Stream stream;
    std::string in;
    bool eof = false;  // the client closed its side, or reading failed
    bool closed = false;
    bool reading_stopped = false;  // the pump ends: another reader takes the stream over
    Bell bell;                     // rung on input, its end, room in `in`, a close and a deadline
    std::function<void()> on_eof;  // set while a request is being answered

    void notify() { bell.ring(); }
    void consume(std::size_t n) {
        if (n == 0) return;
        in.erase(0, n);
        notify();
    }
    void close() {
        if (closed) return;
        closed = true;
        boost::system::error_code ec;
        lowest().close(ec);
        notify();
        watch.cancel();
    }
    // Ends the pump (its pending read is cancelled); `eof` is set once it has ended.
    void stop_reading() {
        reading_stopped = true;
        boost::system::error_code ec;
        lowest().cancel(ec);
        notify();
    }
    boost::asio::ip::tcp::socket& lowest() {
        if constexpr (std::is_same_v<Stream, boost::asio::ip::tcp::socket>) return stream;
        else return stream.next_layer();
    }
    // True when woken by input (or the end of it, or any other ring of the bell: callers look
    // again); false when `deadline` passed first.
    //
    // Waits with a deadline share one timer per connection, which rings the bell when the earliest
    // deadline asked for passes: a request that moves the deadline later costs no timer operation,
    // so keep-alive requests set no timer of their own.
    core::Task<bool> wait_input(std::optional<Clock::time_point> deadline) {
        if (!deadline) {
            co_await bell.async_wait(use_tuple);
            co_return true;
        }
        if (Clock::now() >= *deadline) co_return false;
        arm(*deadline);
        const auto alarms_before = alarms;
        co_await bell.async_wait(use_tuple);
        co_return alarms == alarms_before || Clock::now() < *deadline;
    }

private:
    // When the shared timer rings next (max: not set), and how often it has rung.
    Clock::time_point watch_at = Clock::time_point::max();
    std::uint64_t alarms = 0;
    bool watching = false;
    boost::asio::steady_timer watch;

    void arm(Clock::time_point at) {
        if (closed || at >= watch_at) return;
        watch_at = at;
        if (!watching) {
            watching = true;
            boost::asio::co_spawn(stream.get_executor(), watchdog(this->shared_from_this()), boost::asio::detached);
        } else {
            watch.cancel();  // it sets itself again for the sooner time
        }
    }

    static core::Task<void> watchdog(std::shared_ptr<Wire> wire) {
        while (!wire->closed) {
            wire->watch.expires_at(wire->watch_at);
            co_await wire->watch.async_wait(use_tuple);
            if (wire->closed) break;
            if (wire->watch_at != Clock::time_point::max() && Clock::now() >= wire->watch_at) {
                wire->watch_at = Clock::time_point::max();
                ++wire->alarms;
                wire->notify();
            }
        }
    }
};

// Reads until the connection ends or is closed.
template <class Stream>
core::Task<void> pump(std::shared_ptr<Wire<Stream>> wire) {
    // Destroyed unfinished (its io_context shut down), it takes the connection's waiters with it:
    // they hold the wire, which holds them.
    struct DropWaiters {
        Wire<Stream>& wire;
        bool finished = false;
        ~DropWaiters() {
            if (!finished) wire.bell.drop();
        }
    } drop_waiters{*wire};
    std::array<char, 16384> buf;
    for (;;) {
        while (!wire->closed && !wire->reading_stopped && wire->in.size() >= limits::http1_read_buffer)
            co_await wire->bell.async_wait(use_tuple);
        if (wire->closed || wire->reading_stopped) break;
        auto [ec, n] = co_await wire->stream.async_read_some(boost::asio::buffer(buf), use_tuple);
        if (ec) break;
        wire->in.append(buf.data(), n);
        wire->notify();
    }
    drop_waiters.finished = true;
    wire->eof = true;
    wire->notify();
    if (wire->on_eof) wire->on_eof();
}

}  // namespace tavrel::servers::http
