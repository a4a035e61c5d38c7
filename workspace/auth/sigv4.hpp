#pragma once
// AWS Signature Version 4 (AWS4-HMAC-SHA256): an Authorization header with X-Amz-Date (and the
// session token and S3 content hash where needed), or a presigned URL whose X-Amz-* query
// parameters carry the signature.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/auth/request.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::workspace::auth {

struct SigV4Params {
    AuthLocation location = AuthLocation::header;
    std::uint32_t expires_secs = 3600;  // presigned URLs only
    std::chrono::system_clock::time_point signing_time;
    std::string access_key, secret_key, region, service;
    std::optional<std::string> session_token;
};

struct SigV4Signature {
    Headers headers;  // to add, in order (location header)
    Headers query;    // to add, values already percent-encoded (location query)
};

// The signature over the request's parts: `path` and `query` as the URL parser serialized them
// (query without "?").
SchemeResult<SigV4Signature> sigv4_signature(const SigV4Params& p, std::string_view method, std::string_view host_value,
                                             std::string_view path, const std::optional<std::string>& query,
                                             const Headers& headers, std::string_view body);

// Signs a whole request: the URL to send (the trimmed input URL for the header form, the rebuilt
// presigned URL without fragment for the query form) and the headers to set.
SchemeResult<AuthChange> sigv4_sign_request(const SigV4Params& p, const SignInput& request);

// True for the seven X-Amz-* names of a presigned URL (the name percent-decoded, exact case).
bool is_presign_parameter(std::string_view name);

// "20240131T235959Z", or nothing for a year outside 0..9999.
std::optional<std::string> amz_date(std::chrono::system_clock::time_point t);

}  // namespace tavrel::workspace::auth
