#pragma once
// The front door of the HTTP client. `http_send` sends one request with redirects and cookies
// under the total time-out, reads the body up to the size limit, undoes its content codings on
// the blocking pool and returns the response with its seven timing phases. `open_with_timeout`
// does the same up to the response head and hands the body over for reading chunk by chunk.
// The cache, the pool and the jar must outlive the send. Cancel a send by cancelling the task
// that awaits it (a cancellation slot bound to its co_spawn): its connection closes at once.
#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::engine::http {

core::Task<Result<HttpResponse>> http_send(EngineRequest request, TlsConfigCache& tls_cache,
                                           boost::asio::thread_pool& blocking, ClientOptions options,
                                           CookieJar* cookie_jar);

core::Task<Result<StreamingResponse>> open_with_timeout(EngineRequest request, TlsConfigCache& tls_cache,
                                                        ClientOptions options, CookieJar* cookie_jar);

}  // namespace tavrel::engine::http
