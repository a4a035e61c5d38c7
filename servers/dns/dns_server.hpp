#pragma once
// The DNS mock: answers standard queries over UDP and TCP on one port from the configured zone,
// passes what the zone cannot answer to its upstream (a DNS server by address, or this
// computer's resolver), and logs every exchange with a one-line summary and a dig-like text.
// At most 256 UDP queries (each a task of its own) and 64 TCP connections are handled at once;
// more are dropped and logged, never queued.
#include <cstdint>
#include "core/expected.hpp"
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/task.hpp"
#include "engine/dns/system_lookup.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/stop.hpp"
#include "servers/core/traffic.hpp"

namespace boost::asio {
class io_context;
}

namespace tavrel::core::runtime {
template <class T>
class Receiver;
}

namespace tavrel::servers {
struct ServerCommand;
}

namespace tavrel::servers::dns {

class DnsZone;

inline constexpr std::size_t max_udp_queries = 256;
inline constexpr std::size_t max_tcp_connections = 64;

// The zone of a running server, rebuilt when the definition's records or upstream change (its
// notes are written then, and only then), and the lookup that this computer's resolver answers
// through when it is the upstream.
class DnsZoneCache {
public:
    DnsZoneCache(std::shared_ptr<DefinitionChannel> channel, std::string own_ip, std::uint16_t own_port,
                 ServerEvents events, engine::dns::NameLookup lookup = engine::dns::lookup_with_getaddrinfo);
    std::shared_ptr<const DnsZone> current();
    const engine::dns::NameLookup& lookup() const { return lookup_; }

private:
    std::mutex mutex_;
    std::shared_ptr<DefinitionChannel> channel_;
    std::string own_ip_;
    std::uint16_t own_port_;
    ServerEvents events_;
    engine::dns::NameLookup lookup_;
    std::uint64_t version_ = 0;
    std::shared_ptr<const DnsZone> zone_;
};

// What one message gets: the bytes to send back and the log's summary line and detail text. While
// the log has taken all it keeps for the second, the texts are not made (`described` is false).
struct DnsReply {
    std::string bytes;
    std::string summary;
    std::string detail;
    bool described = true;
};

// The response code of a failed look-up of this computer's resolver: SERVFAIL when the time ran
// out or the resolver's message speaks of a temporary failure ("temporar", any case), else
// NXDOMAIN.
std::uint16_t system_failure_rcode(bool timed_out, std::string_view message);

// The sockets of a DNS server, bound before it runs.
class BoundDns {
public:
    BoundDns();
    ~BoundDns();
    BoundDns(BoundDns&&) noexcept;
    BoundDns& operator=(BoundDns&&) noexcept;
    std::uint16_t port() const;
    std::string ip() const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

struct DnsBindError {
    std::error_code error;
    bool udp = true;
    std::optional<std::string> message;  // a whole sentence, when not the system's error
};

// A fixed port binds UDP on the first of `addresses` that binds (TCP is bound when serving); port
// 0 takes a port free for both, at most 20 tries, the last UDP error the failure when none found one.
std::expected<BoundDns, DnsBindError> bind_dns(boost::asio::io_context& io,
                                               const std::vector<boost::asio::ip::address>& addresses,
                                               std::uint16_t port);
// The same on a literal host (`literal_listen_address`).
std::expected<BoundDns, DnsBindError> bind_dns(boost::asio::io_context& io, std::string_view host, std::uint16_t port);

// The serving of a DNS mock: its loop, the tasks of one datagram and of one TCP connection, the
// answer to one message and the logging of an exchange.
class DnsServer {
public:
    // Serves until `stop`; fails only when the UDP socket's own address cannot be read. One loop
    // takes the datagrams, the connections over TCP, the user's commands (a DNS server has no
    // connections to send to) and the definition's changes. Names asked of this computer's
    // resolver go to `lookup`.
    static core::Task<std::expected<void, std::string>> serve(
        BoundDns bound, StopToken stop, ServerEvents events, std::shared_ptr<DefinitionChannel> channel,
        std::shared_ptr<core::runtime::Receiver<ServerCommand>> commands,
        engine::dns::NameLookup lookup = engine::dns::lookup_with_getaddrinfo);

    // Decides the answer to one message; nothing (and an error entry) for messages that get none.
    // The zone is taken from `cache` only once the message has been read as a query that it may
    // answer, so a message refused before then never rebuilds it.
    static core::Task<std::optional<DnsReply>> handle_packet(std::string message, std::string peer, bool tcp,
                                                             std::shared_ptr<DnsZoneCache> cache, ServerEvents events);

    // One held place of the queries or connections handled at once; given back when it goes.
    class Permit;

    // Answers one datagram from the server's socket; `stop` ends it with nothing sent or logged.
    static core::Task<void> udp_query(std::shared_ptr<boost::asio::ip::udp::socket> socket, std::string datagram,
                                      boost::asio::ip::udp::endpoint from, std::shared_ptr<DnsZoneCache> cache,
                                      ServerEvents events, StopToken stop, Permit permit);
    // Answers the messages of one connection over TCP, one after the other, until it ends.
    static core::Task<void> tcp_connection(boost::asio::ip::tcp::socket socket, std::string peer,
                                           std::shared_ptr<DnsZoneCache> cache, ServerEvents events, StopToken stop,
                                           Permit permit);

    // Counts the exchange, and logs it when its texts were made (else it is counted as left out).
    static void log_exchange(const ServerEvents& events, DnsReply& reply, const std::string& peer,
                             std::uint64_t bytes_in);
    // Counts one exchange (a request and both sizes) and logs its summary and text, with the bytes
    // received as its size, when the log admits it (the text counts against the budget).
    static void record_traffic(const ServerEvents& events, TrafficKind kind, std::optional<std::string> peer,
                               std::string summary, std::string text, std::uint64_t bytes_in, std::uint64_t bytes_out);
};

}  // namespace tavrel::servers::dns
