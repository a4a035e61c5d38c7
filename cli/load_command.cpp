// `tavrel load`: opens the workspace, finds the load test, prepares its plan (every host that is
// not local must be confirmed with --allow-host), runs it with a live line on stderr (cli/load_progress.hpp), and
// prints the summary (text or JSON) and saves the report. Ctrl-C stops the run early; it still
// winds down and reports. Exit status: 0 passed, 1 failed or stopped early, 2 the command line was
// wrong or the run could not start.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <future>
#include <set>
#include <thread>
#include <unistd.h>

#include "api/load/load_tokens.hpp"
#include "api/runner/data_file.hpp"
#include "api/send/auth_step.hpp"
#include "cli/cli.hpp"
#include "cli/data_secrets.hpp"
#include "cli/load_progress.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/trim.hpp"
#include "engine/http/tls.hpp"
#include "load/metrics/summary.hpp"
#include "load/report/report.hpp"
#include "load/run/plan.hpp"
#include "load/run/runner.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/load_tests_store.hpp"
#include "workspace/vars/send_scope.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::cli {
namespace {

namespace asio = boost::asio;
namespace metrics = load::metrics;

// The request time-out of a test that sets none.
constexpr std::chrono::milliseconds default_timeout{30000};

int cannot_start(std::string_view message) {
    std::fprintf(stderr, "tavrel load: %.*s\n", static_cast<int>(message.size()), message.data());
    return exit_usage;
}

std::expected<std::pair<std::string, workspace::LoadTest>, std::string> find_test(const workspace::Workspace& ws,
                                                                                  const std::string& wanted) {
    if (auto t = ws.read_load_test(wanted)) return std::pair{wanted, std::move(*t)};
    for (const auto& node : ws.list_load_tests())
        if (!node.error && node.name == wanted) {
            auto t = ws.read_load_test(node.id);
            if (!t) return std::unexpected(t.error().message);
            return std::pair{node.id, std::move(*t)};
        }
    return std::unexpected("Load test '" + wanted + "' not found in " + (ws.root / "loadtests").string());
}

enum class ReportKind { html, json, csv };

std::optional<ReportKind> report_kind(const std::filesystem::path& file) {
    auto ext = file.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".html" || ext == ".htm") return ReportKind::html;
    if (ext == ".json") return ReportKind::json;
    if (ext == ".csv") return ReportKind::csv;
    return std::nullopt;
}

std::filesystem::path seconds_csv_path(const std::filesystem::path& file) {
    auto p = file;
    p.replace_extension();
    p += ".seconds.csv";
    return p;
}

