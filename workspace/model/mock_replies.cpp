#include "workspace/model/mock_replies.hpp"

#include <fmt/format.h>

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t ReplyRule::match_field(std::string_view key) { return match_record_field<ReplyRule>(key); }
std::size_t SocketIoRule::match_field(std::string_view key) { return match_record_field<SocketIoRule>(key); }
std::size_t SocketIoScheduled::match_field(std::string_view key) { return match_record_field<SocketIoScheduled>(key); }
std::size_t DnsRecord::match_field(std::string_view key) { return match_record_field<DnsRecord>(key); }

std::optional<std::string> close_code_problem(const ReplyRule& rule, std::size_t index) {
    if (!rule.close || is_sendable_close_code(*rule.close)) return std::nullopt;
    return fmt::format("websocket.rules[{}].close must be 1000 or 3000-4999 (got {})", index, *rule.close);
}

json::ReadResult<std::vector<ReplyRule>> ReplyRule::list_from_value(Json v) {
    return rec::from_value<std::vector<ReplyRule>>(std::move(v));
}
json::ReadResult<std::vector<ScheduledMessage>> ScheduledMessage::list_from_value(Json v) {
    return rec::from_value<std::vector<ScheduledMessage>>(std::move(v));
}
json::ReadResult<std::vector<SseEventTemplate>> SseEventTemplate::list_from_value(Json v) {
    return rec::from_value<std::vector<SseEventTemplate>>(std::move(v));
}
json::ReadResult<std::vector<SocketIoRule>> SocketIoRule::list_from_value(Json v) {
    return rec::from_value<std::vector<SocketIoRule>>(std::move(v));
}
json::ReadResult<std::vector<SocketIoScheduled>> SocketIoScheduled::list_from_value(Json v) {
    return rec::from_value<std::vector<SocketIoScheduled>>(std::move(v));
}
json::ReadResult<std::vector<DnsRecord>> DnsRecord::list_from_value(Json v) {
    return rec::from_value<std::vector<DnsRecord>>(std::move(v));
}

json::ReadResult<std::vector<ReplyRule>> ReplyRule::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<ReplyRule>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<ScheduledMessage>> ScheduledMessage::list_from_value_tracked(Json v,
                                                                                          const rec::ValuePath& at,
                                                                                          rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<ScheduledMessage>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<DnsRecord>> DnsRecord::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<DnsRecord>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<SseEventTemplate>> SseEventTemplate::list_from_value_tracked(Json v,
                                                                                          const rec::ValuePath& at,
                                                                                          rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<SseEventTemplate>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<SocketIoRule>> SocketIoRule::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                  rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<SocketIoRule>>(std::move(v), at, warnings);
}
json::ReadResult<std::vector<SocketIoScheduled>> SocketIoScheduled::list_from_value_tracked(Json v,
                                                                                            const rec::ValuePath& at,
                                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<SocketIoScheduled>>(std::move(v), at, warnings);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ReplyRule)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ScheduledMessage)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SseEventTemplate)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketIoRule)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketIoScheduled)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::DnsRecord)
