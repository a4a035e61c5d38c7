// The agent's reading tools beside the reference server-everything (engine/tests/peers-mcp)
// driven by the MCP SDK's `Client` (the driver below, written into the benchmark's temporary
// folder and run by node), in the same run:
//  - read_request of a saved request, one call after another, against server-everything's echo
//    tool over one stdio session. Goal: at least 0.8x the echo's calls per second.
//  - mcp_catalog of server-everything over Streamable HTTP (a session opened, its tools,
//    resources, templates and prompts listed, the session closed), against the SDK's client
//    connecting to the same server and listing the four itself, median of each. Goal: at most
//    1.5x the SDK's time. This computer's hosts pass the host approval unasked (the default
//    policy), so no question waits on a person.
// The tools are called through the agent core's tool-call entry inside this process (`call_tool`:
// activity, agent context, redaction, the MCP result), on an `Api` with agents allowed and a
// workspace open, not through `tavrel mcp`: a headless `tavrel mcp` opens no workspace, and the
// desktop side of the agent link is not linked into this program. The link and the bridge's
// framing are not counted. The two sides alternate three times; each figure is the best run.
// Usage: bench_agent_read [CALLS [CATALOGS]]. Needs node and the npm peers of mcp/tests/peers and
// engine/tests/peers-mcp (scripts/bootstrap).
#include <fmt/format.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "api/agents/call.hpp"
#include "api/api.hpp"
#include "api/events.hpp"
#include "api/session/agents.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/json/text_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/secret_key.hpp"

namespace fs = std::filesystem;
using namespace tavrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int round_size = 100;
constexpr int runs = 3;

// The SDK client's side: CALLS echo calls over stdio in rounds, then CATALOGS listings over
// Streamable HTTP; prints one JSON line. The SDK is imported by its absolute path: the script lies
// in the temporary folder, outside any node_modules.
// Arguments: SDK_DIR EVERYTHING_JS EVERYTHING_URL CALLS CATALOGS.
constexpr const char* kDriver = R"js(
import { pathToFileURL } from "node:url";
const [sdk, everything, url, callsText, catalogsText] = process.argv.slice(2);
const load = (p) => import(pathToFileURL(`${sdk}/dist/esm/${p}`).href);
const { Client } = await load("client/index.js");
const { StdioClientTransport } = await load("client/stdio.js");
const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");
const calls = Number(callsText), catalogs = Number(catalogsText);
const now = () => Number(process.hrtime.bigint()) / 1e6;

const echo = new Client({ name: "bench", version: "1.0.0" });
await echo.connect(new StdioClientTransport({ command: process.execPath, args: [everything, "stdio"], stderr: "ignore" }));
const call = async () => {
  const r = await echo.callTool({ name: "echo", arguments: { message: "hello" } });
  if (r.isError) throw new Error(`echo failed: ${JSON.stringify(r.content)}`);
};
await call();  // warm
let start = now();
for (let i = 0; i < calls; ++i) await call();
const echoMs = now() - start;
await echo.close();

async function listing() {
  const client = new Client({ name: "bench", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url)));
  const tools = await client.listTools();
  const resources = await client.listResources();
  const templates = await client.listResourceTemplates();
  const prompts = await client.listPrompts();
  await client.close();
  if (!tools.tools.length || !resources.resources.length || !templates.resourceTemplates.length || !prompts.prompts.length)
    throw new Error("the SDK client listed an empty catalog");
}
await listing();  // warm
const catalogMs = [];
for (let i = 0; i < catalogs; ++i) {
  start = now();
  await listing();
  catalogMs.push(now() - start);
}
console.log(JSON.stringify({ echoMs, catalogMs }));
)js";

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

double median(std::vector<double> xs) {
    std::sort(xs.begin(), xs.end());
    return xs.empty() ? 0 : xs[xs.size() / 2];
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Agent {
    core::Runtime& rt;
    std::shared_ptr<api::Api> api;
    std::shared_ptr<api::session::AgentSession> session;

    api::ApiResult rpc(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                                     api::rpc(api, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    // The MCP result of one call through the tool-call entry; none when it failed or hung.
    std::optional<api::agents::ToolCallResult> call(const std::string& tool, const Json& arguments) {
        auto done = boost::asio::co_spawn(
            ::tavrel::core::runtime::fresh_strand(rt.io()),
            api::agents::call_tool(api, session, tool, arguments, nullptr, core::runtime::CancelToken()),
            boost::asio::use_future);
        if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return std::nullopt;
        auto result = done.get();
        if (!result || result->is_error) {
            std::printf("agent read: %s failed: %s\n", tool.c_str(), result ? result->text.c_str() : "no answer");
            return std::nullopt;
        }
        return result;
    }
};

// Milliseconds of `calls` read_request calls one after another, or -1.
double read_run(Agent& agent, const Json& args, int calls) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        if (!agent.call("read_request", args)) return -1;
    return ms_since(start);
}

// Milliseconds of each of `count` mcp_catalog calls, or none.
std::optional<std::vector<double>> catalog_run(Agent& agent, const Json& args, int count) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        auto r = agent.call("mcp_catalog", args);
        if (!r || r->text.find("resourceTemplates") == std::string::npos) return std::nullopt;
        ms.push_back(ms_since(start));
    }
    return ms;
}

