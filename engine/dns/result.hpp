#pragma once
// What one DNS question got back, as the tool shows it: the question, the three record sections
// as text rows, the response code, the header flags, who answered over what, and the engine's
// notes. The JSON form of every record here is the result of "dns.query".
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::dns {

struct DnsRecordView {
    std::string name;
    std::string type;
    std::string class_;
    std::uint32_t ttl = 0;
    std::string data;

    static constexpr std::string_view record_name = "DnsRecordView";
    static constexpr auto fields() {
        using T = DnsRecordView;
        return std::tuple{rec::field("name", &T::name), rec::field("type", &T::type), rec::field("class", &T::class_),
                          rec::field("ttl", &T::ttl), rec::field("data", &T::data)};
    }
    bool operator==(const DnsRecordView&) const = default;
};

struct DnsQuestionView {
    std::string name;
    std::string type;
    std::string class_;

    static constexpr std::string_view record_name = "DnsQuestionView";
    static constexpr auto fields() {
        using T = DnsQuestionView;
        return std::tuple{rec::field("name", &T::name), rec::field("type", &T::type), rec::field("class", &T::class_)};
    }
    bool operator==(const DnsQuestionView&) const = default;
};

struct DnsFlags {
    bool aa = false;
    bool tc = false;
    bool rd = false;
    bool ra = false;
    bool ad = false;
    bool cd = false;

    static constexpr std::string_view record_name = "DnsFlags";
    static constexpr auto fields() {
        using T = DnsFlags;
        return std::tuple{rec::field("aa", &T::aa), rec::field("tc", &T::tc), rec::field("rd", &T::rd),
                          rec::field("ra", &T::ra), rec::field("ad", &T::ad), rec::field("cd", &T::cd)};
    }
    bool operator==(const DnsFlags&) const = default;
};

struct DnsQueryResult {
    DnsQuestionView question;
    std::vector<DnsRecordView> answers;
    std::vector<DnsRecordView> authority;
    std::vector<DnsRecordView> additional;
    std::string rcode;
    std::uint16_t rcode_value = 0;
    DnsFlags flags;
    std::string server;
    std::string protocol;
    bool system = false;
    std::optional<http::TlsFacts> tls;
    double duration_ms = 0;
    std::uint64_t size = 0;
    std::vector<std::string> notes;
    std::vector<std::string> unresolved;

    static constexpr std::string_view record_name = "DnsQueryResult";
    static constexpr auto fields() {
        using T = DnsQueryResult;
        return std::tuple{rec::field("question", &T::question),
                          rec::field("answers", &T::answers),
                          rec::field("authority", &T::authority),
                          rec::field("additional", &T::additional),
                          rec::field("rcode", &T::rcode),
                          rec::field("rcodeValue", &T::rcode_value),
                          rec::field("flags", &T::flags),
                          rec::field("server", &T::server),
                          rec::field("protocol", &T::protocol),
                          rec::field("system", &T::system),
                          rec::field("tls", &T::tls),
                          rec::field("durationMs", &T::duration_ms),
                          rec::field("size", &T::size),
                          rec::field("notes", &T::notes),
                          rec::field("unresolved", &T::unresolved)};
    }
    bool operator==(const DnsQueryResult&) const = default;
};

}  // namespace tavrel::engine::dns

TAVREL_RECORD_EXTERN(tavrel::engine::dns::DnsRecordView)
TAVREL_RECORD_EXTERN(tavrel::engine::dns::DnsQuestionView)
TAVREL_RECORD_EXTERN(tavrel::engine::dns::DnsFlags)
TAVREL_RECORD_EXTERN(tavrel::engine::dns::DnsQueryResult)
