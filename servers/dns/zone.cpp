#include "servers/dns/zone.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include "core/expected.hpp"
#include <optional>
#include <charconv>
#include <cstdlib>
#include <sstream>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/dns/name.hpp"
#include "engine/dns/text.hpp"

namespace tavrel::servers::dns {
namespace {

namespace ed = engine::dns;
using core::text::trim;

// The record types the mock serves, in the order its notes name them.
constexpr std::pair<std::string_view, std::uint16_t> served_types[] = {
    {"A", 1}, {"AAAA", 28}, {"CNAME", 5}, {"TXT", 16}, {"MX", 15}, {"NS", 2}, {"PTR", 12}, {"SRV", 33}, {"CAA", 257}};

std::string take_string(char* s) {
    if (!s) return {};
    std::string out(s);
    std::free(s);
    return out;
}

std::string rdf_text(const ldns_rdf* rdf) { return take_string(ldns_rdf2str(rdf)); }

using Reason = std::expected<Rdf, std::string>;

// A name written in a record: master-file syntax, absolute.
Reason parse_zone_name(std::string_view written) {
    const auto text = trim(written);
    if (text == ".") return Rdf(ldns_dname_new_frm_str("."));
    std::string_view s = text;
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s.empty()) return std::unexpected("the name is empty");
    // Any White_Space character, as the trimming counts them (a no-break space pasted in too).
    for (std::size_t i = 0; i < s.size(); ++i)
        if (core::text::space_at(s, i) > 0)
            return std::unexpected(fmt::format("'{}' is not a valid name (it contains spaces)", text));
    ldns_rdf* rdf = nullptr;
    if (auto st = ldns_str2rdf_dname(&rdf, (std::string(s) + ".").c_str()); st != LDNS_STATUS_OK)
        return std::unexpected(fmt::format("'{}' is not a valid name: {}", text, ldns_get_errorstr_by_id(st)));
    return Rdf(rdf);
}

// The words of a value, split at White_Space as the trimming counts it (a no-break space too).
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (std::size_t n = core::text::space_at(s, i)) i += n;
        const auto start = i;
        while (i < s.size() && core::text::space_at(s, i) == 0) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The whole UTF-8 character that starts at s[i] (one byte when its lead byte is not one).
std::string_view char_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return s.substr(i, std::min(n, s.size() - i));
}

std::optional<unsigned> number_up_to(std::string_view word, unsigned most) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (word.empty() || ec != std::errc{} || end != word.data() + word.size() || v > most) return std::nullopt;
    return v;
}

ldns_rdf* int16_rdf(unsigned v) { return ldns_native2rdf_int16(LDNS_RDF_TYPE_INT16, static_cast<std::uint16_t>(v)); }

bool is_ip(std::string_view s, int family) {
    unsigned char buf[16];
    return ::inet_pton(family, std::string(s).c_str(), buf) == 1;
}

// TXT strings of a value: quoted strings with backslash escapes, or the whole value as one.
std::expected<std::vector<std::string>, std::string> txt_strings(std::string_view v) {
    if (v.empty() || v.front() != '"') return std::vector<std::string>{std::string(v)};
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < v.size()) {
        if (const auto n = core::text::space_at(v, i)) {
            i += n;
            continue;
        }
        if (v[i] != '"')
            return std::unexpected(
                fmt::format("unexpected '{}' outside quotes (quote every string or none)", char_at(v, i)));
        std::string s;
        bool closed = false;
        for (++i; i < v.size(); ++i) {
            if (v[i] == '\\') {
                if (i + 1 >= v.size()) return std::unexpected("the value ends with a lone backslash");
                s += v[++i];
            } else if (v[i] == '"') {
                closed = true;
                ++i;
                break;
            } else {
                s += v[i];
            }
        }
        if (!closed) return std::unexpected("a quote is not closed");
        out.push_back(std::move(s));
    }
    return out;
}

using RrResult = std::expected<Rr, std::string>;