int measure(Agent& agent, const std::string& driver_command, const std::string& request_path, const std::string& url,
            int calls, int catalogs) {
    const Json read_args{{"path", request_path}};
    const Json catalog_args{{"request", {{"kind", "mcp"}, {"url", url}, {"mcp", {{"transport", "streamableHttp"}}}}}};
    auto first = agent.call("read_request", read_args);  // warm, and proof that it reads the request
    if (!first || first->text.find("by Friday") == std::string::npos) {
        std::printf("agent read: read_request did not read the saved request\n");
        return 1;
    }
    if (!catalog_run(agent, catalog_args, 1)) return 1;

    double best_read = 0, best_echo = 0, best_catalog = 0, best_sdk = 0;
    for (int run = 0; run < runs; ++run) {
        const double read = read_run(agent, read_args, calls);
        if (read < 0) return 1;
        const auto out = bench::output_of(driver_command);
        const auto j = json::parse_json(out);
        if (!j || !j->is_object() || !j->contains("echoMs")) {
            std::printf("agent read: the SDK client failed: %s\n", out.c_str());
            return 1;
        }
        std::vector<double> sdk_ms;
        for (const auto& v : (*j)["catalogMs"]) sdk_ms.push_back(v.get<double>());
        auto ours = catalog_run(agent, catalog_args, catalogs);
        if (!ours) return 1;
        const double echo = (*j)["echoMs"].get<double>();
        const double catalog = median(*ours), sdk = median(sdk_ms);
        best_read = run == 0 ? read : std::min(best_read, read);
        best_echo = run == 0 ? echo : std::min(best_echo, echo);
        best_catalog = run == 0 ? catalog : std::min(best_catalog, catalog);
        best_sdk = run == 0 ? sdk : std::min(best_sdk, sdk);
    }
    const double read_rate = calls * 1000.0 / best_read, echo_rate = calls * 1000.0 / best_echo;
    std::printf("read_request through the in-process tool-call entry (not tavrel mcp; see the head comment)\n");
    std::printf(
        "%d calls one after another: read_request %.0f/s, server-everything echo over the SDK client's "
        "stdio session %.0f/s\n",
        calls, read_rate, echo_rate);
    std::printf(
        "%d catalogs of server-everything over Streamable HTTP, median: mcp_catalog %.1f ms, the SDK client "
        "listing itself %.1f ms\n",
        catalogs, best_catalog, best_sdk);
    bench::print_figure("read_request calls/s / server-everything echo", read_rate / echo_rate, bench::Goal::at_least,
                        0.8);
    bench::print_figure("mcp_catalog time / SDK client", best_catalog / best_sdk, bench::Goal::at_most, 1.5);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int catalogs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    // The source tree: this file's path, relative to the build folder with Ninja's relative paths.
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    const fs::path source = fs::weakly_canonical(build / __FILE__).parent_path().parent_path();
    const fs::path sdk = source / "mcp" / "tests" / "peers" / "node_modules" / "@modelcontextprotocol" / "sdk";
    const fs::path everything = source / "engine" / "tests" / "peers-mcp" / "node_modules" / "@modelcontextprotocol" /
                                "server-everything" / "dist" / "index.js";
    const std::string node = testsupport::find_program("node");
    if (!fs::exists(sdk) || !fs::exists(everything) || node.empty()) {
        std::printf("agent read: node or the npm peers are missing (scripts/bootstrap installs them); skipped\n");
        return 0;
    }
    spdlog::set_level(spdlog::level::warn);  // each call's log line, not the figures, would fill the output
    const fs::path dir = testsupport::make_temp_dir("tavrel-agent-read-bench");
    const fs::path data = dir / "data";
    fs::create_directories(data);
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);  // the recent workspaces stay in the folder
    const fs::path driver = dir / "driver.mjs";
    std::ofstream(driver) << kDriver;

    const auto port = testsupport::free_port();
    testsupport::Child server(
        {testsupport::find_program("env"), fmt::format("PORT={}", port), node, everything.string(), "streamableHttp"},
        dir / "everything.log");
    int status = 1;
    if (!testsupport::wait_for_port(port, std::chrono::seconds(60))) {
        std::printf("agent read: server-everything did not listen on port %u\n", unsigned(port));
    } else {
        const auto url = fmt::format("http://127.0.0.1:{}/mcp", port);
        const auto driver_command =
            fmt::format("{} {} {} {} {} {} {} 2>&1", quoted(node), quoted(driver.string()), quoted(sdk.string()),
                        quoted(everything.string()), quoted(url), calls, catalogs);
        core::Runtime rt(2, 1);
        api::ApiOptions options;
        options.secrets_key = workspace::file_key_source(data / "secrets.key");
        Agent agent{rt, api::Api::create(data, std::make_shared<api::HeadlessSink>(), std::move(options)), nullptr};
        auto settings = agent.api->settings_snapshot();
        settings.agents.enabled = true;
        agent.api->set_settings(std::move(settings));
        agent.session = agent.api->register_agent("bench");
        if (auto made = agent.rpc("workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "Shop"}}); !made) {
            std::printf("agent read: the workspace was not made: %s\n", made.error().message.c_str());
        } else {
            // A request of the usual size: headers, a query, a JSON body.
            workspace::Request r;
            r.name = "Create order";
            r.method = "POST";
            r.url = "https://shop.test/orders?expand=items";
            workspace::KeyValue accept, shop;
            accept.key = "Accept";
            accept.value = "application/json";
            shop.key = "X-Shop";
            shop.value = "north";
            r.headers = {accept, shop};
            r.body.type = workspace::BodyType::json;
            r.body.text = R"({"item":"book","count":2,"note":"by Friday"})";
            auto path = agent.api->workspace_snapshot()->create_request("", r);
            if (!path) std::printf("agent read: the request was not saved: %s\n", path.error().message.c_str());
            else status = measure(agent, driver_command, *path, url, calls, catalogs);
        }
        agent.api->unregister_agent(agent.session);
    }
    fs::remove_all(dir);
    return status;
}
