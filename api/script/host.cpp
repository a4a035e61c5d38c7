#include "api/script/host.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_future.hpp>
#include <glib.h>

#include <chrono>

#include "api/script/cookies.hpp"
#include "api/send/client_options.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/http/send.hpp"
#include "engine/http/utf8.hpp"
#include "workspace/dynamic/dynamic.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::script {

namespace http = engine::http;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// A script's method in upper case by the full Unicode mappings ("straße" -> "STRASSE"), whatever
// the locale: ASCII letters by the ASCII table (a Turkish locale would make "i" a dotted "İ"), and
// each run of other characters by GLib's full mapping.
std::string method_upper(std::string_view method) {
    if (!g_utf8_validate(method.data(), static_cast<gssize>(method.size()), nullptr)) return text::ascii_upper(method);
    std::string out;
    out.reserve(method.size());
    std::size_t i = 0;
    while (i < method.size()) {
        std::size_t j = i;
        const bool ascii = static_cast<unsigned char>(method[i]) < 0x80;
        while (j < method.size() && (static_cast<unsigned char>(method[j]) < 0x80) == ascii) ++j;
        const auto run = method.substr(i, j - i);
        if (ascii) {
            out += text::ascii_upper(run);
        } else {
            gchar* up = g_utf8_strup(run.data(), static_cast<gssize>(run.size()));
            out += up ? std::string(up) : std::string(run);
            g_free(up);
        }
        i = j;
    }
    return out;
}

struct SendJob {
    http::EngineRequest request;
    http::TlsConfigCache* tls;
    boost::asio::thread_pool* blocking;
    http::ClientOptions options;
    http::CookieJar* jar;
};

core::Task<http::Result<http::HttpResponse>> send_once(SendJob job) {
    co_return co_await http::http_send(std::move(job.request), *job.tls, *job.blocking, std::move(job.options),
                                       job.jar);
}

// The send raced against the run's token: a cancelled run drops the exchange, and one stopped
// before the send began sends nothing.
core::Task<http::Result<http::HttpResponse>> send_or_cancel(SendJob job, std::optional<send::CancelToken> token) {
    if (!token) co_return co_await send_once(std::move(job));
    if (token->cancelled()) co_return std::unexpected(http::cancelled_error());
    auto raced = co_await (send_once(std::move(job)) || token->wait());
    if (raced.index() == 0) co_return std::get<0>(std::move(raced));
    co_return std::unexpected(http::cancelled_error());
}

std::string_view level_name(sc::ConsoleLevel level) { return rec::enum_name(level); }

}  // namespace

ApiScriptHost::ApiScriptHost(http::ClientOptions options, std::string own_site, std::optional<send::Console> console,
                             http::TlsConfigCache* tls, boost::asio::thread_pool* blocking,
                             std::shared_ptr<http::CookieJar> jar, boost::asio::any_io_executor runtime,
                             std::optional<send::CancelToken> token)
    : options_(std::move(options)),
      own_site_(std::move(own_site)),
      console_(std::move(console)),
      tls_(tls),
      blocking_(blocking),
      jar_(std::move(jar)),
      runtime_(std::move(runtime)),
      token_(std::move(token)) {}

std::expected<std::shared_ptr<ApiScriptHost>, ApiError> ApiScriptHost::create(const send::SendRoad& road,
                                                                              std::string_view url,
                                                                              std::optional<send::Console> console,
                                                                              boost::asio::any_io_executor runtime,
                                                                              std::optional<send::CancelToken> token) {
    // The application's request defaults alone: the calling request's own settings never apply.
    auto options = send::effective_client_options(road.settings, workspace::RequestSettings{});
    if (!options) return std::unexpected(std::move(options.error()));
    if (road.timeout) options->timeout = road.timeout->count() == 0 ? std::nullopt : std::optional(*road.timeout);
    if (road.insecure) options->tls_files.verify_tls = false;
    // A script in an AI agent's work sends only where the agent's own requests may go.
    if (road.agent) options->host_approval = road.agent->host_hook;
    return std::make_shared<ApiScriptHost>(std::move(*options), own_site_of(url), std::move(console), road.tls,
                                           road.blocking, road.jar, std::move(runtime), std::move(token));
}

std::expected<sc::HostResponse, std::string> ApiScriptHost::send(const sc::HostRequest& request,
                                                                 std::chrono::nanoseconds timeout) {
    auto options = options_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(timeout);
    options.timeout = options.timeout ? std::min(*options.timeout, left) : left;
    options.max_response_bytes = std::min(options.max_response_bytes, max_script_send_body);

    http::EngineRequest out;
    const auto method = text::trim(request.method);
    out.method = method.empty() ? std::string("GET") : method_upper(method);
    out.url = std::string(text::trim(request.url));
    for (const auto& h : request.headers) out.headers.push_back({h.key, h.value});
    out.body = std::make_shared<const std::string>(request.body);
    std::optional<http::EngineRequest> kept;
    if (console_) kept = out;

    const auto start = Clock::now();
    SendJob job{std::move(out), tls_, blocking_, std::move(options), jar_.get()};
    auto future = boost::asio::co_spawn(core::runtime::fresh_strand(runtime_), send_or_cancel(std::move(job), token_),
                                        boost::asio::use_future);
    http::Result<http::HttpResponse> sent = std::unexpected(http::cancelled_error());
    try {
        sent = future.get();
    } catch (const std::exception&) {
        // The runtime stopped under the send (the program is ending): it counts as cancelled.
    }

    // Every send is listed, one cut short by a stop of the run included.
    if (console_) {
        auto entry = send::exchange_record(*kept, sent, std::max(Clock::duration::zero(), Clock::now() - start));
        entry.item.origin = "pm.sendRequest";
        console_->exchange(std::move(entry.item), std::move(entry.details));
    }
    if (!sent) return std::unexpected(sent.error().message);

    const auto& r = *sent;
    sc::HostResponse resp;
    resp.code = r.head.status;
    resp.status = r.head.status_text;
    for (const auto& [k, v] : r.head.headers) resp.headers.push_back({http::utf8::lossy(k), http::utf8::lossy(v)});
    resp.body = http::utf8::lossy(r.body);
    resp.response_time = r.timing.total_ms;
    resp.response_size = r.body.size();
    for (const auto& c : r.head.cookies) resp.cookies.push_back(sc::ScriptCookie::from_jar_cookie(c));
    return resp;
}

std::expected<std::vector<sc::ScriptCookie>, std::string> ApiScriptHost::cookies(const std::string& url) {
    auto listed = site_cookies(jar_.get(), own_site_, url);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<sc::ScriptCookie> out;
    for (const auto& c : *listed) out.push_back(sc::ScriptCookie::from_jar_cookie(c));
    return out;
}

std::expected<void, std::string> ApiScriptHost::set_cookie(const std::string& url, const std::string& name,
                                                           const std::string& value) {
    return set_site_cookie(jar_.get(), own_site_, url, name, value);
}

std::expected<void, std::string> ApiScriptHost::remove_cookies(const std::string& url,
                                                               const std::optional<std::string>& name) {
    return remove_site_cookies(jar_.get(), own_site_, url, name);
}

std::optional<std::string> ApiScriptHost::dynamic(const std::string& name) {
    return workspace::dynamic::evaluate(name);
}

void ApiScriptHost::log(sc::ConsoleLevel level, const std::string& message) {
    if (console_) console_->push(level_name(level), message);
}

}  // namespace tavrel::api::script
