#pragma once
// The DNS query engine: one question, asked of the server the request names (this computer's
// servers, UDP with a TCP retry, TCP, DNS over TLS or DNS over HTTPS) under one deadline, with
// one retry without EDNS for servers that refuse it, the operating system's lookup as the
// fall-back and cross-check of this computer's servers, and the finished result record.
#include <cstdint>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "engine/dns/result.hpp"
#include "engine/dns/system_lookup.hpp"
#include "engine/http/error.hpp"
#include "engine/http/options.hpp"
#include "engine/http/transport_stream.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::engine::dns {

// The request field's default: 5 seconds.
inline constexpr std::uint64_t default_timeout_ms = 5000;
// The operating system's cross-check takes at most this long.
inline constexpr std::uint64_t cross_check_cap_ms = 1500;

struct DnsQuery {
    std::string name;              // as the user wrote it, variables substituted
    std::string type;              // "A", "MX", "TYPE65", "" or "GET" for A
    std::string server;            // the server setting; empty for this computer's servers
    std::uint64_t timeout_ms = 0;  // 0: 5 s; very large values saturate
    bool recursion = true;
    std::vector<std::string> unresolved;
};

// What the engine needs besides the client options; all must outlive the query.
struct DnsRuntime {
    http::TlsConfigCache* tls_cache = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    std::string resolv_conf = "/etc/resolv.conf";
    // How a server given by name is found, as every client of the engine finds its peer.
    http::HostLookup server_lookup = http::system_host_lookup;
    // How the operating system answers a name when this computer has no servers (and the
    // cross-check of a server's answer).
    NameLookup lookup = lookup_with_getaddrinfo;
};

core::Task<http::Result<DnsQueryResult>> query_dns(DnsQuery query, http::ClientOptions options, DnsRuntime runtime);

}  // namespace tavrel::engine::dns
