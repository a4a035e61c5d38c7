// The tools that bring API descriptions into the collection for an agent: import_from_catalog
// and update_from_openapi. A download goes only to the host the user approved; a description the
// agent hands over (text, a file, a shipped starter) is read under a hook that refuses every host,
// so nothing a document names is fetched unasked.
#include <fmt/format.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/approval.hpp"
#include "api/agents/catalog_lookups.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/collection_change.hpp"
#include "api/agents/tools/send_support.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/imports.hpp"
#include "api/results/catalog.hpp"
#include "api/results/imports.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"

namespace tavrel::api::agents::tools {

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::uint32_t kMaxOperationsWithoutGroups = 2000;
constexpr std::size_t kListedGroups = 40;

using CatalogArgs = args::CatalogImport;

using UpdateArgs = args::OpenapiUpdate;

// The URL an entry's description is downloaded from; none for entries that bring their own.
std::expected<std::optional<std::string>, ToolError> download_url(const std::vector<results::CatalogEntry>& entries,
                                                                  const results::CatalogEntry& entry) {
    if (const auto* link = std::get_if<results::CatalogLink>(&entry.source))
        return std::unexpected(ToolError::invalid(fmt::format("{} Read about it at {}.", link->reason, entry.website)));
    if (const auto* d = std::get_if<results::CatalogDownload>(&entry.source)) return d->url;
    if (const auto* c = std::get_if<results::CatalogCompatible>(&entry.source)) {
        auto of = find_catalog_entry(entries, c->of);
        if (!of) return std::unexpected(std::move(of.error()));
        if (const auto* d = std::get_if<results::CatalogDownload>(&(*of)->source)) return d->url;
    }
    return std::nullopt;
}

std::vector<std::string> hosts_of(std::string_view url) {
    std::vector<std::string> hosts;
    if (auto h = url_host(url)) hosts.push_back(std::move(*h));
    return hosts;
}

session::AgentContext refusing_context(const ToolCall& call) {
    auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    context.host_hook = refuse_all_hosts();
    return context;
}

std::string too_large_text(const results::CatalogEntry& entry, const results::CatalogPreview& preview) {
    auto groups = preview.groups;
    std::stable_sort(groups.begin(), groups.end(),
                     [](const results::CatalogTagCount& a, const results::CatalogTagCount& b) {
                         return a.operations > b.operations;
                     });
    std::string list;
    for (std::size_t i = 0; i < groups.size() && i < kListedGroups; ++i) {
        if (!list.empty()) list += ", ";
        list +=
            fmt::format("{} ({})", groups[i].tag.empty() ? std::string("\"\"") : groups[i].tag, groups[i].operations);
    }
    return fmt::format("{} has {} operations in {} groups; pass groups to import part of it. The largest: {}",
                       entry.name, preview.operations, preview.groups.size(), list);
}

std::string counts_line(const results::SpecUpdateResult& r) {
    return fmt::format("{} added, {} changed, {} removed, {} unchanged", r.added.size(),
                       r.changed.size() + r.restored.size(), r.removed.size(), r.unchanged);
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
}

// What import_from_catalog answers: the import's summary and the request to open first (null
// when there is none).
struct CatalogImportAnswer {
    workspace::ImportSummary summary;
    std::optional<std::string> open;

    static constexpr std::string_view record_name = "import_from_catalog result";
    static constexpr auto fields() {
        return std::tuple{rec::field("summary", &CatalogImportAnswer::summary),
                          rec::field("open", &CatalogImportAnswer::open)};
    }
    bool operator==(const CatalogImportAnswer&) const = default;
};

}  // namespace

