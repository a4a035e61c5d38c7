#pragma once
// DNS messages of the tool: the query it sends, the checks on an answer before it is decoded,
// the decoded answer as text rows, and the result record built from it. The codec (ldns) stays
// in message.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dns/result.hpp"
#include "engine/http/error.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::dns {

using http::EngineError;
using http::ErrorKind;
using http::Result;

// The EDNS payload size the tool advertises.
inline constexpr std::uint16_t edns_payload_size = 1232;

struct DnsQuestionSpec {
    std::string name;  // absolute, in the codec's text form ("example.test.")
    std::uint16_t type = 1;
    bool recursion = true;
    bool edns = true;
    std::uint16_t id = 0;
    bool authentic_data = true;  // AD: the tool asks to be told whether the answer was validated
};

// A standard query: opcode QUERY, RD and AD as asked, class IN, and an EDNS OPT record of
// 1232 bytes when asked. "Could not build the DNS query: {}" when the codec refuses.
Result<std::string> build_dns_query(const DnsQuestionSpec& spec);

// A fresh query id from the system's random source (a guessable id invites forged answers).
std::uint16_t random_query_id();

// At least 12 bytes, the query's id, QR set.
bool is_answer_to_query(std::string_view answer, std::string_view query);

struct DecodedQuestion {
    DnsQuestionView view;
    std::uint16_t type = 0;
};

struct DecodedAnswer {
    std::uint16_t id = 0;
    std::uint16_t rcode = 0;  // with the extended bits of the OPT record
    DnsFlags flags;
    bool has_opt = false;
    std::optional<DecodedQuestion> question;
    std::vector<DnsRecordView> answers;
    std::vector<DnsRecordView> authority;
    std::vector<DnsRecordView> additional;  // without the OPT record
};

// Checks the size and section counts, then decodes (errors of kind protocol).
Result<DecodedAnswer> decode_dns_answer(std::string_view bytes);

struct DnsExchange {
    std::string answer;
    std::string server;
    std::string protocol;
    std::vector<std::string> notes;
    std::optional<http::TlsFacts> tls;
};

DnsQueryResult build_dns_result(DecodedAnswer message, const DnsExchange& exchange, std::string_view asked_name,
                                std::uint16_t asked_type, std::vector<std::string> notes);

}  // namespace tavrel::engine::dns
