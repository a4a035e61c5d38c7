#include "api/tools/tls_inspect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>

#include "api/domain/route.hpp"
#include "api/params/tools.hpp"
#include "api/send/client_options.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/tools/runs.hpp"
#include "engine/tls_inspect/inspect.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::api::tools {

namespace {

namespace asio = boost::asio;
namespace ti = engine::tls_inspect;
using namespace asio::experimental::awaitable_operators;

// The inspection is bounded by the request time-out of the settings, at most this long (a
// setting of no bound gets this too).
constexpr auto max_inspection_timeout = std::chrono::milliseconds(30000);

using params::TlsInspectParams;

// The inspection, or none when the signal is set first (the inspection is then dropped,
// which closes its connections).
core::Task<std::optional<engine::http::Result<ti::TlsInspection>>> inspect_or_cancel(std::string host,
                                                                                     std::uint16_t port,
                                                                                     ti::InspectionOptions options,
                                                                                     send::CancelSignal signal) {
    auto inspection = ti::inspect_tls(std::move(host), port, std::move(options));
    auto cancelled = signal.wait();
    auto won = co_await (std::move(inspection) || std::move(cancelled));
    if (won.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(won));
}

}  // namespace

core::Task<ApiResult> tls_inspect(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<TlsInspectParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    auto client = send::effective_client_options(api->settings_snapshot(), workspace::RequestSettings{});
    if (!client) co_return std::unexpected(client.error());
    ti::InspectionOptions options;
    options.proxy = client->proxy;
    options.sni = params->sni;
    options.ca_cert_path = client->tls_files.ca_cert_path;
    options.connect_timeout = client->timeout
                                  ? std::min<std::chrono::milliseconds>(*client->timeout, max_inspection_timeout)
                                  : max_inspection_timeout;

    // Without a runId the run gets a signal that nothing else can reach.
    ToolRunEntry run;
    if (params->run_id) run = tool_runs(*api).register_run(*params->run_id);
    // On a strand of its own: the inspection and the signal's wait race each other.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    auto race = inspect_or_cancel(params->host, params->port.value_or(0), std::move(options), run.signal);
    auto got = co_await asio::co_spawn(strand, std::move(race), asio::use_awaitable);
    if (params->run_id) tool_runs(*api).finish(*params->run_id, run.generation);
    if (!got) co_return std::unexpected(send::cancelled_error());
    if (!*got) co_return std::unexpected(ApiError::network(got->error()));
    co_return rec::to_value(**got);
}

}  // namespace tavrel::api::tools
