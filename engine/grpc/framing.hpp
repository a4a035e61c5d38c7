#pragma once
// The gRPC length-prefixed message framing, both ways, and the decompression of received
// messages. Pure codecs: bytes in, values out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/grpc/status.hpp"

namespace tavrel::engine::grpc {

// The largest protocol-buffers message sent or received, and what decompression may produce.
inline constexpr std::size_t max_message_bytes = 64 << 20;
inline constexpr std::size_t max_message_mb = max_message_bytes >> 20;
inline constexpr std::size_t frame_prefix_bytes = 5;

// One uncompressed frame: flag 0, the length big-endian, the message.
std::shared_ptr<const std::string> grpc_frame_message(std::string_view message);

struct NeedMore {};
struct Frame {
    bool compressed = false;
    std::string message;
};
// Takes one frame off the front of `buffer` (starting at `*offset`, which moves past it), or says
// more bytes are needed, or gives the final status of a broken frame.
std::variant<NeedMore, Frame, GrpcStatus> read_grpc_frame(const std::string& buffer, std::size_t* offset);

// The message bytes of a frame under the answer's "grpc-encoding", or the final status.
std::variant<std::string, GrpcStatus> decompress_grpc_message(std::optional<std::string_view> encoding, bool compressed,
                                                              std::string message);

}  // namespace tavrel::engine::grpc
