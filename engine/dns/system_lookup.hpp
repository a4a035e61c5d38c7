#pragma once
// This computer's own lookup (getaddrinfo, which reads the hosts file, mDNS and VPN settings) on
// the blocking pool, raced against a time-out: a lookup that outlives it finishes on its worker
// and is forgotten.
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <functional>
#include <string>
#include <vector>

#include "core/task.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::engine::dns {

struct SystemLookupError {
    int code = 0;  // the resolver's EAI_* code; 0 with `timed_out`
    bool timed_out = false;
    std::string message;  // the resolver's own text, or "timed out"
    // The resolver said the failure may pass (EAI_AGAIN), or the time ran out.
    bool temporary() const;
};

using LookupOutcome = std::expected<std::vector<std::string>, SystemLookupError>;

// A lookup of every distinct address of a name, both families, in the resolver's order; it may
// block, and runs on the blocking pool.
using NameLookup = std::function<LookupOutcome(const std::string& name)>;

// This computer's resolver (getaddrinfo).
LookupOutcome lookup_with_getaddrinfo(const std::string& name);

// The distinct addresses of `name` (trailing dots removed) in the resolver's order: IPv6 only
// for AAAA, IPv4 only for every other type.
core::Task<LookupOutcome> system_lookup(std::string name, std::uint16_t type, std::chrono::milliseconds timeout,
                                        boost::asio::thread_pool& blocking,
                                        NameLookup lookup = lookup_with_getaddrinfo);

// Every distinct address of `name`, both families, in the resolver's order.
core::Task<LookupOutcome> system_lookup_all(std::string name, std::chrono::milliseconds timeout,
                                            boost::asio::thread_pool& blocking,
                                            NameLookup lookup = lookup_with_getaddrinfo);

}  // namespace tavrel::engine::dns
