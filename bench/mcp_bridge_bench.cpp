// `tavrel mcp` driven by the MCP SDK's stdio client (mcp/tests/peers/bench_bridge.mjs): 1,000
// pings, which the bridge answers itself, and 1,000 `get_workspace` calls, which it relays over the
// agent link to a desktop side served here by the real agent core over an `Api` (agents allowed, a
// workspace open), beside the reference server-everything on stdio (engine/tests/peers-mcp): its
// pings and its echo tool, alternating in rounds of 100. Goals: the pings take at most
// server-everything's time (ratio tavrel / everything at most 1x), and the tool call's median is
// at most 1.5x the echo's. Needs node and both npm peer folders (scripts/bootstrap).
#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "api/api.hpp"
#include "api/events.hpp"
#include "bench/output_of.hpp"
#include "bench/ratio_reporter.hpp"
#include "bench/tavrel_binary.hpp"
#include "core/json/text_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "mcp/api/agent_core_api.hpp"
#include "mcp/listener.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

namespace fs = std::filesystem;
using namespace tavrel;

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const fs::path source(TAVREL_SOURCE_DIR);
    const fs::path driver = source / "mcp" / "tests" / "peers" / "bench_bridge.mjs";
    const fs::path sdk = source / "mcp" / "tests" / "peers" / "node_modules" / "@modelcontextprotocol" / "sdk";
    const fs::path everything = source / "engine" / "tests" / "peers-mcp" / "node_modules" / "@modelcontextprotocol" /
                                "server-everything" / "dist" / "index.js";
    if (!fs::exists(sdk) || !fs::exists(everything) || tavrel::bench::output_of("command -v node").empty()) {
        std::printf("mcp bridge: node or the npm peers are missing (scripts/bootstrap installs them); skipped\n");
        return 0;
    }
    const auto found = bench::tavrel_binary("mcp bridge");
    if (!found) return 1;
    const std::string binary = *found;
    const fs::path dir = testsupport::make_temp_dir("tavrel-mcp-bridge-bench");
    const fs::path data = dir / "data";
    fs::create_directories(data);
    int status = 0;
    {
        core::Runtime rt(2, 1);
        auto api = api::Api::create(data, std::make_shared<api::HeadlessSink>(),
                                    api::ApiOptions{workspace::file_key_source(data / "secrets.key")});
        auto settings = api->settings_snapshot();
        settings.agents.enabled = true;
        api->set_settings(std::move(settings));
        auto link = mcp::start_agent_listener(mcp::api_agent_core(api), data, rt.io().get_executor());
        if (!link) {
            std::printf("mcp bridge: the agent listener did not start: %s\n", link.error().c_str());
            status = 1;
        } else {
            const auto out = tavrel::bench::output_of(fmt::format("node '{}' '{}' '{}' '{}' {} 2>&1", driver.string(),
                                                                  binary, data.string(), everything.string(), count));
            const auto j = json::parse_json(out);
            if (!j || !j->contains("tavrel")) {
                std::printf("mcp bridge: the SDK client failed: %s\n", out.c_str());
                status = 1;
            } else {
                const Json& t = (*j)["tavrel"];
                const Json& e = (*j)["everything"];
                std::printf("%d pings: tavrel mcp %.0f ms, server-everything %.0f ms\n", count,
                            t["pingMs"].get<double>(), e["pingMs"].get<double>());
                std::printf("%d tool calls, median: tavrel mcp get_workspace %.3f ms, server-everything echo %.3f ms\n",
                            count, t["callP50Ms"].get<double>(), e["callP50Ms"].get<double>());
                bench::print_figure("pings, tavrel mcp / server-everything",
                                    t["pingMs"].get<double>() / e["pingMs"].get<double>(), bench::Goal::at_most, 1.0);
                bench::print_figure("tool-call p50, tavrel mcp get_workspace / server-everything echo",
                                    t["callP50Ms"].get<double>() / e["callP50Ms"].get<double>(), bench::Goal::at_most,
                                    1.5);
            }
            (*link)->stop();
        }
    }
    fs::remove_all(dir);
    return status;
}
