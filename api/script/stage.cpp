#include "api/script/stage.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "api/script/host.hpp"
#include "api/script/script_state.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::script {

namespace {

using Channel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<StageOutcome>)>;

// The stage threads started from one io_context. A cancelled stage runs on to its end on its own
// thread, and what it holds (the host and its strand) must be gone before the context's services
// are: a strand left behind would unlink itself from a destroyed service. So the context's end
// cancels the stages still running and waits for their threads to let go, up to a bound (a script
// stopped at its next instruction ends well within it).
constexpr auto stage_thread_wait = std::chrono::seconds(10);

struct StageThreadList {
    std::mutex mu;
    std::condition_variable idle;
    std::list<std::shared_ptr<sc::ScriptCancel>> running;
};

class StageThreads final : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;
    explicit StageThreads(boost::asio::execution_context& context) : service(context) {}
    // Shared with the threads, which may outlast the service if the bound is reached.
    const std::shared_ptr<StageThreadList>& list() const { return list_; }

private:
    // Services shut down in the reverse order of their making, so this runs while the strands'
    // service (made with the first strand, before any stage) still stands.
    void shutdown() override {
        std::unique_lock lock(list_->mu);
        for (auto& c : list_->running) c->cancel();
        list_->idle.wait_for(lock, stage_thread_wait, [&] { return list_->running.empty(); });
    }

    std::shared_ptr<StageThreadList> list_ = std::make_shared<StageThreadList>();
};

constexpr std::string_view no_environment_warning =
    "No environment is active: values set with pm.environment are not kept.";

std::string item_label(std::string_view word, std::string_view name) {
    if (text::trim(name).empty()) return std::string(word);
    return fmt::format("{} '{}'", word, name);
}

const std::string& stage_text(const workspace::Scripts& s, ScriptStage stage) {
    return stage == ScriptStage::pre_request ? s.pre_request : s.post_response;
}

std::string_view stage_name(ScriptStage stage) {
    switch (stage) {
        case ScriptStage::pre_request: return "Pre-request";
        case ScriptStage::post_response: return "Post-response";
        case ScriptStage::message: return "Message";
    }
    return "Post-response";
}

void add_script(std::vector<StageScript>& out, const workspace::Scripts& s, ScriptStage stage, std::string label,
                const std::string& name) {
    const auto& source = stage_text(s, stage);
    if (text::trim(source).empty()) return;
    out.push_back({std::move(label), name, source});
}

results::LogLevel level_of(sc::ConsoleLevel l) { return static_cast<results::LogLevel>(l); }

}  // namespace

std::vector<StageScript> collect_stage_scripts(const workspace::WorkspaceMeta& ws,
                                               const std::vector<workspace::FolderMeta>& folders,
                                               const workspace::Request& request, ScriptStage stage) {
    std::vector<StageScript> out;
    add_script(out, ws.scripts, stage, "workspace", ws.name);
    for (const auto& f : folders) add_script(out, f.scripts, stage, item_label("folder", f.name), f.name);
    add_script(out, request.scripts, stage, item_label("request", request.name), request.name);
    return out;
}

std::string script_failure_text(const results::ScriptError& e) {
    if (e.line) return fmt::format("{} failed at line {}: {}", e.script, *e.line, e.message);
    return fmt::format("{} failed: {}", e.script, e.message);
}

StageOutcome run_stage(StageRun run) {
    StageOutcome out;
    auto& input = run.input;
    bool warned = false;
    for (const auto& script : run.scripts) {
        if (run.cancel->cancelled()) break;
        input.info.current = script.name;
        auto outcome = sc::run_script(script.source, input, run.limits, run.host, run.cancel);
        // A stopped stage's outcome is thrown away by its caller: a run cut short by the stop is
        // neither a failure of its script nor a line of the request console.
        if (run.cancel->cancelled()) break;
        for (auto& t : outcome.tests) out.tests.push_back({std::move(t.name), t.passed, t.skipped, std::move(t.error)});
        for (auto& s : outcome.sends) out.sends.push_back(std::move(s));
        if (outcome.next_request) out.next_request = std::move(outcome.next_request);
        if (outcome.skip_request) out.skip_request = true;
        if (outcome.request) input.request = std::move(*outcome.request);
        if (outcome.visualization) out.visualization = std::move(outcome.visualization);
        for (auto& c : outcome.variables) {
            out.made.push_back(c);
            apply_variable_change(input.variables, c);
            if (c.scope == sc::VariableScope::local) continue;
            if (c.scope == sc::VariableScope::environment && !run.environment_active) {
                if (!warned) {
                    warned = true;
                    if (run.host) run.host->log(sc::ConsoleLevel::warn, std::string(no_environment_warning));
                    // The warning is added even to a full console: the cap is for the scripts' lines.
                    out.console.push_back({results::LogLevel::warn, std::string(no_environment_warning)});
                }
                continue;
            }
            out.changes.push_back(std::move(c));
        }
        for (auto& line : outcome.console) {
            if (out.console.size() >= max_stage_console_lines) break;
            out.console.push_back({level_of(line.level), std::move(line.message)});
        }
        if (outcome.error) {
            results::ScriptError e{fmt::format("{} script of {}", stage_name(run.stage), script.label),
                                   std::move(*outcome.error), outcome.error_line};
            if (run.host) run.host->log(sc::ConsoleLevel::error, script_failure_text(e));
            out.errors.push_back(std::move(e));
            if (run.stage == ScriptStage::pre_request) break;
        }
    }
    out.request = std::move(input.request);
    out.variables = std::move(input.variables);
    return out;
}

core::Task<std::expected<StageOutcome, ApiError>> run_stage_blocking(StageRun run) {
    // The channel runs no handler of its own (the waiting task resumes on its executor), and the
    // stage's thread may hold the last reference after the runtime is gone (a cancelled stage
    // runs on to its end): it is tied to no runtime, so releasing it there is safe.
    auto channel = std::make_shared<Channel>(boost::asio::system_executor(), 1);
    auto cancel = run.cancel;
    auto executor = co_await boost::asio::this_coro::executor;
    auto& context = boost::asio::query(executor, boost::asio::execution::context);
    auto threads = boost::asio::use_service<StageThreads>(context).list();
    std::list<std::shared_ptr<sc::ScriptCancel>>::iterator entry;
    {
        std::lock_guard lock(threads->mu);
        entry = threads->running.insert(threads->running.end(), cancel);
    }
    try {
        std::thread([channel, threads, entry, run = std::move(run)]() mutable {
            std::shared_ptr<StageOutcome> out;
            try {
                out = std::make_shared<StageOutcome>(run_stage(std::move(run)));
            } catch (const std::exception&) {
                out = nullptr;
            }
            channel->try_send(boost::system::error_code{}, std::move(out));
            std::lock_guard lock(threads->mu);
            threads->running.erase(entry);
            threads->idle.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        std::lock_guard lock(threads->mu);
        threads->running.erase(entry);
        co_return std::unexpected(ApiError::background_failed(e.what()));
    }
    auto [ec, out] = co_await channel->async_receive(boost::asio::experimental::as_tuple(boost::asio::use_awaitable));
    if (ec || !out) {
        cancel->cancel();
        co_return std::unexpected(ApiError::background_failed(ec ? ec.message() : "the script stage stopped"));
    }
    co_return std::move(*out);
}

}  // namespace tavrel::api::script
