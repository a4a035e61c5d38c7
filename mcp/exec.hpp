#pragma once
// The executor of one agent connection: dispatches each incoming JSON-RPC message by its method,
// answers the session-free ones at once, and runs each "tools/call" as a task of its own (at most
// eight running their tool at once per connection, the rest waiting in arrival order), cancelled
// by "notifications/cancelled" with its request id or by the end of the executor. Every answer
// and notification goes into `out`; a closed queue drops them.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "core/json/json.hpp"
#include "core/runtime/cancel.hpp"
#include "core/runtime/channel.hpp"
#include "mcp/agent_core.hpp"

namespace tavrel::mcp {

inline constexpr std::size_t tool_call_permits = 8;

class McpExec {
public:
    McpExec(std::shared_ptr<const AgentCore> core, AgentSessionRef session, core::runtime::Sender<std::string> out,
            boost::asio::any_io_executor executor);
    // Ends the executor: cancels every running call and unregisters the session.
    ~McpExec();
    McpExec(const McpExec&) = delete;
    McpExec& operator=(const McpExec&) = delete;

    // Returns at once; "tools/call" starts a task that answers when it ends.
    void dispatch(const Json& message);
    // What the destructor does, earlier; a second call changes nothing.
    void stop();

    struct Shared;  // what the call tasks share with the executor

private:
    std::shared_ptr<Shared> shared_;
    boost::asio::any_io_executor executor_;
    bool stopped_ = false;
};

}  // namespace tavrel::mcp
