#pragma once
// The pure helpers of raw TCP and UDP connections: where an address text points, hex text typed
// by the user, the bytes a raw socket sends for one outgoing message, and the outgoing side of
// the framing (line endings and length prefixes). No sockets here.
#include <cstdint>
#include "core/expected.hpp"
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/url/url.hpp"
#include "engine/http/error.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/outgoing.hpp"

namespace tavrel::engine::live {

using http::EngineError;
using http::Result;

struct SocketAddress {
    core::url::Url url;  // kept for its scheme, which decides TLS
    std::string host;    // an IPv6 literal without brackets
    std::uint16_t port = 0;
};

// "tcp://host:port", "tls://...", or a bare "host:port" (the default scheme is put in front).
// Fails with kind invalidRequest: "Address is empty", "Invalid address '{}': {}", "Unsupported
// scheme '{}' (use {})", "'{}' has no host", "'{}' has no port (e.g. {}://{}:9000)".
Result<SocketAddress> parse_socket_address(std::string_view text, std::string_view default_scheme,
                                           std::span<const std::string_view> allowed);

// "0x0A, 0b:ff" gives 0A 0B FF: "0x"/"0X" anywhere and the separators tab, LF, CR, space, ","
// and ":" are dropped. "'{}' is not a hex digit" (the first bad character), "Hex needs two digits
// per byte".
std::expected<std::string, std::string> parse_hex_payload(std::string_view text);

struct PayloadBytes {
    std::string bytes;
    bool text = false;  // the bytes came from a Text message
};
// The bytes of a Text or Binary message; none for the kinds a raw socket cannot send (after an
// Emit passed its checks). Bad base64 or a bad Emit fails with kind invalidRequest.
Result<std::optional<PayloadBytes>> outgoing_socket_payload(const workspace::SocketOutgoing& m);

// The effective width of a length prefix: 1, 2 or 4, and 2 for any other value.
std::uint8_t prefix_width(std::uint8_t length_bytes);

}  // namespace tavrel::engine::live
