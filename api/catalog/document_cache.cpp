#include "api/catalog/document_cache.hpp"

#include <utility>

namespace tavrel::api::catalog {

SharedText DocumentCache::store(std::string_view url, std::string text) {
    Entry e{std::string(url), now_(), std::make_shared<std::string>(std::move(text))};
    SharedText out = e.text;
    std::optional<Entry> old;
    {
        std::lock_guard lock(mu_);
        old = std::exchange(slot_, std::move(e));
    }
    // `old`, possibly the last holder of a large text, is freed outside the lock.
    return out;
}

SharedText DocumentCache::get(std::string_view url) const {
    const auto now = now_();
    std::lock_guard lock(mu_);
    if (!slot_ || slot_->url != url) return nullptr;
    const auto elapsed = now > slot_->stored_at ? now - slot_->stored_at : Clock::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= freshness) return nullptr;
    return slot_->text;
}

void DocumentCache::forget(std::string_view url) {
    std::optional<Entry> old;
    {
        std::lock_guard lock(mu_);
        if (slot_ && slot_->url == url) old = std::exchange(slot_, std::nullopt);
    }
}

std::string DocumentCache::take(std::string_view url, SharedText text) {
    forget(url);
    if (!text) return {};
    if (text.use_count() == 1) {
        // The last holder: every text handed out was made mutable by `store` or by the caller,
        // and nobody else can see it any more, so it moves out without a copy.
        return std::move(const_cast<std::string&>(*text));
    }
    return *text;
}

bool DocumentCache::holds(std::string_view url) const {
    std::lock_guard lock(mu_);
    return slot_ && slot_->url == url;
}

}  // namespace tavrel::api::catalog
