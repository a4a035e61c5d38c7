#include "api/agents/agent_connections.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "api/agents/session.hpp"

namespace tavrel::api::agents {

namespace {

struct Owned {
    std::mutex mu;
    std::map<std::string, std::map<std::string, workspace::RequestKind>> by_session;
};

Owned& owned() {
    static Owned o;
    return o;
}

}  // namespace

void remember_agent_connection(const AgentSession& session, std::string conn_id, workspace::RequestKind kind) {
    auto& o = owned();
    std::lock_guard lock(o.mu);
    o.by_session[session.id][std::move(conn_id)] = kind;
}

void forget_agent_connection(const AgentSession& session, const std::string& conn_id) {
    auto& o = owned();
    std::lock_guard lock(o.mu);
    auto it = o.by_session.find(session.id);
    if (it == o.by_session.end()) return;
    it->second.erase(conn_id);
    if (it->second.empty()) o.by_session.erase(it);
}

std::expected<AgentConnection, ToolError> connection_from_args(const ToolCall& call, const Json& arguments) {
    std::string id;
    if (arguments.is_object())
        if (auto it = arguments.find("connectionId"); it != arguments.end() && it->is_string()) id = it->get<std::string>();
    if (call.session) {
        auto& o = owned();
        std::lock_guard lock(o.mu);
        if (auto s = o.by_session.find(call.session->id); s != o.by_session.end())
            if (auto c = s->second.find(id); c != s->second.end()) return AgentConnection{id, c->second};
    }
    return std::unexpected(ToolError::invalid(fmt::format("No connection '{}' of yours; open_connection opens one", id)));
}

}  // namespace tavrel::api::agents
