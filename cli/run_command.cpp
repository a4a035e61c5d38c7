// `tavrel run`: opens the workspace, selects the requests, reads the data file, runs them with
// the collection runner and reports text (live, one line per request), JSON or JUnit XML. The
// exit status says whether everything passed (0), something failed (1), or the run could not
// start (2).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "api/send/mcp_programs.hpp"
#include "api/runner/collection_run.hpp"
#include "api/runner/direct_sender.hpp"
#include "api/runner/junit.hpp"
#include "api/runner/text_report.hpp"
#include "api/script/script_state.hpp"
#include "api/scenario/driver.hpp"
#include "api/scenario/road_sender.hpp"
#include "formats/check/check.hpp"
#include "workspace/store/scenarios_store.hpp"
#include "cli/cli.hpp"
#include "cli/data_secrets.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/trim.hpp"
#include "engine/http/tls.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::cli {

// Read through the environment store, which checks the id and never follows a link.
std::expected<std::string, std::string> find_environment(const workspace::Workspace& ws, const std::string& wanted) {
    if (auto env = ws.read_environment(wanted)) return wanted;
    for (const auto& listed : ws.list_environments())
        if (listed.environment.name == wanted) return listed.id;
    return std::unexpected("Environment '" + wanted + "' not found in " + (ws.root / "environments").string());
}

namespace {

namespace asio = boost::asio;
namespace runner = api::runner;
namespace scenario = api::scenario;

int cannot_start(std::string_view message) {
    std::fprintf(stderr, "tavrel run: %.*s\n", static_cast<int>(message.size()), message.data());
    return exit_usage;
}

template <class Variable>
void add_secrets(std::vector<runner::Secret>& out, const std::vector<Variable>& vars) {
    for (const auto& v : vars)
        if (v.enabled && v.secret) out.emplace_back(std::string(text::trim(v.key)), v.value);
}

class CliControl final : public runner::RunControl {
public:
    CliControl(asio::io_context& io, bool live_text, std::uint32_t iterations)
        : io_(io), live_text_(live_text), iterations_(iterations) {}

