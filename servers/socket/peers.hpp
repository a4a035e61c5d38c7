#pragma once
// The clients of a UDP mock. UDP has no connections, so each source address the server hears
// from becomes a client with a connection number, logged as connected, until it is forgotten:
// silent for 5 minutes, pushed out when 10,000 are known (the 100 least active go), forgotten by
// the user, or the server stops. Its open and close entries count against the log's per-second
// budget, since anyone can forge source addresses. Used by the server's one task only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "servers/core/traffic.hpp"

namespace tavrel::servers::socket {

inline constexpr std::size_t udp_peer_capacity = 10'000;
inline constexpr std::size_t udp_peers_forgotten_at_once = 100;
inline constexpr std::chrono::seconds udp_peer_idle{300};

class UdpPeerTable {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit UdpPeerTable(ServerEvents events, Clock now = {});

    // Ends every client (the server stops).
    void forget_all(std::string_view reason);

    std::optional<std::string> address_of(std::uint64_t conn) const;
    // Every client: address and connection number.
    std::vector<std::pair<std::string, std::uint64_t>> clients() const;
    std::size_t size() const { return peers_.size(); }

private:
    struct Peer {
        std::uint64_t conn = 0;
        std::chrono::steady_clock::time_point last;
    };
    ServerEvents events_;
    Clock now_;
    std::unordered_map<std::string, Peer> peers_;
    std::unordered_map<std::uint64_t, std::string> ids_;

    friend std::uint64_t touch_peer(UdpPeerTable& table, const std::string& address);
    friend void forget_peer(UdpPeerTable& table, const std::string& address, std::string_view reason);
    friend void forget_idle_peers(UdpPeerTable& table);
};

// The address's connection number; a new address is announced first (making room when full).
std::uint64_t touch_peer(UdpPeerTable& table, const std::string& address);
// Ends that client with `reason`; an unknown address changes nothing.
void forget_peer(UdpPeerTable& table, const std::string& address, std::string_view reason);
// Ends every client silent for 5 minutes or more.
void forget_idle_peers(UdpPeerTable& table);

}  // namespace tavrel::servers::socket
