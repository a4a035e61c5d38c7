#pragma once
// The desktop program's agent listener: TCP on 127.0.0.1 with a port the system picks, published
// with a fresh token in "agent.json". Every connection proves the token in its hello, then speaks
// JSON-RPC one message per line through an executor of its own, with one writer task draining its
// outgoing queue.
//
// At most `HELLO_PERMITS` connections are in their hello at once, each waiting at most
// `HELLO_TIMEOUT` for its hello line. A new connection beyond them takes the place of the oldest,
// which is closed at once without an answer: connections that say nothing cannot keep out a
// bridge, which sends its hello as soon as it is connected. Until its hello is accepted a
// connection runs on the listener's own executor, never on a lane: a flood of connections that
// never finish their hello costs the sessions on the lanes nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/expected.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/clock.hpp"
#include "mcp/agent_core.hpp"
#include "mcp/link_file.hpp"

namespace tavrel::mcp {

inline constexpr std::size_t HELLO_PERMITS = 16;
inline constexpr auto HELLO_TIMEOUT = std::chrono::seconds(10);

struct ListenerOptions {
    // The hello's time-out runs on it; tests hand in a manual clock.
    std::shared_ptr<const core::runtime::Clock> clock = core::runtime::real_clock();
    // The executor each connection runs on from its accepted hello to its end: its socket, its
    // tasks and its tool calls (the desktop program hands out its runtime's lanes). None: the
    // listener's own executor.
    std::function<boost::asio::any_io_executor()> lanes;
};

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
    // Removes "agent.json" when it is still this start's, the listener going on (a restart into an
    // update is about to end it); `publish` writes it again when that restart did not happen.
    void withdraw();
    std::expected<void, std::string> publish();

private:
    AgentFile file_;
    std::filesystem::path data_dir_;
    core::runtime::CancelToken shutdown_;
    bool stopped_ = false;
};

// Binds, writes the link file and starts the accept loop on `executor`. The error says what failed.
// Nothing of a connection on a lane waits for work of the same lane.
std::expected<std::unique_ptr<AgentListenerHandle>, std::string> start_agent_listener(
    std::shared_ptr<const AgentCore> core, std::filesystem::path data_dir, boost::asio::any_io_executor executor,
    ListenerOptions options = {});

}  // namespace tavrel::mcp
