// mcp_catalog: what the server behind an MCP request offers (tools, resources, templates,
// prompts), read over a session opened for this call alone once the user approved its hosts or
// its program, and closed right after. Every host the session contacts (redirects, token URLs)
// passes the call's hook; the program that starts must be the one the user allowed.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "api/agents/hosts.hpp"
#include "api/agents/mcp_approval.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/request_from_args.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/send/mcp_programs.hpp"
#include "api/send/client_options.hpp"
#include "api/send/mcp_catalog.hpp"
#include "api/send/prepare.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/session/agents.hpp"
#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "engine/mcp/session.hpp"
#include "workspace/render/render_request.hpp"

namespace tavrel::api::agents::tools {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
namespace em = engine::mcp;

constexpr std::uint64_t kMaxCatalogChars = 60000;

struct Listed {
    em::McpServerInfo info;
    Json catalog;
};

// The session opened, listed and dropped; fails as the send road does ("network" for a connect).
core::Task<std::expected<Listed, ApiError>> list_server(std::shared_ptr<session::Core> api, workspace::Workspace ws,
                                                        workspace::Request request, std::optional<std::string> path,
                                                        McpApproval approval) {
    const auto settings = api->settings_snapshot();
    // One read of the layers renders the request and gives its redactions, so no secret it carries
    // is missing from what the answer hides.
    auto scope = send::send_scope(*api, ws);
    ws.meta = scope.meta;
    auto rendered = send::render_saved_request(ws, settings.files_outside_workspace, scope.context, request, path);
    if (!rendered) co_return std::unexpected(rendered.error());
    if (!rendered->mcp) co_return std::unexpected(ApiError::invalid_input("This is not an MCP request"));
    const auto program = send::program_options(request.mcp, &*rendered->mcp);
    if (auto refused = send::check_program_allowed(send::ApprovedPolicy{approval.fingerprint}, rendered->url, program))
        co_return std::unexpected(*refused);
    auto options = send::effective_client_options(settings, request.settings);
    if (!options) co_return std::unexpected(options.error());
    options->host_approval = approval.hook;
    auto& st = api->send_state();
    std::shared_ptr<engine::http::CookieJar> jar;
    if (settings.cookie_jar) jar = st.cookie_jars.jar(ws.scope_prefix());

    auto token = send::app_token_step(*api, ws, jar.get(), scope.redactions, request.name);
    auto failed = co_await send::add_oauth2_token(std::move(token), &*rendered, request.name, *options);
    if (failed) co_return std::unexpected(std::move(*failed));

    auto launching = send::launch_stdio_mcp(&*rendered, true);
    auto connect = send::connect_request(co_await std::move(launching));
    connect.options = std::move(*options);
    connect.tls_cache = &st.tls();
    connect.jar = jar.get();
    auto connected = co_await em::McpClient::connect(std::move(connect));
    if (!connected) co_return std::unexpected(ApiError::network(connected.error()));
    if (jar) st.cookie_jars.save(ws.scope_prefix(), *jar);
    auto catalog = co_await send::list_mcp_catalog(connected->session);
    connected->session.close("The catalog was read");
    co_return Listed{std::move(connected->info), std::move(catalog)};
}

// The server as mcp_catalog names it; a title or instructions it did not give are null.
struct McpServerEntry {
    std::string name;
    std::optional<std::string> title;
    std::string version;
    std::string protocol_version;
    std::string transport;
    std::optional<std::string> instructions;

    static constexpr std::string_view record_name = "MCP server";
    static constexpr auto fields() {
        using R = McpServerEntry;
        return std::tuple{rec::field("name", &R::name),           rec::field("title", &R::title),
                          rec::field("version", &R::version),     rec::field("protocolVersion", &R::protocol_version),
                          rec::field("transport", &R::transport), rec::field("instructions", &R::instructions)};
    }
    bool operator==(const McpServerEntry&) const = default;
};

// What mcp_catalog answers: the lists are the server's own entries, as it sent them.
struct McpCatalogResult {
    Json server;
    Json tools;
    Json resources;
    Json resource_templates;
    Json prompts;
    Json problems;  // what could not be listed, when anything

