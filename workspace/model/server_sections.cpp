#include "workspace/model/server_sections.hpp"

#include <algorithm>

#include "core/text/trim.hpp"
#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t SocketServerConfig::match_field(std::string_view key) {
    return match_record_field<SocketServerConfig>(key);
}
std::size_t SocketIoServerConfig::match_field(std::string_view key) {
    return match_record_field<SocketIoServerConfig>(key);
}
std::size_t McpServerConfig::match_field(std::string_view key) { return match_record_field<McpServerConfig>(key); }
std::size_t SseServerConfig::match_field(std::string_view key) { return match_record_field<SseServerConfig>(key); }
std::size_t TcpProxyConfig::match_field(std::string_view key) { return match_record_field<TcpProxyConfig>(key); }

json::ReadResult<ServerTls> ServerTls::from_value(Json v) { return rec::from_value<ServerTls>(std::move(v)); }
json::ReadResult<HttpMockConfig> HttpMockConfig::from_value(Json v) {
    return rec::from_value<HttpMockConfig>(std::move(v));
}
json::ReadResult<WsServerConfig> WsServerConfig::from_value(Json v) {
    return rec::from_value<WsServerConfig>(std::move(v));
}
json::ReadResult<SseServerConfig> SseServerConfig::from_value(Json v) {
    return rec::from_value<SseServerConfig>(std::move(v));
}
json::ReadResult<SocketServerConfig> SocketServerConfig::from_value(Json v) {
    return rec::from_value<SocketServerConfig>(std::move(v));
}
json::ReadResult<DnsServerConfig> DnsServerConfig::from_value(Json v) {
    return rec::from_value<DnsServerConfig>(std::move(v));
}
json::ReadResult<TcpProxyConfig> TcpProxyConfig::from_value(Json v) {
    return rec::from_value<TcpProxyConfig>(std::move(v));
}
json::ReadResult<SocketIoServerConfig> SocketIoServerConfig::from_value(Json v) {
    return rec::from_value<SocketIoServerConfig>(std::move(v));
}
json::ReadResult<McpServerConfig> McpServerConfig::from_value(Json v) {
    return rec::from_value<McpServerConfig>(std::move(v));
}

json::ReadResult<ServerTls> ServerTls::from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
    return rec::from_value_tracked<ServerTls>(std::move(v), at, warnings);
}
json::ReadResult<HttpMockConfig> HttpMockConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                    rec::Warnings& warnings) {
    return rec::from_value_tracked<HttpMockConfig>(std::move(v), at, warnings);
}
json::ReadResult<WsServerConfig> WsServerConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                    rec::Warnings& warnings) {
    return rec::from_value_tracked<WsServerConfig>(std::move(v), at, warnings);
}
json::ReadResult<DnsServerConfig> DnsServerConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                      rec::Warnings& warnings) {
    return rec::from_value_tracked<DnsServerConfig>(std::move(v), at, warnings);
}
json::ReadResult<TcpProxyConfig> TcpProxyConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                    rec::Warnings& warnings) {
    return rec::from_value_tracked<TcpProxyConfig>(std::move(v), at, warnings);
}
json::ReadResult<SseServerConfig> SseServerConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                      rec::Warnings& warnings) {
    return rec::from_value_tracked<SseServerConfig>(std::move(v), at, warnings);
}
json::ReadResult<SocketServerConfig> SocketServerConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<SocketServerConfig>(std::move(v), at, warnings);
}
json::ReadResult<SocketIoServerConfig> SocketIoServerConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                rec::Warnings& warnings) {
    return rec::from_value_tracked<SocketIoServerConfig>(std::move(v), at, warnings);
}
json::ReadResult<McpServerConfig> McpServerConfig::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                      rec::Warnings& warnings) {
    return rec::from_value_tracked<McpServerConfig>(std::move(v), at, warnings);
}

std::vector<std::string> SseServerConfig::lint() const {
    if (!close_after_last || repeat || events.empty() || !core::text::trim(events.back().id).empty()) return {};
    const bool any_id =
        std::any_of(events.begin(), events.end(), [](const auto& e) { return !core::text::trim(e.id).empty(); });
    if (any_id)
        return {
            "Close after the last event: give the last event an id, or clients that reconnect get the events "
            "after the last id again"};
    return {"Close after the last event: give the events an id, or clients that reconnect get them all again"};
}

std::vector<std::string> WsServerConfig::close_code_problems() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (auto p = close_code_problem(rules[i], i)) out.push_back(std::move(*p));
    return out;
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ServerTls)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::HttpMockConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WsServerConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SseServerConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketServerConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::DnsServerConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::TcpProxyConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketIoServerConfig)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpServerConfig)
