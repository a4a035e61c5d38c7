#pragma once
// The cap on simultaneous connections of one listener. A connection holds a permit for its whole
// life; when the listener is full, new connections are closed at once and the log says so at most
// once a minute.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "servers/core/traffic.hpp"

namespace tavrel::servers {

class ConnectionLimit {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ConnectionLimit(std::size_t permits, Clock now = {});

    // Gives the permit back when it goes.
    class Permit {
    public:
        Permit() = default;
        explicit Permit(std::shared_ptr<std::atomic<std::size_t>> free) : free_(std::move(free)) {}
        Permit(Permit&&) noexcept = default;
        Permit& operator=(Permit&& o) noexcept {
            release();
            free_ = std::move(o.free_);
            return *this;
        }
        ~Permit() { release(); }

    private:
        void release() {
            if (free_) free_->fetch_add(1);
            free_.reset();
        }
        std::shared_ptr<std::atomic<std::size_t>> free_;
    };

    // A permit without waiting, or none (after logging the warning when one is due).
    std::optional<Permit> try_admit(const ServerEvents& events);

private:
    std::shared_ptr<std::atomic<std::size_t>> free_;
    std::size_t permits_;
    Clock now_;
    std::mutex warning_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_warning_;
};

}  // namespace tavrel::servers
