#include "mcp/exec.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/channel.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/semaphore.hpp"
#include "core/runtime/chained_strand.hpp"

namespace tavrel::mcp {

using namespace boost::asio::experimental::awaitable_operators;
using core::runtime::CancelToken;

struct McpExec::Shared {
    std::shared_ptr<const AgentCore> core;
    AgentSessionRef session;
    core::runtime::Sender<std::string> out;
    std::mutex pending_mutex;
    std::map<std::string, CancelToken> pending;
    CancelToken cancel;
    AsyncSemaphore permits{tool_call_permits};

    // Removes the entry under the call's key; with two running calls under one id, the one that
    // finishes first answers and the other ends silently.
    bool finish(const std::string& key) {
        std::lock_guard lock(pending_mutex);
        return pending.erase(key) > 0;
    }
};

namespace {

core::Task<std::optional<Json>> run_tool(std::shared_ptr<McpExec::Shared> shared, ToolCall call) {
    auto running = shared->core->call_tool(std::move(call));
    auto got = co_await std::move(running);
    co_return got;
}

core::Task<void> call_task(std::shared_ptr<McpExec::Shared> shared, Json id, std::string key, ToolCall call) {
    const CancelToken token = call.cancel;
    std::optional<Json> result;
    auto acquiring = shared->permits.acquire(token);
    const bool held = co_await std::move(acquiring);
    if (held) {
        auto tool = run_tool(shared, std::move(call));
        auto cancelled = token.wait();
        auto won = co_await (std::move(tool) || std::move(cancelled));
        if (won.index() == 0) result = std::move(std::get<0>(won));
    }
    const bool removed = shared->finish(key);
    if (removed && result && !token.cancelled()) shared->out.send(rpc_result(id, *result));
    // The permit goes back once the answer is queued.
    if (held) shared->permits.release();
}

}  // namespace

McpExec::McpExec(std::shared_ptr<const AgentCore> core, AgentSessionRef session, core::runtime::Sender<std::string> out,
                 boost::asio::any_io_executor executor)
    : shared_(std::make_shared<Shared>()), executor_(std::move(executor)) {
    shared_->core = std::move(core);
    shared_->session = std::move(session);
    shared_->out = std::move(out);
}

McpExec::~McpExec() { stop(); }

void McpExec::stop() {
    if (stopped_) return;
    stopped_ = true;
    shared_->cancel.cancel();
    if (shared_->core->unregister_session) shared_->core->unregister_session(shared_->session);
}

void McpExec::dispatch(const Json& message) {
    if (stopped_) return;
    Incoming m = read_incoming(message);
    if (!m.id) {
        if (m.method != "notifications/cancelled") return;
        Json rid = nullptr;
        if (auto it = m.params.find("requestId"); it != m.params.end()) rid = *it;
        std::optional<CancelToken> found;
        {
            std::lock_guard lock(shared_->pending_mutex);
            auto it = shared_->pending.find(request_id_text(rid));
            if (it != shared_->pending.end()) {
                found = it->second;
                shared_->pending.erase(it);
            }
        }
        if (found) found->cancel();
        return;
    }
    if (m.method != "tools/call") {
        shared_->out.send(answer_session_free(*shared_->core, m));
        return;
    }
    ToolCall call;
    call.session = shared_->session;
    if (auto it = m.params.find("name"); it != m.params.end() && it->is_string()) call.name = it->get<std::string>();
    call.arguments = Json::object();
    if (auto it = m.params.find("arguments"); it != m.params.end()) call.arguments = *it;
    call.cancel = shared_->cancel.child();
    const std::string key = request_id_text(*m.id);
    {
        std::lock_guard lock(shared_->pending_mutex);
        shared_->pending.insert_or_assign(key, call.cancel);
    }
    call.progress = std::make_shared<ProgressReporter>();
    if (auto meta = m.params.find("_meta"); meta != m.params.end() && meta->is_object()) {
        if (auto tok = meta->find("progressToken"); tok != meta->end() && !tok->is_null())
            call.progress = std::make_shared<ProgressReporter>(*tok, shared_->out);
    }
    boost::asio::co_spawn(core::runtime::chained_strand(executor_),
                          call_task(shared_, std::move(*m.id), key, std::move(call)), boost::asio::detached);
}

}  // namespace tavrel::mcp
