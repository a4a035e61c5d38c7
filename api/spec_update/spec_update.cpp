#include "api/spec_update/spec_update.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "api/catalog/collection.hpp"
#include "api/imports/approved_file.hpp"
#include "api/imports/fetch.hpp"
#include "api/session/blocking.hpp"
#include "api/session/environments.hpp"
#include "api/script/spec_check.hpp"
#include "api/spec_update/request_merge.hpp"
#include "api/imports/tree_lookup.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "formats/detect/document.hpp"
#include "formats/openapi/import.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::spec_update {

namespace fs = std::filesystem;
using results::SpecUpdateOperation;
using results::SpecUpdateResult;
using workspace::ImportedCollection;
using workspace::ImportedItem;
using workspace::Request;

namespace {

void collect(const std::vector<ImportedItem>& items, std::vector<std::string>& stack,
             std::vector<LinkedOperation>& out) {
    for (const auto& item : items) {
        if (item.kind == ImportedItem::Kind::folder) {
            stack.push_back(item.folder.name);
            collect(item.children, stack, out);
            stack.pop_back();
        } else if (item.request.openapi) {
            out.push_back({item.request.openapi->operation, stack, item.request});
        }
    }
}

struct Imports {
    ImportedCollection updated;
    std::optional<ImportedCollection> old;
};

struct Current {
    std::string path;
    Request request;
};

struct PlannedWrite {
    bool create = false;
    std::string path;                       // save
    std::vector<std::string> folder_names;  // create
    Request request;
};

std::optional<std::string> read_text_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// A file inside the workspace as its workspace-relative path with forward slashes.
std::optional<std::string> source_inside(const fs::path& root, const std::string& file) {
    std::error_code ec;
    const fs::path r = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    const fs::path f = fs::canonical(file, ec);
    if (ec) return std::nullopt;
    auto rel = f.lexically_relative(r);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    std::string out = rel.generic_string();
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

ApiError store_error(const workspace::WorkspaceError& e) { return ApiError::from_workspace_error(e); }

// The folder a created request goes in: each import folder name found among the children of the
// current folder (trimmed, any ASCII case) or made.
std::expected<std::string, ApiError> folder_for(const workspace::Workspace& ws, std::string folder,
                                                const std::vector<std::string>& names) {
    for (const auto& raw : names) {
        const std::string name(text::trim(raw));
        auto tree = ws.request_tree();
        if (!tree) return std::unexpected(store_error(tree.error()));
        const auto* node = imports::find_tree_node(folder, *tree);
        std::optional<std::string> found;
        if (node)
            for (const auto& child : node->children)
                if (child.kind == workspace::TreeNode::Kind::folder && text::iequals(child.name, name)) {
                    found = child.path;
                    break;
                }
        if (!found) {
            auto made = ws.create_folder(folder, name);
            if (!made) return std::unexpected(store_error(made.error()));
            found = std::move(*made);
        }
        folder = std::move(*found);
    }
    return folder;
}

}  // namespace

std::vector<LinkedOperation> collect_linked_requests(const std::vector<ImportedItem>& items) {
    std::vector<LinkedOperation> out;
    std::vector<std::string> stack;
    collect(items, stack, out);
    return out;
}

std::expected<ImportedCollection, std::string> reimport_api_document(std::string_view text, const std::string& scheme,
                                                                     const workspace::OperationFilter& only,
                                                                     const workspace::Auth& folder_auth) {
    auto doc = formats::openapi::parse_api_document(text);
    if (!doc) return std::unexpected(doc.error());
    // The version first: the chosen scheme is applied to an OpenAPI or Swagger document only.
    if (auto version = formats::openapi::detect_openapi_version(*doc); !version)
        return std::unexpected(version.error());
    if (!scheme.empty()) formats::openapi::openapi_security_auth(*doc, scheme);
    auto collection = formats::openapi::import_openapi(*doc, only);
    if (!collection) return std::unexpected(collection.error());
    catalog::catalog_auth_header(collection->items, folder_auth);
    return collection;
}

core::Task<std::expected<SpecUpdateResult, ApiError>> spec_update(std::shared_ptr<Api> api,
                                                                  params::SpecUpdateParams params, bool apply) {
    // 1 to 3: the workspace, the folder and its link.
    auto snapshot = api->workspace_snapshot();
    if (!snapshot) co_return std::unexpected(ApiError::no_workspace());
    const workspace::Workspace ws = std::move(*snapshot);
    const std::string folder(text::trim_slashes(params.folder));
    auto meta = ws.read_folder(folder);
    if (!meta) co_return std::unexpected(store_error(meta.error()));
    if (!meta->openapi)
        co_return std::unexpected(ApiError::invalid_input(
            fmt::format("\"{}\" wasn't imported from an OpenAPI document; import the document instead", meta->name)));
    const workspace::OpenApiSource link = *meta->openapi;
    const workspace::Auth folder_auth = meta->auth;
    const std::string folder_name = meta->name;

    // 4: the new version, from exactly one of its three sources.
    const int given = (params.text ? 1 : 0) + (params.path ? 1 : 0) + (params.url ? 1 : 0);
    if (given != 1)
        co_return std::unexpected(ApiError::invalid_input("Give the new document's text, file or URL (one of them)"));
    auto new_text = std::make_shared<std::string>();
    if (params.text) {
        *new_text = *params.text;
    } else if (params.path) {
        auto path = std::make_shared<std::string>(*params.path);
        const bool approved = params.approved_file;
        auto read = on_blocking(*api, [path, approved]() -> std::expected<std::string, ApiError> {
            if (!approved) return imports::read_document_file(*path);
            auto bytes = imports::read_approved_file(*path);
            if (!bytes) return std::unexpected(bytes.error());
            return formats::detect::decode_document_text(*bytes);
        });
        auto got = co_await std::move(read);
        if (!got) co_return std::unexpected(got.error());
        if (!*got) co_return std::unexpected(got->error());
        *new_text = std::move(**got);
    } else {
        auto fetch = imports::fetch_document(api, *params.url, params.host_hook);
        auto got = co_await std::move(fetch);
        if (!got) co_return std::unexpected(got.error());
        *new_text = std::move(*got);
    }

    // 5 and 6: the old version's place, and both imports in one task.
    const std::optional<fs::path> old_path = script::resolve_relative_path(ws.root, link.spec);
    auto import_both = [new_text, old_path, link, folder_auth]() -> std::expected<Imports, std::string> {
        auto updated = reimport_api_document(*new_text, link.scheme, link.only, folder_auth);
        if (!updated) return std::unexpected(updated.error());
        Imports out{std::move(*updated), std::nullopt};
        // The kept copy is read as the UTF-8 text the import wrote; anything else is no old version.
        if (old_path)
            if (auto text = read_text_file(*old_path); text && text::is_valid_utf8(*text))
                if (auto old = reimport_api_document(*text, link.scheme, link.only, folder_auth))
                    out.old = std::move(*old);
        return out;
    };
    auto imported_task = on_blocking(*api, std::move(import_both));
    auto imported = co_await std::move(imported_task);
    if (!imported) co_return std::unexpected(imported.error());
    if (!*imported) co_return std::unexpected(ApiError::make(ErrorCode::parse, imported->error()));
    Imports& imports = **imported;

    SpecUpdateResult result;
    // 7: the old map.
    std::unordered_map<std::string, Request> old_map;
    if (!imports.old) {
        result.warnings.emplace_back(no_old_version_warning);
    } else {
        for (auto& lo : collect_linked_requests(imports.old->items))
            old_map.insert_or_assign(lo.operation, std::move(lo.request));
    }

    // 8: the current map, from the linked folder's requests in tree order.
    auto tree = ws.request_tree();
    if (!tree) co_return std::unexpected(store_error(tree.error()));
    std::vector<std::string> paths;
    if (const auto* node = imports::find_tree_node(folder, *tree))
        imports::collect_request_paths(node->children, paths);
    std::unordered_map<std::string, Current> current;
    for (const auto& p : paths) {
        auto file = workspace::resolve_request_file(ws, p);
        if (!file) continue;
        auto r = workspace::read_request_file(*file);
        if (!r || !r->openapi) continue;
        const std::string key = r->openapi->operation;
        current.try_emplace(key, Current{p, std::move(*r)});
    }

    // 9: pairing, in the new version's tree order.
    std::vector<PlannedWrite> plan;
    for (auto& entry : collect_linked_requests(imports.updated.items)) {
        auto found = current.find(entry.operation);
        if (found == current.end()) {
            result.added.push_back(SpecUpdateOperation{entry.operation, entry.request.name, std::nullopt, {}, {}});
            plan.push_back(PlannedWrite{true, {}, std::move(entry.folder_names), std::move(entry.request)});
            continue;
        }
        Current cur = std::move(found->second);
        current.erase(found);
        const auto old = old_map.find(entry.operation);
        auto merged = merge_request(cur.request, old == old_map.end() ? nullptr : &old->second, entry.request);
        merged.request.openapi = workspace::OpenApiOperation{entry.operation, false};
        SpecUpdateOperation item{entry.operation, cur.request.name, cur.path, merged.fields, merged.kept};
        if (cur.request.openapi->removed) result.restored.push_back(std::move(item));
        else if (!merged.fields.empty() || !merged.kept.empty()) result.changed.push_back(std::move(item));
        else ++result.unchanged;
        if (!requests_equal(merged.request, cur.request))
            plan.push_back(PlannedWrite{false, cur.path, {}, std::move(merged.request)});
    }

    // 10: operations gone from the new version, by path.
    std::vector<Current> gone;
    for (auto& [key, cur] : current) gone.push_back(std::move(cur));
    std::sort(gone.begin(), gone.end(), [](const Current& a, const Current& b) { return a.path < b.path; });
    for (auto& cur : gone) {
        if (cur.request.openapi->removed) continue;
        cur.request.openapi->removed = true;
        result.removed.push_back(
            SpecUpdateOperation{cur.request.openapi->operation, cur.request.name, cur.path, {}, {}});
        plan.push_back(PlannedWrite{false, cur.path, {}, std::move(cur.request)});
    }

    // 11: the variables the folder's environment does not have yet.
    const auto environments = environments_with_secrets(*api, ws);
    const results::EnvironmentEntry* target = nullptr;
    const auto active = active_environment_id(*api, ws);
    for (const auto& e : environments)
        if (e.environment.name == folder_name && active && e.id == *active) target = &e;
    if (!target)
        for (const auto& e : environments)
            if (e.environment.name == folder_name) {
                target = &e;
                break;
            }
    std::vector<workspace::Variable> new_variables;
    for (const auto& v : imports.updated.variables) {
        const bool known =
            target && std::any_of(target->environment.variables.begin(), target->environment.variables.end(),
                                  [&](const workspace::Variable& t) { return t.key == v.key; });
        if (!known) {
            result.variables.push_back(v.key);
            new_variables.push_back(v);
        }
    }

    // 12: a preview stops here.
    if (!apply) co_return result;

    // 13: the writes, in plan order, then the environment, the kept copy and the source.
    for (auto& w : plan) {
        if (!w.create) {
            if (auto saved = ws.save_request(w.path, std::move(w.request)); !saved)
                co_return std::unexpected(store_error(saved.error()));
            continue;
        }
        auto into = folder_for(ws, folder, w.folder_names);
        if (!into) co_return std::unexpected(into.error());
        if (auto made = ws.create_request(*into, std::move(w.request)); !made)
            co_return std::unexpected(store_error(made.error()));
    }
    if (!new_variables.empty()) {
        if (target) {
            workspace::Environment env = target->environment;
            env.variables.insert(env.variables.end(), new_variables.begin(), new_variables.end());
            if (auto saved = ws.save_environment(api->secrets(), target->id, env, &api->local_values()); !saved)
                co_return std::unexpected(store_error(saved.error()));
        } else {
            workspace::Environment env{folder_name, new_variables};
            if (auto made = ws.create_environment(api->secrets(), env); !made)
                co_return std::unexpected(store_error(made.error()));
        }
    }
    if (auto copy = script::resolve_relative_path(ws.root, link.spec)) {
        std::error_code ec;
        fs::create_directories(copy->parent_path(), ec);
        if (ec) co_return std::unexpected(ApiError::make(ErrorCode::io, ec.message()));
        if (auto written = workspace::write_file_atomic(*copy, *new_text, false); !written)
            co_return std::unexpected(store_error(written.error()));
    }
    std::optional<std::string> new_source;
    if (params.url) new_source = *params.url;
    else if (params.path) new_source = source_inside(ws.root, *params.path);
    if (new_source && *new_source != link.source) {
        auto again = ws.read_folder(folder);
        if (!again) co_return std::unexpected(store_error(again.error()));
        if (again->openapi) again->openapi->source = *new_source;
        if (auto saved = ws.save_folder_meta(folder, std::move(*again)); !saved)
            co_return std::unexpected(store_error(saved.error()));
    }
    result.applied = true;
    co_return result;
}

}  // namespace tavrel::api::spec_update
