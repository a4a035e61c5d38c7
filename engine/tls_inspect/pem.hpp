#pragma once
// PEM blocks (RFC 7468) read one at a time, with the texts the certificate view shows for a block
// that cannot be read, and the standard base64 alphabet with padding.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavrel::engine::tls_inspect {

struct PemBlock {
    std::string label;  // "CERTIFICATE", "RSA PRIVATE KEY", ...
    std::string der;
};

struct PemError {
    std::string text;  // "base64 decode error", "incomplete PEM", "invalid header", "IO error: ..."
};

// The next block from `pos` on: a block, an error (with `pos` moved past the point where reading
// stopped), or none when no further line begins with "-----BEGIN ".
std::optional<std::variant<PemBlock, PemError>> next_pem_block(std::string_view text, std::size_t& pos);

// Whether the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool valid_utf8(std::string_view s);

// Standard base64 with "=" padding; none for any other character or a bad length or padding.
std::optional<std::string> base64_decode(std::string_view text);
// Standard base64 with padding, in one line.
std::string base64_encode(std::string_view bytes);

}  // namespace tavrel::engine::tls_inspect
