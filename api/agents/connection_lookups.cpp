#include "api/agents/connection_lookups.hpp"

#include <fmt/format.h>

#include "api/agents/gather.hpp"
#include "api/session/core.hpp"
#include "api/session/agents.hpp"

namespace tavrel::api::agents {

std::shared_ptr<AgentConnections> agent_connections(session::Core& api) {
    // Keyed by the object and checked against its weak handle, so a new core at the address of a
    // destroyed one starts afresh.
    static std::mutex mu;
    static std::map<const session::Core*, std::pair<std::weak_ptr<session::Core>, std::shared_ptr<AgentConnections>>>
        registries;
    std::lock_guard lock(mu);
    std::erase_if(registries, [](const auto& kv) { return kv.second.first.expired(); });
    auto& slot = registries[&api];
    if (!slot.second) slot = {api.weak_from_this(), std::make_shared<AgentConnections>()};
    return slot.second;
}

std::expected<FoundConnection, ToolError> connection_from_args(session::Core& api, const ToolCall& call) {
    std::string id;
    if (call.arguments.is_object()) {
        auto it = call.arguments.find("connectionId");
        if (it != call.arguments.end() && it->is_string()) id = it->get<std::string>();
    }
    auto reg = agent_connections(api);
    {
        std::lock_guard lock(reg->mu);
        auto it = reg->entries.find(id);
        if (it != reg->entries.end() && call.session && it->second.owner == call.session->id)
            return FoundConnection{id, it->second.kind, it->second.log};
    }
    return std::unexpected(
        ToolError::invalid(fmt::format("No connection '{}' of yours; open_connection opens one", id)));
}

void set_read_cursor(session::Core& api, const std::string& id, std::uint64_t message_id) {
    auto reg = agent_connections(api);
    std::lock_guard lock(reg->mu);
    if (auto it = reg->entries.find(id); it != reg->entries.end()) it->second.read_cursor = message_id;
}

void raise_read_cursor(session::Core& api, const std::string& id, std::uint64_t message_id) {
    auto reg = agent_connections(api);
    std::lock_guard lock(reg->mu);
    if (auto it = reg->entries.find(id); it != reg->entries.end())
        it->second.read_cursor = std::max(it->second.read_cursor, message_id);
}

std::uint64_t read_cursor(session::Core& api, const std::string& id) {
    auto reg = agent_connections(api);
    std::lock_guard lock(reg->mu);
    auto it = reg->entries.find(id);
    return it == reg->entries.end() ? 0 : it->second.read_cursor;
}

session::RedactionList connection_redactions(session::Core& api, const live::MessageLog& log) {
    session::RedactionList out = log.own_redactions().value_or(session::RedactionList{});
    if (!api.workspace_snapshot()) return out;
    if (auto secrets = gather_agent_redactions(api)) session::merge_missing_redactions(out, *secrets);
    return out;
}

std::expected<workspace::SavedMessage, ToolError> find_saved_message(session::Core& api, const std::string& id,
                                                                     const std::string& name) {
    auto reg = agent_connections(api);
    {
        std::lock_guard lock(reg->mu);
        if (auto it = reg->entries.find(id); it != reg->entries.end())
            for (const auto& m : it->second.saved_messages)
                if (m.name == name) return m;
    }
    return std::unexpected(ToolError::invalid(fmt::format("The request has no saved message named '{}'", name)));
}

}  // namespace tavrel::api::agents
