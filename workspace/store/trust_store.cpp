#include "workspace/store/trust_store.hpp"

#include <algorithm>

#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {

JsonMap& TrustStore::loaded() {
    if (map_) return *map_;
    // A missing file, one that cannot be read and one that does not parse all start the store
    // empty, quietly; the next change writes the map in memory over it.
    map_.emplace();
    if (auto text = read_text_file(file_))
        if (auto map = json_map_from_str(*text)) *map_ = std::move(*map);
    return *map_;
}

void TrustStore::save() {
    if (auto saved = write_json_map(file_, *map_); !saved)
        log::warn("workspace::store", "could not save " + what_ + ": " + saved.error().message);
}

bool TrustStore::contains(std::string_view key, std::string_view fingerprint) {
    std::lock_guard lock(mutex_);
    const auto& map = loaded();
    const auto it = map.find(std::string(key));
    return it != map.end() && std::find(it->second.begin(), it->second.end(), fingerprint) != it->second.end();
}

void TrustStore::trust(std::string_view key, std::string fingerprint) {
    std::lock_guard lock(mutex_);
    auto& list = loaded()[std::string(key)];
    if (repeat_ == Repeat::move_first) {
        if (const auto it = std::find(list.begin(), list.end(), fingerprint); it != list.end()) list.erase(it);
    } else {
        if (!list.empty() && list.back() == fingerprint) return;
        std::erase(list, fingerprint);
    }
    list.push_back(std::move(fingerprint));
    if (list.size() > cap_) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(cap_));
    save();
}

void TrustStore::forget(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto& map = loaded();
    if (map.erase(std::string(key)) == 0) return;
    save();
}

}  // namespace tavrel::workspace
