#pragma once
// What every HTTP send carries from the first step to the last: the request as the caller
// resolved it, the client options (the application maps its settings to them; the client reads
// no settings of its own) and the hooks a caller may set.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/http/header.hpp"
#include "core/record/record.hpp"
#include "engine/http/error.hpp"
#include "engine/http/proxy.hpp"
#include "engine/http/timing.hpp"
#include "engine/http/tls.hpp"
#include "workspace/auth/challenge.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::engine::http {

using Header = core::http::Header;
using Headers = core::http::Headers;
// Request bodies are shared read-only between a request, its redirects and its copies.
using SharedBytes = std::shared_ptr<const std::string>;

struct EngineRequest {
    std::string method;  // as typed; checked by prepare_request
    std::string url;     // as typed
    Headers headers;     // in order, names may repeat
    SharedBytes body;    // none or empty: no body
    // Names of rows the request's authentication added (API keys, signatures): a redirect to
    // another origin drops them, as it drops Authorization and Cookie.
    std::vector<std::string> auth_header_names;

    std::string_view body_view() const { return body ? std::string_view(*body) : std::string_view{}; }
};

// A hook of callers that must not contact a new host without the user's consent. Answers at once.
class HostApproval {
public:
    virtual ~HostApproval() = default;
    virtual bool allows_host(std::string_view host) const = 0;
};

// Digest and NTLM answers come from the authentication layer's responder.
using ChallengeResponder = workspace::auth::ChallengeResponder;

struct HttpResponse;

// Told once per buffered send about what happened, success or failure.
class ExchangeObserver {
public:
    virtual ~ExchangeObserver() = default;
    virtual void exchange_finished(const EngineRequest& request, const Result<HttpResponse>& outcome,
                                   std::chrono::nanoseconds elapsed) = 0;
};

// The longest time-out the client keeps: a longer setting means this long (a century, which
// every clock and deadline of the client can still hold).
inline constexpr std::chrono::milliseconds longest_timeout = std::chrono::hours(24) * 36525;

// The instant a wait of `d` from `start` ends; none when the clock cannot hold it (no limit).
inline std::optional<std::chrono::steady_clock::time_point> deadline_after(std::chrono::steady_clock::time_point start,
                                                                           std::chrono::milliseconds d) {
    using TimePoint = std::chrono::steady_clock::time_point;
    if (d <= std::chrono::milliseconds::zero()) return start;
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(TimePoint::max() - start);
    if (d > room) return std::nullopt;
    return start + d;
}

struct ClientOptions {
    ProxyConfig proxy;
    TlsOptions tls_files;
    std::chrono::milliseconds connect_timeout{15000};
    std::optional<std::chrono::milliseconds> timeout;  // total time-out; none: no limit
    std::uint64_t max_response_bytes = std::uint64_t{100} << 20;
    std::shared_ptr<const HostApproval> host_approval;
    std::shared_ptr<ChallengeResponder> challenge_responder;
    std::shared_ptr<ExchangeObserver> exchange_observer;
    // Told each time a connection is ready for the request (after its TLS handshake), a
    // redirect's new one included. Must not block.
    std::function<void()> on_connected;
    std::uint32_t max_redirects = 10;
    bool follow_redirects_enabled = true;
    bool decompress = true;
    bool send_default_headers = true;
    workspace::HttpVersionPref http_version = workspace::HttpVersionPref::auto_;
};

}  // namespace tavrel::engine::http
