#pragma once
// Internal to the engine's .cpp files (includes Asio): the write stall limit of one connection.
// Each write must finish within the limit of its own start, or it alone is cancelled (a read
// beside it goes on). One timer serves every write of the connection and is set lazily: a write
// that starts while the timer is idle sets it to its own limit, a write that ends leaves it
// running, and when it rings it cuts the write under way if that one is due, waits on to that
// write's own limit if it started later, or goes idle when nothing is being written. A stream of
// quick writes thus touches the timer about once per limit instead of twice per write.
//
// Every member is used from the connection's strand, which the timer's executor must be; the
// watch may go away with a write still pending on the timer (the timer's state outlives it).
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "engine/http/transport_stream.hpp"

namespace tavrel::engine::live {

class StallWatch {
public:
    StallWatch(const boost::asio::any_io_executor& ex, http::Clock::duration limit)
        : state_(std::make_shared<State>(ex, limit)) {}
    ~StallWatch() {
        state_->gone = true;
        state_->timer.cancel();
    }
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // Starts watching a write: the write's completion token is `token()`.
    void begin() {
        auto& s = *state_;
        s.writing = true;
        s.fired = false;
        s.started = http::Clock::now();
        if (!s.armed) arm(state_, s.started + s.limit);
    }
    auto token() { return boost::asio::bind_cancellation_slot(state_->signal.slot(), http::use_tuple); }
    // Ends the write begun last; true when the limit cut it short.
    bool end(const http::error_code& ec) {
        auto& s = *state_;
        s.writing = false;
        s.signal.slot().clear();
        return s.fired && ec;
    }

private:
    struct State {
        State(const boost::asio::any_io_executor& ex, http::Clock::duration l) : timer(ex), limit(l) {}
        boost::asio::steady_timer timer;
        boost::asio::cancellation_signal signal;
        http::Clock::duration limit;
        http::Clock::time_point started;
        bool writing = false;
        bool armed = false;
        bool fired = false;
        bool gone = false;
    };
    static void arm(const std::shared_ptr<State>& state, http::Clock::time_point at) {
        state->armed = true;
        state->timer.expires_at(at);
        state->timer.async_wait([state](http::error_code ec) {
            state->armed = false;
            if (ec || state->gone || !state->writing) return;
            const auto due = state->started + state->limit;
            if (http::Clock::now() < due) return arm(state, due);
            state->fired = true;
            state->signal.emit(boost::asio::cancellation_type::terminal);
        });
    }
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::engine::live
