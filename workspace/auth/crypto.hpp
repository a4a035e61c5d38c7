#pragma once
// Hashes and MACs over byte strings, through OpenSSL. Results are raw digest bytes.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::workspace::auth {

enum class Hash : std::uint8_t { md5, sha1, sha256, sha384, sha512, sha512_256 };

std::string digest(Hash h, std::string_view bytes);
std::string hmac(Hash h, std::string_view key, std::string_view bytes);

// MD4 (RFC 1320), for the NTLM password hash only. OpenSSL 3 keeps it in its legacy provider,
// which is loaded into a private library context so the rest of the process keeps the default
// provider untouched; where that provider is missing, a built-in implementation answers.
std::string md4(std::string_view bytes);
// The built-in MD4, exposed so tests can hold it against the provider and RFC 1320.
std::string md4_builtin(std::string_view bytes);
// True when the legacy provider served MD4 on this machine.
bool md4_from_legacy_provider();

}  // namespace tavrel::workspace::auth
