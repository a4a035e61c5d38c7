#pragma once
// Hawk: a header MAC over a normalized request string, with an optional payload hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/auth/request.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::workspace::auth {

struct HawkPayload {
    std::string content_type;  // "" when the request has none
    std::string body;
};

struct HawkParams {
    std::string id, key;  // the key is used as the raw bytes of its text
    HawkAlgorithm algorithm = HawkAlgorithm::sha256;
    std::string ext, app, dlg;
    std::string nonce;
    std::uint64_t ts = 0;  // seconds since the Unix epoch
    std::optional<HawkPayload> payload;
};

// Base64 of the digest of "hawk.1.payload\n<media type>\n<body>\n".
std::string hawk_payload_hash(HawkAlgorithm algorithm, std::string_view content_type, std::string_view body);

// The Authorization value. Attribute values never carry a raw line feed or carriage return: a
// header line cannot hold one, so ext, app and dlg are refused when they contain either.
SchemeResult<std::string> hawk_header(const HawkParams& p, std::string_view method, std::string_view url);

}  // namespace tavrel::workspace::auth
