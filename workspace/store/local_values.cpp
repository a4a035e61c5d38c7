#include "workspace/store/local_values.hpp"

#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {

namespace {

// The file is kept, under its corrupt name, so the next write does not take what it held.
void set_aside_logged(const std::filesystem::path& path, std::string_view reason) {
    log::warn("workspace::local_values", "local values unreadable: " + std::string(reason));
    set_aside(path);
}

}  // namespace

std::unique_ptr<LocalValues> load_local_values(std::filesystem::path file) {
    std::unique_ptr<LocalValues> s(new LocalValues());
    s->path_ = std::move(file);
    if (auto text = read_text_file(s->path_)) {
        if (auto parsed = json_object_map_from_text(*text)) s->values_ = std::move(*parsed);
        else set_aside_logged(s->path_, parsed.error());
    } else if (is_unusable_content_error(text.error(), s->path_)) {
        set_aside_logged(s->path_, text.error().message);
    }
    return s;
}

WsResult<void> LocalValues::write_locked() {
    ++writes_;
    return write_json_file(path_, values_);
}

std::uint64_t LocalValues::writes() const {
    std::lock_guard lock(mu_);
    return writes_;
}

std::map<std::string, std::string> scoped_values_get(const LocalValues& store, const std::string& scope) {
    std::lock_guard lock(store.mu_);
    auto it = store.values_.find(scope);
    return it == store.values_.end() ? std::map<std::string, std::string>{} : it->second;
}

std::vector<std::pair<std::string, std::map<std::string, std::string>>> scoped_values_list(const LocalValues& store,
                                                                                           std::string_view prefix) {
    std::lock_guard lock(store.mu_);
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> out;
    for (auto it = store.values_.lower_bound(std::string(prefix));
         it != store.values_.end() && it->first.starts_with(prefix); ++it)
        out.emplace_back(it->first, it->second);
    return out;
}

WsResult<void> scoped_values_remove(LocalValues& store, const std::string& scope,
                                    const std::optional<std::string>& key) {
    std::lock_guard lock(store.mu_);
    bool removed = false;
    if (key) {
        if (auto it = store.values_.find(scope); it != store.values_.end() && it->second.erase(*key) > 0) {
            removed = true;
            if (it->second.empty()) store.values_.erase(it);
        }
    } else {
        removed = store.values_.erase(scope) > 0;
    }
    if (!removed) return {};
    return store.write_locked();
}

WsResult<void> scoped_values_set(LocalValues& store, const std::string& from, const std::string& to) {
    std::lock_guard lock(store.mu_);
    auto node = store.values_.extract(from);
    if (node.empty()) return {};
    store.values_.erase(to);
    node.key() = to;
    store.values_.insert(std::move(node));
    return store.write_locked();
}

WsResult<void> LocalValues::apply_script_changes(const std::string& scope,
                                                 const std::vector<LocalValueChange>& changes) {
    if (changes.empty()) return {};
    std::lock_guard lock(mu_);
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
    return write_locked();
}

}  // namespace tavrel::workspace
