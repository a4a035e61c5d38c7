#include "api/live/scripts.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <variant>

#include "api/session/core.hpp"
#include "api/live/live_scripts.hpp"
#include "api/live/message_script.hpp"
#include "api/script/stage.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::live {

namespace http = engine::http;

void MessageScriptRunner::submit(ScriptMessage m) {
    const std::uint64_t n = (m.text ? m.text->size() : 0) + (m.base64 ? m.base64->size() : 0);
    if (n > max_script_message_bytes) {
        too_large_.fetch_add(1);
        return;
    }
    {
        std::lock_guard lock(mu_);
        if (closed_ || queue_.size() >= places_ || queued_bytes_.load() + n > max_script_queued_bytes) {
            dropped_.fetch_add(1);
            return;
        }
        queued_messages_.fetch_add(1);
        queued_bytes_.fetch_add(n);
        queue_.push_back(std::move(m));
    }
    work_.notify();
}

std::optional<ScriptMessage> MessageScriptRunner::try_take() {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return std::nullopt;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    queued_messages_.fetch_sub(1);
    queued_bytes_.fetch_sub((m.text ? m.text->size() : 0) + (m.base64 ? m.base64->size() : 0));
    return m;
}

void MessageScriptRunner::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        queue_.clear();
        queued_messages_.store(0);
        queued_bytes_.store(0);
    }
    work_.notify();
}

namespace scripts_impl {

bool direction_applies(workspace::MessageDirection wanted, http::Direction d) {
    using workspace::MessageDirection;
    if (wanted == MessageDirection::both) return true;
    return d == http::Direction::received ? wanted == MessageDirection::received : wanted == MessageDirection::sent;
}

const char* direction_text(http::Direction d) { return d == http::Direction::received ? "received" : "sent"; }

}  // namespace scripts_impl
using namespace scripts_impl;

void forward_ws_message_to_scripts(MessageScriptRunner& runner, const engine::live::WsEvent& event) {
    const auto* m = std::get_if<http::WsMessage>(&event);
    if (!m || (m->kind != http::WsMessageKind::text && m->kind != http::WsMessageKind::binary)) return;
    bool applies = false;
    const auto direction = m->incoming ? http::Direction::received : http::Direction::sent;
    for (const auto& s : runner.scripts())
        if (direction_applies(s.direction, direction) && s.event.empty()) applies = true;
    if (!applies) return;
    runner.submit({direction_text(direction), m->text, m->base64, std::nullopt, m->size, m->timestamp});
}

void forward_socket_message_to_scripts(MessageScriptRunner& runner, const engine::live::SessionEvent& event) {
    const auto* m = std::get_if<engine::live::SessionMessage>(&event);
    if (!m || !m->topic) return;
    const auto direction = m->incoming ? http::Direction::received : http::Direction::sent;
    bool applies = false;
    for (const auto& s : runner.scripts())
        if (direction_applies(s.direction, direction) && (s.event.empty() || s.event == *m->topic)) applies = true;
    if (!applies) return;
    runner.submit({direction_text(direction), m->text, m->base64, m->topic, m->size, m->timestamp});
}

bool live_request_has_scripts(const workspace::Workspace& ws, const workspace::Request& request,
                              const std::optional<std::string>& path) {
    std::vector<workspace::FolderMeta> folders;
    if (path) folders = ws.folder_chain(*path);
    if (!script::collect_stage_scripts(ws.meta, folders, request, script::ScriptStage::pre_request).empty())
        return true;
    auto enabled = [](const std::vector<workspace::MessageScript>& list) {
        for (const auto& s : list)
            if (s.enabled && !text::trim(s.script).empty()) return true;
        return false;
    };
    if (request.kind == workspace::RequestKind::websocket) return enabled(request.websocket.on_message);
    if (request.kind == workspace::RequestKind::socketio) return enabled(request.socketio.on_message);
    return false;
}

