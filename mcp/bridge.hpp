#pragma once
// The bridge behind `tavrel mcp`: an MCP server on the standard streams that answers the
// session-free methods itself and hands each "tools/call" to a backend: the desktop program over
// the agent link (started whenever it cannot be reached or does not let this bridge in, then
// waited for up to 30 seconds), or, when the user chose headless agents, an executor over an
// agent core inside this process. Every call that finds
// no backend goes through the whole procedure itself: calls queued behind a failed start start the
// program again and wait their own 30 seconds.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "core/runtime/clock.hpp"
#include "mcp/agent_core.hpp"

namespace tavrel::mcp {

struct BridgeOptions {
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> app;  // TAVREL_APP; none: "tavrel-desktop" beside this program
    // The agent core for headless agents, built when first needed; unset: this build has none.
    std::function<std::shared_ptr<const AgentCore>()> local_core;
    // Whether the user's settings ask for headless agents ("agents"."enabled" and
    // "agents"."headless"), read afresh at each ask; unset: never.
    std::function<bool()> headless_agents;
    // The session-free answers (tools and prompts lists); unset: those of `fallback_agent_core`.
    std::shared_ptr<const AgentCore> catalog;
    int stdin_fd = 0;
    int stdout_fd = 1;
    // The time the wait for a started program goes by.
    std::shared_ptr<const core::runtime::Clock> clock = core::runtime::real_clock();
};

// Serves until standard input ends: success then; a read error on standard input is the error.
std::expected<void, std::string> run_bridge(BridgeOptions options);

// The result of "initialize" for the requested protocol version (any other: the newest).
Json initialize_result(const Json& requested_version);

// Starts the desktop program (the given path, else "tavrel-desktop" beside this executable) with
// the null device as its standard streams, as the leader of a new process group; never waits.
std::expected<void, std::string> start_desktop_program(const std::optional<std::filesystem::path>& app);

}  // namespace tavrel::mcp
