// The tools that change the collection once the user agrees: move_item (rename, then move, through
// the front end's own "item.rename" and "item.move") and import (text, a URL or a file). Nothing
// is read, downloaded, created or changed before every question that guards it was answered;
// folders named in the arguments are made after the approvals.
#include <fmt/format.h>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/approval.hpp"
#include "api/agents/confirm.hpp"
#include "api/agents/gate.hpp"
#include "api/agents/hosts.hpp"
#include "api/agents/show.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/agents/workspace_lookups.hpp"
#include "api/session/core.hpp"
#include "api/params/imports.hpp"
#include "api/params/workspace.hpp"
#include "api/session/agents.hpp"
#include "api/session/context.hpp"

namespace tavrel::api::agents::tools {

namespace {

using MoveArgs = args::MoveItem;

using ImportArgs = args::ImportFrom;

// A path the rpc answered with; any other JSON type is a failure.
std::expected<std::string, ToolError> path_result(ApiResult r) {
    if (!r) return std::unexpected(ToolError::from_api_error(std::move(r.error())));
    if (!r->is_string()) return std::unexpected(ToolError::failed("invalid type: expected a string"));
    return r->get<std::string>();
}

// What move_item answers: where the item is now.
struct MovedItem {
    std::string path;

    static constexpr std::string_view record_name = "move_item result";
    static constexpr auto fields() { return std::tuple{rec::field("path", &MovedItem::path)}; }
    bool operator==(const MovedItem&) const = default;
};

session::OpenTarget item_target(const std::string& path) {
    if (path.ends_with(".yaml")) return session::OpenTarget{session::TargetRequest{path}};
    return session::OpenTarget{session::TargetFolder{path}};
}

}  // namespace

core::Task<ToolOutcome> move_item_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<MoveArgs>(std::move(call.arguments), "move_item");
    if (!args) co_return std::unexpected(std::move(args.error()));
    if (!args->to_folder && !args->new_name)
        co_return std::unexpected(ToolError::invalid("Give toFolder and/or newName"));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));

    std::string line = args->path;
    if (args->to_folder) line += fmt::format(" \u2192 {}", args->to_folder->empty() ? "top level" : *args->to_folder);
    if (args->new_name) line += fmt::format(" (as \u201c{}\u201d)", *args->new_name);
    std::vector<std::string> lines{std::move(line)};
    auto ask = confirm_collection_change(api, call, std::string("Move or rename?"), std::move(lines));
    auto approved = co_await std::move(ask);
    if (!approved) co_return std::unexpected(std::move(approved.error()));

    const auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    std::string current = args->path;
    if (args->new_name) {
        const params::ItemRenameParams params{current, *args->new_name};
        auto renamed = path_result(co_await rpc(api, std::string("item.rename"), rec::to_value(params), context));
        if (!renamed) co_return std::unexpected(std::move(renamed.error()));
        current = std::move(*renamed);
    }
    if (args->to_folder) {
        auto parent = ensure_folder_path(*ws, *args->to_folder);
        if (!parent) co_return std::unexpected(std::move(parent.error()));
        const params::ItemMoveParams params{current, *parent, std::nullopt};
        auto moved = path_result(co_await rpc(api, std::string("item.move"), rec::to_value(params), context));
        if (!moved) co_return std::unexpected(std::move(moved.error()));
        current = std::move(*moved);
    }
    co_return ToolOutput{current, rec::to_value(MovedItem{current}), item_target(current)};
}

core::Task<ToolOutcome> import_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<ImportArgs>(std::move(call.arguments), "import");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto ws = require_workspace_for_tool(*api);
    if (!ws) co_return std::unexpected(std::move(ws.error()));
    if (int(args->text.has_value()) + int(args->url.has_value()) + int(args->file.has_value()) != 1)
        co_return std::unexpected(ToolError::invalid("Give exactly one of text, url or file"));
    if (args->file && !args->file->starts_with('/'))
        co_return std::unexpected(ToolError::invalid("file must be an absolute path"));

    auto context = session::AgentContext::for_call(call.session, call.cancel, call.blocked);
    if (args->text) {
        std::vector<std::string> lines{fmt::format("{} of text", format_size(args->text->size()))};
        auto ask = confirm_collection_change(api, call, std::string("Import into your collection?"), std::move(lines));
        auto approved = co_await std::move(ask);
        if (!approved) co_return std::unexpected(std::move(approved.error()));
    } else if (args->url) {
        std::vector<std::string> hosts;
        if (auto host = url_host(*args->url)) hosts.push_back(std::move(*host));
        auto asking = approve_request_hosts(api, call, std::string("Download a file to import"), std::move(hosts));
        auto hook = co_await std::move(asking);
        if (!hook) co_return std::unexpected(std::move(hook.error()));
        context.host_hook = std::move(*hook);
        std::vector<std::string> lines{*args->url};
        auto ask = confirm_collection_change(api, call, std::string("Import into your collection?"), std::move(lines));
        auto approved = co_await std::move(ask);
        if (!approved) co_return std::unexpected(std::move(approved.error()));
    } else {
        // Asked on every file import, whatever the settings and the session allow: the file may
        // lie anywhere on the computer, and the user sees its whole path.
        ApprovalRequest request;
        request.title = "Import a file?";
        request.message = fmt::format("{} wants Tavrel to read this file and import it:",
                                      call.session ? call.session->client : "An agent");
        request.items = {*args->file};
        request.confirm_label = "Import";
        request.session_option = false;
        request.danger = false;
        request.kind = session::ConfirmKind::file;
        auto asking = ask_user_approval(api, std::move(request), call);
        auto answer = co_await std::move(asking);
        if (!answer) co_return std::unexpected(std::move(answer.error()));
    }

    auto parent = ensure_folder_path(*ws, args->folder);
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    // Text goes in as "import.file" without a path: the same import, with no source to link.
    Json source =
        args->url ? rec::to_value(params::ImportUrlParams{*args->url, *parent, args->base_url})
                  : rec::to_value(params::ImportFileParams{args->file, std::move(args->text), *parent, args->base_url});
    auto importing = rpc(api, std::string(args->url ? "import.url" : "import.file"), std::move(source), context);
    auto imported = co_await std::move(importing);
    // A host the download was stopped at (a redirect's) fails it with the network error that
    // names the host; the session's next host question asks about it.
    if (!imported) co_return std::unexpected(ToolError::from_api_error(std::move(imported.error())));
    const auto requests = imported->value("requests", std::uint64_t{0});
    show_in_app(*api, session::OpenTarget{session::TargetFolder{*parent}}, false);
    co_return ToolOutput{fmt::format("Imported {}", plural(requests, "request")), std::move(*imported),
                         session::OpenTarget{session::TargetFolder{*parent}}};
}

}  // namespace tavrel::api::agents::tools
