#pragma once
// How the socket-style mocks answer and what they send on their own: the reply rules of the
// WebSocket and TCP/UDP servers, their timed messages, the rules and timed emits of the Socket.IO
// server, the event templates of a Server-Sent Events stream and the records of a DNS server.
// Rules are tried in list order and the first enabled rule that fits answers.
//
// The readers check form only (JSON kinds, integer widths, names). Periods and sizes of 0 are read
// as given; the servers refuse or clamp them where they are used.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

// A reply rule of the WebSocket and TCP/UDP servers.
struct ReplyRule {
    MatchKind match = MatchKind::contains;  // not `any`: so `match` is always written
    std::string pattern;
    std::string reply;
    std::uint64_t delay_ms = 0;
    bool enabled = true;
    // WebSocket servers: after the reply, close the client's connection with this code. Read as
    // any u16; `close_code_problem` tells whether it can be sent.
    std::optional<std::uint16_t> close;

    static constexpr std::string_view record_name = "ReplyRule";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("match", &ReplyRule::match),
                          rec::field("pattern", &ReplyRule::pattern),
                          rec::field("reply", &ReplyRule::reply),
                          rec::field("delayMs", &ReplyRule::delay_ms, Omit::when_default),
                          rec::field("enabled", &ReplyRule::enabled, Omit::when_default),
                          rec::field("close", &ReplyRule::close, Omit::when_default)};
    }
    bool operator==(const ReplyRule&) const = default;
    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<ReplyRule>> list_from_value(Json v);
    static json::ReadResult<std::vector<ReplyRule>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings);
};

// A WebSocket close code that a server may put on the wire: 1000 (normal closure) or 3000 to
// 4999 (registered and private codes). The others are reserved, must not be sent by an endpoint
// (1005, 1006, 1015), or have meanings a mock rule has no business claiming.
constexpr bool is_sendable_close_code(std::uint16_t code) { return code == 1000 || (code >= 3000 && code <= 4999); }

// The refusal of a rule at `index` of the WebSocket rules whose close code cannot be sent, naming
// the rule and the code; none when the rule has no close code or a sendable one.
std::optional<std::string> close_code_problem(const ReplyRule& rule, std::size_t index);

// A message the WebSocket server sends to each connected client on a timer.
struct ScheduledMessage {
    std::string message;         // templates are filled in each time
    std::uint64_t every_ms = 0;  // required; 0 is read as given
    bool enabled = true;

    static constexpr std::string_view record_name = "ScheduledMessage";
    static constexpr auto fields() {
        return std::tuple{rec::field("message", &ScheduledMessage::message),
                          rec::required("everyMs", &ScheduledMessage::every_ms),
                          rec::field("enabled", &ScheduledMessage::enabled, rec::Omit::when_default)};
    }
    bool operator==(const ScheduledMessage&) const = default;

    static json::ReadResult<std::vector<ScheduledMessage>> list_from_value(Json v);
    static json::ReadResult<std::vector<ScheduledMessage>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                   rec::Warnings& warnings);
};

// One event of a Server-Sent Events stream.
struct SseEventTemplate {
    std::string event;  // empty: the default name "message"
    std::string data;
    std::string id;  // what a reconnecting client sends back as Last-Event-ID

    static constexpr std::string_view record_name = "SseEventTemplate";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("event", &SseEventTemplate::event, Omit::when_default),
                          rec::field("data", &SseEventTemplate::data),
                          rec::field("id", &SseEventTemplate::id, Omit::when_default)};
    }
    bool operator==(const SseEventTemplate&) const = default;

    static json::ReadResult<std::vector<SseEventTemplate>> list_from_value(Json v);
    static json::ReadResult<std::vector<SseEventTemplate>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                   rec::Warnings& warnings);
};

// A reply rule of the Socket.IO server. Unlike `ReplyRule`, `match` defaults to `any`.
struct SocketIoRule {
    std::string event;  // the event answered, or "*" for any
    MatchKind match = MatchKind::any;
    std::string pattern;
    std::string ack;  // acknowledgement arguments as JSON text
    std::string reply_event;
    std::string reply_args;  // as JSON text
    bool broadcast = false;  // emit the reply to every client of the namespace
    std::uint64_t delay_ms = 0;
    bool enabled = true;

    static constexpr std::string_view record_name = "SocketIoRule";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("event", &SocketIoRule::event),
                          rec::field("match", &SocketIoRule::match, Omit::when_default),
                          rec::field("pattern", &SocketIoRule::pattern, Omit::when_default),
                          rec::field("ack", &SocketIoRule::ack, Omit::when_default),
                          rec::field("replyEvent", &SocketIoRule::reply_event, Omit::when_default),
                          rec::field("replyArgs", &SocketIoRule::reply_args, Omit::when_default),
                          rec::field("broadcast", &SocketIoRule::broadcast, Omit::when_default),
                          rec::field("delayMs", &SocketIoRule::delay_ms, Omit::when_default),
                          rec::field("enabled", &SocketIoRule::enabled, Omit::when_default)};
    }
    bool operator==(const SocketIoRule&) const = default;
    // The field index of `key` (0 to 8), or 9 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<SocketIoRule>> list_from_value(Json v);
    static json::ReadResult<std::vector<SocketIoRule>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                               rec::Warnings& warnings);
};

// An event the Socket.IO server emits on a timer to every client of a namespace, in every mode.
struct SocketIoScheduled {
    std::string event;
    std::string args;  // JSON text (an array for several); rendered afresh each time
    std::string ns = "/";
    std::uint64_t every_ms = 0;  // required; 0 is read as given
    bool enabled = true;

    static constexpr std::string_view record_name = "SocketIoScheduled";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("event", &SocketIoScheduled::event),
                          rec::field("args", &SocketIoScheduled::args, Omit::when_default),
                          rec::field("namespace", &SocketIoScheduled::ns, Omit::when_default),
                          rec::required("everyMs", &SocketIoScheduled::every_ms),
                          rec::field("enabled", &SocketIoScheduled::enabled, Omit::when_default)};
    }
    bool operator==(const SocketIoScheduled&) const = default;
    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<SocketIoScheduled>> list_from_value(Json v);
    static json::ReadResult<std::vector<SocketIoScheduled>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                    rec::Warnings& warnings);
};

// One record a DNS server answers with. The type ("A", "AAAA", "MX", ...) and the value stay text;
// the DNS server interprets them.
struct DnsRecord {
    std::string name;  // a leading "*." makes a wildcard for the names below it
    std::string type;
    std::string value;  // as in a zone file
    std::uint32_t ttl = 60;
    bool enabled = true;

    static constexpr std::string_view record_name = "DnsRecord";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &DnsRecord::name), rec::field("type", &DnsRecord::type),
                          rec::field("value", &DnsRecord::value), rec::field("ttl", &DnsRecord::ttl),
                          rec::field("enabled", &DnsRecord::enabled, rec::Omit::when_default)};
    }
    bool operator==(const DnsRecord&) const = default;
    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<DnsRecord>> list_from_value(Json v);
    static json::ReadResult<std::vector<DnsRecord>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ReplyRule)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ScheduledMessage)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SseEventTemplate)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketIoRule)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketIoScheduled)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::DnsRecord)
