#pragma once
// A configured DNS record for the DNS mock's tests.
#include <cstdint>
#include <string>

#include "workspace/model/mock_replies.hpp"

namespace tavrel::servers::dns_testing {

inline workspace::DnsRecord dns_record(std::string name, std::string type, std::string value, std::uint32_t ttl = 60) {
    workspace::DnsRecord r;
    r.name = std::move(name);
    r.type = std::move(type);
    r.value = std::move(value);
    r.ttl = ttl;
    return r;
}

}  // namespace tavrel::servers::dns_testing
