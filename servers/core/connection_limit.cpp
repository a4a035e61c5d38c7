#include "servers/core/connection_limit.hpp"

#include <fmt/format.h>

#include "servers/core/limits.hpp"

namespace tavrel::servers {

ConnectionLimit::ConnectionLimit(std::size_t permits, Clock now)
    : shared_(std::make_shared<Shared>()), permits_(permits), now_(std::move(now)) {
    shared_->free = permits;
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

void ConnectionLimit::Permit::waiting_for_head(bool waiting) {
    if (!shared_ || !slot_->close) return;
    auto& since = slot_->waiting_since;
    auto now = since.load(std::memory_order_acquire);
    if (waiting) {
        // A connection already in line keeps its place.
        if (now != 0) return;
        since.compare_exchange_strong(now, shared_->next_place.fetch_add(1, std::memory_order_relaxed));
    } else {
        while (now != 0 && now != given && !since.compare_exchange_weak(now, 0)) {
        }
    }
}

void ConnectionLimit::Permit::release() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        if (slot_->waiting_since.exchange(given) != given) ++shared_->free;
        if (slot_->close) shared_->closable.erase(slot_->listed);
    }
    shared_.reset();
    slot_.reset();
}

std::optional<ConnectionLimit::Permit> ConnectionLimit::try_admit(const ServerEvents& events,
                                                                  std::optional<StopToken> close) {
    auto slot = std::make_shared<Slot>();
    slot->close = std::move(close);
    std::shared_ptr<Slot> evicted;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->free > 0) {
            --shared_->free;
        } else {
            // The oldest waiting connection's place goes to the newcomer; it ends once its token is
            // cancelled below, and its permit then gives nothing back. A connection that stops
            // waiting meanwhile wins the race for its slot, and the search starts again.
            for (;;) {
                std::shared_ptr<Slot> oldest;
                std::uint64_t place = 0;
                for (const auto& s : shared_->closable) {
                    const auto w = s->waiting_since.load(std::memory_order_acquire);
                    if (w != 0 && w != given && (!oldest || w < place)) {
                        oldest = s;
                        place = w;
                    }
                }
                if (!oldest) break;
                if (oldest->waiting_since.compare_exchange_strong(place, given)) {
                    evicted = std::move(oldest);
                    break;
                }
            }
            if (!evicted) slot.reset();
        }
        if (slot && slot->close) {
            slot->waiting_since.store(shared_->next_place.fetch_add(1, std::memory_order_relaxed));
            shared_->closable.push_front(slot);
            slot->listed = shared_->closable.begin();
        }
    }
    if (evicted) evicted->close->cancel();
    if (slot) return Permit(shared_, std::move(slot));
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
