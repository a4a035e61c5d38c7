#include "engine/dns/message.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/dns/text.hpp"

// After the C++ headers: ldns defines `bool` for C.
#include <ldns/ldns.h>

TAVREL_RECORD_INSTANTIATE(tavrel::engine::dns::DnsRecordView)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::dns::DnsQuestionView)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::dns::DnsFlags)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::dns::DnsQueryResult)

namespace tavrel::engine::dns {
namespace {

struct PktFree {
    void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
struct RdfFree {
    void operator()(ldns_rdf* r) const { ldns_rdf_deep_free(r); }
};
using Pkt = std::unique_ptr<ldns_pkt, PktFree>;
using Rdf = std::unique_ptr<ldns_rdf, RdfFree>;

std::string take_string(char* s) {
    if (!s) return {};
    std::string out(s);
    std::free(s);
    return out;
}

std::uint16_t be16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]));
}

std::string rdata_text(const ldns_rr* rr, std::uint16_t type) {
    if (type == type_txt) {
        std::string strings;
        for (std::size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
            const ldns_rdf* f = ldns_rr_rdf(rr, i);
            strings.append(reinterpret_cast<const char*>(ldns_rdf_data(f)), ldns_rdf_size(f));
        }
        return txt_data_text(strings);
    }
    std::string out;
    for (std::size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
        char* piece = ldns_rdf2str(ldns_rr_rdf(rr, i));
        if (!piece) return "(" + dns_type_text(type) + ")";
        if (!out.empty()) out += ' ';
        out += take_string(piece);
    }
    return out;
}

std::vector<DnsRecordView> section_views(const ldns_rr_list* list) {
    std::vector<DnsRecordView> out;
    if (!list) return out;
    for (std::size_t i = 0; i < ldns_rr_list_rr_count(list); ++i) {
        const ldns_rr* rr = ldns_rr_list_rr(list, i);
        const auto type = static_cast<std::uint16_t>(ldns_rr_get_type(rr));
        out.push_back({take_string(ldns_rdf2str(ldns_rr_owner(rr))), dns_type_text(type),
                       dns_class_text(static_cast<std::uint16_t>(ldns_rr_get_class(rr)), type == type_opt),
                       ldns_rr_ttl(rr), rdata_text(rr, type)});
    }
    return out;
}

}  // namespace

std::uint16_t random_query_id() {
    unsigned char b[2] = {0, 0};
    if (RAND_bytes(b, sizeof b) != 1) {
        // The random source failing is a fault of this machine; fall back to the C library's.
        return static_cast<std::uint16_t>(std::rand());
    }
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

Result<std::string> build_dns_query(const DnsQuestionSpec& spec) {
    ldns_rdf* raw_name = nullptr;
    if (auto st = ldns_str2rdf_dname(&raw_name, spec.name.c_str()); st != LDNS_STATUS_OK)
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("Could not build the DNS query: {}", ldns_get_errorstr_by_id(st)));
    Pkt pkt(ldns_pkt_query_new(raw_name, static_cast<ldns_rr_type>(spec.type), LDNS_RR_CLASS_IN,
                               spec.recursion ? LDNS_RD : 0));
    if (!pkt) return http::fail(ErrorKind::invalid_request, "Could not build the DNS query: out of memory");
    ldns_pkt_set_id(pkt.get(), spec.id);
    ldns_pkt_set_ad(pkt.get(), spec.authentic_data);
    if (spec.edns) ldns_pkt_set_edns_udp_size(pkt.get(), edns_payload_size);
    std::uint8_t* wire = nullptr;
    std::size_t size = 0;
    if (auto st = ldns_pkt2wire(&wire, pkt.get(), &size); st != LDNS_STATUS_OK)
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("Could not build the DNS query: {}", ldns_get_errorstr_by_id(st)));
    std::string out(reinterpret_cast<const char*>(wire), size);
    std::free(wire);
    if (out.size() < 12) return http::fail(ErrorKind::invalid_request, "DNS query is too short");
    return out;
}

bool is_answer_to_query(std::string_view answer, std::string_view query) {
    return answer.size() >= 12 && query.size() >= 2 && answer[0] == query[0] && answer[1] == query[1] &&
           (static_cast<unsigned char>(answer[2]) & 0x80) != 0;
}

Result<DecodedAnswer> decode_dns_answer(std::string_view bytes) {
    if (bytes.size() < 12) return http::fail(ErrorKind::protocol, "The DNS answer is too short");
    const std::uint64_t need =
        5ull * be16(bytes, 4) + 11ull * (std::uint64_t{be16(bytes, 6)} + be16(bytes, 8) + be16(bytes, 10));
    if (bytes.size() - 12 < need)
        return http::fail(ErrorKind::protocol, "The DNS answer is malformed (its section counts exceed its size)");
    ldns_pkt* raw = nullptr;
    if (auto st = ldns_wire2pkt(&raw, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        st != LDNS_STATUS_OK)
        return http::fail(ErrorKind::protocol,
                          fmt::format("The DNS answer could not be decoded: {}", ldns_get_errorstr_by_id(st)));
    Pkt pkt(raw);
    DecodedAnswer out;
    out.id = ldns_pkt_id(pkt.get());
    out.has_opt = ldns_pkt_edns(pkt.get());
    out.rcode = static_cast<std::uint16_t>(ldns_pkt_get_rcode(pkt.get()) & 0x0F);
    if (out.has_opt) out.rcode |= static_cast<std::uint16_t>(ldns_pkt_edns_extended_rcode(pkt.get()) << 4);
    out.flags = {ldns_pkt_aa(pkt.get()), ldns_pkt_tc(pkt.get()), ldns_pkt_rd(pkt.get()),
                 ldns_pkt_ra(pkt.get()), ldns_pkt_ad(pkt.get()), ldns_pkt_cd(pkt.get())};
    if (const ldns_rr_list* q = ldns_pkt_question(pkt.get()); q && ldns_rr_list_rr_count(q) > 0) {
        const ldns_rr* rr = ldns_rr_list_rr(q, 0);
        const auto type = static_cast<std::uint16_t>(ldns_rr_get_type(rr));
        out.question = DecodedQuestion{{take_string(ldns_rdf2str(ldns_rr_owner(rr))), dns_type_text(type),
                                        dns_class_text(static_cast<std::uint16_t>(ldns_rr_get_class(rr)))},
                                       type};
    }
    out.answers = section_views(ldns_pkt_answer(pkt.get()));
    out.authority = section_views(ldns_pkt_authority(pkt.get()));
    out.additional = section_views(ldns_pkt_additional(pkt.get()));
    return out;
}

DnsQueryResult build_dns_result(DecodedAnswer message, const DnsExchange& exchange, std::string_view asked_name,
                                std::uint16_t asked_type, std::vector<std::string> notes) {
    DnsQueryResult r;
    if (message.question) r.question = std::move(message.question->view);
    else r.question = {std::string(asked_name), dns_type_text(asked_type), "IN"};
    r.answers = std::move(message.answers);
    r.authority = std::move(message.authority);
    r.additional = std::move(message.additional);
    r.rcode = dns_rcode_text(message.rcode);
    r.rcode_value = message.rcode;
    r.flags = message.flags;
    r.server = exchange.server;
    r.protocol = exchange.protocol;
    r.tls = exchange.tls;
    r.size = exchange.answer.size();
    r.notes = std::move(notes);
    return r;
}

}  // namespace tavrel::engine::dns
