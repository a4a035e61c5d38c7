#pragma once
// The desktop program's agent listener: TCP on 127.0.0.1 with a port the system picks, published
// with a fresh token in "agent.json". Every connection proves the token in its hello (a nonce
// accepted once in this run is refused when it comes again), then speaks JSON-RPC one message per
// line through an executor of its own, with one writer task draining its outgoing queue.
//
// At most `hello_permits` connections wait for their hello line at once, each for at most
// `hello_timeout`; a new connection beyond them closes the oldest waiting one, so connections
// that say nothing cannot lock a real bridge out.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/expected.hpp"
#include "core/runtime/cancel.hpp"
#include "mcp/agent_core.hpp"
#include "mcp/link_file.hpp"

namespace tavrel::mcp {

inline constexpr std::size_t hello_permits = 16;
// A bridge writes its hello as soon as it has connected: a few seconds is ample.
inline constexpr auto hello_timeout = std::chrono::seconds(3);

class AgentListenerHandle {
public:
    AgentListenerHandle(AgentFile file, std::filesystem::path data_dir, core::runtime::CancelToken shutdown);
    ~AgentListenerHandle();  // stops
    AgentListenerHandle(const AgentListenerHandle&) = delete;
    AgentListenerHandle& operator=(const AgentListenerHandle&) = delete;

    const AgentFile& file() const { return file_; }
    // Ends the accept loop and every connection (no notification), then removes "agent.json" when it
    // is still this start's. A second call changes nothing.
    void stop();

private:
    AgentFile file_;
    std::filesystem::path data_dir_;
    core::runtime::CancelToken shutdown_;
    bool stopped_ = false;
};

// Binds, writes the link file and starts the accept loop on `executor`. The error says what failed.
std::expected<std::unique_ptr<AgentListenerHandle>, std::string> start_agent_listener(
    std::shared_ptr<const AgentCore> core, std::filesystem::path data_dir, boost::asio::any_io_executor executor);

}  // namespace tavrel::mcp
