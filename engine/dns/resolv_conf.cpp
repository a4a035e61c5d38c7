#include "engine/dns/resolv_conf.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "core/whole_file.hpp"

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
        // The address in its usual form, so that two spellings of one address count once.
        unsigned char buf[16];
        char shown[INET6_ADDRSTRLEN] = {};
        const int family = ::inet_pton(AF_INET, second.c_str(), buf) == 1    ? AF_INET
                           : ::inet_pton(AF_INET6, second.c_str(), buf) == 1 ? AF_INET6
                                                                             : 0;
        if (family == 0 || !::inet_ntop(family, buf, shown, sizeof shown)) continue;
        NameServer s{shown, 53};
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
        if (end == text.size()) break;
    }
    return out;
}

std::expected<std::vector<NameServer>, std::string> read_system_name_servers(const std::string& path) {
    auto text = core::read_whole_file(path);
    if (!text) return std::unexpected(std::string(std::strerror(text.error())));
    return read_resolv_conf_servers(*text);
}

}  // namespace tavrel::engine::dns