std::string fixed(double v, int decimals) {
    if (!std::isfinite(v)) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string text_summary(const metrics::Summary& s, const std::string& name) {
    const auto& t = s.totals;
    std::string out = "Load test '" + name + "': " + (s.passed ? "passed" : "failed") +
                      (s.stopped_early ? " (stopped early)" : "") + "\n";
    out += "  duration " + fixed(static_cast<double>(s.duration_ms) / 1000.0, 1) + " s, requests " +
           std::to_string(t.requests) + ", errors " + std::to_string(t.errors) + " (" + fixed(t.error_rate, 2) +
           " %), rps " + fixed(t.rps, 1) + ", dropped " + std::to_string(t.dropped) + "\n";
    out += "  latency ms: min " + fixed(t.latency.min, 2) + "  p50 " + fixed(t.latency.p50, 2) + "  p95 " +
           fixed(t.latency.p95, 2) + "  p99 " + fixed(t.latency.p99, 2) + "  max " + fixed(t.latency.max, 2) + "\n";
    for (const auto& target : s.targets)
        out += "  " + target.name + " (" + target.request + "): " + std::to_string(target.metrics.requests) +
               " requests, " + std::to_string(target.metrics.errors) + " errors, p95 " +
               fixed(target.metrics.latency.p95, 2) + " ms\n";
    for (const auto& th : s.thresholds)
        out += std::string("  ") + (th.passed ? "pass " : "FAIL ") + th.label + " (measured " +
               (th.actual ? load::report::number_text(*th.actual) : std::string("nothing")) + ")\n";
    if (s.stopped_by_threshold) out += "  stopped by threshold " + *s.stopped_by_threshold + "\n";
    if (s.error) out += "  error: " + *s.error + "\n";
    return out;
}

// The plan, with the tokens of the OAuth 2.0 targets obtained as the desktop obtains them; they
// live in memory and end with the run. The failure as the user's message.
std::expected<load::run::LoadPlan, std::string> prepare_plan(const LoadArgs& args, const workspace::LoadTest& test,
                                                             load::run::PlanInputs& in) {
    const auto tokens = workspace::auth::OAuthTokens::in_memory();
    engine::http::TlsConfigCache tls;
    core::Runtime runtime(1, 1);
    api::load::LoadTokenRoad road;
    road.tokens = tokens.get();
    road.tls = &tls;
    road.blocking = &runtime.blocking();
    road.settings.request.timeout_ms = static_cast<std::uint64_t>(default_timeout.count());
    road.settings.request.verify_tls = !args.insecure;
    auto plan = asio::co_spawn(core::runtime::fresh_strand(runtime.io()),
                               api::load::prepare_load_plan(std::move(road), test, &in), asio::use_future)
                    .get();
    if (!plan) return std::unexpected(std::move(plan.error().message));
    return std::move(*plan);
}

bool write_report(const std::filesystem::path& file, const metrics::Summary& s, const std::string& title) {
    auto save = [](const std::filesystem::path& p, const std::string& text) {
        auto w = workspace::write_file_atomic(p, text, false);
        if (!w)
            std::fprintf(stderr, "tavrel load: Could not save to %s: %s\n", p.string().c_str(),
                         w.error().message.c_str());
        return w.has_value();
    };
    switch (*report_kind(file)) {
        case ReportKind::html: return save(file, load::report::html_report(s, title));
        case ReportKind::json: return save(file, metrics::to_pretty_text(s) + "\n");
        case ReportKind::csv:
            return save(file, load::report::requests_csv_report(s)) &&
                   save(seconds_csv_path(file), load::report::seconds_csv_report(s));
    }
    return false;
}

}  // namespace

