#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "api/scenario/road_sender.hpp"
#include "api/script/host.hpp"
#include "api/script/request_stages.hpp"
#include "api/script/script_state.hpp"
#include "script/run.hpp"

namespace tavrel::api::scenario {
namespace {

namespace asio = boost::asio;
namespace sc = tavrel::script;
using namespace asio::experimental::awaitable_operators;
using Channel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<sc::ScriptOutcome>)>;

// Scenario scripts on the script engine: each runs on the road's blocking pool with the run's
// settings for the requests it sends; the run's stop interrupts it and ends the wait at once.
class EngineScripts final : public ScriptRunner {
public:
    explicit EngineScripts(send::SendRoad road) : road_(std::move(road)) {}

    core::Task<std::expected<ScriptOutcome, std::string>> run(ScriptJob job, send::CancelToken stop) override {
        if (!road_.blocking) co_return std::unexpected(std::string(scripts_unavailable));
        auto runtime = co_await asio::this_coro::executor;
        std::optional<send::Console> console;
        if (job.console && road_.console) console = road_.console->with_label(job.label);
        auto host = script::ApiScriptHost::create(road_, "", console, runtime, stop);
        if (!host) co_return std::unexpected(host.error().message);

        // The step's variables as a request stage sees its run's: no active environment, no request.
        script::ScriptState state;
        state.variables.local = std::move(job.variables);
        for (auto& [k, v] : job.typed) state.variables.typed.emplace(k, std::move(v));
        sc::ScriptInfo info;
        info.request_name = job.label;
        auto input = sc::ScriptInput::for_stage(sc::ScriptKind::prerequest, info, state, {}, std::nullopt);
        sc::ScriptLimits limits;
        limits.time_limit = script::script_time_limit(job.timeout_ms);

        auto cancel = std::make_shared<sc::ScriptCancel>();
        // Tied to no runtime: the pool thread may release the last reference after the run ended.
        auto channel = std::make_shared<Channel>(asio::system_executor(), 1);
        asio::post(*road_.blocking, [channel, cancel, host = std::move(*host), input = std::move(input), limits,
                                     code = std::move(job.code)] {
            std::shared_ptr<sc::ScriptOutcome> out;
            try {
                out = std::make_shared<sc::ScriptOutcome>(sc::run_script(code, input, limits, host, cancel));
            } catch (const std::exception&) {
                out = nullptr;
            }
            channel->try_send(boost::system::error_code{}, std::move(out));
        });
        auto r = co_await (channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable)) || stop.wait());
        if (r.index() != 0) {
            cancel->cancel();
            ScriptOutcome stopped;
            stopped.stopped = true;
            co_return stopped;
        }
        auto [ec, out] = std::get<0>(std::move(r));
        if (ec || !out) co_return std::unexpected(std::string("The script worker stopped without an outcome"));
        // A script step's failure is written to the run's console too, under the step's label.
        if (console && out->error)
            console->push("error", out->error_line
                                       ? fmt::format("The script failed at line {}: {}", *out->error_line, *out->error)
                                       : fmt::format("The script failed: {}", *out->error));
        co_return std::move(*out);
    }

private:
    send::SendRoad road_;
};

}  // namespace

std::shared_ptr<ScriptRunner> engine_scripts(send::SendRoad road) {
    return std::make_shared<EngineScripts>(std::move(road));
}

}  // namespace tavrel::api::scenario