Rr new_rr(std::uint16_t type, std::uint32_t ttl) {
    Rr rr(ldns_rr_new(), RrFree{});
    ldns_rr_set_type(rr.get(), static_cast<ldns_rr_type>(type));
    ldns_rr_set_class(rr.get(), LDNS_RR_CLASS_IN);
    ldns_rr_set_ttl(rr.get(), ttl);
    ldns_rr_set_owner(rr.get(), ldns_dname_new_frm_str("."));
    return rr;
}

RrResult record_data(std::uint16_t type, std::uint32_t ttl, std::string_view value) {
    auto rr = new_rr(type, ttl);
    auto push = [&](ldns_rdf* rdf) { ldns_rr_push_rdf(rr.get(), rdf); };
    switch (type) {
        case 1:
            if (!is_ip(value, AF_INET))
                return std::unexpected(fmt::format("'{}' is not an IPv4 address (e.g. 127.0.0.1)", value));
            push(ldns_rdf_new_frm_str(LDNS_RDF_TYPE_A, std::string(value).c_str()));
            return rr;
        case 28:
            if (!is_ip(value, AF_INET6))
                return std::unexpected(fmt::format("'{}' is not an IPv6 address (e.g. ::1)", value));
            push(ldns_rdf_new_frm_str(LDNS_RDF_TYPE_AAAA, std::string(value).c_str()));
            return rr;
        case 2:
        case 5:
        case 12: {
            auto name = parse_zone_name(value);
            if (!name) return std::unexpected(name.error());
            push(name->release());
            return rr;
        }
        case 15: {
            const auto w = words(value);
            if (w.size() != 2)
                return std::unexpected("expected \u201cpreference host\u201d, e.g. 10 mail.example.test");
            const auto pref = number_up_to(w[0], 65535);
            if (!pref) return std::unexpected(fmt::format("preference '{}' is not a number from 0 to 65535", w[0]));
            auto host = parse_zone_name(w[1]);
            if (!host) return std::unexpected(host.error());
            push(int16_rdf(*pref));
            push(host->release());
            return rr;
        }
        case 33: {
            const auto w = words(value);
            if (w.size() != 4)
                return std::unexpected(
                    "expected \u201cpriority weight port target\u201d, e.g. 10 5 5060 sip.example.test");
            constexpr std::string_view fields[] = {"priority", "weight", "port"};
            unsigned n[3] = {};
            for (int i = 0; i < 3; ++i) {
                auto v = number_up_to(w[i], 65535);
                if (!v) return std::unexpected(fmt::format("{} '{}' is not a number from 0 to 65535", fields[i], w[i]));
                n[i] = *v;
            }
            auto target = parse_zone_name(w[3]);
            if (!target) return std::unexpected(target.error());
            for (auto v : n) push(int16_rdf(v));
            push(target->release());
            return rr;
        }
        case 257: {
            constexpr std::string_view form = "expected \u201cflags tag value\u201d, e.g. 0 issue letsencrypt.org";
            const auto w = words(value);
            if (w.size() < 3) return std::unexpected(std::string(form));
            const auto flags = number_up_to(w[0], 255);
            if (!flags)
                return std::unexpected(fmt::format("flags '{}' is not a number from 0 to 255 ({})", w[0], form));
            const auto tag = w[1];
            if (tag.size() > 15 || !std::all_of(tag.begin(), tag.end(),
                                                [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
                return std::unexpected(
                    fmt::format("tag '{}' must be 1 to 15 letters or digits (issue, issuewild, iodef)", tag));
            std::string_view rest = trim(value.substr(static_cast<std::size_t>(w[2].data() - value.data())));
            if (rest.starts_with('"')) {
                if (rest.size() < 2 || !rest.ends_with('"')) return std::unexpected("a quote is not closed");
                rest = rest.substr(1, rest.size() - 2);
            }
            std::string quoted;
            for (char c : rest) {
                if (c == '\\' || c == '"') quoted += '\\';
                quoted += c;
            }
            ldns_rr* parsed = nullptr;
            const auto line = fmt::format(". {} IN CAA {} {} \"{}\"", ttl, *flags, tag, quoted);
            if (auto st = ldns_rr_new_frm_str(&parsed, line.c_str(), 0, nullptr, nullptr); st != LDNS_STATUS_OK)
                return std::unexpected(fmt::format("the value cannot be sent: {}", ldns_get_errorstr_by_id(st)));
            return Rr(parsed, RrFree{});
        }
        default: {  // TXT
            auto strings = txt_strings(value);
            if (!strings) return std::unexpected(strings.error());
            for (const auto& s : *strings) {
                if (s.size() > 255)
                    return std::unexpected(fmt::format(
                        "the value cannot be sent: a TXT string holds {} bytes, at most 255 fit", s.size()));
                std::string data(1, static_cast<char>(s.size()));
                data += s;
                push(ldns_rdf_new_frm_data(LDNS_RDF_TYPE_STR, data.size(), data.data()));
            }
            return rr;
        }
    }
}

// The bytes of a record's data as it is sent.
constexpr std::size_t max_rdata_bytes = 65'535;
std::size_t rdata_size(const ldns_rr* rr) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < ldns_rr_rd_count(rr); ++i) n += ldns_rdf_size(ldns_rr_rdf(rr, i));
    return n;
}

std::string key_of(std::string text) {
    while (!text.empty() && text.back() == '.') text.pop_back();
    return core::text::ascii_lower(text);
}

void add_parents(std::set<std::string>& known, std::string_view key, bool include_self) {
    if (key.empty()) return;
    if (include_self) known.insert(std::string(key));
    for (auto dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', dot + 1))
        known.insert(std::string(key.substr(dot + 1)));
}

std::string address_label(const std::string& ip, std::uint16_t port) {
    return ip.find(':') != std::string::npos ? fmt::format("[{}]:{}", ip, port) : fmt::format("{}:{}", ip, port);
}

bool is_self(const Upstream& up, std::string_view own_ip, std::uint16_t own_port) {
    if (up.port != own_port) return false;
    unsigned char a[16] = {}, b[16] = {};
    const bool up4 = is_ip(up.ip, AF_INET), own4 = is_ip(own_ip, AF_INET);
    ::inet_pton(up4 ? AF_INET : AF_INET6, up.ip.c_str(), a);
    ::inet_pton(own4 ? AF_INET : AF_INET6, std::string(own_ip).c_str(), b);
    if (up4 == own4 && std::equal(a, a + (up4 ? 4 : 16), b)) return true;
    const bool own_unspecified = std::all_of(b, b + (own4 ? 4 : 16), [](unsigned char c) { return c == 0; });
    if (!own_unspecified) return false;
    const bool up_unspecified = std::all_of(a, a + (up4 ? 4 : 16), [](unsigned char c) { return c == 0; });
    const bool up_loopback =
        up4 ? a[0] == 127 : (std::all_of(a, a + 15, [](unsigned char c) { return c == 0; }) && a[15] == 1);
    return up_unspecified || up_loopback;
}

}  // namespace

Upstream parse_upstream(std::string_view written, std::string_view own_ip, std::uint16_t own_port,
                        std::vector<std::string>& notes) {
    const auto text = trim(written);
    Upstream up;
    if (text.empty()) return up;
    if (core::text::ascii_lower(text) == "system") {
        up.kind = Upstream::Kind::system;
        return up;
    }
    bool found = false;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        auto host = text.substr(0, colon);
        const auto port = number_up_to(text.substr(colon + 1), 65535);
        const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
        if (bracketed) host = host.substr(1, host.size() - 2);
        if (port && ((bracketed && is_ip(host, AF_INET6)) || (!bracketed && is_ip(host, AF_INET)))) {
            up = {Upstream::Kind::address, std::string(host), static_cast<std::uint16_t>(*port)};
            found = true;
        }
    }
    if (!found) {
        std::string_view bare = text;
        while (!bare.empty() && bare.front() == '[') bare.remove_prefix(1);
        while (!bare.empty() && bare.back() == ']') bare.remove_suffix(1);
        if (is_ip(bare, AF_INET) || is_ip(bare, AF_INET6)) {
            up = {Upstream::Kind::address, std::string(bare), 53};
            found = true;
        }
    }
    if (!found) {
        notes.push_back(
            fmt::format("Upstream '{}' is not a DNS server address (e.g. 1.1.1.1, 1.1.1.1:53 or "
                        "[2606:4700:4700::1111]:53)",
                        text));
        return {Upstream::Kind::invalid, {}, 0};
    }
    if (is_self(up, own_ip, own_port)) {
        notes.push_back(
            fmt::format("Upstream {} is this DNS server itself: pick another server", address_label(up.ip, up.port)));
        return {Upstream::Kind::invalid, {}, 0};
    }
    return up;
}

