#pragma once
// Messages between the proto3 JSON form the user writes and reads, and protocol-buffers bytes.
#include <string>
#include <string_view>

#include "engine/grpc/schema.hpp"

namespace tavrel::engine::grpc {

struct EncodedMessage {
    std::string bytes;
    std::string json;  // written back as decode_grpc_message writes it; empty when that failed
};

// Reads JSON text as a message of `type` (blank text is "{}"; unknown fields refused), encodes it
// and refuses more than the size limit.
Result<EncodedMessage> encode_grpc_message(const GrpcMethod& method, std::string_view json);

// The message as pretty JSON, or the failure text ("failed to decode Protobuf message: ...").
struct DecodedMessage {
    bool ok = false;
    std::string text;
};
DecodedMessage decode_grpc_message(const GrpcMethod& method, std::string_view bytes);

// A JSON sample of the method's request message.
std::string grpc_message_template(const google::protobuf::Descriptor* type);

}  // namespace tavrel::engine::grpc