core::Task<std::expected<LivePrepared, ApiError>> live_pre_request_script(
    std::shared_ptr<session::Core> api, workspace::Workspace ws, workspace::Request request,
    std::optional<std::string> path, LiveNotice notice, CancelToken,
    std::shared_ptr<const session::AgentContext> agent) {
    NoteHook note = [notice](const std::string& text, bool is_error) {
        if (notice) notice(text, is_error);
    };
    const bool use_jar = api->settings_snapshot().cookie_jar;
    auto preparing =
        prepare_live_scripts(api, std::move(ws), &request, path, use_jar, std::move(note), std::move(agent));
    auto prepared = co_await std::move(preparing);
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    // The values only the run knows (pm.variables): the stored ones reach the rendering anyway.
    workspace::VariableLayer layer;
    for (const auto& [k, v] : prepared->state.variables.local) layer.values.emplace(k, v);
    for (const auto& [k, v] : prepared->state.variables.overrides) layer.values.emplace(k, v);
    std::optional<workspace::VariableLayer> script_variables;
    if (!layer.values.empty()) script_variables = std::move(layer);
    co_return LivePrepared{std::move(request), std::move(script_variables), std::move(prepared->context),
                           std::move(prepared->set_variables), std::move(prepared->folders)};
}

namespace {

// Hands what the drivers submit to the worker's queue, with the drops counted before it.
core::Task<void> hand_to_worker(std::shared_ptr<MessageScriptRunner> runner, MessageScriptHandle handle,
                                CancelToken token) {
    using namespace boost::asio::experimental::awaitable_operators;
    std::uint64_t dropped = 0;
    std::uint64_t too_large = 0;
    for (;;) {
        const auto seen = runner->work().version();
        while (auto m = runner->try_take()) {
            sc::ScriptMessage out;
            out.direction = std::move(m->direction);
            out.text = std::move(m->text);
            out.base64 = std::move(m->base64);
            out.event = std::move(m->event);
            out.timestamp = m->timestamp;
            handle.enqueue(std::move(out));
        }
        const auto d = runner->dropped();
        const auto t = runner->too_large();
        handle.add_counts(d - dropped, t - too_large);
        dropped = d;
        too_large = t;
        if (token.cancelled()) break;
        auto changed = runner->work().wait_past(seen);
        auto stopped = token.wait();
        co_await (std::move(changed) || std::move(stopped));
    }
    runner->close();
    handle.close();
}

}  // namespace

std::shared_ptr<MessageScriptRunner> start_message_scripts(boost::asio::any_io_executor executor,
                                                           std::shared_ptr<session::Core> api,
                                                           const workspace::Workspace& ws, const std::string&,
                                                           std::shared_ptr<MessageScriptContext> context,
                                                           LiveScriptSend send, LiveNotice notice, CancelToken token,
                                                           std::shared_ptr<MessageLog> log) {
    if (!context) return nullptr;
    std::vector<ScriptFilter> filters;
    for (const auto& t : context->scripts)
        filters.push_back({t.script.direction, std::string(text::trim(t.script.event))});
    auto runner = std::make_shared<MessageScriptRunner>(std::move(filters));

    MessageScriptHooks hooks;
    hooks.send = [send](const sc::ScriptSend& s) -> std::optional<std::string> {
        if (!send) return std::string("the connection takes no messages");
        auto sent = send(s.event, s.text);
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    hooks.note = [notice](const std::string& text, bool is_error) {
        if (notice) notice(text, is_error);
    };
    hooks.keep = [weak = std::weak_ptr<session::Core>(api), ws, log](script::ScriptState state) {
        auto a = weak.lock();
        if (!a) return;
        auto kept = keep_script_changes(*a, ws, state);
        if (log) log->note_kept_values(std::move(kept));
    };
    auto handle = run_message_script_on(executor, std::move(context), std::move(hooks), token);
    boost::asio::co_spawn(executor, hand_to_worker(runner, std::move(handle), token), boost::asio::detached);
    return runner;
}

}  // namespace tavrel::api::live
