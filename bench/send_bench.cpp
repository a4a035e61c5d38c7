// What the application layer adds to a send: 1,000 "http.send" calls through the rpc entry (an
// open workspace, history, console, cookie jar, kept responses, body view) against 1,000 sends of
// the same request through the HTTP client alone, both to the same loopback server. Prints the
// ratio (goal: at most 1.3x). The two alternate in rounds of 100 sends, 5,000 sends each in all,
// and each figure is the mean time of 1,000: other work on the machine then slows both alike
// instead of whichever ran while it was busy.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "api/api.hpp"
#include "api/send/client_options.hpp"
#include "api/tests/send/send_routes.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "engine/http/send.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/model/request_settings.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/error.hpp"
#include "core/runtime/strand.hpp"

namespace {

using namespace tavrel;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr int sends = 1000;
constexpr int round_sends = 100;
constexpr int rounds = 5 * sends / round_sends;

// Seconds taken by `f`, or -1 when it failed.
double timed(const std::function<bool()>& f) {
    const auto t0 = Clock::now();
    if (!f()) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
    const std::filesystem::path dir = tavrel::testsupport::make_temp_dir("tavrel-send-bench");
    tavrel::testsupport::RecordingHttp server(api::testing::send_route);
    const auto url = server.url("/json");
    core::Runtime rt(2, 2);

    auto a = api::Api::create(dir / "data", std::make_shared<api::HeadlessSink>(),
                              api::ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
    auto call = [&](std::string method, Json params) {
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                              api::rpc(a, std::move(method), std::move(params)), asio::use_future)
            .get();
    };
    if (!call("workspace.create", Json{{"path", (dir / "ws").string()}, {"name", "Bench"}})) return 1;
    const Json params{{"requestId", "bench"}, {"request", Json{{"name", "Bench"}, {"method", "GET"}, {"url", url}}}};

    (void)call("http.send", params);  // warm-up: the cookie jar, the history database
    auto through_rpc_block = [&] {
        for (int i = 0; i < round_sends; ++i)
            if (!call("http.send", params)) return false;
        return true;
    };

    engine::http::TlsConfigCache cache;
    auto options = api::send::effective_client_options(workspace::Settings{}, workspace::RequestSettings{});
    if (!options) return 1;
    auto client_alone_block = [&] {
        for (int i = 0; i < round_sends; ++i) {
            engine::http::EngineRequest req{"GET", url, {}, nullptr, {}};
            auto r =
                asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()),
                               engine::http::http_send(req, cache, rt.blocking(), *options, nullptr), asio::use_future)
                    .get();
            if (!r || r->head.status != 200) return false;
        }
        return true;
    };
    double through_rpc = 0, client_alone = 0;
    for (int r = 0; r < rounds && through_rpc >= 0 && client_alone >= 0; ++r) {
        const double tr = timed(through_rpc_block), tc = timed(client_alone_block);
        through_rpc = tr < 0 ? tr : through_rpc + tr * sends / (static_cast<double>(rounds) * round_sends);
        client_alone = tc < 0 ? tc : client_alone + tc * sends / (static_cast<double>(rounds) * round_sends);
    }
    a.reset();
    std::filesystem::remove_all(dir);
    if (through_rpc < 0 || client_alone < 0) {
        std::fprintf(stderr, "a send failed\n");
        return 1;
    }
    std::printf("1,000 sends: through \"http.send\" %.3f s, HTTP client alone %.3f s\n", through_rpc, client_alone);
    bench::print_figure("application layer vs client alone", through_rpc / client_alone, bench::Goal::at_most, 1.3);
    return 0;
}
