#include "engine/grpc/framing.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include "core/text/trim.hpp"

namespace tavrel::engine::grpc {

std::shared_ptr<const std::string> grpc_frame_message(std::string_view message) {
    auto out = std::make_shared<std::string>();
    out->resize(frame_prefix_bytes + message.size());
    const auto n = static_cast<std::uint32_t>(message.size());
    (*out)[0] = 0;
    (*out)[1] = static_cast<char>(n >> 24);
    (*out)[2] = static_cast<char>(n >> 16);
    (*out)[3] = static_cast<char>(n >> 8);
    (*out)[4] = static_cast<char>(n);
    std::copy(message.begin(), message.end(), out->begin() + frame_prefix_bytes);
    return out;
}

std::variant<NeedMore, Frame, GrpcStatus> read_grpc_frame(const std::string& buffer, std::size_t* offset) {
    const auto avail = buffer.size() - *offset;
    if (avail < frame_prefix_bytes) return NeedMore{};
    const auto* p = reinterpret_cast<const unsigned char*>(buffer.data() + *offset);
    if (p[0] > 1)
        return local_status(13, fmt::format("Received a message with the invalid compressed flag 0x{:02x}", p[0]));
    const std::size_t len = (std::size_t{p[1]} << 24) | (std::size_t{p[2]} << 16) | (std::size_t{p[3]} << 8) | p[4];
    if (len > max_message_bytes)
        return local_status(
            8, fmt::format("Received a message of {} bytes, more than the {} MB limit", len, max_message_mb));
    if (avail < frame_prefix_bytes + len) return NeedMore{};
    Frame f{p[0] == 1, buffer.substr(*offset + frame_prefix_bytes, len)};
    *offset += frame_prefix_bytes + len;
    return f;
}

namespace {

// Inflates gzip members (one after another) into at most max_message_bytes + 1 bytes.
std::variant<std::string, GrpcStatus> gunzip(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return local_status(13, "Could not decompress a gzip message: out of memory");
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    constexpr std::size_t step = 64 * 1024;
    int rv = Z_OK;
    for (;;) {
        const auto before = out.size();
        const auto room = std::min(step, max_message_bytes + 1 - before);
        out.resize(before + room);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        z.avail_out = static_cast<uInt>(room);
        rv = inflate(&z, Z_NO_FLUSH);
        out.resize(before + room - z.avail_out);
        if (out.size() > max_message_bytes) break;
        if (rv == Z_STREAM_END) {
            if (z.avail_in == 0) break;
            inflateReset(&z);  // another member follows
            continue;
        }
        if (rv != Z_OK) break;
        if (z.avail_in == 0 && z.avail_out != 0) {
            rv = Z_DATA_ERROR;
            break;
        }
    }
    const std::string reason =
        z.msg ? z.msg : (rv == Z_DATA_ERROR || rv == Z_BUF_ERROR ? "truncated data" : "broken data");
    inflateEnd(&z);
    if (out.size() > max_message_bytes)
        return local_status(13, fmt::format("A compressed message expands to more than {} MB", max_message_mb));
    if (rv != Z_STREAM_END) return local_status(13, fmt::format("Could not decompress a gzip message: {}", reason));
    return out;
}

}  // namespace

std::variant<std::string, GrpcStatus> decompress_grpc_message(std::optional<std::string_view> encoding, bool compressed,
                                                              std::string message) {
    if (!compressed) return message;
    const auto enc = encoding ? core::text::trim(*encoding) : std::string_view{};
    if (enc.empty() || enc == "identity")
        return local_status(13, "The server sent a compressed message without saying how (no grpc-encoding header)");
    if (enc != "gzip")
        return local_status(13,
                            fmt::format("The server compressed a message with '{}'; only gzip can be decoded", enc));
    return gunzip(message);
}

}  // namespace tavrel::engine::grpc
