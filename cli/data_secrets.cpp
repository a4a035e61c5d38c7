#include "cli/data_secrets.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/text/trim.hpp"
#include "mcp/data_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/vars/render.hpp"
#include "workspace/vars/send_scope.hpp"

namespace tavrel::cli {
namespace {

template <class Variable>
void collect_missing(std::vector<Variable>& layer, const std::set<std::string>& given, std::vector<std::string>& out) {
    for (auto& v : layer) {
        if (!v.enabled || !v.secret || !v.value.empty()) continue;
        auto key = std::string(text::trim(v.key));
        if (key.empty() || given.contains(key)) continue;
        v.enabled = false;
        if (std::find(out.begin(), out.end(), key) == out.end()) out.push_back(std::move(key));
    }
}

}  // namespace

DataSecrets open_data_secrets() {
    DataSecrets out;
    auto dir = mcp::resolve_data_dir();
    if (!dir) return out;
    const auto file = *dir / "secrets.json";
    auto text = workspace::read_text_file(file);
    if (!text) {
        if (text.error().kind != workspace::WorkspaceErrorKind::not_found)
            out.problem = file.string() + " cannot be read (" + text.error().message + ")";
        return out;
    }
    // The store itself would set a damaged file aside; that is the desktop program's call.
    if (auto parsed = workspace::json_object_map_from_text(*text); !parsed) {
        out.problem = file.string() + " is damaged (" + parsed.error() + ")";
        return out;
    }
    auto key = workspace::existing_key_source(*dir)();
    if (!key) {
        out.problem = key.error();
        return out;
    }
    out.store =
        workspace::Secrets::load(file, [k = *key]() -> std::expected<workspace::SecretKey, std::string> { return k; });
    if (out.store->has_unreadable())
        out.problem = "some stored values were saved with another key than this computer's";
    return out;
}

workspace::SendScope secret_send_scope(const workspace::Workspace& ws, const std::optional<std::string>& environment_id,
                                       DataSecrets& secrets) {
    auto scope = workspace::send_scope(ws, {nullptr, nullptr, environment_id});
    const auto secret = [](const auto& v) { return v.secret; };
    if (std::ranges::none_of(scope.environment, secret) && std::ranges::none_of(scope.workspace, secret)) return scope;
    secrets = open_data_secrets();
    if (!secrets.store) return scope;
    return workspace::send_scope(ws, {secrets.store.get(), nullptr, environment_id});
}

std::vector<std::string> hold_back_missing_secrets(workspace::SendScope& scope, const std::set<std::string>& given) {
    std::vector<std::string> missing;
    collect_missing(scope.environment, given, missing);
    collect_missing(scope.workspace, given, missing);
    if (missing.empty()) return missing;
    workspace::ResolveContext context;
    variables_to_map(context, scope.environment, false);
    variables_to_map(context, scope.workspace, false);
    variables_to_map(context, scope.globals, false);
    scope.context = std::move(context);
    return missing;
}

std::string missing_secrets_note(const std::vector<std::string>& names, const std::optional<std::string>& problem) {
    if (names.empty()) return {};
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    std::string out = "Secret variables without a value on this computer (left unresolved): " + list + "\n";
    if (problem) out += "  The secret values kept on this computer could not all be read: " + *problem + "\n";
    out += "  Give each one with --var NAME=VALUE, e.g. --var " + names.front() +
           "=..., or set it in Tavrel's window on this computer\n";
    return out;
}

}  // namespace tavrel::cli
