#pragma once
// The name servers of this computer's resolver configuration ("/etc/resolv.conf").
#include "core/expected.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::engine::dns {

struct NameServer {
    std::string ip;  // without brackets
    unsigned short port = 53;
    bool operator==(const NameServer&) const = default;
};

// Every "nameserver ADDRESS" line whose address is a complete IPv4 or IPv6 address (no zone
// index), port 53, each once, in the file's order.
std::vector<NameServer> read_resolv_conf_servers(std::string_view text);

}  // namespace tavrel::engine::dns

namespace tavrel::engine::dns {

// This computer's name servers: `read_resolv_conf_servers` of the file at `path`. Fails with the
// operating system's error text when the file cannot be read. Blocking: run on a worker.
std::expected<std::vector<NameServer>, std::string> read_system_name_servers(const std::string& path);

}  // namespace tavrel::engine::dns
