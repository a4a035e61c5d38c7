#pragma once
// The DNS mock's zone: the configured records read by type into record data, keyed by name
// (exact names, wildcards by suffix, and the names that exist only as parents), the upstream
// setting, and the lookup that answers one question with CNAME chains. Also the texts of the
// traffic log: record values, names, response codes, answer summaries and the dig-like text of
// a whole message. Internal to servers/dns: it speaks the DNS library's types.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/model/server_sections.hpp"

// After the C++ headers: ldns defines `bool` for C.
#include <ldns/ldns.h>

namespace tavrel::servers::dns {

struct RrFree {
    void operator()(ldns_rr* rr) const { ldns_rr_free(rr); }
};
struct PktFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct RdfFree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
using Rr = std::shared_ptr<ldns_rr>;
using Pkt = std::unique_ptr<ldns_pkt, PktFree>;
using Rdf = std::unique_ptr<ldns_rdf, RdfFree>;

// CNAME records followed in one lookup, at most.
inline constexpr int max_cname_hops = 9;
// TTL of the answers made from this computer's resolver.
inline constexpr std::uint32_t system_answer_ttl = 30;

struct Upstream {
    enum class Kind : std::uint8_t { none, system, address, invalid };
    Kind kind = Kind::none;
    std::string ip;  // address: without brackets
    std::uint16_t port = 53;
};

// A zone record: its type, TTL and data (an ldns record whose owner is replaced when it answers).
struct ZoneRecord {
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    Rr data;
};

struct ZoneLookup {
    enum class Kind : std::uint8_t { answered, pending, no_data, not_found };
    Kind kind = Kind::answered;
    std::vector<Rr> answers;
    Rdf pending;  // the name a CNAME chain left the zone at
};

// The upstream as written: none when blank, this computer's resolver for "system" (any case), an
// IP address with an optional port ("1.1.1.1", "1.1.1.1:53", "[2606:4700:4700::1111]:53")
// otherwise. Anything else, or the server's own address (`own_ip`, `own_port`), is invalid and
// gets a note.
Upstream parse_upstream(std::string_view written, std::string_view own_ip, std::uint16_t own_port,
                        std::vector<std::string>& notes);

class DnsZone {
public:
    // Reads the enabled records in order; each unusable one is skipped with a note ("DNS record
    // {n} ({type} {name}) skipped: {reason}"), then the upstream (a note when it is invalid).
    // `own_ip` and `own_port` are the server's UDP address, which the upstream must not be.
    static std::shared_ptr<const DnsZone> build(const workspace::DnsServerConfig& config, std::string_view own_ip,
                                                std::uint16_t own_port, std::vector<std::string>& notes);

    ZoneLookup lookup(const ldns_rdf* name, std::uint16_t type) const;
    const Upstream& upstream() const { return upstream_; }
    const workspace::DnsServerConfig& config() const { return config_; }

private:
    std::map<std::string, std::vector<ZoneRecord>> names_;
    std::vector<std::pair<std::string, std::vector<ZoneRecord>>> wildcards_;  // most dots first
    std::set<std::string> known_;
    Upstream upstream_;
    workspace::DnsServerConfig config_;
};

// The name's text without trailing dots, ASCII letters lowered ("" for the root).
std::string normalize_dns_name(const ldns_rdf* name);
// The name's text without trailing dots; "." for the root.
std::string display_dns_name(const ldns_rdf* name);
std::string rcode_text(std::uint16_t rcode);
std::string type_name(std::uint16_t type);
// TXT strings quoted (invalid UTF-8 replaced, \\ and \" escaped), else the presentation form.
std::string format_record_data(const ldns_rr* rr);
// "NOERROR, no A records", or up to four values ("CNAME x", "+2 more").
std::string summarize_answers(const std::vector<const ldns_rr*>& answers, std::uint16_t question_type);
// The dig-like text of a response: header line, question, the sections that hold records.
std::string describe_dns_message(const ldns_pkt* message, bool tcp);
// A, AAAA records for the addresses (A only for A, AAAA only for AAAA, both for any other type).
std::vector<Rr> address_records(const ldns_rdf* owner, const std::vector<std::string>& ips, std::uint16_t type);

}  // namespace tavrel::servers::dns
