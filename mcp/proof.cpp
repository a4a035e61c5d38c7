#include "mcp/proof.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace tavrel::mcp {

std::string agent_proof(std::string_view token, std::string_view role, std::string_view nonce) {
    std::string input;
    input.reserve(proof_label.size() + role.size() + nonce.size() + token.size() + 3);
    input.append(proof_label).append("\n").append(role).append("\n").append(nonce).append("\n").append(token);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavrel::mcp
