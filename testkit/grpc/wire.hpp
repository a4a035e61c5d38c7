#pragma once
// gRPC framing on the practice server: request bodies cut into messages (5-byte prefix: a
// compression flag that is not read, then the big-endian length), reply messages framed, and the
// Trailers-Only answer and trailers that end a call ("grpc-message" percent-encoded).
#include <cstdint>
#include <deque>
#include <optional>
#include "core/expected.hpp"
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/task.hpp"
#include "servers/http/message.hpp"

namespace tavrel::testkit::grpc {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A message payload without its prefix, or the end of the call with status 8 and this text (a
// message over 4 MiB).
using IncomingMessage = std::expected<std::string, std::string>;

// The request messages of one call, cut from the body as the call asks for them: the bytes it has
// not asked for yet stay with the connection under its body limit, so a client that sends faster
// than the call reads cannot fill memory. An incomplete last message is dropped.
class GrpcMessages {
public:
    GrpcMessages() = default;
    explicit GrpcMessages(std::shared_ptr<servers::http::RequestBodySource> body) : body_(std::move(body)) {}
    // The next message, or an error that ends the call (a message over 4 MiB); none once the body
    // has ended, failed or the client reset the stream.
    core::Task<std::optional<IncomingMessage>> receive();

private:
    std::shared_ptr<servers::http::RequestBodySource> body_;
    std::string buffer_;
    std::deque<std::string> ready_;
    bool ended_ = false;
    bool too_large_ = false;
};

inline GrpcMessages read_grpc_messages(std::shared_ptr<servers::http::RequestBodySource> body) {
    return GrpcMessages(std::move(body));
}

// Cuts whole messages off the front of `buffer` (the codec under `read_grpc_messages`).
struct Cut {
    std::vector<std::string> messages;
    bool too_large = false;  // the next message announces more than 4 MiB
};
Cut cut_grpc_messages(std::string& buffer);

// Protocol buffers' wire format, written by hand where a message is small and fixed (google.rpc.Status,
// the reflection replies): a base-128 varint, and a length-delimited field.
void varint(std::string& out, std::uint64_t v);
void length_delimited(std::string& out, int field, std::string_view bytes);

// Every byte outside 0x20..0x7E and every "%" as "%XX".
std::string grpc_percent_encode(std::string_view message);

// HTTP 200 whose headers end the stream: "grpc-status", "grpc-message" (left out when empty),
// the extra pairs in order, then "content-type: application/grpc".
servers::http::ServerResponse grpc_trailers_only_response(std::int32_t code, std::string_view message,
                                                          const Pairs& extra);
// The trailers of a call that had a response head: as above without "content-type".
servers::http::Headers grpc_status_trailers(std::int32_t code, std::string_view message, const Pairs& extra);

// Flag byte, 4-byte big-endian length, payload.
std::string frame_grpc_message(std::string_view payload, bool compressed = false);

// google.rpc.Status{code, message, details: [Any{type_url, value}]} in base64 without padding.
std::string grpc_status_details(std::int32_t code, std::string_view message, std::string_view type_url,
                                std::string_view value);

}  // namespace tavrel::testkit::grpc
