// The "runner" methods: start a collection run in the background, stop it, show the exchange of
// one of its requests, export a finished run as JUnit XML or JSON, and preview a data file. The
// run reports through "runner" events: "started", one "result" per request, "finished".
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>

#include <fmt/format.h>

#include "api/domain/report_file.hpp"
#include "api/events/event.hpp"
#include "api/methods/agent_runs.hpp"
#include "api/session/blocking.hpp"
#include "api/domain/route.hpp"
#include "api/methods/run_domains.hpp"
#include "api/methods/run_road.hpp"
#include "api/params/runner.hpp"
#include "api/results/runner.hpp"
#include "api/runner/collection_run.hpp"
#include "api/runner/direct_sender.hpp"
#include "api/runner/junit.hpp"
#include "api/runner/runner_state.hpp"
#include "api/send/cookie_jars.hpp"
#include "api/send/messages.hpp"
#include "api/send/resolve.hpp"
#include "api/send/response_body.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/trim.hpp"
#include "workspace/files/workspace_files.hpp"

namespace tavrel::api {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace runner;
using namespace asio::experimental::awaitable_operators;

// The inputs of blocking work, shared with the worker: lambdas made inside a coroutine capture only
// a shared handle (g++ 12 copies init-captured members of such lambdas unsoundly). The task of
// `on_blocking` is named before it is awaited (see blocking.hpp).
struct SelectJob {
    workspace::Workspace ws;
    std::string folder;
    std::optional<std::vector<std::string>> requests;
};
struct DataJob {
    std::string path;
    fs::path root;
    bool outside = false;
};
struct WriteJob {
    std::string path;
    std::string text;
};

// The run's surroundings inside the application: the real clock, pauses and sends that race the
// run's stop token, results recorded for "runner.details" and sent as events.
class ApiControl final : public RunControl {
public:
    ApiControl(std::shared_ptr<Api> api, std::shared_ptr<RunnerState> state, std::string run_id,
               send::CancelToken token, bool agent)
        : api_(std::move(api)),
          state_(std::move(state)),
          run_id_(std::move(run_id)),
          token_(std::move(token)),
          agent_(agent) {}

    Clock::time_point now() override { return Clock::now(); }
    double wall_ms() override {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    bool cancelled() override { return token_.cancelled(); }
    core::Task<bool> pause(std::chrono::milliseconds d) override {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        auto r = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || token_.wait());
        co_return r.index() == 0 && !token_.cancelled();
    }
    core::Task<std::optional<SendOutcome>> send(RequestSender& sender, SendCall call) override {
        auto r = co_await (sender.send(std::move(call)) || token_.wait());
        if (r.index() != 0) co_return std::nullopt;
        co_return std::get<0>(std::move(r));
    }
    void publish(const RunResult& r) override {
        if (r.exchange) state_->store_exchange(run_id_, r.seq, r.exchange);
        emit_runner_event(*api_, run_id_, RunResultEvent{r}, agent_);
    }

private:
    std::shared_ptr<Api> api_;
    std::shared_ptr<RunnerState> state_;
    std::string run_id_;
    send::CancelToken token_;
    bool agent_ = false;
};

struct RunTask {
    std::shared_ptr<Api> api;
    std::shared_ptr<RunnerState> state;
    std::string run_id;
    RunConfig config;
    DirectSenderOptions send;
    send::CancelToken token;
    std::string workspace_key;
    bool agent = false;  // started for an AI agent: its events say so
};

core::Task<void> collection_task(RunTask t) {
    DirectSender sender(t.send);
    ApiControl control(t.api, t.state, t.run_id, t.token, t.agent);
    auto run = co_await run_collection(std::move(t.config), sender, control);
    if (t.send.road.jar) t.api->send_state().cookie_jars.save(t.workspace_key, *t.send.road.jar);
    RunFinished finished{run.summary};
    t.state->add_recent(t.run_id, std::make_shared<const StoredRun>(std::move(run)));
    t.state->release(t.run_id);
    emit_runner_event(*t.api, t.run_id, std::move(finished), t.agent);
}

// The guard of a run task: a run that dies of an internal fault still frees the slot and says it
// finished, with an empty summary.
struct RunGuard {
    std::shared_ptr<Api> api;
    std::shared_ptr<RunnerState> state;
    std::shared_ptr<const std::string> run_id;
    bool agent = false;

