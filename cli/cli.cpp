#include "cli/cli.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/text/utf8.hpp"
#include "core/version.hpp"

namespace tavrel::cli {
namespace {

constexpr const char* kRunAbout =
    "Run the HTTP requests of a workspace or folder (in sidebar order) with their scripts and tests, once per "
    "iteration or data row, and report the results. With --scenario: the steps of a saved scenario instead";

// Each subcommand's help ends with what its own exit statuses mean.
constexpr const char* kFooter =
    "Exit status: that of the subcommand (see tavrel SUBCOMMAND --help); 2 when the command line was wrong.";

constexpr const char* kRunFooter =
    "Exit status: 0 when every request passed, 1 when a request or test failed, 2 when the command line was wrong "
    "or the run could not start.";

// Numbers are written in decimal: CLI11 on its own also reads "0x10", "-1" (wrapped round into
// an unsigned field), blanks around the digits and values past the field's range. An empty
// description keeps the help as the range shows it.
const CLI::Validator decimal_number(
    [](std::string& value) -> std::string {
        std::string_view digits = value;
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size())
            return "Value " + value + " is not a decimal number";
        return {};
    },
    "");

// Texts given on the command line are UTF-8; paths are taken as the system gives them.
const CLI::Validator utf8_text(
    [](std::string& value) -> std::string {
        if (!core::text::is_valid_utf8(value)) return "the value is not valid UTF-8";
        return {};
    },
    "");

CLI::App* add_run_options(CLI::App* run, RunArgs& a) {
    using Policy = CLI::MultiOptionPolicy;
    run->add_option("workspace", a.workspace, "Workspace folder (contains tavrel.yaml)")
        ->required()
        ->type_name("WORKSPACE");
    run->add_option("-e,--env", a.env, "Environment name or id")
        ->type_name("ENV")
        ->check(utf8_text)
        ->multi_option_policy(Policy::Throw);
    auto* folder =
        run->add_option("-f,--folder", a.folder, "Only run requests under this folder (path relative to requests/)")
            ->type_name("FOLDER")
            ->check(utf8_text)
            ->multi_option_policy(Policy::Throw);
    auto* scenario =
        run->add_option(
               "-s,--scenario", a.scenario,
               "Run a saved scenario (its name, or its path under scenarios/ such as Shop/Checkout) instead of a "
               "folder's requests. --var values win over the scenario's own and answer its ask steps; --data "
               "and --iterations replace the scenario's")
            ->type_name("NAME")
            ->check(utf8_text)
            ->multi_option_policy(Policy::Throw);
    run->add_option("--var", a.vars, "Set a variable (highest precedence), e.g. --var token=qzx. Repeatable")
        ->type_name("KEY=VALUE")
        ->check(utf8_text)
        ->allow_extra_args(false);
    run->add_option("-d,--data", a.data,
                    "Data file: CSV with a header row, or a JSON array of objects. One iteration per row; columns are "
                    "variables ({{name}}, pm.iterationData)")
        ->type_name("FILE")
        ->multi_option_policy(Policy::Throw);
    run->add_option("-n,--iterations", a.iterations, "Iterations (default: one per data row, or 1)")
        ->type_name("N")
        ->check(decimal_number)
        ->check(CLI::Range(1u, 100000u))
        ->multi_option_policy(Policy::Throw);
    auto* delay = run->add_option("--delay", a.delay, "Pause between requests, in milliseconds")
                      ->type_name("MS")
                      ->check(decimal_number)
                      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{600000}))
                      ->default_str("0")
                      ->multi_option_policy(Policy::Throw);
    run->add_flag("--allow-http-errors", a.allow_http_errors,
                  "HTTP 4xx/5xx responses don't fail requests that have no tests")
        ->multi_option_policy(Policy::Throw);
    auto* bail =
        run->add_flag("--bail", a.bail, "Stop at the first failed request or test")->multi_option_policy(Policy::Throw);
    run->add_option("--timeout", a.timeout, "Request timeout in milliseconds (0 = none)")
        ->type_name("TIMEOUT")
        ->check(decimal_number)
        ->multi_option_policy(Policy::Throw);
    run->add_flag("-k,--insecure", a.insecure, "Skip TLS certificate verification")->multi_option_policy(Policy::Throw);
    run->add_flag("--allow-programs", a.allow_programs,
                  "Let MCP requests start the programs they name (stdio servers). Only for workspaces you trust")
        ->multi_option_policy(Policy::Throw);
    run->add_flag("--allow-outside-files", a.allow_outside_files,
                  "Let requests send body files from outside the workspace folder")
        ->multi_option_policy(Policy::Throw);
    run->add_flag("--json", a.json, "Print a JSON report (summary and results) instead of text")
        ->multi_option_policy(Policy::Throw);
    run->add_option("--junit", a.junit, "Save a JUnit XML report to this file")
        ->type_name("FILE")
        ->multi_option_policy(Policy::Throw);
    scenario->excludes(folder)->excludes(delay)->excludes(bail);
    return run;
}

