#pragma once
// The agent link's hooks over the application core: sessions, the tool registry, the prompts and
// the tool-call entry (activity, the "Allow AI agents?" question, redaction) of `api/agents`.
// Both programs use it: the desktop program for its listener, `tavrel mcp` for headless agents.
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "mcp/agent_core.hpp"

namespace tavrel::api {
class Api;
}

namespace tavrel::mcp {

// `shared`, when given, is the runtime's multi-threaded context: a server an agent starts runs its
// connections there, not on the lane of the agent's connection that asked for it.
std::shared_ptr<const AgentCore> api_agent_core(std::shared_ptr<api::Api> api,
                                                std::optional<boost::asio::any_io_executor> shared = std::nullopt);

// The tools and prompts lists of the registry, for the answers `tavrel mcp` gives itself.
std::shared_ptr<const AgentCore> registry_catalog();

// A new application core over `data_dir` for agents that work without the window: no events, no
// browser, no questions.
std::shared_ptr<const AgentCore> headless_agent_core(const std::filesystem::path& data_dir);

}  // namespace tavrel::mcp