    void operator()(std::exception_ptr e) const {
        if (!e) return;
        state->release(*run_id);
        emit_runner_event(*api, *run_id, RunFinished{}, agent);
    }
};

template <class Variable>
void add_secrets(std::vector<Secret>& out, const std::vector<Variable>& vars) {
    for (const auto& v : vars)
        if (v.enabled && v.secret) out.emplace_back(std::string(text::trim(v.key)), v.value);
}

core::Task<ApiResult> runner_start_for(std::shared_ptr<Api> api, Json params,
                                       std::shared_ptr<const session::AgentContext> agent) {
    auto p = read_params<params::RunnerStartParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    // An agent's run reads no file outside the workspace (its data file, its body files).
    const auto settings = api->settings_snapshot(agent != nullptr);
    const auto select = std::make_shared<const SelectJob>(SelectJob{*ws, p->folder, p->requests});
    auto selecting =
        on_blocking(*api, [select] { return select_run_entries(select->ws, select->folder, select->requests); });
    auto selection = co_await std::move(selecting);
    if (!selection) co_return std::unexpected(selection.error());
    if (!*selection) co_return std::unexpected(ApiError::invalid_input(selection->error()));
    auto& sel = **selection;
    if (sel.entries.empty())
        co_return std::unexpected(ApiError::invalid_input("'" + sel.name + "' has no requests to run"));

    std::vector<DataRow> rows;
    if (p->data_file && !text::is_blank(*p->data_file)) {
        const auto job =
            std::make_shared<const DataJob>(DataJob{*p->data_file, ws->root, settings.files_outside_workspace});
        auto reading = on_blocking(*api, [job] { return load_data_file(job->path, job->root, job->outside); });
        auto data = co_await std::move(reading);
        if (!data) co_return std::unexpected(data.error());
        if (!*data) co_return std::unexpected(ApiError::invalid_input(data->error()));
        rows = std::move((*data)->rows);
    }
    const std::uint32_t iterations =
        p->iterations  ? *p->iterations
        : rows.empty() ? 1u
                       : static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), max_iterations));
    if (iterations < 1 || iterations > max_iterations)
        co_return std::unexpected(
            ApiError::invalid_input(fmt::format("Iterations must be between 1 and {}", max_iterations)));
    if (p->delay_ms > max_delay_ms)
        co_return std::unexpected(ApiError::invalid_input("The delay can be 10 minutes at most"));

    RunTask t;
    t.api = api;
    t.state = runner_state(*api);
    t.workspace_key = send::workspace_key(*ws);
    // The layers, secrets and redactions of the whole run, read once.
    auto scope = send::send_scope(*api, *ws);
    add_secrets(t.config.secrets, scope.environment);
    add_secrets(t.config.secrets, scope.workspace);
    t.config.name = sel.name;
    t.config.entries = std::move(sel.entries);
    t.config.rows = std::move(rows);
    t.config.delay = std::chrono::milliseconds(p->delay_ms);
    t.config.iterations = iterations;
    t.config.stop_on_failure = p->stop_on_failure;
    t.config.allow_http_errors = p->allow_http_errors;
    t.config.environment = scope.environment_name;
    t.send = app_run_road(*api, *ws, settings, scope);
    t.agent = agent != nullptr;
    auto sent_headers = agent ? agent->sent_headers : nullptr;
    t.send.road.agent = std::move(agent);

    t.run_id = send::random_uuid();
    if (auto claimed = t.state->claim(t.run_id, t.token); !claimed)
        co_return std::unexpected(ApiError::invalid_input(claimed.error()));
    // Known before the first send: what the agent is told of this run hides what it sent.
    if (sent_headers) t.state->keep_sent_headers(t.run_id, std::move(sent_headers));
    const std::uint64_t product = std::uint64_t{iterations} * t.config.entries.size();
    const auto total = static_cast<std::uint32_t>(std::min<std::uint64_t>(product, 4294967295u));
    const results::RunStarted started{t.run_id, t.config.name, total, iterations, t.config.environment};
    emit_runner_event(*api, t.run_id, RunStartedEvent{t.config.name, total, iterations}, t.agent);

    // The guard: a run that dies of an internal fault still frees the slot and says it finished.
    RunGuard guard{api, t.state, std::make_shared<const std::string>(t.run_id), t.agent};
    // One strand for the whole run: its sends and pauses race the stop token (operator ||), whose
    // loser is cancelled from the winner's thread; that is only sound when both share one strand.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto task = collection_task(std::move(t));
    asio::co_spawn(strand, std::move(task), std::move(guard));
    co_return rec::to_value(started);
}