constexpr const char* kLoadAbout =
    "Run a saved load test (its id or name) against its targets with progress on stderr, then report its metrics "
    "and thresholds";

constexpr const char* kLoadFooter =
    "Exit status: 0 when every threshold passed, 1 when a threshold failed, the run stopped early (Ctrl-C, a "
    "threshold that stops it) or the report could not be saved, 2 when the command line was wrong or the run could "
    "not start.";

CLI::App* add_load_options(CLI::App* load, LoadArgs& a) {
    using Policy = CLI::MultiOptionPolicy;
    load->add_option("workspace", a.workspace, "Workspace folder (contains tavrel.yaml)")
        ->required()
        ->type_name("WORKSPACE");
    load->add_option("test", a.test, "Load test: its id (file name under loadtests/) or its name")
        ->required()
        ->type_name("TEST");
    load->add_option("-e,--env", a.env, "Environment name or id")->type_name("ENV")->multi_option_policy(Policy::Throw);
    load->add_option("--var", a.vars, "Set a variable (highest precedence). Repeatable")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    load->add_option(
            "--allow-host", a.allow_hosts,
            "Confirm that load may go to this host (needed for every host that is not this machine or the local "
            "network). Only load test systems you own or are allowed to test. Repeatable")
        ->type_name("HOST")
        ->allow_extra_args(false);
    load->add_flag("--json", a.json, "Print the summary as JSON instead of text")->multi_option_policy(Policy::Throw);
    load->add_option(
            "--report", a.report,
            "Save a report: .html, .json, or .csv (the per-target table; the per-second table goes beside it as "
            "NAME.seconds.csv)")
        ->type_name("FILE")
        ->multi_option_policy(Policy::Throw);
    load->add_flag("-k,--insecure", a.insecure, "Skip TLS certificate verification")
        ->multi_option_policy(Policy::Throw);
    load->add_flag("--allow-outside-files", a.allow_outside_files,
                   "Let requests send body files and read data files from outside the workspace folder")
        ->multi_option_policy(Policy::Throw);
    load->add_flag("-q,--quiet", a.quiet,
                   "No live line on stderr (by default: rewritten each second on a terminal, a line every 10 s "
                   "otherwise)")
        ->multi_option_policy(Policy::Throw);
    load->add_option("--threads", a.threads,
                     "Threads that send the load (default: one per 4 virtual users or 25,000 arrivals a second, at "
                     "most the CPUs this process may use, as taskset sets them)")
        ->type_name("N")
        ->check(CLI::Range(1, 1024))
        ->multi_option_policy(Policy::Throw);
    return load;
}

constexpr const char* kServeAbout =
    "Run a saved server of a workspace (its id or name) and print its address, then one line per traffic entry "
    "until Ctrl-C or SIGTERM stops it";

constexpr const char* kServeFooter =
    "Exit status: 0 after a stop by signal or end of input, 1 when the server ended with an error, 2 when the "
    "command line was wrong or the server could not start.";

