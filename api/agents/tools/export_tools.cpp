// export_request: a request as text that runs outside the app (a curl command for one of three
// shells, or a snippet in one of seventeen targets). Nothing is asked, changed or contacted: a
// missing OAuth 2.0 token stays "<access-token>" with its note. The code is redacted here with the
// workspace's secrets ("{{name}}") and the prepared request's sensitive header values ("••••••"),
// and again by the caller.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/request_from_args.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/send/export_render.hpp"
#include "api/send/resolve.hpp"
#include "api/session/redaction.hpp"
#include "formats/export/curl.hpp"
#include "formats/export/snippet.hpp"

namespace tavrel::api::agents::tools {

namespace {

using ExportArgs = args::ExportRequest;

constexpr std::string_view kTargetOrder[] = {
    "javascript", "javascriptAxios", "python", "pythonHttpx", "go",   "java", "kotlin",
    "swift",      "csharp",          "php",    "ruby",        "rust", "dart", "c",
    "powerShell", "httpie",          "wget"};

std::optional<formats::exporters::CurlFlavor> curl_flavor(std::string_view format) {
    using F = formats::exporters::CurlFlavor;
    if (format == "curl") return F::bash;
    if (format == "curlCmd") return F::cmd;
    if (format == "curlPowerShell") return F::power_shell;
    return std::nullopt;
}

std::optional<workspace::SnippetTarget> snippet_target(std::string_view format) {
    const auto names = enum_names(workspace::SnippetTarget{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == format) return static_cast<workspace::SnippetTarget>(i);
    return std::nullopt;
}

std::string unknown_format_text(std::string_view format) {
    std::string targets;
    for (auto t : kTargetOrder) {
        if (!targets.empty()) targets += ", ";
        targets += t;
    }
    return fmt::format("format: unknown \"{}\" (curl, curlCmd, curlPowerShell, {})", format, targets);
}

// What export_request answers: the code in the format asked for, secrets redacted.
struct ExportedCode {
    std::string format;
    std::string code;

    static constexpr std::string_view record_name = "export_request result";
    static constexpr auto fields() {
        return std::tuple{rec::field("format", &ExportedCode::format), rec::field("code", &ExportedCode::code)};
    }
    bool operator==(const ExportedCode&) const = default;
};

}  // namespace

core::Task<ToolOutcome> export_request_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    const Json arguments = call.arguments.is_null() ? Json::object() : call.arguments;
    auto args = read_tool_args<ExportArgs>(std::move(call.arguments), "export_request");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto named = request_from_tool_args(*ws, arguments);
    if (!named) co_return std::unexpected(std::move(named.error()));
    const bool resolve = args->resolve_variables.value_or(true);
    auto prepared = send::prepare_export(*api, named->request, named->path, resolve);
    if (!prepared) co_return std::unexpected(ToolError::from_api_error(std::move(prepared.error())));

    const auto format = args->format.value_or("curl");
    std::vector<std::pair<std::string, std::string>> sensitive;
    for (const auto& h : prepared->request.headers) sensitive.emplace_back(h.name, h.value);
    std::string code;
    if (auto flavor = curl_flavor(format)) {
        code = formats::exporters::prepend_export_notes(formats::exporters::export_curl(prepared->request, *flavor),
                                                        *flavor, prepared->notes);
    } else if (auto target = snippet_target(format)) {
        auto& r = prepared->request;
        formats::exporters::SnippetRequest request{
            std::move(r.method), std::move(r.url), std::move(r.headers), std::move(r.body), {}};
        code = formats::exporters::prepend_snippet_notes(formats::exporters::generate_snippet(request, *target),
                                                         *target, prepared->notes);
    } else {
        co_return std::unexpected(ToolError::invalid(unknown_format_text(format)));
    }

    const auto scope = send::send_scope(*api, *ws);
    session::RedactionList list = *scope.redactions;
    // Resolved or not, every sensitive header value is hidden as written, references and all.
    session::add_header_redactions(list, sensitive);
    const ExportedCode value{format, session::Redactor(std::move(list)).redact_text(code)};
    co_return ToolOutput{fmt::format("{} as {}", named->request.name, format), rec::to_value(value), std::nullopt};
}

}  // namespace tavrel::api::agents::tools
