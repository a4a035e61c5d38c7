#include "engine/dns/resolv_conf.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

// After the C++ headers: ldns defines `bool` for C.
#include <ldns/ldns.h>

namespace tavrel::engine::dns {

std::vector<NameServer> read_resolv_conf_servers(std::string_view text) {
    std::vector<NameServer> out;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const auto end = std::min(text.size(), text.find('\n', pos));
        std::string line(text.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string first, second;
        if (!(words >> first >> second) || first != "nameserver") continue;
        unsigned char buf[16];
        if (::inet_pton(AF_INET, second.c_str(), buf) != 1 && ::inet_pton(AF_INET6, second.c_str(), buf) != 1) continue;
        NameServer s{second, 53};
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
        if (end == text.size()) break;
    }
    return out;
}

std::expected<std::vector<NameServer>, std::string> read_system_name_servers(const std::string& path) {
    ldns_resolver* resolver = nullptr;
    const ldns_status st = ldns_resolver_new_frm_file(&resolver, path.c_str());
    if (st != LDNS_STATUS_OK) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto servers = read_resolv_conf_servers(text);
        if (servers.empty()) return std::unexpected(std::string(ldns_get_errorstr_by_id(st)));
        return servers;
    }
    std::vector<NameServer> out;
    ldns_rdf** list = ldns_resolver_nameservers(resolver);
    for (std::size_t i = 0; i < ldns_resolver_nameserver_count(resolver); ++i) {
        char* text = ldns_rdf2str(list[i]);
        if (!text) continue;
        NameServer s{text, 53};
        std::free(text);
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    ldns_resolver_deep_free(resolver);
    return out;
}

}  // namespace tavrel::engine::dns
