#pragma once
// NTLMv2 over HTTP (MS-NLMP): the negotiate message sent first, the server's challenge message
// read from its 401, and the authenticate message sent back over the same connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/auth/challenge.hpp"
#include "workspace/auth/request.hpp"

namespace tavrel::workspace::auth {

inline constexpr std::uint32_t kNtlmNegotiateUnicode = 0x00000001;
inline constexpr std::uint32_t kNtlmNegotiateOem = 0x00000002;
inline constexpr std::uint32_t kNtlmNegotiateTargetInfo = 0x00800000;

struct NtlmChallenge {
    std::uint32_t flags = 0;
    std::string server_challenge;            // 8 bytes
    std::string target_info;                 // the AV pair list as received
    std::optional<std::uint64_t> timestamp;  // MsvAvTimestamp
};

// "NTLM " and the base64 of the 32-byte negotiate message; the same for every responder.
std::string ntlm_negotiate_authorization();
SchemeResult<NtlmChallenge> ntlm_parse_challenge(std::string_view token);
// `now_filetime`: 100-ns intervals since 1601, used when the challenge carries no timestamp.
SchemeResult<std::string> ntlm_authenticate_message(const NtlmChallenge& c, std::string_view username,
                                                    std::string_view password, std::string_view domain,
                                                    std::string_view workstation, std::string_view client_challenge,
                                                    std::uint64_t now_filetime);
std::string ntlm_v2_response(std::string_view v2_hash, std::string_view server_challenge,
                             std::string_view client_challenge, std::uint64_t timestamp, std::string_view target_info);
// UTF-16LE (surrogate pairs above the Basic Multilingual Plane); ill-formed UTF-8 reads as U+FFFD.
std::string utf16le_bytes(std::string_view text);
// Each character by its single-character upper-case mapping; others (such as "ß") unchanged.
std::string simple_uppercase(std::string_view text);
// The current time as 100-ns intervals since 1601-01-01 UTC.
std::uint64_t ntlm_filetime_now();

class NtlmResponder final : public ChallengeResponder {
public:
    NtlmResponder(std::string username, std::string password, std::string domain, std::string workstation)
        : username_(std::move(username)),
          password_(std::move(password)),
          domain_(std::move(domain)),
          workstation_(std::move(workstation)) {}

    // ChallengeResponder
    std::optional<std::string> initial_header() const override { return ntlm_negotiate_authorization(); }
    ChallengeAnswer respond(const ChallengeRound& round) override;
    bool needs_http1() const override { return true; }

private:
    std::string username_, password_, domain_, workstation_;
};

}  // namespace tavrel::workspace::auth
