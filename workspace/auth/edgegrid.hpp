#pragma once
// Akamai EdgeGrid (EG1-HMAC-SHA256): the Authorization value over the method, URL, chosen headers
// and the hash of a POST body.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "workspace/auth/request.hpp"

namespace tavrel::workspace::auth {

struct EdgeGridParams {
    std::string client_token, client_secret, access_token;
    std::vector<std::string> headers_to_sign;  // names, trimmed, in order
    std::string timestamp;                     // from edgegrid_timestamp
    std::string nonce;
    std::uint64_t max_body = 131072;
};

// "20240131T23:59:59+0000", or "" when the year is outside 0..9999.
std::string edgegrid_timestamp(std::chrono::system_clock::time_point t);

SchemeResult<std::string> edgegrid_sign(const EdgeGridParams& p, const SignInput& request);

}  // namespace tavrel::workspace::auth