    static constexpr std::string_view record_name = "mcp_catalog result";
    static constexpr auto fields() {
        using R = McpCatalogResult;
        return std::tuple{
            rec::field("server", &R::server),       rec::field("tools", &R::tools),
            rec::field("resources", &R::resources), rec::field("resourceTemplates", &R::resource_templates),
            rec::field("prompts", &R::prompts),     rec::field("problems", &R::problems, rec::Omit::when_default)};
    }
    bool operator==(const McpCatalogResult&) const = default;
};

// The catalog's text cut at the limit, in place of the catalog.
struct McpCatalogCut {
    std::string catalog_text;
    bool truncated = true;

    static constexpr std::string_view record_name = "mcp_catalog cut result";
    static constexpr auto fields() {
        return std::tuple{rec::field("catalogText", &McpCatalogCut::catalog_text),
                          rec::field("truncated", &McpCatalogCut::truncated)};
    }
    bool operator==(const McpCatalogCut&) const = default;
};

std::uint64_t max_chars(const Json& args) {
    if (!args.is_object()) return kMaxCatalogChars;
    auto it = args.find("maxChars");
    if (it == args.end() || !(it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
        return kMaxCatalogChars;
    return std::min<std::uint64_t>(it->get<std::uint64_t>(), kMaxCatalogChars);
}

}  // namespace

core::Task<ToolOutcome> mcp_catalog_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    if (call.arguments.is_object())
        for (auto it = call.arguments.begin(); it != call.arguments.end(); ++it)
            if (it.key() != "path" && it.key() != "request" && it.key() != "maxChars") {
                rec::Warnings unknown;
                unknown.add(nullptr, it.key());
                co_return std::unexpected(unknown_arguments_error("mcp_catalog", unknown));
            }
    auto named = request_from_tool_args(*ws, call.arguments);
    if (!named) co_return std::unexpected(std::move(named.error()));
    if (named->request.kind != workspace::RequestKind::mcp)
        co_return std::unexpected(ToolError::invalid("mcp_catalog takes an MCP request (kind mcp)"));
    const auto limit = max_chars(call.arguments);
    auto label = fmt::format("List what the MCP server {} offers", text::trim(named->request.url));
    auto asking = approve_mcp_request(api, call, *ws, named->path, named->request, std::move(label));
    auto approval = co_await std::move(asking);
    if (!approval) co_return std::unexpected(std::move(approval.error()));

    const auto session_cancel = call.session ? call.session->cancel : core::runtime::CancelToken();
    auto work = list_server(api, *ws, named->request, named->path, std::move(*approval));
    auto raced = co_await (std::move(work) || session_cancel.wait());
    if (raced.index() == 1) co_return std::unexpected(ToolError::failed("Cancelled."));
    auto listed = std::move(std::get<0>(raced));
    if (!listed) co_return std::unexpected(tool_error_from_send_error(call, std::move(listed.error())));

    auto& c = listed->catalog;
    const auto count = [&](const char* key) { return c[key].is_array() ? c[key].size() : 0; };
    const auto summary = fmt::format("{}, {}, {}", plural(count("tools"), "tool"),
                                     plural(count("resources") + count("resourceTemplates"), "resource"),
                                     plural(count("prompts"), "prompt"));
    const auto& info = listed->info;
    const McpServerEntry server{info.name,      info.title,       info.version, info.protocol_version,
                                info.transport, info.instructions};
    const auto scope = send::send_scope(*api, *ws);
    const session::Redactor r(*scope.redactions);
    const auto list = [&](const char* key) { return r.redact_json(c[key].is_array() ? c[key] : Json::array()); };
    McpCatalogResult out{r.redact_json(rec::to_value(server)),
                         list("tools"),
                         list("resources"),
                         list("resourceTemplates"),
                         list("prompts"),
                         nullptr};
    if (c["problems"].is_array() && !c["problems"].empty()) out.problems = std::move(c["problems"]);
    Json value = rec::to_value(out);
    const auto text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto cut = truncate_chars(text, limit);
    if (cut.truncated) value = rec::to_value(McpCatalogCut{std::move(cut.text)});
    co_return ToolOutput{summary, std::move(value), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
