#include "api/testbridge/event_hub.hpp"

#include <algorithm>

namespace tavrel::api::testbridge {

void EventHub::emit(events::ApiEvent event) {
    // Texts that are not UTF-8 (a binary frame's preview, say) are replaced, never a failure.
    std::string text;
    text.reserve(128);
    if (!event.serialize(text)) return;
    send_text(std::move(text));
}

void EventHub::send_text(std::string payload) {
    auto text = std::make_shared<const std::string>(std::move(payload));
    std::vector<std::shared_ptr<EventListener>> live;
    {
        std::lock_guard lock(mu_);
        std::erase_if(listeners_, [&](const std::weak_ptr<EventListener>& w) {
            auto l = w.lock();
            if (!l) return true;
            live.push_back(std::move(l));
            return false;
        });
    }
    for (const auto& l : live) l->deliver(text);
}

void EventHub::add(std::weak_ptr<EventListener> listener) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(listener));
}

std::size_t EventHub::listeners() const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(
        std::count_if(listeners_.begin(), listeners_.end(), [](const auto& w) { return !w.expired(); }));
}

}  // namespace tavrel::api::testbridge
