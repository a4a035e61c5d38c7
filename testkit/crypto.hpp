#pragma once
// The digests and text codings of the practice auth routes: MD4 (our own: OpenSSL 3 keeps it in
// the legacy provider), MD5, SHA-256, HMAC-MD5, UTF-16LE and Unicode upper-casing. Bytes travel
// as std::string.
#include <string>
#include <string_view>

namespace tavrel::testkit {

enum class DigestKind : unsigned char { md5, sha256 };

// RFC 1320.
std::string md4(std::string_view bytes);
std::string md5(std::string_view bytes);
std::string sha256(std::string_view bytes);
// RFC 2104 (a key over 64 bytes is hashed first).
std::string hmac_md5(std::string_view key, std::string_view message);
std::string hex_lower(std::string_view bytes);
// Lower-case hexadecimal digest (32 or 64 characters).
std::string digest_hex(DigestKind kind, std::string_view bytes);
// Text to little-endian UTF-16 units and back (an odd trailing byte dropped, unpaired
// surrogates and invalid input become U+FFFD).
std::string utf16le(std::string_view text);
std::string utf16le_to_string(std::string_view bytes);
// Unicode upper-case mapping of UTF-8 text (invalid sequences become U+FFFD first).
std::string unicode_upper(std::string_view text);
// The S256 code challenge of RFC 7636: SHA-256 of the verifier, base64url without padding.
std::string pkce_challenge_s256(std::string_view verifier);
// Constant-time comparison of two byte strings of possibly different length.
bool same_bytes(std::string_view a, std::string_view b);

}  // namespace tavrel::testkit
