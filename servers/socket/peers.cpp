#include "servers/socket/peers.hpp"

#include <algorithm>

namespace tavrel::servers::socket {

UdpPeerTable::UdpPeerTable(ServerEvents events, Clock now) : events_(std::move(events)), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

std::uint64_t UdpPeerTable::touch_peer(const std::string& address) {
    const auto now = now_();
    if (auto it = peers_.find(address); it != peers_.end()) {
        it->second.last = now;
        return it->second.conn;
    }
    if (peers_.size() >= udp_peer_capacity) {
        using Item = std::pair<std::chrono::steady_clock::time_point, const std::string*>;
        std::vector<Item> all;
        all.reserve(peers_.size());
        for (const auto& [a, p] : peers_) all.emplace_back(p.last, &a);
        const auto n = std::min(udp_peers_forgotten_at_once, all.size());
        auto older = [](const Item& x, const Item& y) {
            return x.first != y.first ? x.first < y.first : *x.second < *y.second;
        };
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n - 1), all.end(), older);
        std::vector<std::string> oldest;
        for (std::size_t i = 0; i < n; ++i) oldest.push_back(*all[i].second);
        for (const auto& a : oldest) forget_peer(a, "too many clients, forgot the least active ones");
    }
    const auto conn = events_.next_connection_id();
    peers_.emplace(address, Peer{conn, now});
    ids_.emplace(conn, address);
    events_.connection_opened(conn, address, true);
    return conn;
}

void UdpPeerTable::forget_peer(const std::string& address, std::string_view reason) {
    auto it = peers_.find(address);
    if (it == peers_.end()) return;
    const auto conn = it->second.conn;
    ids_.erase(conn);
    peers_.erase(it);
    events_.connection_closed(conn, address, reason, true);
}

void UdpPeerTable::forget_idle_peers() {
    const auto now = now_();
    std::vector<std::string> idle;
    for (const auto& [a, p] : peers_)
        if (p.last <= now && now - p.last >= udp_peer_idle) idle.push_back(a);
    for (const auto& a : idle) forget_peer(a, "idle for 5 minutes");
}

void UdpPeerTable::forget_all(std::string_view reason) {
    for (const auto& [a, conn] : clients()) forget_peer(a, reason);
}

std::optional<std::string> UdpPeerTable::address_of(std::uint64_t conn) const {
    if (auto it = ids_.find(conn); it != ids_.end()) return it->second;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::uint64_t>> UdpPeerTable::clients() const {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    out.reserve(peers_.size());
    for (const auto& [a, p] : peers_) out.emplace_back(a, p.conn);
    return out;
}

}  // namespace tavrel::servers::socket
