#pragma once
// One HTTP exchange and the chain of them a redirecting server makes. `execute_request` chooses
// the HTTP version, opens the transport, sends the head and waits for the response head,
// answering one authentication challenge when allowed; `follow_redirects` runs it once per hop
// with host approval and cookies. Both are asynchronous; dropping them closes what they opened.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/task.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"
#include "engine/http/response.hpp"

namespace tavrel::engine::http {

struct ExchangeResult {
    RawResponseHead head;
    std::string method;    // as on the wire
    std::string url;       // as serialised
    std::string protocol;  // "HTTP/1.1", "HTTP/2"
    Headers request_headers;
    std::optional<std::string> proxy;  // "host:port" when a proxy carried the request
    std::uint64_t request_body_size = 0;
    std::string remote_ip;
    std::optional<TlsFacts> tls;
    std::unique_ptr<BodyStream> body;  // holds the connection; releasing it closes it
    Timing timing;                     // dns, connect, tls and ttfb filled here
};

core::Task<Result<ExchangeResult>> execute_request(TlsConfigCache& tls_cache, PreparedRequest request,
                                                   const ClientOptions& options, CookieJar* cookie_jar,
                                                   bool accept_compressed, bool answer_challenges);

struct RedirectOutcome {
    ExchangeResult final;
    std::vector<RedirectHop> hops;
    std::chrono::nanoseconds redirect_time{0};
};

core::Task<Result<RedirectOutcome>> follow_redirects(EngineRequest request, TlsConfigCache& tls_cache,
                                                     const ClientOptions& options, CookieJar* cookie_jar,
                                                     bool accept_compressed);

// "Requests to {host} need the user's approval" (notAllowed) unless the hook allows the host
// (brackets removed, ASCII lower-cased).
Result<void> check_host_approval(const HostApproval& hook, std::string_view host);

}  // namespace tavrel::engine::http