core::Task<ToolOutcome> import_from_catalog_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<CatalogArgs>(std::move(call.arguments), "import_from_catalog");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto listing = catalog_entries(api, call);
    const auto catalog = co_await std::move(listing);
    if (!catalog) co_return std::unexpected(catalog.error());
    auto found = find_catalog_entry(*catalog, args->id);
    if (!found) co_return std::unexpected(std::move(found.error()));
    const results::CatalogEntry& entry = **found;
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    auto url = download_url(*catalog, entry);
    if (!url) co_return std::unexpected(std::move(url.error()));
    if (args->groups && args->groups->empty()) args->groups.reset();

    auto context = refusing_context(call);
    if (*url) {
        auto asking = approve_request_hosts(api, hosts_of(**url), "Download an API description", call);
        auto approved = co_await std::move(asking);
        if (!approved) co_return std::unexpected(std::move(approved.error()));
        context = std::move(*approved);
    }
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{} (API catalog)", entry.name));
    auto asking = confirm_collection_change(api, "Import into your collection?", std::move(lines), call);
    auto change = co_await std::move(asking);
    if (!change) co_return std::unexpected(std::move(change.error()));
    auto folder = ensure_folder_path(*ws, args->folder);
    if (!folder) co_return std::unexpected(std::move(folder.error()));

    const auto session_cancel = call.session ? call.session->cancel : call.cancel;
    if (!args->groups && *url) {
        const params::CatalogPreviewParams params{entry.id};
        auto previewing = rpc(api, "catalog.preview", rec::to_value(params), context);
        auto stop = session_cancel.wait();
        auto raced = co_await (std::move(previewing) || std::move(stop));
        if (raced.index() == 1) co_return std::unexpected(ToolError::failed("Cancelled."));
        auto preview = std::get<0>(std::move(raced));
        if (!preview) co_return std::unexpected(ToolError::from_api_error(std::move(preview.error())));
        auto read = rec::from_value<results::CatalogPreview>(std::move(*preview));
        if (!read) co_return std::unexpected(ToolError::failed(read.error().message));
        if (read->selected.empty() && read->operations > kMaxOperationsWithoutGroups && read->groups.size() > 1)
            co_return std::unexpected(ToolError::invalid(too_large_text(entry, *read)));
    }

    const params::CatalogImportParams params{entry.id, *folder, args->groups};
    auto importing = rpc(api, "catalog.import", rec::to_value(params), context);
    auto stop = session_cancel.wait();
    auto raced = co_await (std::move(importing) || std::move(stop));
    if (raced.index() == 1) co_return std::unexpected(ToolError::failed("Cancelled."));
    auto imported = std::get<0>(std::move(raced));
    if (!imported) co_return std::unexpected(ToolError::from_api_error(std::move(imported.error())));
    auto result = rec::from_value<results::CatalogImportResult>(*imported);
    if (!result) co_return std::unexpected(ToolError::failed(result.error().message));

    session::OpenTarget target =
        result->open ? session::OpenTarget{session::TargetRequest{*result->open}}
                     : session::OpenTarget{session::TargetFolder{result->summary.folder_path.value_or("")}};
    auto text = fmt::format("Imported {} from {}", plural(result->summary.requests, "request"), entry.name);
    if (result->summary.environment_id) {
        text += "; its environment is now active: fill in the credentials there";
        emit_workspace_changed(*api);
    }
    emit_show(*api, target);
    const CatalogImportAnswer value{std::move(result->summary), std::move(result->open)};
    co_return ToolOutput{std::move(text), rec::to_value(value), std::move(target)};
}

core::Task<ToolOutcome> update_from_openapi_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<UpdateArgs>(std::move(call.arguments), "update_from_openapi");
    if (!args) co_return std::unexpected(std::move(args.error()));
    const auto folder = strip_slashes(args->folder);
    const int sources = int(args->text.has_value()) + int(args->url.has_value()) + int(args->file.has_value());
    if (sources != 1)
        co_return std::unexpected(ToolError::invalid("Give the new document's text, url or file (one of them)"));

    auto context = refusing_context(call);
    params::SpecUpdateParams update;
    update.folder = folder;
    if (args->url) {
        auto asking = approve_request_hosts(api, hosts_of(*args->url), "Download the OpenAPI document", call);
        auto approved = co_await std::move(asking);
        if (!approved) co_return std::unexpected(std::move(approved.error()));
        context = std::move(*approved);
        update.url = *args->url;
    } else if (args->file) {
        if (args->file->empty() || args->file->front() != '/')
            co_return std::unexpected(ToolError::invalid("file must be an absolute path"));
        ApprovalRequest q;
        q.kind = session::ConfirmKind::file;
        q.title = "Read a file?";
        q.message = fmt::format("{} wants Tavrel to read this OpenAPI document to update \u201c{}\u201d:",
                                call.session ? call.session->client : std::string(), folder);
        q.items = {*args->file};
        q.confirm_label = "Read";
        auto answer = co_await ask_user_approval(api, std::move(q), call);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
        update.path = *args->file;
    } else {
        update.text = *args->text;
    }
    Json params = rec::to_value(update);

    auto dry = co_await rpc(api, "import.updatePreview", params, context);
    if (!dry) co_return std::unexpected(tool_error_from_send_error(call, std::move(dry.error())));
    auto plan = rec::from_value<results::SpecUpdateResult>(*dry);
    if (!plan) co_return std::unexpected(ToolError::failed(plan.error().message));
    if (args->preview) co_return ToolOutput{"Preview: " + counts_line(*plan), std::move(*dry), std::nullopt};

    std::vector<std::string> lines{counts_line(*plan)};
    for (const auto& a : plan->added) lines.push_back("+ " + a.operation);
    for (const auto& c : plan->changed)
        lines.push_back(fmt::format("~ {} ({})", c.operation, joined(c.fields_touched)));
    for (const auto& r : plan->removed) lines.push_back(fmt::format("\u2212 {} (kept, marked removed)", r.operation));
    auto change = co_await confirm_collection_change(
        api, fmt::format("Update \u201c{}\u201d from its API spec?", folder), std::move(lines), call);
    if (!change) co_return std::unexpected(std::move(change.error()));

    auto applied = co_await rpc(api, "import.update", std::move(params), context);
    if (!applied) co_return std::unexpected(tool_error_from_send_error(call, std::move(applied.error())));
    auto result = rec::from_value<results::SpecUpdateResult>(*applied);
    if (!result) co_return std::unexpected(ToolError::failed(result.error().message));
    session::OpenTarget target = session::TargetFolder{folder};
    emit_show(*api, target);
    co_return ToolOutput{counts_line(*result), std::move(*applied), std::move(target)};
}

}  // namespace tavrel::api::agents::tools