    Clock::time_point now() override { return Clock::now(); }
    double wall_ms() override {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    bool cancelled() override { return false; }
    core::Task<bool> pause(std::chrono::milliseconds d) override {
        asio::steady_timer timer(io_, d);
        co_await timer.async_wait(asio::use_awaitable);
        co_return true;
    }
    void publish(const runner::RunResult& r) override {
        if (!live_text_) return;
        if (iterations_ > 1 && (first_ || r.iteration != last_iteration_)) {
            std::fputs(runner::text_iteration_heading(r.iteration, iterations_).c_str(), stdout);
            last_iteration_ = r.iteration;
        }
        first_ = false;
        std::fputs(runner::text_result(r).c_str(), stdout);
        std::fflush(stdout);
    }

private:
    asio::io_context& io_;
    bool live_text_;
    std::uint32_t iterations_;
    bool first_ = true;
    std::uint32_t last_iteration_ = 0;
};

// What every run of the command line starts from: the workspace, the values given with --var,
// the variables of the files (the chosen environment's among them) with the secret values this
// computer keeps for them, and the secrets that have none here.
struct Start {
    workspace::Workspace ws;
    workspace::VariableLayer given;
    workspace::SendScope scope;
    std::optional<std::string> environment_id;
    DataSecrets secrets;
    std::vector<std::string> missing_secrets;
};

std::expected<Start, std::string> prepare(const RunArgs& args) {
    // The workspace named on the command line is taken relative to the current folder; the store
    // itself takes only full paths.
    std::error_code root_ec;
    auto root = std::filesystem::absolute(args.workspace, root_ec);
    auto ws = workspace::Workspace::open(root_ec ? args.workspace : root);
    if (!ws) return std::unexpected(ws.error().message);

    workspace::VariableLayer given;
    for (const auto& v : args.vars) {
        const auto eq = v.find('=');
        const auto key = eq == std::string::npos ? std::string_view() : text::trim(std::string_view(v).substr(0, eq));
        if (key.empty()) return std::unexpected("--var '" + v + "' is not KEY=VALUE");
        given.values[std::string(key)] = v.substr(eq + 1);
    }

    std::optional<std::string> env_id;
    if (args.env) {
        auto found = find_environment(*ws, *args.env);
        if (!found) return std::unexpected(found.error());
        env_id = std::move(*found);
    }
    // The files' values with the secret values of this computer's data folder; no local values
    // on the command line.
    DataSecrets secrets;
    auto scope = secret_send_scope(*ws, env_id, secrets);
    if (env_id && !scope.environment_name) return std::unexpected("Environment '" + *args.env + "' could not be read");
    return Start{std::move(*ws), std::move(given), std::move(scope), std::move(env_id), std::move(secrets), {}};
}

// A secret without a value here that neither --var nor the data file gives is held back, so the
// run shows it unresolved instead of sending it empty.
void hold_back_secrets(Start& start, const std::vector<runner::DataRow>& rows) {
    std::set<std::string> given;
    for (const auto& [k, v] : start.given.values) given.insert(k);
    for (const auto& row : rows)
        for (const auto& [k, v] : row) given.insert(std::string(text::trim(k)));
    start.missing_secrets = hold_back_missing_secrets(start.scope, given);
}

// A data file named on the command line is the user's own choice: taken as given (relative to
// the current folder), wherever it lies.
std::expected<std::vector<runner::DataRow>, std::string> read_data(const std::filesystem::path& file,
                                                                   const workspace::Workspace& ws) {
    std::error_code ec;
    auto path = std::filesystem::absolute(file, ec);
    if (ec) path = file;
    auto data = runner::load_data_file(path.string(), ws.root, true);
    if (!data) return std::unexpected(data.error());
    return std::move(data->rows);
}

// The send road of a run of the command line.
struct Road {
    std::shared_ptr<workspace::auth::OAuthTokens> tokens = workspace::auth::OAuthTokens::in_memory();
    engine::http::TlsConfigCache tls;
};

runner::DirectSenderOptions road_options(const RunArgs& args, Start& start, Road& road_parts, core::Runtime& runtime) {
    runner::DirectSenderOptions send;
    auto& road = send.road;
    road.ws = start.ws;
    road.ws.meta = std::move(start.scope.meta);
    road.allow_outside_files = args.allow_outside_files;
    road.tls = &road_parts.tls;
    road.blocking = &runtime.blocking();
    // No desktop token store here: the tokens of this run live in memory and end with it.
    road.tokens = road_parts.tokens.get();
    road.browser_sign_in = false;
    road.redactions = start.scope.redactions;
    if (args.timeout) road.timeout = std::chrono::milliseconds(*args.timeout);
    road.insecure = args.insecure;
    road.program_gate = args.allow_programs ? api::send::program_gate(api::send::AllowAllPolicy{})
                                            : api::send::program_gate(api::send::DenyPolicy{});
    // The variables scripts start from; --var values win over the data row, which wins over the
    // files.
    send.scripts = api::script::script_state(start.scope, start.environment_id);
    for (const auto& [k, v] : start.given.values) send.scripts.variables.overrides[k] = v;
    return send;
}

std::vector<runner::Secret> file_secrets(const workspace::SendScope& scope) {
    std::vector<runner::Secret> secrets;
    add_secrets(secrets, scope.environment);
    add_secrets(secrets, scope.workspace);
    return secrets;
}

// A report that cannot be saved is known before anything is sent.
std::optional<std::string> probe_junit(const RunArgs& args) {
    if (!args.junit) return std::nullopt;
    std::ofstream probe(*args.junit, std::ios::binary | std::ios::trunc);
    if (!probe)
        return "Could not save to " + args.junit->string() + ": " +
               std::error_code(errno, std::generic_category()).message();
    return std::nullopt;
}

// The final report (text summary or JSON, and the JUnit file) and the exit status.
int finish(const RunArgs& args, const Start& start, const runner::StoredRun& run) {
    const auto note = missing_secrets_note(start.missing_secrets, start.secrets.problem);
    if (args.json) {
        std::printf("%s\n", runner::json_report(run).c_str());
        std::fputs(note.c_str(), stderr);
    } else {
        if (!note.empty()) std::fputs(("\n" + note).c_str(), stdout);
        const auto rows = args.scenario ? runner::ReportRows::steps : runner::ReportRows::requests;
        std::fputs(runner::text_summary(run.summary, rows).c_str(), stdout);
    }
    std::fflush(stdout);

    int status = run.summary.passed && !run.summary.stopped ? exit_ok : exit_failed;
    if (args.junit) {
        std::ofstream out(*args.junit, std::ios::binary | std::ios::trunc);
        const auto xml = runner::junit_report(run);
        out.write(xml.data(), static_cast<std::streamsize>(xml.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "tavrel run: Could not save to %s\n", args.junit->string().c_str());
            status = exit_failed;
        }
    }
    return status;
}

// `tavrel run --scenario NAME`: the saved scenario by id or name; --var values answer its ask
// steps; --data and --iterations replace the scenario's own; Ctrl-C stops the run and the
// report shows what ran.
int run_scenario(const RunArgs& args) {
    auto start = prepare(args);
    if (!start) return cannot_start(start.error());
    std::string id;
    auto found = scenario::find_scenario(start->ws, *args.scenario, &id);
    if (!found) return cannot_start(found.error());
    auto& s = *found;
    for (const auto& [k, v] : start->given.values)
        if (auto problem = formats::check::check_variable_name(k)) return cannot_start(*problem);
    if (auto problem = workspace::Scenario::check_templates(s)) return cannot_start(*problem);
    if (auto problem = scenario::check_run_start(s, scenario::RunShared::Selection::all, ""))
        return cannot_start(*problem);

    std::vector<runner::DataRow> rows;
    if (args.data) {
        auto data = read_data(*args.data, start->ws);
        if (!data) return cannot_start(data.error());
        rows = std::move(*data);
    } else if (s.data_file && !text::is_blank(*s.data_file)) {
        auto data = runner::load_data_file(*s.data_file, start->ws.root, args.allow_outside_files);
        if (!data) return cannot_start(data.error());
        rows = std::move(data->rows);
    }
    hold_back_secrets(*start, rows);
    if (args.iterations) s.iterations = *args.iterations;
    auto iterations = scenario::effective_iterations(s, scenario::RunShared::Selection::all, rows.size());
    if (!iterations) return cannot_start(iterations.error());
    if (auto e = probe_junit(args)) return cannot_start(*e);

    auto refs = scenario::load_run_references(start->ws, s);
    auto run = std::make_shared<scenario::RunShared>();
    run->requests = std::move(refs.requests);
    run->scenarios = std::move(refs.scenarios);
    run->secret_values = file_secrets(start->scope);
    if (start->scope.redactions) run->redactions = *start->scope.redactions;
    run->allow_http_errors = args.allow_http_errors;

    core::Runtime runtime(2, 2);
    Road road;
    auto send = road_options(args, *start, road, runtime);
    run->script_timeout_ms =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(send.road.settings.script_timeout_ms, 60'000));
    run->scripts = scenario::engine_scripts(send.road);
    run->sender = scenario::road_step_sender(std::move(send));

    scenario::PreparedRun p;
    p.scenario = std::move(s);
    p.rows = std::move(rows);
    p.iterations = *iterations;
    p.given = {start->given.values.begin(), start->given.values.end()};
    p.outer = std::move(start->scope.context.layers);
    p.environment = start->scope.environment_name;
    p.run = run;
    const bool live = !args.json;
    p.publish = [live](const runner::RunResult& r) {
        if (!live) return;
        const auto depth = r.step ? r.step->depth : 0;
        std::fputs((std::string(2 * depth, ' ') + runner::text_result(r)).c_str(), stdout);
        std::fflush(stdout);
    };
    if (live) {
        std::printf("Running scenario '%s': %u iteration%s\n", p.scenario.name.c_str(), p.iterations,
                    p.iterations == 1 ? "" : "s");
        std::fflush(stdout);
    }
    // Ctrl-C stops the run through its stop token: sends in flight are dropped, waits end.
    asio::signal_set signals(runtime.io(), SIGINT, SIGTERM);
    signals.async_wait([run](const boost::system::error_code& ec, int) {
        if (!ec) run->stop.cancel();
    });
    auto done =
        asio::co_spawn(asio::make_strand(runtime.io()), scenario::drive_scenario_run(std::move(p)), asio::use_future);
    scenario::FinishedRun finished;
    try {
        finished = done.get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel run: the run ended by an internal fault: %s\n", e.what());
        return exit_failed;
    }
    asio::post(runtime.io(), [&signals] { signals.cancel(); });
    if (live && finished.run.summary.stopped) std::fputs("Stopped.\n", stdout);
    return finish(args, *start, finished.run);
}

}  // namespace

int run_command(const RunArgs& args) {
    if (args.scenario) return run_scenario(args);
    auto start = prepare(args);
    if (!start) return cannot_start(start.error());
    auto& ws = start->ws;

    auto selection = runner::select_run_entries(ws, args.folder.value_or(""), std::nullopt);
    if (!selection) return cannot_start(selection.error());
    if (selection->entries.empty()) return cannot_start("'" + selection->name + "' has no requests to run");

    std::vector<runner::DataRow> rows;
    if (args.data) {
        auto data = read_data(*args.data, ws);
        if (!data) return cannot_start(data.error());
        rows = std::move(*data);
    }
    hold_back_secrets(*start, rows);
    const std::uint32_t iterations =
        args.iterations ? *args.iterations
        : rows.empty()  ? 1u
                        : static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), runner::max_iterations));

    // One io thread: a run sends one request at a time, so each request runs from its render to
    // its result on the thread that owns its socket. With a second io thread every readiness the
    // reactor reported woke the other thread to take over the waiting (some twelve context
    // switches a request against curl's one). Blocking work still has threads of its own.
    core::Runtime runtime(1, 2);
    Road road;
    auto send = road_options(args, *start, road, runtime);

    runner::RunConfig config;
    config.name = selection->name;
    config.entries = std::move(selection->entries);
    config.rows = std::move(rows);
    config.secrets = file_secrets(start->scope);
    config.delay = std::chrono::milliseconds(args.delay);
    config.iterations = iterations;
    config.stop_on_failure = args.bail;
    config.allow_http_errors = args.allow_http_errors;
    config.environment = start->scope.environment_name;

    if (auto e = probe_junit(args)) return cannot_start(*e);

    runner::DirectSender sender(std::move(send));
    CliControl control(runtime.io(), !args.json, iterations);
    if (!args.json) {
        std::printf("Running '%s': %zu request%s, %u iteration%s\n", config.name.c_str(), config.entries.size(),
                    config.entries.size() == 1 ? "" : "s", iterations, iterations == 1 ? "" : "s");
        std::fflush(stdout);
    }
    // One strand, as for a scenario: a script's sends race their stop (operator ||), whose loser is
    // cancelled from the winner's thread.
    auto done = asio::co_spawn(asio::make_strand(runtime.io()),
                               runner::run_collection(std::move(config), sender, control), asio::use_future);
    runner::StoredRun run;
    try {
        run = done.get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel run: the run ended by an internal fault: %s\n", e.what());
        return exit_failed;
    }
    return finish(args, *start, run);
}

}  // namespace tavrel::cli
