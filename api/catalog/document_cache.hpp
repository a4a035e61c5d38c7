#pragma once
// The one-slot cache of the last downloaded catalogue description: a preview followed, within
// 15 minutes, by an import of the same entry downloads once. The text is shared, never copied
// while someone else holds it, and taken over without a copy by the import when it is the last
// holder. Addresses compare byte for byte. Every operation holds the lock only to look at or
// replace the slot.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::api::catalog {

using SharedText = std::shared_ptr<const std::string>;

class DocumentCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds freshness{900};

    // `now` stands in for the monotonic clock (tests move time on).
    explicit DocumentCache(std::function<Clock::time_point()> now = &Clock::now) : now_(std::move(now)) {}

    // Fills the slot (dropping what it held) and gives the stored text.
    SharedText store(std::string_view url, std::string text);
    // The text while the entry of `url` is fresh (fewer than 900 whole seconds old), else none.
    SharedText get(std::string_view url) const;
    // Empties the slot when it holds `url`.
    void forget(std::string_view url);
    // Forgets `url`, then gives the text: moved out when `text` was its last holder, else a copy.
    std::string take(std::string_view url, SharedText text);

    // Whether the slot holds `url`, fresh or not (for tests and diagnostics).
    bool holds(std::string_view url) const;

private:
    struct Entry {
        std::string url;
        Clock::time_point stored_at;
        std::shared_ptr<std::string> text;
    };
    std::function<Clock::time_point()> now_;
    mutable std::mutex mu_;
    std::optional<Entry> slot_;
};

}  // namespace tavrel::api::catalog