int load_command(const LoadArgs& args) {
    if (args.report && !report_kind(*args.report))
        return cannot_start("--report " + args.report->string() + ": the file name must end in .html, .json or .csv");
    if (args.report) {
        // A report that cannot be saved is known before any load is sent.
        std::error_code ec;
        auto folder = std::filesystem::absolute(*args.report, ec).parent_path();
        if (ec || ::access(folder.c_str(), W_OK) != 0)
            return cannot_start("Could not save to " + args.report->string() +
                                ": its folder is missing or not writable");
    }
    std::error_code root_ec;
    auto root = std::filesystem::absolute(args.workspace, root_ec);
    auto ws = workspace::Workspace::open(root_ec ? args.workspace : root);
    if (!ws) return cannot_start(ws.error().message);

    load::run::PlanInputs in;
    for (const auto& v : args.vars) {
        const auto eq = v.find('=');
        const auto key = eq == std::string::npos ? std::string_view() : text::trim(std::string_view(v).substr(0, eq));
        if (key.empty()) return cannot_start("--var '" + v + "' is not KEY=VALUE");
        in.given.emplace_back(std::string(key), v.substr(eq + 1));
    }
    std::optional<std::string> env_id;
    if (args.env) {
        auto found = find_environment(*ws, *args.env);
        if (!found) return cannot_start(found.error());
        env_id = std::move(*found);
    }
    auto found = find_test(*ws, args.test);
    if (!found) return cannot_start(found.error());
    auto& [test_id, test] = *found;

    // The secret values this computer keeps, as for `tavrel run`; one with no value here that no
    // --var or data column gives is held back and named, never sent empty.
    DataSecrets secrets;
    auto scope = secret_send_scope(*ws, env_id, secrets);
    if (env_id && !scope.environment_name) return cannot_start("Environment '" + *args.env + "' could not be read");
    if (test.data_file && !text::is_blank(*test.data_file)) {
        auto data = api::runner::load_data_file(text::trim(*test.data_file), ws->root, args.allow_outside_files);
        if (!data) return cannot_start(data.error());
        in.data_columns = std::move(data->columns);
        in.data_rows = std::move(data->rows);
    }
    std::set<std::string> given(in.data_columns.begin(), in.data_columns.end());
    for (const auto& [k, v] : in.given) given.insert(k);
    std::fputs(missing_secrets_note(hold_back_missing_secrets(scope, given), secrets.problem).c_str(), stderr);
    in.ws = *ws;
    in.ws.meta = scope.meta;
    in.environment = std::move(scope.environment);
    in.workspace_vars = std::move(scope.workspace);
    in.globals = std::move(scope.globals);
    in.auth_step = api::send::sending_auth_step();
    in.allow_outside_files = args.allow_outside_files;
    in.default_timeout = default_timeout;
    in.tls.verify_tls = !args.insecure;
    auto plan = prepare_plan(args, test, in);
    if (!plan) return cannot_start(plan.error());

    for (const auto& host : load::run::non_local_target_hosts(*plan))
        if (std::find(args.allow_hosts.begin(), args.allow_hosts.end(), host) == args.allow_hosts.end())
            return cannot_start(
                "This sends load to " + host +
                ". Only load test systems you own or are allowed to test. Confirm it with --allow-host " + host);
    plan->confirmed_hosts = args.allow_hosts;

    std::promise<metrics::Summary> finished;
    auto summary_future = finished.get_future();
    const auto output = args.quiet                    ? LoadProgress::Output::quiet
                        : isatty(fileno(stderr)) != 0 ? LoadProgress::Output::terminal
                                                      : LoadProgress::Output::log;
    LoadProgress progress(output, test.model);
    auto sink = [&finished, &progress](load::run::RunEvent e) {
        if (e.snapshot) {
            if (auto text = progress.on_status(*e.snapshot); !text.empty()) {
                std::fputs(text.c_str(), stderr);
                std::fflush(stderr);
            }
            return;
        }
        if (e.finished) finished.set_value(std::move(*e.finished));
    };
    const std::string title = text::is_blank(test.name) ? test_id : test.name;
    std::fprintf(stderr, "Running load test '%s' for %llu s\n", title.c_str(),
                 static_cast<unsigned long long>(
                     std::chrono::duration_cast<std::chrono::seconds>(load::run::planned_duration(test)).count()));
    load::run::RunnerOptions options;
    if (args.threads) options.threads = *args.threads;
    auto handle = load::run::start_load_runner(std::move(*plan), sink, std::move(options));
    if (!handle) return cannot_start(handle.error());

    // Ctrl-C (or a termination request) stops the run; it still winds down and reports.
    asio::io_context signals_io;
    asio::signal_set signals(signals_io, SIGINT, SIGTERM);
    signals.async_wait([&handle](const boost::system::error_code& ec, int) {
        if (ec) return;
        std::fputs("\nStopping...\n", stderr);
        handle->stop();
    });
    std::thread signal_thread([&signals_io] { signals_io.run(); });
    auto summary = summary_future.get();
    handle->wait();
    asio::post(signals_io, [&signals] { signals.cancel(); });
    signal_thread.join();
    std::fputs(progress.on_end().c_str(), stderr);
    std::fflush(stderr);

    if (args.json) std::printf("%s\n", metrics::to_pretty_text(summary).c_str());
    else std::fputs(text_summary(summary, title).c_str(), stdout);
    std::fflush(stdout);
    int status = summary.passed && !summary.stopped_early ? exit_ok : exit_failed;
    if (args.report && !write_report(*args.report, summary, title)) status = exit_failed;
    return status;
}

}  // namespace tavrel::cli
