#include "workspace/model/connection_options.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t MqttOptions::match_field(std::string_view key) { return match_record_field<MqttOptions>(key); }
std::size_t GrpcOptions::match_field(std::string_view key) { return match_record_field<GrpcOptions>(key); }
std::size_t SocketIoOptions::match_field(std::string_view key) { return match_record_field<SocketIoOptions>(key); }
std::size_t WebSocketOptions::match_field(std::string_view key) { return match_record_field<WebSocketOptions>(key); }
std::size_t McpOptions::match_field(std::string_view key) { return match_record_field<McpOptions>(key); }

}  // namespace tavrel::workspace

// The one instance of each record of connection_options.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::DnsOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MqttSubscription)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MqttOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::GrpcOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketIoOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WebSocketOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpOptions)