namespace {

std::size_t dots(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '.')); }

// Code points of `s` up to `limit`; the byte length of that prefix, and whether more follows.
std::pair<std::size_t, bool> first_chars(std::string_view s, std::size_t limit) {
    std::size_t chars = 0, i = 0;
    while (i < s.size()) {
        if (chars == limit) return {i, true};
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        ++chars;
    }
    return {i, false};
}

// Valid UTF-8 kept, anything else replaced by U+FFFD.
std::string valid_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size() && !(n == 2 && b < 0xC2);
        for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace

std::string normalize_dns_name(const ldns_rdf* name) { return key_of(rdf_text(name)); }

std::string display_dns_name(const ldns_rdf* name) {
    auto text = rdf_text(name);
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text.empty() ? "." : text;
}

std::string rcode_text(std::uint16_t rcode) {
    constexpr std::string_view names[] = {"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"};
    if (rcode < std::size(names)) return std::string(names[rcode]);
    if (rcode == 16) return "BADVERS";
    return fmt::format("RCODE {}", rcode);
}

std::string type_name(std::uint16_t type) { return ed::dns_type_text(type); }

std::string format_record_data(const ldns_rr* rr) {
    std::string out;
    const bool txt = ldns_rr_get_type(rr) == LDNS_RR_TYPE_TXT;
    for (std::size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
        const ldns_rdf* f = ldns_rr_rdf(rr, i);
        if (!out.empty()) out += ' ';
        if (!txt) {
            out += rdf_text(f);
            continue;
        }
        const std::string_view raw(reinterpret_cast<const char*>(ldns_rdf_data(f)), ldns_rdf_size(f));
        out += '"';
        for (char c : valid_utf8(raw.empty() ? raw : raw.substr(1))) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::string summarize_answers(const std::vector<const ldns_rr*>& answers, std::uint16_t question_type) {
    if (answers.empty()) return fmt::format("NOERROR, no {} records", type_name(question_type));
    std::string out;
    for (std::size_t i = 0; i < answers.size() && i < 4; ++i) {
        auto value = format_record_data(answers[i]);
        while (!value.empty() && value.back() == '.') value.pop_back();
        if (auto [bytes, more] = first_chars(value, 60); more) value = value.substr(0, bytes) + "\u2026";
        const auto type = static_cast<std::uint16_t>(ldns_rr_get_type(answers[i]));
        if (!out.empty()) out += ", ";
        out += type == question_type ? value : fmt::format("{} {}", type_name(type), value);
    }
    if (answers.size() > 4) out += fmt::format(", +{} more", answers.size() - 4);
    return out;
}

std::string describe_dns_message(const ldns_pkt* m, bool tcp) {
    std::uint16_t rcode = ldns_pkt_get_rcode(m) & 0x0F;
    if (ldns_pkt_edns(m)) rcode |= static_cast<std::uint16_t>(ldns_pkt_edns_extended_rcode(m) << 4);
    std::vector<std::string_view> flags{"qr"};
    if (ldns_pkt_aa(m)) flags.push_back("aa");
    if (ldns_pkt_tc(m)) flags.push_back("tc");
    if (ldns_pkt_rd(m)) flags.push_back("rd");
    if (ldns_pkt_ra(m)) flags.push_back("ra");
    std::string out = fmt::format(";; {} \u00b7 id {} \u00b7 flags: {} \u00b7 {}\n;; QUESTION\n", rcode_text(rcode),
                                  ldns_pkt_id(m), fmt::join(flags, " "), tcp ? "TCP" : "UDP");
    if (const ldns_rr_list* q = ldns_pkt_question(m))
        for (std::size_t i = 0; i < ldns_rr_list_rr_count(q); ++i) {
            const ldns_rr* rr = ldns_rr_list_rr(q, i);
            out += fmt::format("{}\t{}\t{}\n", rdf_text(ldns_rr_owner(rr)),
                               ed::dns_class_text(static_cast<std::uint16_t>(ldns_rr_get_class(rr))),
                               type_name(static_cast<std::uint16_t>(ldns_rr_get_type(rr))));
        }
    const std::pair<std::string_view, const ldns_rr_list*> sections[] = {
        {"ANSWER", ldns_pkt_answer(m)}, {"AUTHORITY", ldns_pkt_authority(m)}, {"ADDITIONAL", ldns_pkt_additional(m)}};
    for (const auto& [title, list] : sections) {
        if (!list || ldns_rr_list_rr_count(list) == 0) continue;
        out += fmt::format(";; {}\n", title);
        for (std::size_t i = 0; i < ldns_rr_list_rr_count(list); ++i) {
            const ldns_rr* rr = ldns_rr_list_rr(list, i);
            out += fmt::format("{}\t{}\t{}\t{}\t{}\n", rdf_text(ldns_rr_owner(rr)), ldns_rr_ttl(rr),
                               ed::dns_class_text(static_cast<std::uint16_t>(ldns_rr_get_class(rr))),
                               type_name(static_cast<std::uint16_t>(ldns_rr_get_type(rr))), format_record_data(rr));
        }
    }
    while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
    return out;
}

std::vector<Rr> address_records(const ldns_rdf* owner, const std::vector<std::string>& ips, std::uint16_t type) {
    std::vector<Rr> out;
    for (const auto& ip : ips) {
        const bool v6 = ip.find(':') != std::string::npos;
        if ((type == 1 && v6) || (type == 28 && !v6)) continue;
        auto rr = new_rr(v6 ? 28 : 1, system_answer_ttl);
        ldns_rr_push_rdf(rr.get(), ldns_rdf_new_frm_str(v6 ? LDNS_RDF_TYPE_AAAA : LDNS_RDF_TYPE_A, ip.c_str()));
        ldns_rdf_deep_free(ldns_rr_owner(rr.get()));
        ldns_rr_set_owner(rr.get(), ldns_rdf_clone(owner));
        out.push_back(std::move(rr));
    }
    return out;
}

std::shared_ptr<const DnsZone> DnsZone::build(const workspace::DnsServerConfig& config, std::string_view own_ip,
                                              std::uint16_t own_port, std::vector<std::string>& notes) {
    auto zone = std::make_shared<DnsZone>();
    zone->config_ = config;
    int number = 0;
    for (const auto& record : config.records) {
        ++number;
        if (!record.enabled) continue;
        const auto type_text = trim(record.type);
        const auto name_text = trim(record.name);
        auto skip = [&](std::string reason) {
            notes.push_back(fmt::format("DNS record {} ({}) skipped: {}", number,
                                        trim(fmt::format("{} {}", type_text, name_text)), reason));
        };
        const auto upper = core::text::ascii_upper(type_text);
        std::uint16_t type = 0;
        for (const auto& [n, t] : served_types)
            if (n == upper) type = t;
        if (type == 0) {
            skip(fmt::format("type '{}' is not supported (use A, AAAA, CNAME, TXT, MX, NS, PTR, SRV, CAA)", type_text));
            continue;
        }
        std::string key;
        std::optional<std::string> wildcard_suffix;
        if (type == ed::type_ptr && (is_ip(name_text, AF_INET) || is_ip(name_text, AF_INET6))) {
            key = key_of(ed::reverse_lookup_name(name_text));
        } else if (name_text == "*") {
            wildcard_suffix = "";
        } else if (name_text.starts_with("*.")) {
            auto rest = parse_zone_name(name_text.substr(2));
            if (!rest) {
                skip(rest.error());
                continue;
            }
            wildcard_suffix = "." + normalize_dns_name(rest->get());
        } else if (name_text.find('*') != std::string_view::npos) {
            skip("a wildcard must be the first label, e.g. *.example.test");
            continue;
        } else {
            auto name = parse_zone_name(name_text);
            if (!name) {
                skip(name.error());
                continue;
            }
            key = normalize_dns_name(name->get());
        }
        auto data = record_data(type, record.ttl, trim(record.value));
        if (!data) {
            skip(data.error());
            continue;
        }
        // The codec writes a record's data length in 16 bits without a check: a longer value would
        // go out with a wrong length.
        if (const auto size = rdata_size(data->get()); size > max_rdata_bytes) {
            skip(fmt::format("the value cannot be sent: its data takes {} bytes, at most {} fit", size,
                             max_rdata_bytes));
            continue;
        }
        ZoneRecord zr{type, record.ttl, std::move(*data)};
        if (wildcard_suffix) {
            auto it = std::find_if(zone->wildcards_.begin(), zone->wildcards_.end(),
                                   [&](const auto& e) { return e.first == *wildcard_suffix; });
            if (it == zone->wildcards_.end()) zone->wildcards_.push_back({*wildcard_suffix, {std::move(zr)}});
            else it->second.push_back(std::move(zr));
            if (!wildcard_suffix->empty())
                add_parents(zone->known_, std::string_view(*wildcard_suffix).substr(1), true);
        } else {
            zone->names_[key].push_back(std::move(zr));
            add_parents(zone->known_, key, false);
        }
    }
    std::stable_sort(zone->wildcards_.begin(), zone->wildcards_.end(),
                     [](const auto& a, const auto& b) { return dots(a.first) > dots(b.first); });
    zone->upstream_ = parse_upstream(config.upstream, own_ip, own_port, notes);
    return zone;
}

ZoneLookup DnsZone::lookup(const ldns_rdf* name, std::uint16_t type) const {
    ZoneLookup out;
    std::set<std::string> visited;
    Rdf current(ldns_rdf_clone(name));
    int hops = 0;
    for (;;) {
        const auto key = normalize_dns_name(current.get());
        if (!visited.insert(key).second) return out;
        const std::vector<ZoneRecord>* records = nullptr;
        if (!names_.empty())
            if (auto it = names_.find(key); it != names_.end()) records = &it->second;
        if (!records && !wildcards_.empty() && !key.empty())
            for (const auto& [suffix, list] : wildcards_)
                if (suffix.empty() || (suffix.size() < key.size() && key.ends_with(suffix))) {
                    records = &list;
                    break;
                }
        if (!records) {
            if (hops == 0) out.kind = known_.count(key) ? ZoneLookup::Kind::no_data : ZoneLookup::Kind::not_found;
            else {
                out.kind = ZoneLookup::Kind::pending;
                out.pending = std::move(current);
            }
            return out;
        }
        auto answer_with = [&](const ZoneRecord& r) {
            Rr rr(ldns_rr_clone(r.data.get()), RrFree{});
            ldns_rdf_deep_free(ldns_rr_owner(rr.get()));
            ldns_rr_set_owner(rr.get(), ldns_rdf_clone(current.get()));
            ldns_rr_set_ttl(rr.get(), r.ttl);
            out.answers.push_back(std::move(rr));
        };
        bool any = false;
        for (const auto& r : *records)
            if (type == ed::type_any || r.type == type) {
                answer_with(r);
                any = true;
            }
        if (any) return out;
        const auto cname = std::find_if(records->begin(), records->end(),
                                        [](const ZoneRecord& r) { return r.type == ed::type_cname; });
        if (cname == records->end()) {
            if (hops == 0) out.kind = ZoneLookup::Kind::no_data;
            return out;
        }
        answer_with(*cname);
        ++hops;
        current.reset(ldns_rdf_clone(ldns_rr_rdf(cname->data.get(), 0)));
        if (hops == max_cname_hops) return out;
    }
}

}  // namespace tavrel::servers::dns
