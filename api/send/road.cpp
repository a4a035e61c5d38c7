#include "api/send/road.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <stop_token>

#include "api/send/auth_step.hpp"
#include "api/send/client_options.hpp"
#include "api/send/oauth2_token.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/sse.hpp"
#include "core/text/base64.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/request.hpp"
#include "engine/graphql/subscription.hpp"
#include "engine/http/send.hpp"
#include "engine/oauth2/token_request.hpp"
#include "workspace/auth/simple.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::send {

namespace {

namespace http = engine::http;
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMaxSubscriptionWaitMs = 300'000;

}  // namespace

core::Task<http::Result<http::HttpResponse>> read_graphql_subscription(
    http::EngineRequest request, workspace::render::GraphqlSubscription subscription, http::TlsConfigCache& tls,
    http::ClientOptions options, http::CookieJar* jar, workspace::StreamUntil until,
    std::shared_ptr<std::vector<http::SseEvent>> events, std::shared_ptr<std::optional<StreamStop>> stopped) {
    const auto start = Clock::now();
    const auto wait_ms = std::clamp<std::uint64_t>(until.timeout_ms, 1, kMaxSubscriptionWaitMs);
    asio::steady_timer deadline(co_await asio::this_coro::executor, start + std::chrono::milliseconds(wait_ms));
    std::stop_source stop;
    engine::graphql::GraphqlOpenRequest open;
    open.request = std::move(request);
    open.connect_url = std::move(subscription.url);
    open.connection_params = std::move(subscription.connection_params);
    open.transport = subscription.transport;
    open.cookie_jar = jar;
    open.stop = stop.get_token();
    auto opening = engine::graphql::open_graphql_subscription(std::move(open), tls, std::move(options));
    auto raced = co_await (std::move(opening) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 1) {
        stop.request_stop();
        if (stopped) *stopped = StreamStop::time_limit;  // the subscription's own time-out
        co_return http::fail(http::ErrorKind::timeout, fmt::format("No answer within {} ms", until.timeout_ms));
    }
    auto opened = std::get<0>(std::move(raced));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto session = std::move(*opened);

    // Each result is one event named "next"; the body lists them, a result that is JSON as that
    // value and any other as its text. As with an event stream, at most 1000 are kept (the rest
    // only counted towards `maxEvents`, 0 for no limit), each cut to 65,536 characters.
    Json results = Json::array();
    StreamStop why = StreamStop::server_ended;
    std::uint32_t seen = 0;
    for (;;) {
        auto next = session.events.receive();
        auto got = co_await (std::move(next) || deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (got.index() == 1) {  // the time is up: what came so far is the answer
            why = StreamStop::time_limit;
            break;
        }
        auto event = std::get<0>(std::move(got));
        if (!event) break;
        if (std::holds_alternative<engine::live::SessionClosed>(*event)) break;
        const auto* m = std::get_if<engine::live::SessionMessage>(&*event);
        if (!m || !m->incoming) continue;
        ++seen;
        if (events->size() < max_kept_events) {
            std::string text(engine::graphql::first_chars(m->text ? *m->text : m->base64.value_or(std::string()),
                                                          max_event_data_chars));
            Json parsed = Json::parse(text, nullptr, false);
            results.push_back(parsed.is_discarded() ? Json(text) : std::move(parsed));
            events->push_back({"next", std::move(text), std::nullopt, std::nullopt});
        }
        if (!until.event.empty() && until.event == "next") {
            why = StreamStop::awaited_event;
            break;
        }
        if (until.max_events != 0 && seen >= until.max_events) {
            why = StreamStop::enough_events;
            break;
        }
    }
    if (stopped) *stopped = why;
    // Dropping the command sender unsubscribes; the session's task closes the connection.
    { auto unsubscribe = std::move(session.commands); }

    http::HttpResponse out;
    if (session.response_head) out.head = std::move(*session.response_head);
    out.timing = session.timing;
    out.body = results.dump(2, ' ', false, Json::error_handler_t::replace);
    out.wire_size = out.body.size();
    out.timing.total_ms = http::timing_ms(Clock::now() - start);
    co_return out;
}

std::expected<workspace::render::RenderedRequest, ApiError> render_send_call(const SendRoad& road,
                                                                             const SendCall& call) {
    if (call.standalone) return render_standalone_request(road.ws, *call.request);
    return render_saved_request(road.ws, road.allow_outside_files, call.vars, *call.request, call.path,
                                call.folders.get(), road.agent == nullptr);
}

ApiError cancelled_error() { return ApiError::network(http::cancelled_error()); }

Redactions with_basic_pairs(const Redactions& redactions, const http::Headers& headers) {
    if (!redactions || redactions->empty()) return redactions;
    std::shared_ptr<std::vector<Redaction>> more;
    for (const auto& [name, value] : headers) {
        if (!http::iequals(name, "Authorization") && !http::iequals(name, "Proxy-Authorization")) continue;
        const auto v = text::trim(value);
        if (v.size() < 6 || !http::iequals(v.substr(0, 6), "Basic ")) continue;
        auto pair = text::base64_decode(text::trim(v.substr(6)));
        if (!pair) continue;
        const auto colon = pair->find(':');
        if (colon == std::string::npos) continue;
        if (!more) more = std::make_shared<std::vector<Redaction>>(*redactions);
        workspace::add_basic_pair(*more, std::string_view(*pair).substr(0, colon),
                                  std::string_view(*pair).substr(colon + 1));
    }
    if (!more) return redactions;
    return more;
}

core::Task<SentExchange> send_request(const SendRoad* road, const SendCall& call) {
    const auto start = Clock::now();
    SentExchange out;
    out.redactions = road->redactions;
    const auto& request = *call.request;
    auto rendered = render_send_call(*road, call);
    if (!rendered) {
        out.outcome = std::unexpected(std::move(rendered.error()));
        co_return out;
    }
    out.url = rendered->url;
    if (!call.standalone) out.unresolved = rendered->unresolved;
    auto options = effective_client_options(road->settings, request.settings);
    if (!options) {
        out.outcome = std::unexpected(std::move(options.error()));
        co_return out;
    }
    if (road->timeout) options->timeout = road->timeout->count() == 0 ? std::nullopt : std::optional(*road->timeout);
    if (road->insecure) options->tls_files.verify_tls = false;
    if (road->agent) options->host_approval = road->agent->host_hook;
    auto failed = co_await add_oauth2_token(token_step(*road), &*rendered, request.name, *options);
    if (failed) {
        out.outcome = std::unexpected(std::move(*failed));
        co_return out;
    }
    if (rendered->challenge) options->challenge_responder = challenge_responder(*rendered->challenge);

    auto request_out = engine_request(*rendered);
    if (request.kind == workspace::RequestKind::sse) add_event_stream_headers(request_out.headers);
    out.request = request_out;  // kept for the console and the caller; the body bytes are shared
    out.redactions = with_basic_pairs(road->redactions, request_out.headers);
    http::Result<http::HttpResponse> sent = std::unexpected(http::cancelled_error());
    // Why a stream's reading stopped: a stream or subscription that gave no answer before its own
    // deadline is a time-out, while a failure to open it (the client's time-out too) is a
    // network failure.
    auto stream_stop = call.stream_stop ? call.stream_stop : std::make_shared<std::optional<StreamStop>>();
    if (call.exchange) {
        sent = co_await call.exchange(*rendered, std::move(request_out), std::move(*options));
    } else if (rendered->graphql_subscription) {
        out.subscription = true;
        auto events = call.events ? call.events : std::make_shared<std::vector<http::SseEvent>>();
        auto reading = read_graphql_subscription(
            std::move(request_out), *rendered->graphql_subscription, *road->tls, std::move(*options), road->jar.get(),
            request.settings.stream.value_or(workspace::StreamUntil{}), events, stream_stop);
        sent = co_await std::move(reading);
    } else if (request.kind == workspace::RequestKind::sse) {
        auto events = call.events ? call.events : std::make_shared<std::vector<http::SseEvent>>();
        auto reading =
            read_event_stream(std::move(request_out), road->tls, std::move(*options), road->jar.get(),
                              request.settings.stream.value_or(workspace::StreamUntil{}), events, stream_stop);
        sent = co_await std::move(reading);
    } else
        sent = co_await http::http_send(std::move(request_out), *road->tls, *road->blocking, std::move(*options),
                                        road->jar.get());
    // A cancelled send was abandoned: its console line is the "Cancelled" one, not the aborted
    // exchange the client reports while it unwinds (a run stopped mid-send lists nothing of it).
    if ((call.token && call.token->cancelled()) || (!sent && sent.error().kind == http::ErrorKind::cancelled)) {
        out.outcome = std::unexpected(cancelled_error());
        co_return out;
    }
    if (road->console) {
        auto console = *road->console;
        console.redactions = out.redactions;
        auto entry = exchange_record(*out.request, sent, Clock::now() - start);
        // "GraphQL", "SSE", "gRPC", ...; a standalone send is a plain HTTP exchange.
        entry.item.protocol = call.standalone ? std::string("HTTP") : protocol_label(request);
        console.exchange(std::move(entry.item), std::move(entry.details));
    }
    // An agent's tool hides these values wherever a peer echoes them; what the result shows of
    // them stays redacted as for the user.
    if (road->agent && road->agent->sent_headers) {
        road->agent->sent_headers->note(out.request->headers);
        if (sent) road->agent->sent_headers->note(sent->head.connection.request_headers);
    }
    if (!sent) {
        auto failed = ApiError::network(sent.error());
        if ((request.kind == workspace::RequestKind::sse || out.subscription) && *stream_stop == StreamStop::time_limit)
            failed.code = ErrorCode::timeout;
        out.outcome = std::unexpected(std::move(failed));
        co_return out;
    }
    out.outcome = std::move(*sent);
    co_return out;
}

}  // namespace tavrel::api::send
