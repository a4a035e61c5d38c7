#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/dns/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace tavrel::engine::dns {
namespace {

struct TypeName {
    std::uint16_t number;
    std::string_view name;
};
constexpr std::array<TypeName, 39> type_names{{
    {0, "ZERO"},        {1, "A"},      {2, "NS"},        {5, "CNAME"},  {6, "SOA"},      {10, "NULL"},
    {12, "PTR"},        {13, "HINFO"}, {15, "MX"},       {16, "TXT"},   {24, "SIG"},     {25, "KEY"},
    {28, "AAAA"},       {33, "SRV"},   {35, "NAPTR"},    {37, "CERT"},  {39, "DNAME"},   {41, "OPT"},
    {43, "DS"},         {44, "SSHFP"}, {46, "RRSIG"},    {47, "NSEC"},  {48, "DNSKEY"},  {50, "NSEC3"},
    {51, "NSEC3PARAM"}, {52, "TLSA"},  {53, "SMIMEA"},   {59, "CDS"},   {60, "CDNSKEY"}, {61, "OPENPGPKEY"},
    {62, "CSYNC"},      {64, "SVCB"},  {65, "HTTPS"},    {250, "TSIG"}, {251, "IXFR"},   {252, "AXFR"},
    {255, "ANY"},       {257, "CAA"},  {65305, "ANAME"},
}};

// Reachable by name in a request; IXFR, OPT and ZERO only through TYPEn.
constexpr std::array<std::string_view, 36> queryable{
    "A",          "AAAA", "ANAME", "ANY",   "AXFR",   "CAA", "CDNSKEY", "CDS",   "CERT", "CNAME", "CSYNC",      "DNAME",
    "DNSKEY",     "DS",   "HINFO", "HTTPS", "KEY",    "MX",  "NAPTR",   "NS",    "NSEC", "NSEC3", "NSEC3PARAM", "NULL",
    "OPENPGPKEY", "PTR",  "RRSIG", "SIG",   "SMIMEA", "SOA", "SRV",     "SSHFP", "SVCB", "TLSA",  "TSIG",       "TXT"};

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 19> rcode_names{{
    {0, "NOERROR"},  {1, "FORMERR"},  {2, "SERVFAIL"},  {3, "NXDOMAIN"},   {4, "NOTIMP"},
    {5, "REFUSED"},  {6, "YXDOMAIN"}, {7, "YXRRSET"},   {8, "NXRRSET"},    {9, "NOTAUTH"},
    {10, "NOTZONE"}, {16, "BADVERS"}, {17, "BADKEY"},   {18, "BADTIME"},   {19, "BADMODE"},
    {20, "BADNAME"}, {21, "BADALG"},  {22, "BADTRUNC"}, {23, "BADCOOKIE"},
}};

// The length of the valid UTF-8 sequence at the start of `s` and its code point, or 0.
std::pair<std::size_t, std::uint32_t> utf8_sequence(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) return {1, b0};
    std::size_t n = 0;
    std::uint32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) n = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) n = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) n = 4, cp = b0 & 0x07, min = 0x10000;
    else return {0, 0};
    if (s.size() < n) return {0, 0};
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {n, cp};
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    while (!s.empty()) {
        const auto [n, cp] = utf8_sequence(s);
        if (n == 0) {
            out += fmt::format("\\{:03}", static_cast<unsigned char>(s[0]));
            s.remove_prefix(1);
            continue;
        }
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) out += fmt::format("\\{:03}", cp);
        else if (cp == '"' || cp == '\\') (out += '\\') += static_cast<char>(cp);
        else out.append(s.substr(0, n));
        s.remove_prefix(n);
    }
    out += '"';
}

}  // namespace

std::optional<std::string_view> dns_type_name(std::uint16_t type) {
    for (const auto& t : type_names)
        if (t.number == type) return t.name;
    return std::nullopt;
}

std::string dns_type_text(std::uint16_t type) {
    if (auto name = dns_type_name(type)) return std::string(*name);
    return fmt::format("TYPE{}", type);
}

std::string dns_class_text(std::uint16_t cls, bool opt) {
    if (opt) return "OPT";
    switch (cls) {
        case 1: return "IN";
        case 3: return "CH";
        case 4: return "HS";
        case 254: return "NONE";
        case 255: return "ANY";
        default: return fmt::format("CLASS{}", cls);
    }
}

std::string dns_rcode_text(std::uint16_t rcode) {
    for (const auto& [n, name] : rcode_names)
        if (n == rcode) return std::string(name);
    return fmt::format("RCODE{}", rcode);
}

std::expected<std::uint16_t, std::string> parse_dns_record_type(std::string_view text) {
    const auto trimmed = core::text::trim(text);
    std::string upper(trimmed);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    std::optional<std::uint16_t> type;
    if (upper.empty() || upper == "GET") return type_a;
    if (upper.size() > 4 && upper.starts_with("TYPE")) {
        std::string_view digits = std::string_view(upper).substr(4);
        if (digits.front() == '+') digits.remove_prefix(1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() && value <= 65535)
            type = static_cast<std::uint16_t>(value);
    }
    if (!type) {
        if (upper == "*") type = type_any;
        else if (std::find(queryable.begin(), queryable.end(), upper) != queryable.end())
            for (const auto& t : type_names)
                if (t.name == upper) type = t.number;
    }
    if (!type) return std::unexpected(fmt::format("Unknown DNS record type '{}'", trimmed));
    if (*type == type_opt) return std::unexpected("OPT is not a record type that can be queried");
    if (*type == type_axfr || *type == type_ixfr)
        return std::unexpected("Zone transfers (AXFR, IXFR) are not supported");
    return *type;
}

std::string txt_data_text(std::string_view strings) {
    std::string out;
    while (!strings.empty()) {
        const auto len = static_cast<unsigned char>(strings[0]);
        const auto piece = strings.substr(1, len);
        strings.remove_prefix(std::min<std::size_t>(strings.size(), std::size_t{1} + len));
        if (!out.empty()) out += ' ';
        append_quoted(out, piece);
    }
    return out;
}

}  // namespace tavrel::engine::dns
