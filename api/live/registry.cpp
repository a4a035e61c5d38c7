#include "api/live/registry.hpp"

#include "api/session/core.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::live {

namespace registry_impl {

ApiError not_connected(std::string_view text) { return ApiError::not_found(std::string(text)); }

void cancel_entry(LiveConnection& c) {
    c.stop.cancel();
    c.steps.cancel();
}

// Queues `message` on the open entry of `id` through its `slot` sender; `not_connected` when there
// is none or its generation differs from `expected`.
template <class Sender, class Message, class Queue>
std::expected<void, ApiError> send_on(LiveRegistry::Map& map, std::string_view key,
                                      std::optional<std::uint64_t> expected,
                                      std::optional<Sender> LiveConnection::*slot, std::string_view not_connected_text,
                                      Message message, Queue queue) {
    std::lock_guard lock(map.mu);
    auto it = map.entries.find(key);
    if (it == map.entries.end() || !(it->second.*slot) || (expected && *expected != it->second.generation))
        return std::unexpected(not_connected(not_connected_text));
    auto r = queue(*(it->second.*slot), std::move(message));
    if (!r) return std::unexpected(ApiError::network(r.error()));
    return {};
}

// The one close path of both wires: the file stream of `id` stops, then, under the map's lock,
// `keep(entry)` may act on the entry and keep it (true); otherwise the entry goes and its tokens
// are cancelled outside the lock (dropping its sender may wake the session).
template <class Keep>
void close_entry(LiveRegistry& reg, LiveWire wire, const std::string& id, Keep keep) {
    reg.stop_file_stream(id);
    auto& map = reg.map_of(wire);
    std::optional<LiveConnection> gone;
    {
        std::lock_guard lock(map.mu);
        auto it = map.entries.find(std::string_view(id));
        if (it == map.entries.end()) return;
        if (keep(it->second)) return;
        gone = std::move(it->second);
        map.entries.erase(it);
    }
    cancel_entry(*gone);
}

}  // namespace registry_impl
using namespace registry_impl;

void LiveRegistry::insert_replacing(LiveWire wire, const std::string& id, LiveConnection c) {
    std::optional<LiveConnection> old;
    {
        auto& map = map_of(wire);
        std::lock_guard lock(map.mu);
        auto it = map.entries.find(std::string_view(id));
        if (it != map.entries.end()) {
            old = std::move(it->second);
            it->second = std::move(c);
        } else {
            map.entries.emplace(id, std::move(c));
        }
    }
    // Dropped outside the lock: dropping the outgoing sender may wake the old session. Only the
    // replaced connection's file stream stops: the same id on another wire (a gRPC session's
    // stream) is not this connection's.
    if (!old) return;
    stop_file_stream(id);
    cancel_entry(*old);
}

bool LiveRegistry::remove_own(LiveWire wire, const std::string& id, std::uint64_t generation) {
    std::optional<LiveConnection> gone;
    {
        auto& map = map_of(wire);
        std::lock_guard lock(map.mu);
        auto it = map.entries.find(std::string_view(id));
        if (it == map.entries.end() || it->second.generation != generation) return false;
        gone = std::move(it->second);
        map.entries.erase(it);
    }
    return true;
}

std::optional<LiveConnection> LiveRegistry::find(LiveWire wire, const std::string& id) {
    auto& map = map_of(wire);
    std::lock_guard lock(map.mu);
    auto it = map.entries.find(std::string_view(id));
    if (it == map.entries.end()) return std::nullopt;
    return it->second;
}

std::expected<void, ApiError> LiveRegistry::send(const std::string& id, std::optional<std::uint64_t> expected,
                                                 workspace::SocketOutgoing message) {
    return send_on(sockets, id, expected, &LiveConnection::outgoing, socket_not_connected, std::move(message),
                   [](auto& sender, workspace::SocketOutgoing m) {
                       return engine::live::SocketSession::send(sender, std::move(m));
                   });
}

