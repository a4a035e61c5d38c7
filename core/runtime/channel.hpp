#pragma once
// Multi-producer channels between tasks, and the waits a task makes on several of them.
// `make_channel<T>()` gives a sender (copyable; any thread may send, sends never wait, one
// sender's values stay in order) and the one receiver. The channel closes for the receiver once
// every sender is gone and the queued values are taken; a sender sees it closed once the receiver
// is gone. A receiver may also be tied to a stop token: a stop wakes its waits at once.
//
// A channel may carry a bound (`make_channel<T>(bound, weigh)`): a count of values and/or a sum
// of their weights. Sends still never wait and are never refused for it; a producer that reads
// from a peer asks `has_room` or waits in `wait_room` before it reads more, so the queue holds at
// most the bound plus what the producer queued after its last look. The receiver's takes make
// the room.
//
// A task that waits on several sources polls them in an order drawn at random on every pass
// (`random_order`), then waits for any of them with `wait_ready` (which takes nothing, so losing a
// race never loses a value) and polls again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

#include "core/task.hpp"

namespace tavrel::core::runtime {

// A wake-up flag for one waiting task: `ring` from any thread; `wait` completes once it was rung
// since the last wait. Cancelling the waiting task (the || operator) ends the wait.
class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    void ring();
    // True when rung; false when the wait was cancelled (the caller then returns at once).
    Task<bool> wait();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Indices 0..n-1 in a random order (a fresh draw per call).
std::vector<std::size_t> random_order(std::size_t n);

// A draw of the thread's own generator, the one `random_order` shuffles with.
std::uint32_t order_draw();

// The same for a count known when compiling, made without allocating (for a task that polls its
// sources once an item).
template <std::size_t N>
std::array<std::size_t, N> random_order() {
    std::array<std::size_t, N> order;
    for (std::size_t i = 0; i < N; ++i) order[i] = i;
    for (std::size_t i = N; i > 1; --i) std::swap(order[i - 1], order[order_draw() % i]);
    return order;
}

// How much a bounded channel holds before its producer should wait: a count of values and a sum
// of their weights (0: no bound of that kind). A queue that is not empty is full once it holds
// `values` values or `bytes` of weight, so one value heavier than the bound still passes alone.
struct ChannelBound {
    std::size_t values = 0;
    std::size_t bytes = 0;
};

namespace detail {
template <class T>
struct ChannelState {
    using Weigh = std::size_t (*)(const T&);
    std::mutex mutex;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool stopped = false;
    Doorbell bell;
    // The bound and what the queue weighs; `room` wakes the producer waiting in wait_room.
    ChannelBound bound;
    Weigh weigh = nullptr;
    std::size_t weight = 0;
    bool room_wanted = false;
    Doorbell room;