CLI::App* add_serve_options(CLI::App* serve, ServeArgs& a) {
    using Policy = CLI::MultiOptionPolicy;
    serve->add_option("workspace", a.workspace, "Workspace folder (contains tavrel.yaml)")
        ->required()
        ->type_name("WORKSPACE");
    serve->add_option("server", a.server, "Server: its id (file name under servers/) or its name")
        ->required()
        ->type_name("SERVER");
    serve
        ->add_option("-e,--env", a.env,
                     "Environment name or id whose variables the server's templates use (default: the one the desktop "
                     "program has selected for this workspace). Secret variables are never given to a server")
        ->type_name("ENV")
        ->multi_option_policy(Policy::Throw);
    serve->add_flag("--json", a.json, "Print the server record, then each traffic entry, as one JSON object per line")
        ->multi_option_policy(Policy::Throw);
    serve
        ->add_flag("--stdio", a.stdio,
                   "MCP servers: answer MCP on standard input and output (one JSON-RPC message per line) instead of "
                   "listening, traffic on standard error, until the input ends")
        ->multi_option_policy(Policy::Throw);
    return serve;
}

constexpr const char* kMcpAbout =
    "MCP server for AI agents (Claude Code, Codex, Gemini CLI, Cursor, …) over stdio: they control the Tavrel app, "
    "which is started when needed";

constexpr const char* kMcpFooter =
    "Exit status: 0 when the agent application closed standard input, 1 when no data folder was found or the relay "
    "failed (the app could not be reached or started, standard input could not be read), 2 when the command line "
    "was wrong.";

// CLI11 takes "--json=false" as a value for a flag and sets it from that; a flag here takes no
// value, so such an argument is a usage error of the subcommand it was given to.
void refuse_flag_values(std::initializer_list<CLI::App*> subcommands, int argc, char** argv) {
    CLI::App* chosen = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") return;
        if (!chosen) {
            for (CLI::App* sub : subcommands)
                if (arg == sub->get_name()) chosen = sub;
            continue;
        }
        const auto eq = arg.find('=');
        if (!arg.starts_with("--") || eq == std::string_view::npos) continue;
        const std::string name(arg.substr(0, eq));
        const CLI::Option* option = chosen->get_option_no_throw(name);
        if (option && option->get_expected_max() == 0)
            throw CLI::ParseError(name + " takes no value", CLI::ExitCodes::ArgumentMismatch);
    }
}

}  // namespace

int cli_main(int argc, char** argv) {
    // Standard output carries the reports (JSON among them); what the areas log goes to standard
    // error.
    spdlog::set_default_logger(spdlog::stderr_color_mt("tavrel"));
    CLI::App app{
        "Tavrel: an API workbench for requests, environments, mocks, load tests and scenarios kept in a "
        "workspace folder of YAML files",
        "tavrel"};
    app.set_version_flag("-V,--version", std::string("tavrel ") + tavrel::version);
    app.footer(kFooter);
    RunArgs args;
    auto* run = add_run_options(app.add_subcommand("run", kRunAbout), args);
    run->footer(kRunFooter);
    LoadArgs load_args;
    auto* load = add_load_options(app.add_subcommand("load", kLoadAbout), load_args);
    load->footer(kLoadFooter);
    ServeArgs serve_args;
    auto* serve = add_serve_options(app.add_subcommand("serve", kServeAbout), serve_args);
    serve->footer(kServeFooter);
    McpArgs mcp_args;
    auto* mcp = add_mcp_options(app.add_subcommand("mcp", kMcpAbout), mcp_args);
    mcp->footer(kMcpFooter);
    try {
        refuse_flag_values({run, load, serve, mcp}, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return exit_usage;
    }
    if (run->parsed()) return run_command(args);
    if (load->parsed()) return load_command(load_args);
    if (serve->parsed()) return serve_command(serve_args);
    if (mcp->parsed()) return mcp_command(mcp_args);
    std::printf(
        "tavrel %s\n"
        "An API workbench: requests, environments, mocks, load tests and scenarios kept in a workspace folder of\n"
        "YAML files.\n\n"
        "This build reads and writes the workspace model and its data-folder stores, runs collections of HTTP\n"
        "requests, runs load tests, serves saved servers and relays AI agents to the app (mcp). Run\n"
        "`tavrel --help` for the command line.\n",
        tavrel::version);
    return exit_ok;
}

}  // namespace tavrel::cli
