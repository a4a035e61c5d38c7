#include "api/send/registry.hpp"

#include <vector>

namespace tavrel::api::send {

void RunRegistry::add(const std::string& id, std::uint64_t number, CancelToken token) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = entries_.try_emplace(id, Entry{number, token});
    if (inserted) return;
    it->second.token.cancel();  // a second holder under the same id stops the first
    it->second = Entry{number, std::move(token)};
}

void RunRegistry::remove_own(const std::string& id, std::uint64_t number) {
    std::lock_guard lock(mu_);
    if (auto it = entries_.find(id); it != entries_.end() && it->second.number == number) entries_.erase(it);
}

bool RunRegistry::cancel(const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    it->second.token.cancel();
    entries_.erase(it);
    return true;
}

void RunRegistry::cancel_all() {
    std::map<std::string, Entry, std::less<>> all;
    {
        std::lock_guard lock(mu_);
        all.swap(entries_);
    }
    for (auto& [id, e] : all) e.token.cancel();
}

std::size_t RunRegistry::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace tavrel::api::send
