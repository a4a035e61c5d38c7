#include "servers/core/connection_limit.hpp"

#include <fmt/format.h>

#include "servers/core/limits.hpp"

namespace tavrel::servers {

ConnectionLimit::ConnectionLimit(std::size_t permits, Clock now)
    : free_(std::make_shared<std::atomic<std::size_t>>(permits)), permits_(permits), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<ConnectionLimit::Permit> ConnectionLimit::try_admit(const ServerEvents& events) {
    auto free = free_->load();
    while (free > 0) {
        if (free_->compare_exchange_weak(free, free - 1)) return Permit(free_);
    }
    std::lock_guard lock(warning_mutex_);
    const auto now = now_();
    if (!last_warning_ || (now >= *last_warning_ && now - *last_warning_ >= limits::limit_warning_pause)) {
        last_warning_ = now;
        events.error(std::nullopt, std::nullopt,
                     fmt::format("{} connections are open: new ones are closed until some end", permits_));
    }
    return std::nullopt;
}

}  // namespace tavrel::servers
