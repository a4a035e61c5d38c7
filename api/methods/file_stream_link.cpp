#include "api/methods/file_stream_link.hpp"

#include <boost/asio/this_coro.hpp>

#include <mutex>

#include "api/grpc/grpc_domain.hpp"
#include "api/live/registry.hpp"
#include "api/live/status.hpp"
#include "core/text/base64.hpp"
#include "engine/grpc/call.hpp"

namespace tavrel::api::live {

namespace {

constexpr std::string_view kLinkClosed = "The connection closed";

std::unexpected<std::string> link_failed(std::string_view text) { return std::unexpected(std::string(text)); }

// Wraps one chunk and hands it to whatever is open under the id now: a gRPC call for the grpc
// form; else a WebSocket, then a socket connection. The connection is looked up for every chunk,
// so one closed or replaced between two chunks is noticed at the next; no generation is
// compared (a reconnect stops the stream through its registration instead).
std::expected<void, std::string> send_file_chunk(Api& api, const std::string& conn_id,
                                                 const workspace::ChunkMessage& message, std::string_view bytes) {
    auto b64 = core::text::base64_encode(bytes);
    if (const auto* g = std::get_if<workspace::ChunkGrpc>(&message)) {
        auto json = grpc_chunk_json(g->field, b64);
        if (!json) return std::unexpected(json.error());
        // Looked up and sent under the calls' lock: a call ended or replaced meanwhile is not used.
        auto& calls = live_registry(api).grpc_sessions;
        std::lock_guard lock(calls.mu);
        auto it = calls.entries.find(conn_id);
        if (it == calls.entries.end() || !it->second.call || !it->second.call->sending())
            return link_failed("The call is not open");
        if (auto r = it->second.call->send_json(*json); !r) return std::unexpected(r.error().message);
        return {};
    }
    // Each map is looked at once, under its own lock, for the lookup and the queueing together: a
    // connection closed or replaced between a look and a send would answer for the wrong map.
    auto& reg = live_registry(api);
    // Every form is one binary message on a WebSocket.
    auto ws = reg.send_ws(conn_id, std::nullopt, workspace::WsOutgoing{workspace::WsBinary{b64}});
    if (ws) return {};
    if (ws.error().code != ErrorCode::not_found) return std::unexpected(ws.error().message);
    workspace::SocketOutgoing out{workspace::SocketBinary{}};
    if (const auto* pub = std::get_if<workspace::ChunkPublish>(&message))
        out = workspace::SocketPublish{pub->topic, std::nullopt, std::move(b64), pub->qos, pub->retain};
    else if (const auto* emit = std::get_if<workspace::ChunkEmit>(&message))
        out = workspace::SocketEmit{emit->event, "", std::move(b64), emit->ack};
    else out = workspace::SocketBinary{std::move(b64)};
    auto sent = reg.send(conn_id, std::nullopt, std::move(out));
    if (sent) return {};
    if (sent.error().code != ErrorCode::not_found) return std::unexpected(sent.error().message);
    return link_failed(kLinkClosed);
}

// What every link shares: the chunk goes out through `send_file_chunk`.
class ApiLink : public StreamLink {
public:
    ApiLink(std::weak_ptr<Api> api, std::string conn_id) : api_(std::move(api)), conn_id_(std::move(conn_id)) {}
    std::expected<void, std::string> send(const workspace::ChunkMessage& m, std::string_view bytes) override {
        auto api = api_.lock();
        if (!api) return link_failed(kLinkClosed);
        return send_file_chunk(*api, conn_id_, m, bytes);
    }

private:
    std::weak_ptr<Api> api_;
    std::string conn_id_;
};

// A WebSocket or socket connection: its pump keeps the status.
class LiveLink final : public ApiLink {
public:
    LiveLink(std::weak_ptr<Api> api, std::string conn_id, std::shared_ptr<LiveStatus> status)
        : ApiLink(std::move(api), std::move(conn_id)), status_(std::move(status)) {}
    LinkStatus status() const override { return read(*status_); }
    core::Task<LinkStatus> wait_until(std::function<bool(const LinkStatus&)> ready) override {
        auto status = status_;  // the frame holds the record whatever happens to the link
        for (;;) {
            const auto seen = status->changed.version();  // taken before reading: no change is lost
            auto now = read(*status);
            if (ready(now)) co_return now;
            auto change = status->changed.wait_past(seen);
            co_await std::move(change);
            // Woken by cancellation (the losing side of a race): end instead of waiting again.
            auto cs = co_await boost::asio::this_coro::cancellation_state;
            if (cs.cancelled() != boost::asio::cancellation_type::none) co_return read(*status);
        }
    }

private:
    static LinkStatus read(const LiveStatus& s) {
        LinkStatus out;
        out.sent = s.sent.load();
        out.errors = s.errors.load();
        out.last_error = s.last_error();
        out.closed = s.closed.load();
        return out;
    }
    std::shared_ptr<LiveStatus> status_;
};

// A live gRPC call: the status comes from the call's written messages and its end.
class GrpcLink final : public ApiLink {
public:
    GrpcLink(std::weak_ptr<Api> api, std::string conn_id, const std::shared_ptr<engine::grpc::GrpcCall>& call)
        : ApiLink(std::move(api), std::move(conn_id)) {
        std::weak_ptr<engine::grpc::GrpcCall> weak = call;
        auto status = status_;
        auto refresh = [status, weak]() mutable {
            auto c = weak.lock();
            const auto written = c ? c->written() : 0;
            const bool ended = !c || c->ended();
            status.update([&](LinkStatus& s) {
                s.sent = std::max(s.sent, written);
                s.closed = s.closed || ended;
            });
        };
        refresh();
        // The observer stays with the call when the link goes: a newer stream's link may have
        // replaced it already, and the one left holds only shared status and a weak handle.
        call->set_write_observer(std::move(refresh));
    }
    LinkStatus status() const override { return status_.get(); }
    core::Task<LinkStatus> wait_until(std::function<bool(const LinkStatus&)> ready) override {
        return status_.wait_until(std::move(ready));
    }

private:
    WatchedStatus status_;
};

struct OpenLinkEntry {
    std::shared_ptr<LiveStatus> status;
    workspace::RequestKind kind{};
};

std::optional<OpenLinkEntry> open_link_entry(LiveRegistry& reg, LiveWire wire, const std::string& id) {
    return reg.with_entry(wire, id, [](LiveConnection* c) -> std::optional<OpenLinkEntry> {
        if (c == nullptr || !c->open() || !c->status) return std::nullopt;
        return OpenLinkEntry{c->status, c->kind};
    });
}

}  // namespace

std::optional<FoundLink> find_stream_link(const std::shared_ptr<Api>& api, const std::string& conn_id) {
    auto& reg = live_registry(*api);
    if (auto ws = open_link_entry(reg, reg.ws_connections, conn_id))
        return FoundLink{std::make_shared<LiveLink>(api, conn_id, std::move(ws->status)), std::nullopt};
    if (auto socket = open_link_entry(reg, reg.socket_connections, conn_id))
        return FoundLink{std::make_shared<LiveLink>(api, conn_id, std::move(socket->status)), socket->kind};
    if (auto call = grpc::live_call(*api, conn_id); call && call->sending())
        return FoundLink{std::make_shared<GrpcLink>(api, conn_id, call), std::nullopt};
    return std::nullopt;
}

}  // namespace tavrel::api::live
