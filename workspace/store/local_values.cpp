#include "workspace/store/local_values.hpp"

#include <chrono>

#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {

namespace {
constexpr auto kCoalesce = std::chrono::milliseconds(50);
}

std::unique_ptr<LocalValues> LocalValues::load(std::filesystem::path file) {
    std::unique_ptr<LocalValues> s(new LocalValues());
    s->path_ = std::move(file);
    if (auto text = read_text_file(s->path_)) {
        if (auto parsed = parse_scoped_value_map(*text)) s->values_ = std::move(*parsed);
        else set_aside_unreadable(s->path_, "local values", parsed.error());
    } else if (is_unusable_content_error(text.error(), s->path_)) {
        set_aside_unreadable(s->path_, "local values", text.error().message);
    }
    s->writer_ = std::thread([p = s.get()] { p->writer_loop(); });
    return s;
}

LocalValues::~LocalValues() {
    (void)flush();
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    if (writer_.joinable()) writer_.join();
}

WsResult<void> LocalValues::write_now(std::unique_lock<std::mutex>& lock) {
    const ScopedValueMap snapshot = values_;
    const auto gen = changed_;
    lock.unlock();
    auto r = write_json_file(path_, snapshot);
    lock.lock();
    ++writes_;
    if (r) {
        if (written_ < gen) written_ = gen;
        last_error_.reset();
    } else {
        last_error_ = r.error();
        if (written_ < gen) written_ = gen;  // not retried in a loop; the next change writes again
        log::warn("workspace::local_values", r.error().message);
    }
    cv_.notify_all();
    return r;
}

void LocalValues::writer_loop() {
    std::unique_lock lock(mu_);
    while (true) {
        cv_.wait(lock, [&] { return stop_ || written_ < changed_; });
        if (stop_ && written_ >= changed_) return;
        // Let a burst of changes settle into one write.
        cv_.wait_for(lock, kCoalesce, [&] { return stop_; });
        (void)write_now(lock);
    }
}

WsResult<void> LocalValues::flush() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return written_ >= changed_; });
    if (last_error_) return std::unexpected(*last_error_);
    return {};
}

std::map<std::string, std::string> LocalValues::get(const std::string& scope) const {
    std::lock_guard lock(mu_);
    auto it = values_.find(scope);
    return it == values_.end() ? std::map<std::string, std::string>{} : it->second;
}

std::vector<std::pair<std::string, std::map<std::string, std::string>>> LocalValues::list(
    std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
    for (auto it = values_.lower_bound(std::string(prefix)); it != values_.end() && it->first.starts_with(prefix); ++it)
        out.emplace_back(it->first, it->second);
    return out;
}

WsResult<void> LocalValues::remove(const std::string& scope, const std::optional<std::string>& key) {
    std::unique_lock lock(mu_);
    bool removed = false;
    if (key) {
        if (auto it = values_.find(scope); it != values_.end() && it->second.erase(*key) > 0) {
            removed = true;
            if (it->second.empty()) values_.erase(it);
        }
    } else {
        removed = values_.erase(scope) > 0;
    }
    if (!removed) return {};
    ++changed_;
    return write_now(lock);
}

WsResult<void> LocalValues::move_scope(const std::string& from, const std::string& to) {
    std::unique_lock lock(mu_);
    auto node = values_.extract(from);
    if (node.empty()) return {};
    values_.erase(to);
    node.key() = to;
    values_.insert(std::move(node));
    ++changed_;
    return write_now(lock);
}

WsResult<void> LocalValues::apply_script_changes(const std::string& scope,
                                                 const std::vector<LocalValueChange>& changes) {
    if (changes.empty()) return {};
    std::unique_lock lock(mu_);
    const std::size_t before = scoped_values_total_bytes(values_);
    std::optional<std::map<std::string, std::string>> kept;
    if (auto it = values_.find(scope); it != values_.end()) kept = it->second;
    auto& map = values_[scope];
    for (const auto& c : changes) {
        if (c.value) map[c.key] = *c.value;
        else map.erase(c.key);
    }
    if (map.empty()) values_.erase(scope);
    const std::size_t after = scoped_values_total_bytes(values_);
    if (after > local_values_limit_bytes && after > before) {
        if (kept) values_[scope] = std::move(*kept);
        else values_.erase(scope);
        return std::unexpected(WorkspaceError::invalid_input(
            "Values set by scripts would take more than 32 MB; clear some under Set by scripts"));
    }
    auto now = values_.find(scope);
    const bool same = kept ? (now != values_.end() && now->second == *kept) : now == values_.end();
    if (same) return {};  // nothing changed: nothing to write
    ++changed_;
    cv_.notify_all();
    return {};
}

}  // namespace tavrel::workspace
