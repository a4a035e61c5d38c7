#pragma once
// "http.send": one request of the open workspace (or, standalone, as it stands) through
// rendering, authentication and the HTTP client, registered under the caller's requestId so
// "http.cancel" or a newer send under the same id stops it. Around the exchange: the console
// entry, the cookie jar, the history row (credentials protected, secret values masked in the
// URL) and the send result with its kept body.
//
// Scripts need the script host, which this build does not have: a send whose request, folders or
// workspace carry a pre-request or post-response script fails with code "script" instead of
// being sent as if the scripts had passed.
#include <memory>
#include <string>

#include "api/api.hpp"
#include "api/params/send.hpp"
#include "api/send/road.hpp"

namespace tavrel::api::send {

core::Task<ApiResult> http_send(std::shared_ptr<Api> api, params::SendParams params);

}  // namespace tavrel::api::send
