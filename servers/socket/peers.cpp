#include "servers/socket/peers.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace tavrel::servers::socket {

namespace {

// Where a client address sorts among clients last heard at the same moment: IPv4 before IPv6,
// then by the address's bytes, then by port ("10.0.0.9:1" before "10.0.0.10:1"). A text that is
// no socket address sorts after both, by its text.
struct AddressOrder {
    int family = 2;  // 0 IPv4, 1 IPv6, 2 not an address
    std::array<unsigned char, 16> bytes{};
    std::uint16_t port = 0;
    std::string_view text;
    auto operator<=>(const AddressOrder&) const = default;
};

AddressOrder address_order(std::string_view address) {
    AddressOrder out;
    out.text = address;
    const bool v6 = address.starts_with('[');
    const auto colon = v6 ? address.find("]:") : address.rfind(':');
    if (colon == std::string_view::npos) return out;
    const auto host = std::string(v6 ? address.substr(1, colon - 1) : address.substr(0, colon));
    const auto port_text = address.substr(colon + (v6 ? 2 : 1));
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size()) return out;
    if (::inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), out.bytes.data()) != 1) return out;
    out.family = v6 ? 1 : 0;
    out.port = port;
    out.text = {};
    return out;
}

}  // namespace

UdpPeerTable::UdpPeerTable(ServerEvents events, Clock now) : events_(std::move(events)), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

std::uint64_t touch_peer(UdpPeerTable& table, const std::string& address) {
    auto& peers = table.peers_;
    const auto now = table.now_();
    if (auto it = peers.find(address); it != peers.end()) {
        it->second.last = now;
        return it->second.conn;
    }
    if (peers.size() >= udp_peer_capacity) {
        struct Item {
            std::chrono::steady_clock::time_point last;
            AddressOrder order;
            const std::string* address;
        };
        std::vector<Item> all;
        all.reserve(peers.size());
        for (const auto& [a, p] : peers) all.push_back({p.last, address_order(a), &a});
        const auto n = std::min(udp_peers_forgotten_at_once, all.size());
        auto older = [](const Item& x, const Item& y) {
            return x.last != y.last ? x.last < y.last : x.order < y.order;
        };
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n - 1), all.end(), older);
        std::vector<std::string> oldest;
        for (std::size_t i = 0; i < n; ++i) oldest.push_back(*all[i].address);
        for (const auto& a : oldest) forget_peer(table, a, "too many clients, forgot the least active ones");
    }
    const auto conn = table.events_.next_connection_id();
    peers.emplace(address, UdpPeerTable::Peer{conn, now});
    table.ids_.emplace(conn, address);
    table.events_.connection_opened(conn, address, true);
    return conn;
}

void forget_peer(UdpPeerTable& table, const std::string& address, std::string_view reason) {
    auto it = table.peers_.find(address);
    if (it == table.peers_.end()) return;
    const auto conn = it->second.conn;
    table.ids_.erase(conn);
    table.peers_.erase(it);
    table.events_.connection_closed(conn, address, reason, true);
}

void forget_idle_peers(UdpPeerTable& table) {
    const auto now = table.now_();
    std::vector<std::string> idle;
    for (const auto& [a, p] : table.peers_)
        if (p.last <= now && now - p.last >= udp_peer_idle) idle.push_back(a);
    for (const auto& a : idle) forget_peer(table, a, "idle for 5 minutes");
}

void UdpPeerTable::forget_all(std::string_view reason) {
    for (const auto& [a, conn] : clients()) forget_peer(*this, a, reason);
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
