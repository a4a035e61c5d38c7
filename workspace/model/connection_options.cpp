#include "workspace/model/connection_options.hpp"

#include "workspace/yaml/source.hpp"

// The one instance of each record of connection_options.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::DnsOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MqttSubscription)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MqttOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::GrpcOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::SocketIoOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WebSocketOptions)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::McpOptions)