    std::size_t weight_of(const T& value) const { return weigh ? weigh(value) : 0; }
    // Under the mutex.
    bool full() const {
        if (queue.empty()) return false;
        return (bound.values && queue.size() >= bound.values) || (bound.bytes && weight >= bound.bytes);
    }
    // Under the mutex: whether a producer waits for room that is there now (it is then woken).
    bool room_made() {
        if (!room_wanted || (receiver_alive && !stopped && full())) return false;
        room_wanted = false;
        return true;
    }
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // False when the receiver is gone (the value is dropped). Never waits, bound or not.
    bool send(T value) const {
        if (!state_) return false;
        const auto weight = state_->weight_of(value);
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->receiver_alive) return false;
            state_->queue.push_back(std::move(value));
            state_->weight += weight;
        }
        state_->bell.ring();
        return true;
    }
    // True unless the queue holds its bound (also true once the receiver is gone or stopped:
    // nothing will make room then, and sends are dropped anyway).
    bool has_room() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive || state_->stopped || !state_->full();
    }
    // Completes once has_room would be true, or when the waiting task is cancelled (the ||
    // operator). One task of the channel's producers waits at a time.
    Task<void> wait_room() const {
        if (!state_) co_return;
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_alive || state_->stopped || !state_->full()) {
                    state_->room_wanted = false;
                    co_return;
                }
                state_->room_wanted = true;
            }
            if (!co_await state_->room.wait()) co_return;
        }
    }
    bool closed() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }
    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->bell.ring();
        state_.reset();
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    enum class Poll { value, empty, closed };

    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        detach();
        state_ = std::move(o.state_);
        stop_ = std::move(o.stop_);
        return *this;
    }
    ~Receiver() { detach(); }

    // Takes the next value without waiting. `closed`: no sender is left and nothing is queued,
    // or the stop token fired.
    Poll try_receive(std::optional<T>& out) {
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopped) return Poll::closed;
            if (state_->queue.empty()) return state_->senders == 0 ? Poll::closed : Poll::empty;
            auto& front = state_->queue.front();
            state_->weight -= state_->weight_of(front);
            out.emplace(std::move(front));
            state_->queue.pop_front();
            wake = state_->room_made();
        }
        if (wake) state_->room.ring();
        return Poll::value;
    }
    // What is queued: the count of values and their weight.
    std::size_t queued() const {
        std::lock_guard lock(state_->mutex);
        return state_->queue.size();
    }
    std::size_t queued_weight() const {
        std::lock_guard lock(state_->mutex);
        return state_->weight;
    }
    // Completes when try_receive would not give `empty`.
    Task<void> wait_ready() {
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->stopped || !state_->queue.empty() || state_->senders == 0) co_return;
            }
            if (!co_await state_->bell.wait()) co_return;
        }
    }
    // The next value; none once closed (or when the wait was cancelled).
    Task<std::optional<T>> receive() {
        for (;;) {
            std::optional<T> out;
            if (try_receive(out) != Poll::empty) co_return out;
            if (!co_await state_->bell.wait()) co_return out;
        }
    }
    // Completes once every sender is gone (values may still be queued) or the stop fired.
    Task<void> wait_senders_gone() {
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->stopped || state_->senders == 0) co_return;
            }
            if (!co_await state_->bell.wait()) co_return;
        }
    }
    bool senders_gone() const {
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }
    // Closes this receiver from its own task, as a stop would (wakes its waits).
    void interrupt() { Stopper{state_}(); }
    // Refuses every later send, as if the receiver were gone (queued values are dropped), while
    // the receiver itself stays usable: an owner that ends a session closes its channel first,
    // so nobody who saw the end can still queue into it.
    void close() {
        std::deque<T> dropped;
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            state_->weight = 0;
            wake = state_->room_made();
        }
        state_->bell.ring();
        if (wake) state_->room.ring();
    }
    bool stopped() const {
        std::lock_guard lock(state_->mutex);
        return state_->stopped;
    }
    // A stop of `token` closes this receiver at once (queued values are dropped) and wakes it.
    void stop_when(std::stop_token token) {
        stop_ = std::make_unique<std::stop_callback<Stopper>>(std::move(token), Stopper{state_});
    }

private:
    struct Stopper {
        std::shared_ptr<detail::ChannelState<T>> state;
        void operator()() const {
            bool wake = false;
            {
                std::lock_guard lock(state->mutex);
                state->stopped = true;
                wake = state->room_made();
            }
            state->bell.ring();
            if (wake) state->room.ring();
        }
    };
    void detach() {
        stop_.reset();
        if (!state_) return;
        std::deque<T> dropped;
        bool wake = false;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->queue);
            state_->weight = 0;
            wake = state_->room_made();
        }
        if (wake) state_->room.ring();
        state_.reset();
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
    std::unique_ptr<std::stop_callback<Stopper>> stop_;
};

template <class T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

template <class T>
Channel<T> make_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

// A channel with a bound; `weigh` gives each value's weight (none: every value weighs 0).
template <class T>
Channel<T> make_channel(ChannelBound bound, std::size_t (*weigh)(const T&) = nullptr) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->bound = bound;
    state->weigh = weigh;
    return Channel<T>{Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tavrel::core::runtime
