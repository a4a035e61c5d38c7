#include "servers/mcp/sessions.hpp"

#include <openssl/rand.h>

#include <array>

namespace tavrel::servers::mcp {

void McpServerSession::add_stream(Stream stream) {
    std::lock_guard lock(mutex_);
    std::erase_if(open_, [](const Stream& s) { return s->abandoned(); });
    open_.push_back(std::move(stream));
}

std::vector<Stream> McpServerSession::streams() {
    std::vector<Stream> out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& s : open_)
            if (!s->abandoned()) out.push_back(s);
    }
    if (legacy) out.push_back(legacy);
    return out;
}

// In the table before it is logged as open: whoever sees the session open can close it by its
// connection id at once.
void McpSessionTable::insert(Session session) {
    std::optional<std::string> evict;
    {
        std::lock_guard lock(mutex_);
        if (entries_.size() >= caps_.sessions) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (oldest == entries_.end() || it->second->last_active() < oldest->second->last_active()) oldest = it;
            if (oldest != entries_.end()) evict = oldest->first;
        }
        entries_.insert_or_assign(session->id, session);
    }
    events_.connection_opened(session->conn, session->peer);
    if (evict) close(*evict, reason_too_many);
}

Session McpSessionTable::find(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(id));
    if (it == entries_.end()) return nullptr;
    it->second->touch();
    return it->second;
}

bool McpSessionTable::close(std::string_view id, std::string_view reason) {
    Session found;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(std::string(id));
        if (it == entries_.end()) return false;
        found = std::move(it->second);
        entries_.erase(it);
    }
    found->closed.cancel();
    events_.connection_closed(found->conn, found->peer, reason);
    return true;
}

void McpSessionTable::close_connection(std::uint64_t conn) {
    std::optional<std::string> id;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [k, s] : entries_)
            if (s->conn == conn) {
                id = k;
                break;
            }
    }
    if (id) close(*id, reason_by_you);
}

std::vector<Session> McpSessionTable::all() {
    std::lock_guard lock(mutex_);
    std::vector<Session> out;
    out.reserve(entries_.size());
    for (const auto& [k, s] : entries_) out.push_back(s);
    return out;
}

std::size_t McpSessionTable::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::optional<std::string> new_mcp_session_id() {
    return new_mcp_session_id(
        [](std::span<unsigned char> out) { return RAND_bytes(out.data(), static_cast<int>(out.size())) == 1; });
}

std::optional<std::string> new_mcp_session_id(const std::function<bool(std::span<unsigned char>)>& random_bytes) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    while (id.size() < 24) {
        std::array<unsigned char, 32> bytes{};
        if (!random_bytes(bytes)) return std::nullopt;
        // 248 is the largest multiple of 62 within a byte: rejecting above it keeps every
        // character equally likely.
        for (auto b : bytes)
            if (b < 248 && id.size() < 24) id.push_back(alphabet[b % 62]);
    }
    return id;
}

}  // namespace tavrel::servers::mcp
