// GraphQL subscriptions over Server-Sent Events: the operation goes out as the body of a POST and
// each result comes back as an event of one long response.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include <chrono>

#include "core/runtime/channel.hpp"
#include "core/runtime/chained_strand.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/graphql/subscription.hpp"
#include "engine/http/framing.hpp"
#include "engine/http/send.hpp"
#include "engine/http/sse_parser.hpp"

namespace tavrel::engine::graphql {

namespace {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using http::ErrorKind;
using http::fail;

// How much of a refusing answer's body is read, and for how long, to show it in the error.
inline constexpr std::chrono::seconds refusal_read_limit{2};
inline constexpr std::size_t refusal_shown_chars = 2048;

bool is_event_stream(const http::ResponseHead& head) {
    for (const auto& h : head.headers)
        if (core::text::iequals(h.name, "content-type") &&
            core::text::ascii_lower(h.value).find("text/event-stream") != std::string::npos)
            return true;
    return false;
}

// What arrives of a refusing answer's body within the read limit, as trimmed text.
core::Task<std::string> refusal_text(http::BodyStream& body, Clock::time_point deadline) {
    std::string gathered;
    while (gathered.size() <= refusal_shown_chars) {
        auto r = co_await (body.next_chunk() || sleep_until(deadline));
        if (r.index() == 1) break;
        auto& chunk = std::get<0>(r);
        if (!chunk || !*chunk) break;
        gathered += **chunk;
    }
    const auto text = core::text::lossy_utf8(gathered);
    co_return std::string(core::text::trim(first_chars(text, refusal_shown_chars)));
}

// What the body reader hands over: a chunk, the end (none) or the reader's error.
using BodyItem = Result<std::optional<std::string>>;

// The reader stays at most this many chunks ahead of the subscription, which takes none while
// its owner's queue is full: an owner that falls behind holds the server back through TCP.
constexpr core::runtime::ChannelBound read_ahead{16, 0};

// Reads the body into the channel; after the end or an error it waits until cancelled. A read
// that the cancellation stopped ends it at once: the cancellation came, and a wait for it would
// never end (nor the subscription's task, which holds the connection).
core::Task<void> read_body(http::BodyStream& body, core::runtime::Sender<BodyItem> out) {
    for (;;) {
        if (!out.has_room()) co_await out.wait_room();
        auto chunk = co_await body.next_chunk();
        if (!chunk && chunk.error().kind == ErrorKind::cancelled) co_return;
        const bool last = !chunk || !*chunk;
        if (!out.send(std::move(chunk)) || last) break;
    }
    co_await sleep_until(Clock::time_point::max());
}

// Handles the events of one chunk; false once the subscription ended.
bool on_events(std::vector<http::SseEvent> parsed, live::EventSender& events) {
    for (auto& e : parsed) {
        if (e.event == "next" || e.event == "message") {
            events.send(live::session_message(http::Framer::encode_payload(http::Direction::received, e.data)));
        } else if (e.event == "complete") {
            events.send(live::SessionClosed{"The server completed the subscription", false});
            return false;
        } else {
            events.send(live::SessionInfo{fmt::format("Event \"{}\": {}", e.event, e.data), http::unix_millis_now()});
        }
    }
    return true;
}

// The body could not be read on (the reader failed, or the stream passed an event-stream cap).
void read_failed(std::string text, live::EventSender& events) {
    events.send(live::SessionError{std::move(text)});
    events.send(live::SessionClosed{"Connection lost", false});
}

core::Task<void> sse_loop(core::runtime::Receiver<BodyItem>& chunks, live::CommandReceiver& commands,
                          live::EventSender& events) {
    http::SseParser parser;
    for (;;) {
        // An owner that falls behind holds the reader back: no chunk is taken while its queue is full.
        if (events.has_room()) co_await (commands.wait_ready() || chunks.wait_ready());
        else co_await (commands.wait_ready() || events.wait_room());
        const bool room = events.has_room();
        for (auto source : core::runtime::random_order(2)) {
            if (source == 0) {
                std::optional<workspace::SocketOutgoing> command;
                const auto poll = commands.try_receive(command);
                if (poll == live::CommandReceiver::Poll::closed) {
                    events.send(live::SessionClosed{"Unsubscribed", true});
                    co_return;
                }
                if (poll == live::CommandReceiver::Poll::value) {
                    events.send(live::SessionError{std::string(only_receives)});
                    break;
                }
            } else {
                if (!room) continue;
                std::optional<BodyItem> item;
                if (chunks.try_receive(item) != core::runtime::Receiver<BodyItem>::Poll::value) continue;
                if (!*item) {
                    read_failed(item->error().message, events);
                    co_return;
                }
                if (!**item) {
                    events.send(live::SessionClosed{"The server ended the stream", false});
                    co_return;
                }
                if (!on_events(parser.feed(***item), events)) co_return;
                break;
            }
        }
    }
}

}  // namespace

core::Task<void> run_graphql_sse_subscription(std::unique_ptr<http::BodyStream> body, live::CommandReceiver commands,
                                              live::EventSender events) {
    auto chunks = core::runtime::make_channel<BodyItem>(read_ahead);
    co_await (sse_loop(chunks.receiver, commands, events) || read_body(*body, std::move(chunks.sender)));
}

core::Task<Result<live::SocketSession>> open_graphql_sse(GraphqlOpenRequest request, http::TlsConfigCache& tls_cache,
                                                         http::ClientOptions options) {
    auto& req = request.request;
    req.method = "POST";
    bool has_accept = false;
    for (const auto& h : req.headers) has_accept = has_accept || core::text::iequals(h.name, "accept");
    if (!has_accept) req.headers.push_back({"Accept", "text/event-stream"});
    Json operation = Json::parse(req.body_view(), nullptr, false);
    if (operation.is_discarded()) operation = nullptr;

    auto response = co_await http::open_with_timeout(std::move(req), tls_cache, std::move(options), request.cookie_jar);
    if (!response) co_return std::unexpected(response.error());
    const auto& head = response->head;
    const bool stream = is_event_stream(head);
    if (!stream || head.status < 200 || head.status > 299) {
        const auto body = co_await refusal_text(*response->body, Clock::now() + refusal_read_limit);
        co_return fail(ErrorKind::protocol,
                       fmt::format("The server {} ({} {}): {}", stream ? "answered" : "didn't start an event stream",
                                   head.status, head.status_text, body));
    }

    auto start_state = start_session(fmt::format("GraphQL over SSE ({})", head.http_version), head, response->timing,
                                     operation, request.stop);
    auto strand = core::runtime::chained_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand,
                   run_graphql_sse_subscription(std::move(response->body), std::move(start_state.commands),
                                                std::move(start_state.events)),
                   asio::detached);
    co_return std::move(start_state.session);
}

}  // namespace tavrel::engine::graphql
