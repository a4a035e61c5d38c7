#pragma once
// Messages between the proto3 JSON form the user writes and reads, and protocol-buffers bytes.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/grpc/framing.hpp"
#include "engine/grpc/schema.hpp"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace tavrel::engine::grpc {

struct EncodedMessage {
    std::string bytes;
    std::string json;  // written back as grpc_message_to_json writes it; empty when that failed
};

// Reads JSON text as a message of `type`, a type of `pool` (blank text is "{}"; unknown fields
// refused; only white space after the value; nesting at most 128 levels, as any JSON the program
// reads). A fault is "The message is not a valid {type}: {why}", placed by line and column when the
// text shows where (syntax, nesting, and keys that name no field).
Result<std::unique_ptr<google::protobuf::Message>> grpc_message_from_json(const SchemaPool& pool,
                                                                          const google::protobuf::Descriptor* type,
                                                                          std::string_view json);

// The method's request message read from JSON text as `grpc_message_from_json` reads it (its
// faults unchanged), encoded, and refused past the size limit; with it the message written back.
Result<EncodedMessage> check_grpc_message_size(const GrpcMethod& method, std::string_view json);

// How far a received message may reach once its google.protobuf.Any values are unpacked: as deep
// as the parser lets one message nest, the messages inside Any values counted, and as many bytes
// in Any values together as one message may hold.
inline constexpr int max_message_nesting = 100;
inline constexpr std::size_t max_any_value_bytes = max_message_bytes;

// The message as pretty JSON, or the failure text ("failed to decode Protobuf message: " with
// "{Message}.{field}: " for each message on the way to the fault, then what is wrong; "messages
// nest more than 100 deep, counting those inside Any values" or "its Any values hold more than
// 64 MB together" past the limits above).
struct DecodedMessage {
    bool ok = false;
    std::string text;
};
DecodedMessage grpc_message_to_json(const GrpcMethod& method, std::string_view bytes);

// The message of `type` (a type of `pool`) that `bytes` encode, in the JSON form above; none when
// the bytes are no such message, have no JSON form or reach past the limits above.
std::optional<std::string> message_json_of(const SchemaPool& pool, const google::protobuf::Descriptor* type,
                                           std::string_view bytes);

// A JSON sample of a message of `type`: every field (one of each oneof), a repeated field with one
// element and a map with one entry, the well-known types by their JSON forms, Any fields left
// out. A type is filled at most twice within itself, and a sample holds at most 1000 fields.
inline constexpr std::size_t max_sample_fields = 1000;
inline constexpr long max_sample_nesting = 2;
std::string sample_message_json(const google::protobuf::Descriptor* type);

}  // namespace tavrel::engine::grpc
