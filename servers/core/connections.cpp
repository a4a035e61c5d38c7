#include "servers/core/connections.hpp"

namespace tavrel::servers {

void ConnectionTable::insert(std::string key, Entry entry) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::move(key), std::move(entry));
}

bool ConnectionTable::close(std::string_view key, std::string_view reason) {
    std::optional<Entry> found;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(std::string(key));
        if (it == entries_.end()) return false;
        found = std::move(it->second);
        entries_.erase(it);
    }
    found->token.cancel();
    events_.connection_closed(found->conn, found->peer, reason);
    return true;
}

void ConnectionTable::close_connection(std::uint64_t conn) {
    std::optional<std::string> key;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [k, e] : entries_)
            if (e.conn == conn) {
                key = k;
                break;
            }
    }
    if (key) close(*key, "closed by you");
}

}  // namespace tavrel::servers
