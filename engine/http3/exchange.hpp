#pragma once
// The HTTP/3 branch of request execution: the request head as HTTP/3 carries it, one connection
// of its own over QUIC, and the exchange result with its timing and TLS facts.
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/exchange.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"

namespace tavrel::engine::http3 {

// `request` is https and goes direct (the caller refused the rest).
core::Task<http::Result<http::ExchangeResult>> execute_h3_request(http::TlsConfigCache& tls_cache,
                                                                  http::PreparedRequest request,
                                                                  const http::ClientOptions& options,
                                                                  http::CookieJar* cookie_jar, bool accept_compressed);

}  // namespace tavrel::engine::http3
