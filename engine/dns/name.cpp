#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/dns/name.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/dns/text.hpp"

// After the C++ headers: ldns defines `bool` for C.
#include <ldns/ldns.h>

namespace tavrel::engine::dns {
namespace {}  // namespace

std::string reverse_lookup_name(std::string_view ip) {
    const std::string text(ip);
    unsigned char b[16];
    if (::inet_pton(AF_INET, text.c_str(), b) == 1)
        return fmt::format("{}.{}.{}.{}.in-addr.arpa.", b[3], b[2], b[1], b[0]);
    if (::inet_pton(AF_INET6, text.c_str(), b) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 15; i >= 0; --i) {
        out += hex[b[i] & 0x0F];
        out += '.';
        out += hex[b[i] >> 4];
        out += '.';
    }
    return out + "ip6.arpa.";
}

std::expected<std::string, std::string> prepare_dns_name(std::string_view text, std::uint16_t asked_type) {
    std::string_view s = core::text::trim(text);
    if (const auto sep = s.find("://"); sep != std::string_view::npos) s = s.substr(sep + 3);
    s = s.substr(0, std::min(s.size(), s.find_first_of("#/?")));
    if (const auto at = s.rfind('@'); at != std::string_view::npos) s = s.substr(at + 1);
    if (s.starts_with('[')) {
        s.remove_prefix(1);
        s = s.substr(0, std::min(s.size(), s.find(']')));
    } else if (const auto colon = s.find(':'); colon != std::string_view::npos &&
                                               s.find(':', colon + 1) == std::string_view::npos &&
                                               std::all_of(s.begin() + static_cast<std::ptrdiff_t>(colon) + 1, s.end(),
                                                           [](char c) { return c >= '0' && c <= '9'; })) {
        s = s.substr(0, colon);
    }
    if (s.empty()) return std::unexpected("Enter a name to look up, e.g. example.com");
    if (auto reverse = reverse_lookup_name(s); !reverse.empty()) {
        if (asked_type != type_ptr) return std::unexpected("Use PTR to look up an IP address");
        return reverse;
    }
    // The codec takes any byte in a label; what is left of a URL or a pasted line is refused here.
    for (char c : s)
        if (c == ':' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::unexpected(
                fmt::format("'{}' is not a valid DNS name: {} is not allowed in a name", s,
                            c == ':' ? std::string("':'") : fmt::format("the byte {}", static_cast<int>(c))));
    std::string ascii(s);
    if (std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        char* out = nullptr;
        const int rc = idn2_to_ascii_8z(ascii.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
        if (rc != IDN2_OK)
            return std::unexpected(fmt::format("'{}' is not a valid DNS name: {}", s, idn2_strerror(rc)));
        ascii = out;
        idn2_free(out);
    }
    ldns_rdf* rdf = nullptr;
    if (auto st = ldns_str2rdf_dname(&rdf, ascii.c_str()); st != LDNS_STATUS_OK)
        return std::unexpected(fmt::format("'{}' is not a valid DNS name: {}", s, ldns_get_errorstr_by_id(st)));
    char* printed = ldns_rdf2str(rdf);
    ldns_rdf_deep_free(rdf);
    std::string name = printed ? printed : ascii;
    std::free(printed);
    return name;
}

}  // namespace tavrel::engine::dns
