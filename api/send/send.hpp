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
// read until its stream settings say stop (`read_graphql_subscription`, road.hpp).
#include <memory>
#include <string>
#include <string_view>

#include "api/session/core.hpp"
#include "api/params/send.hpp"
#include "api/send/road.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::api::send {

core::Task<ApiResult> http_send(std::shared_ptr<session::Core> api, params::SendParams params);

// The road of a send asked for in the app: `ws` with the scope's secret values (`scope.meta` is
// moved out), the current settings, the application's TLS cache, blocking pool and token store,
// the scope's redactions, and the request console with `label`. Cookies are the caller's choice.
SendRoad app_send_road(session::Core& api, workspace::Workspace ws, workspace::SendScope& scope,
                       std::string_view label);

}  // namespace tavrel::api::send
