// `tavrel run`: opens the workspace, selects the requests, reads the data file, runs them with
// the collection runner and reports text (live, one line per request), JSON or JUnit XML. The
// exit status says whether everything passed (0), something failed (1), or the run could not
// start (2).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>

#include "api/runner/collection_run.hpp"
#include "api/runner/direct_sender.hpp"
#include "api/runner/junit.hpp"
#include "api/runner/text_report.hpp"
#include "cli/cli.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/trim.hpp"
#include "engine/http/tls.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::cli {
namespace {

namespace asio = boost::asio;
namespace runner = api::runner;

int cannot_start(std::string_view message) {
    std::fprintf(stderr, "tavrel run: %.*s\n", static_cast<int>(message.size()), message.data());
    return exit_usage;
}

// The id of the environment named by `--env`: its id (the file name) first, then its name. Read
// through the environment store, which checks the id and never follows a link.
std::expected<std::string, std::string> find_environment(const workspace::Workspace& ws, const std::string& wanted) {
    if (auto env = workspace::read_environment(ws, wanted)) return wanted;
    for (const auto& listed : workspace::list_environments(ws))
        if (listed.environment.name == wanted) return listed.id;
    return std::unexpected("Environment '" + wanted + "' not found in " + (ws.root / "environments").string());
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

}  // namespace

int run_command(const RunArgs& args) {
    if (args.scenario) return cannot_start("--scenario: saved scenarios cannot run in this build");
    // The workspace named on the command line is taken relative to the current folder; the store
    // itself takes only full paths.
    std::error_code root_ec;
    auto root = std::filesystem::absolute(args.workspace, root_ec);
    auto ws = workspace::Workspace::open(root_ec ? args.workspace : root);
    if (!ws) return cannot_start(ws.error().message);

    workspace::VariableLayer given;
    for (const auto& v : args.vars) {
        const auto eq = v.find('=');
        const auto key = eq == std::string::npos ? std::string_view() : text::trim(std::string_view(v).substr(0, eq));
        if (key.empty()) return cannot_start("--var '" + v + "' is not KEY=VALUE");
        given.values[std::string(key)] = v.substr(eq + 1);
    }

    std::optional<std::string> env_id;
    if (args.env) {
        auto found = find_environment(*ws, *args.env);
        if (!found) return cannot_start(found.error());
        env_id = std::move(*found);
    }
    // The files' own values: no secrets store and no local values on the command line.
    auto scope = workspace::send_scope(*ws, {nullptr, nullptr, env_id});
    if (env_id && !scope.environment_name)
        return cannot_start("Environment '" + *args.env + "' could not be read");

    auto selection = runner::select_run_entries(*ws, args.folder.value_or(""), std::nullopt);
    if (!selection) return cannot_start(selection.error());
    if (selection->entries.empty()) return cannot_start("'" + selection->name + "' has no requests to run");

    std::vector<runner::DataRow> rows;
    if (args.data) {
        // A file named on the command line is the user's own choice: taken as given (relative to
        // the current folder), wherever it lies.
        std::error_code ec;
        auto path = std::filesystem::absolute(*args.data, ec);
        if (ec) path = *args.data;
        auto data = runner::load_data_file(path.string(), ws->root, true);
        if (!data) return cannot_start(data.error());
        rows = std::move(data->rows);
    }
    const std::uint32_t iterations =
        args.iterations ? *args.iterations
                        : rows.empty() ? 1u : static_cast<std::uint32_t>(std::min<std::size_t>(rows.size(), runner::max_iterations));

    std::vector<runner::Secret> secrets;
    add_secrets(secrets, scope.environment);
    add_secrets(secrets, scope.workspace);

    core::Runtime runtime(2, 2);
    // No desktop token store here: the tokens of this run live in memory and end with it.
    auto tokens = workspace::auth::OAuthTokens::in_memory();
    engine::http::TlsConfigCache tls;
    runner::DirectSenderOptions send;
    auto& road = send.road;
    road.ws = *ws;
    road.ws.meta = std::move(scope.meta);
    road.allow_outside_files = args.allow_outside_files;
    road.tls = &tls;
    road.blocking = &runtime.blocking();
    road.tokens = tokens.get();
    road.browser_sign_in = false;
    road.redactions = scope.redactions;
    if (args.timeout) road.timeout = std::chrono::milliseconds(*args.timeout);
    road.insecure = args.insecure;
    // --var values win over the data row, which wins over the files.
    send.scripts = api::script::script_state(scope, env_id);
    for (auto& [k, v] : given.values) send.scripts.variables.overrides[k] = std::move(v);

    runner::RunConfig config;
    config.name = selection->name;
    config.entries = std::move(selection->entries);
    config.rows = std::move(rows);
    config.secrets = std::move(secrets);
    config.delay = std::chrono::milliseconds(args.delay);
    config.iterations = iterations;
    config.stop_on_failure = args.bail;
    config.allow_http_errors = args.allow_http_errors;
    config.environment = scope.environment_name;

    // A report that cannot be saved is known before anything is sent.
    if (args.junit) {
        std::ofstream probe(*args.junit, std::ios::binary | std::ios::trunc);
        if (!probe)
            return cannot_start("Could not save to " + args.junit->string() + ": " +
                                std::error_code(errno, std::generic_category()).message());
    }

    runner::DirectSender sender(std::move(send));
    CliControl control(runtime.io(), !args.json, iterations);
    if (!args.json) {
        std::printf("Running '%s': %zu request%s, %u iteration%s\n", config.name.c_str(), config.entries.size(),
                    config.entries.size() == 1 ? "" : "s", iterations, iterations == 1 ? "" : "s");
        std::fflush(stdout);
    }
    auto done = asio::co_spawn(runtime.io(), runner::run_collection(std::move(config), sender, control), asio::use_future);
    runner::StoredRun run;
    try {
        run = done.get();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel run: the run ended by an internal fault: %s\n", e.what());
        return exit_failed;
    }

    if (args.json) std::printf("%s\n", runner::json_report(run).c_str());
    else std::fputs(runner::text_summary(run.summary).c_str(), stdout);
    std::fflush(stdout);

    int status = run.summary.passed ? exit_ok : exit_failed;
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

}  // namespace tavrel::cli