core::Task<ApiResult> runner_start(std::shared_ptr<Api> api, std::string, Json params) {
    co_return co_await runner_start_for(std::move(api), std::move(params), nullptr);
}

core::Task<ApiResult> runner_stop(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::RunnerStopParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    runner_state(*api)->stop(p->run_id);
    co_return Json(nullptr);
}

core::Task<ApiResult> runner_details(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::RunnerDetailsParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return runner_state(*api)->exchange_json(p->run_id, p->seq);
}

core::Task<ApiResult> runner_export(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::RunnerExportParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto run = runner_state(*api)->recent(p->run_id);
    if (!run) co_return std::unexpected(ApiError::not_found("That run is no longer available; run it again"));
    std::string text;
    if (p->format == "junit") text = junit_report(*run);
    else if (p->format == "json") text = json_report(*run);
    else co_return std::unexpected(ApiError::invalid_input("Unknown report format '" + p->format + "'"));
    const auto job = std::make_shared<const WriteJob>(WriteJob{p->path, std::move(text)});
    auto writing = on_blocking(*api, [job] { return write_report_file(job->path, job->text); });
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(written.error());
    if (*written) co_return std::unexpected(send::save_error(p->path, **written));
    co_return Json(nullptr);
}

core::Task<ApiResult> runner_preview(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::RunnerPreviewParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto ws = api->require_workspace();
    if (!ws) co_return std::unexpected(ws.error());
    const auto settings = api->settings_snapshot();
    const auto job = std::make_shared<const DataJob>(DataJob{p->data_file, ws->root, settings.files_outside_workspace});
    auto reading = on_blocking(*api, [job] { return load_data_file(job->path, job->root, job->outside); });
    auto data = co_await std::move(reading);
    if (!data) co_return std::unexpected(data.error());
    if (!*data) co_return std::unexpected(ApiError::invalid_input(data->error()));
    const auto& file = **data;
    results::DataPreview preview{file.format, file.columns, {}, static_cast<std::uint32_t>(file.rows.size())};
    for (std::size_t r = 0; r < std::min<std::size_t>(5, file.rows.size()); ++r) {
        auto& cells = preview.rows.emplace_back();
        for (const auto& col : file.columns) {
            const auto it = file.rows[r].find(col);
            cells.push_back(it == file.rows[r].end() ? std::string() : cell_text(it->second));
        }
    }
    co_return rec::to_value(preview);
}

constexpr std::array kRoutes{
    Route{"runner.start", runner_start},     Route{"runner.stop", runner_stop},
    Route{"runner.details", runner_details}, Route{"runner.export", runner_export},
    Route{"runner.preview", runner_preview},
};

}  // namespace

void emit_runner_event(Api& api, const std::string& run_id, runner::RunnerEventBody inner, bool agent) {
    api.events().emit(events::ApiEvent{events::RunnerEvent{run_id, std::move(inner), agent}});
}

core::Task<ApiResult> agent_runner_start(std::shared_ptr<Api> api, Json params,
                                         std::shared_ptr<const session::AgentContext> agent) {
    co_return co_await runner_start_for(std::move(api), std::move(params), std::move(agent));
}

core::Task<ApiResult> dispatch_runner(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& r : kRoutes)
        if (r.name == method) co_return co_await r.handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api
