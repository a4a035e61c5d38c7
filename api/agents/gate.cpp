// The rpc entry of agent work: the one place where an agent's tool body reaches the commands of
// the application. Only the methods tool bodies need are served; network work carries the agent
// context, so its hosts go through the session's hook.
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "api/agents/gate.hpp"
#include "api/agents/confirm.hpp"
#include "api/api.hpp"
#include "api/catalog/commands.hpp"
#include "api/dns/dns_domain.hpp"
#include "api/graphql/schema.hpp"
#include "api/grpc/grpc_domain.hpp"
#include "api/imports/approved_file.hpp"
#include "api/imports/document_import.hpp"
#include "api/load/load_domain.hpp"
#include "api/methods/agent_runs.hpp"
#include "api/session/blocking.hpp"
#include "api/methods/method_table.hpp"
#include "api/params/imports.hpp"
#include "api/params/load.hpp"
#include "api/params/read_params.hpp"
#include "api/params/send.hpp"
#include "api/request_run/http_send.hpp"
#include "api/server/mock_domain.hpp"
#include "api/server/server_domain.hpp"
#include "api/session/context.hpp"
#include "api/session/own_strand.hpp"
#include "api/spec_update/spec_update.hpp"
#include "formats/detect/document.hpp"

namespace tavrel::api {

namespace agents {

namespace {

// The methods served to agents and how each meets the agent context, from the method table.
const MethodEntry* served(std::string_view method) {
    const auto* m = find_method_entry(method);
    return m && m->agent != AgentReach::not_served ? m : nullptr;
}

core::Task<ApiResult> agent_http_send(std::shared_ptr<Api> api, Json params, session::AgentContext context) {
    auto p = read_params<params::SendParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    p->agent = std::make_shared<const session::AgentContext>(std::move(context));
    co_return co_await request_run::http_send(std::move(api), std::move(*p));
}

// A file named by an agent's call: the path the user approved, read once without links.
core::Task<std::expected<std::string, ApiError>> approved_text(std::shared_ptr<Api> api, std::string path) {
    auto shared = std::make_shared<std::string>(std::move(path));
    auto read = on_blocking(*api, [shared]() -> std::expected<std::string, ApiError> {
        auto bytes = imports::read_approved_file(*shared);
        if (!bytes) return std::unexpected(bytes.error());
        return formats::detect::decode_document_text(*bytes);
    });
    auto got = co_await std::move(read);
    if (!got) co_return std::unexpected(got.error());
    co_return std::move(*got);
}

core::Task<ApiResult> agent_import_url(std::shared_ptr<Api> api, Json params, session::AgentContext context) {
    auto p = read_params<params::ImportUrlParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    co_return co_await imports::rpc_import_url(std::move(api), std::move(*p), context.host_hook);
}

// The file's text is read here and handed on beside its path (which then only names the source).
core::Task<ApiResult> agent_import_file(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<params::ImportFileParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    if (!p->text && p->path) {
        auto text = co_await approved_text(api, *p->path);
        if (!text) co_return std::unexpected(text.error());
        p->text = std::move(*text);
    }
    co_return co_await imports::rpc_import_file(std::move(api), std::move(*p));
}

core::Task<ApiResult> agent_import_update(std::shared_ptr<Api> api, Json params, session::AgentContext context,
                                          bool apply) {
    auto p = read_params<params::SpecUpdateParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    p->host_hook = context.host_hook;
    p->approved_file = true;
    auto update = spec_update::spec_update(std::move(api), std::move(*p), apply);
    auto got = co_await std::move(update);
    if (!got) co_return std::unexpected(got.error());
    co_return rec::to_value(*got);
}

core::Task<ApiResult> agent_catalog(std::shared_ptr<Api> api, std::string method, Json params,
                                    session::AgentContext context) {
    if (method == "catalog.preview") {
        auto p = read_params<params::CatalogPreviewParams>(std::move(params));
        if (!p) co_return std::unexpected(p.error());
        auto preview = catalog::catalog_command(std::move(api), std::move(p->id), context.host_hook);
        auto got = co_await std::move(preview);
        if (!got) co_return std::unexpected(got.error());
        co_return rec::to_value(*got);
    }
    auto p = read_params<params::CatalogImportParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto import = catalog::catalog_import(std::move(api), std::move(*p), context.host_hook);
    auto got = co_await std::move(import);
    if (!got) co_return std::unexpected(got.error());
    co_return rec::to_value(*got);
}

// The agent's "confirmed" is read and dropped: only the user's answer to the load tool's question
// (the context's `load_confirmed`) lets load go to hosts that are not local. With that answer, a
// hook that lists hosts lists those the user saw (a data row's among them): the run takes them as
// confirmed and refuses to start when it would send anywhere else.
core::Task<ApiResult> agent_load_start(std::shared_ptr<Api> api, Json params, session::AgentContext context) {
    auto p = read_params<params::LoadStartParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    std::optional<std::vector<std::string>> shown;
    if (context.load_confirmed)
        if (const auto* listed = listed_hosts(*context.host_hook))
            shown = std::vector<std::string>(listed->begin(), listed->end());
    co_return co_await load::start_load_run(std::move(api), std::move(p->test), std::move(p->id),
                                            context.load_confirmed, std::move(shown), context.host_hook);
}

// The work of a carried method, with the context passed to where its hosts are contacted.
core::Task<ApiResult> carried(std::shared_ptr<Api> api, std::string method, Json params,
                              session::AgentContext context) {
    if (method == "http.send")
        co_return co_await agent_http_send(std::move(api), std::move(params), std::move(context));
    if (method == "graphql.schema")
        co_return co_await graphql::rpc_graphql_schema(
            std::move(api), std::move(params), std::make_shared<const session::AgentContext>(std::move(context)));
    if (method == "dns.query")
        co_return co_await dns::agent_dns_query(std::move(api), std::move(params), context.host_hook);
    if (method.starts_with("grpc."))
        co_return co_await grpc::agent_grpc(std::move(api), std::move(method), std::move(params), context.host_hook);
    if (method == "import.url")
        co_return co_await agent_import_url(std::move(api), std::move(params), std::move(context));
    if (method == "import.file") co_return co_await agent_import_file(std::move(api), std::move(params));
    if (method == "import.update" || method == "import.updatePreview") {
        const bool apply = method == "import.update";
        co_return co_await agent_import_update(std::move(api), std::move(params), std::move(context), apply);
    }
    if (method.starts_with("catalog."))
        co_return co_await agent_catalog(std::move(api), std::move(method), std::move(params), std::move(context));
    if (method == "load.start")
        co_return co_await agent_load_start(std::move(api), std::move(params), std::move(context));
    if (method == "runner.start" || method == "scenario.run") {
        auto shared = std::make_shared<const session::AgentContext>(std::move(context));
        if (method == "runner.start")
            co_return co_await agent_runner_start(std::move(api), std::move(params), std::move(shared));
        co_return co_await agent_scenario_run(std::move(api), std::move(params), std::move(shared));
    }
    if (method.starts_with("server."))
        co_return co_await server::agent_server(std::move(api), std::move(method), std::move(params),
                                                context.host_hook);
    if (method == "mock.fromOpenApi")
        co_return co_await server::agent_mock_from_openapi(std::move(api), std::move(params), context.host_hook);
    co_return std::unexpected(ApiError::make(
        ErrorCode::internal, fmt::format("'{}' cannot run for AI agents in this version of Tavrel", method)));
}

core::Task<ApiResult> gated(std::shared_ptr<Api> api, std::string method, Json params, session::AgentContext context) {
    const auto* s = served(method);
    if (!s) co_return std::unexpected(not_available(method));
    switch (s->agent) {
        case AgentReach::local: co_return co_await dispatch(std::move(api), std::move(method), std::move(params));
        case AgentReach::carried:
            co_return co_await carried(std::move(api), std::move(method), std::move(params), std::move(context));
        case AgentReach::not_served: break;
    }
    co_return std::unexpected(ApiError::make(
        ErrorCode::internal, fmt::format("'{}' cannot run for AI agents in this version of Tavrel", method)));
}

}  // namespace

bool served_to_agents(std::string_view method) { return served(method) != nullptr; }

ApiError not_available(std::string_view method) {
    // To the agent's work a method it is not served is one that does not exist.
    return ApiError::make(ErrorCode::not_found, fmt::format("'{}' is not available to AI agents", method));
}

std::vector<servers::records::RunningServer> running_servers(session::Core& core) {
    return dynamic_cast<Api&>(core).running_servers();
}

std::optional<workspace::Server> running_server_definition(session::Core& core, const std::string& run_id) {
    return dynamic_cast<Api&>(core).running_server_definition(run_id);
}

std::optional<std::vector<servers::TrafficEntry>> server_traffic_log(session::Core& core, const std::string& run_id) {
    auto entries = server::server_traffic_log(dynamic_cast<Api&>(core), run_id);
    if (!entries) return std::nullopt;
    return std::move(*entries);
}

namespace {

// The application object is the one session core there is (Api is final).
std::shared_ptr<Api> application_of(std::shared_ptr<session::Core> core) {
    return std::dynamic_pointer_cast<Api>(std::move(core));
}

ApiError no_application() {
    return ApiError::make(ErrorCode::internal, "The agent gate was not given the application object");
}

}  // namespace

core::Task<ApiResult> rpc(std::shared_ptr<session::Core> core, std::string method, Json params,
                          session::AgentContext context) {
    auto api = application_of(std::move(core));
    if (!api) co_return std::unexpected(no_application());
    // On the tool call's own strand (a strand wrapped around it queued every completion twice).
    auto executor = co_await boost::asio::this_coro::executor;
    auto strand = session::own_strand(executor);
    auto call = gated(std::move(api), std::move(method), std::move(params), std::move(context));
    co_return co_await boost::asio::co_spawn(strand, std::move(call), boost::asio::use_awaitable);
}

namespace {

// The reason a carried method cannot run through a typed door, or none.
std::optional<ApiError> refused_typed(std::string_view method) {
    const auto* s = served(method);
    if (!s) return not_available(method);
    if (s->agent != AgentReach::carried)
        return ApiError::make(ErrorCode::internal,
                              fmt::format("'{}' cannot run for AI agents in this version of Tavrel", method));
    return std::nullopt;
}

}  // namespace

core::Task<std::expected<results::SendResult, ApiError>> rpc_http_send(std::shared_ptr<session::Core> core,
                                                                       params::SendParams& params,
                                                                       session::AgentContext context) {
    auto api = application_of(std::move(core));
    if (!api) co_return std::unexpected(no_application());
    if (auto refused = refused_typed("http.send")) co_return std::unexpected(std::move(*refused));
    auto strand = session::own_strand(co_await boost::asio::this_coro::executor);
    params.agent = std::make_shared<const session::AgentContext>(std::move(context));
    // The send reads the caller's parameters, which stay put while this frame waits for it.
    auto call = request_run::http_send_record(std::move(api), params);
    co_return co_await boost::asio::co_spawn(strand, std::move(call), boost::asio::use_awaitable);
}

core::Task<std::expected<engine::dns::DnsQueryResult, ApiError>> rpc_dns_query(std::shared_ptr<session::Core> core,
                                                                               params::DnsQueryParams params,
                                                                               session::AgentContext context) {
    auto api = application_of(std::move(core));
    if (!api) co_return std::unexpected(no_application());
    if (auto refused = refused_typed("dns.query")) co_return std::unexpected(std::move(*refused));
    auto strand = session::own_strand(co_await boost::asio::this_coro::executor);
    auto call = dns::agent_dns_query(std::move(api), std::move(params), context.host_hook);
    co_return co_await boost::asio::co_spawn(strand, std::move(call), boost::asio::use_awaitable);
}

core::Task<std::expected<results::GrpcInvokeResult, ApiError>> rpc_grpc_invoke(std::shared_ptr<session::Core> core,
                                                                               params::GrpcInvokeParams params,
                                                                               session::AgentContext context) {
    auto api = application_of(std::move(core));
    if (!api) co_return std::unexpected(no_application());
    if (auto refused = refused_typed("grpc.invoke")) co_return std::unexpected(std::move(*refused));
    auto strand = session::own_strand(co_await boost::asio::this_coro::executor);
    auto call = grpc::agent_grpc_invoke(std::move(api), std::move(params), context.host_hook);
    co_return co_await boost::asio::co_spawn(strand, std::move(call), boost::asio::use_awaitable);
}

}  // namespace agents

}  // namespace tavrel::api
