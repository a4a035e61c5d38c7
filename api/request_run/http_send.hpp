#pragma once
// "http.send": one request of the open workspace (or, standalone, as it stands) through
// rendering, authentication and the HTTP client, registered under the caller's requestId so
// "http.cancel" or a newer send under the same id stops it. Around the exchange: the console
// entry, the cookie jar, the history row (credentials protected, secret values masked in the
// URL) and the send result with its kept body.
//
// A send that is not standalone runs the pre-request and post-response scripts of the workspace,
// the folders and the request around the exchange; a failing pre-request script stops it with
// code "script", a skip with code "skipped". The values scripts set are kept once it is over, and
// the result carries the scripts' tests, console lines and errors. A GraphQL subscription is
// read until its stream settings say stop (`send::read_graphql_subscription`, api/send/road.hpp).
#include "core/expected.hpp"
#include <memory>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/params/send.hpp"
#include "api/results/send.hpp"
#include "api/session/core.hpp"

namespace tavrel::api::request_run {

using SendRecordResult = std::expected<results::SendResult, ApiError>;

// The send's result as its record, for callers that read it rather than answer with it. The send
// reads `params` where they are, so the caller keeps them until it completes; their request
// moves into the send's history row.
core::Task<SendRecordResult> http_send_record(std::shared_ptr<session::Core> api, params::SendParams& params);
// The same written as "http.send" answers.
core::Task<ApiResult> http_send(std::shared_ptr<session::Core> api, params::SendParams params);

}  // namespace tavrel::api::request_run
