#pragma once
// HTTP Digest (RFC 7616): choosing among the server's Digest challenges, the digest computation
// and the Authorization value; MD5, SHA-256 and SHA-512/256, each with or without -sess, and the
// qop values auth and auth-int.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/auth/challenge.hpp"
#include "workspace/auth/request.hpp"

namespace tavrel::workspace::auth {

enum class DigestAlgorithm : std::uint8_t { md5, md5_sess, sha256, sha256_sess, sha512_256, sha512_256_sess };
enum class DigestQop : std::uint8_t { auth, auth_int };

std::string_view digest_algorithm_name(DigestAlgorithm a);
// The algorithm a challenge names: the value trimmed of white space, compared with the six names
// without regard to ASCII letter case; none for any other value.
std::optional<DigestAlgorithm> digest_algorithm_from_name(std::string_view value);
// The qop values of a challenge's "qop" list, in order, repeats kept; pieces that are neither
// "auth" nor "auth-int" (after trimming, in any letter case) are left out.
std::vector<DigestQop> digest_qop_tokens(std::string_view value);
// An RFC 8187 value of `value`'s UTF-8 bytes: ASCII letters, digits and "-._~" as they are, every
// other byte as "%" and two upper-case hex digits (the part after "UTF-8''" of "username*").
std::string ext_value_encode(std::string_view value);

struct DigestChallenge {
    std::string realm;
    std::string nonce;
    std::vector<DigestQop> qop_options;
    std::optional<std::string> opaque;
    DigestAlgorithm algorithm = DigestAlgorithm::md5;
    bool algorithm_named = false;
    bool userhash = false;
};

SchemeResult<DigestChallenge> parse_digest_challenge(const AuthChallenge& c);
// The strongest usable Digest challenge (the last among equals), else the first one's error.
SchemeResult<DigestChallenge> digest_select_challenge(const std::vector<AuthChallenge>& challenges);
std::string digest_hash_hex(DigestAlgorithm a, std::string_view bytes);
std::string digest_authorization(const DigestChallenge& c, std::string_view username, std::string_view password,
                                 std::string_view method, std::string_view uri, std::string_view body,
                                 std::string_view cnonce, std::uint32_t nc);

class DigestResponder final : public ChallengeResponder {
public:
    DigestResponder(std::string username, std::string password)
        : username_(std::move(username)), password_(std::move(password)) {}

    // ChallengeResponder
    std::optional<std::string> initial_header() const override { return std::nullopt; }
    ChallengeAnswer respond(const ChallengeRound& round) override;
    bool needs_http1() const override { return false; }

    std::uint32_t nonce_count() const { return nc_.load(); }

private:
    std::string username_, password_;
    std::atomic<std::uint32_t> nc_{0};  // wraps at 2^32
};

}  // namespace tavrel::workspace::auth