std::expected<void, ApiError> LiveRegistry::send_ws(const std::string& id, std::optional<std::uint64_t> expected,
                                                    workspace::WsOutgoing message) {
    return send_on(
        websockets, id, expected, &LiveConnection::ws_outgoing, ws_not_connected, std::move(message),
        [](auto& sender, workspace::WsOutgoing m) { return engine::live::WsSession::send(sender, std::move(m)); });
}

void LiveRegistry::close_socket(const std::string& id) {
    close_entry(*this, LiveWire::socket, id, [](LiveConnection&) { return false; });
}

void LiveRegistry::close_ws(const std::string& id, std::optional<std::uint16_t> code,
                            std::optional<std::string> reason) {
    // An open WebSocket ends with the closing handshake; its pump removes the entry afterwards.
    close_entry(*this, LiveWire::websocket, id, [&](LiveConnection& c) {
        c.steps.cancel();
        if (!c.ws_outgoing) return false;
        workspace::WsOutgoing close{workspace::WsClose{code, std::move(reason)}};
        (void)engine::live::WsSession::send(*c.ws_outgoing, std::move(close));
        return true;
    });
}

std::optional<LiveRegistry::RepeatSlot> LiveRegistry::start_repeat(LiveWire wire, const std::string& id) {
    std::optional<CancelToken> before;
    std::optional<RepeatSlot> slot;
    {
        auto& map = map_of(wire);
        std::lock_guard lock(map.mu);
        auto it = map.entries.find(std::string_view(id));
        if (it == map.entries.end() || !it->second.open()) return std::nullopt;
        auto& c = it->second;
        before = std::move(c.repeat);
        auto token = c.steps.child();
        c.repeat = token;
        slot = RepeatSlot{token, c.generation, c.kind};
    }
    if (before) before->cancel();
    return slot;
}

void LiveRegistry::stop_repeat(LiveWire wire, const std::string& id) {
    std::optional<CancelToken> token;
    {
        auto& map = map_of(wire);
        std::lock_guard lock(map.mu);
        auto it = map.entries.find(std::string_view(id));
        if (it == map.entries.end() || !it->second.repeat) return;
        token = std::move(it->second.repeat);
        it->second.repeat.reset();
    }
    token->cancel();
}

void LiveRegistry::close_all() {
    file_streams.cancel_all();
    for (Map* map : {&websockets, &sockets}) {
        decltype(map->entries) gone;
        {
            std::lock_guard lock(map->mu);
            gone.swap(map->entries);
        }
        for (auto& [id, c] : gone) cancel_entry(c);
    }
}

LiveRegistry& live_registry(session::Core& api) { return api.live(); }

std::expected<void, ApiError> send_socket_message(session::Core& api, const std::string& id,
                                                  std::optional<std::uint64_t> expected,
                                                  workspace::SocketOutgoing message) {
    return api.live().send(id, expected, std::move(message));
}

std::expected<void, ApiError> send_ws_message(session::Core& api, const std::string& id,
                                              std::optional<std::uint64_t> expected, workspace::WsOutgoing message) {
    return api.live().send_ws(id, expected, std::move(message));
}

void close_live_connection(session::Core& api, const std::string& id) { api.live().close_socket(id); }

void close_ws_connection(session::Core& api, const std::string& id, std::optional<std::uint16_t> code,
                         std::optional<std::string> reason) {
    api.live().close_ws(id, code, std::move(reason));
}

std::shared_ptr<const TextRenderer> verbatim_renderer() {
    static const auto r =
        std::make_shared<const TextRenderer>(TextRenderer{[](std::string_view t) { return std::string(t); }});
    return r;
}

std::shared_ptr<const TextRenderer> workspace_context(session::Core& api) {
    auto ws = api.workspace_snapshot();
    if (!ws) return verbatim_renderer();
    auto ctx = std::make_shared<const workspace::ResolveContext>(send::resolve_context(api, *ws));
    return std::make_shared<const TextRenderer>(TextRenderer{[ctx](std::string_view t) {
        workspace::Unresolved unresolved;
        return workspace::render_template(*ctx, t, unresolved);
    }});
}

}  // namespace tavrel::api::live
