#pragma once
// The cap on simultaneous connections of one listener. A connection holds a permit for its whole
// life. When the listener is full, the connection that has waited longest for a request head is
// closed to make room for the new one (clients that open connections and send their heads slowly
// cannot lock everyone else out); when none is waiting, the new connection is closed at once and
// the log says so at most once a minute.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"

namespace tavrel::servers {

class ConnectionLimit {
    struct Shared;
    struct Slot;

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ConnectionLimit(std::size_t permits, Clock now = {});

    // Gives the permit back when it goes, unless its connection was closed to make room (its place
    // went to the newcomer then).
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& o) noexcept {
            release();
            shared_ = std::move(o.shared_);
            slot_ = std::move(o.slot_);
            return *this;
        }
        ~Permit() { release(); }

        // Whether the connection waits for a request head (from its accept, or between requests):
        // while it does, it may be closed to make room. Marking it again keeps its place in line.
        void waiting_for_head(bool waiting);

    private:
        friend class ConnectionLimit;
        Permit(std::shared_ptr<Shared> shared, std::shared_ptr<Slot> slot)
            : shared_(std::move(shared)), slot_(std::move(slot)) {}
        void release();
        std::shared_ptr<Shared> shared_;
        std::shared_ptr<Slot> slot_;
    };

    // A permit without waiting, or none (after logging the warning when one is due). With `close`,
    // the new connection counts as waiting for its first head, and cancelling `close` ends it when
    // it is chosen to make room; without it the connection is never chosen.
    std::optional<Permit> try_admit(const ServerEvents& events, std::optional<StopToken> close = std::nullopt);

private:
    // A slot's place in line while its connection waits for a head: 0 while it does not wait,
    // `given` once its place went to a newcomer. Marking costs one atomic operation, no lock: a
    // keep-alive connection marks itself twice per request; the line is searched only at the cap.
    static constexpr std::uint64_t given = ~std::uint64_t{0};
    struct Slot {
        std::optional<StopToken> close;
        std::atomic<std::uint64_t> waiting_since{0};
        std::list<std::shared_ptr<Slot>>::iterator listed;  // in `Shared::closable`, with a close token
    };
    struct Shared {
        std::mutex mutex;
        std::size_t free = 0;
        std::atomic<std::uint64_t> next_place{1};
        std::list<std::shared_ptr<Slot>> closable;  // the slots that may be chosen
    };

    std::shared_ptr<Shared> shared_;
    std::size_t permits_;
    Clock now_;
    std::mutex warning_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

}  // namespace tavrel::servers
