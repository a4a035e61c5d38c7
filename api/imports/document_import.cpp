#include "api/imports/document_import.hpp"
#include "api/imports/fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/session/blocking.hpp"
#include "api/send/client_options.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/http/send.hpp"
#include "formats/curl/import.hpp"
#include "formats/detect/document.hpp"
#include "formats/openapi/import.hpp"
#include "formats/postman/import.hpp"
#include "formats/smithy/import.hpp"
#include "workspace/store/environments.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_ops.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::imports {

namespace fs = std::filesystem;

namespace {

using formats::detect::DocumentKind;
using workspace::ImportedCollection;
using workspace::ImportSummary;

constexpr std::string_view unrecognized =
    "Unrecognized file. Supported: Postman collections and environments, OpenAPI 3.x and Swagger 2.0 documents "
    "(JSON or YAML), Google API Discovery documents, AWS service models (Smithy JSON), cURL commands.";

ApiError parse_error(std::string message) { return ApiError::make(ErrorCode::parse, std::move(message)); }

ApiError store_error(const workspace::WorkspaceError& e) { return ApiError::from_workspace_error(e); }

std::string system_message(int err) { return std::generic_category().message(err); }

struct Detected {
    std::string text;
    DocumentKind kind = DocumentKind::unknown;
};

// A curl command becomes one request in the parent folder.
std::expected<ImportSummary, ApiError> import_curl_request(const workspace::Workspace& ws, const std::string& parent,
                                                           std::string_view text) {
    auto imported = formats::curl::curl_option_table(text);
    if (!imported) return std::unexpected(parse_error(std::move(imported.error())));
    ImportSummary summary;
    summary.name = imported->request.name;
    auto path = ws.create_request(parent, std::move(imported->request));
    if (!path) return std::unexpected(store_error(path.error()));
    summary.requests = 1;
    summary.warnings = std::move(imported->warnings);
    const auto slash = path->rfind('/');
    summary.folder_path = slash == std::string::npos ? std::string() : path->substr(0, slash);
    return summary;
}

// A Postman environment becomes a workspace environment; its secret values go to the secrets store.
std::expected<ImportSummary, ApiError> import_postman_environment(Api& api, const workspace::Workspace& ws,
                                                                  std::string_view text) {
    auto env = formats::postman::parse_postman_environment(text);
    if (!env) return std::unexpected(parse_error(std::move(env.error())));
    auto id = ws.create_environment(api.secrets(), workspace::Environment{env->name, env->entries});
    if (!id) return std::unexpected(store_error(id.error()));
    ImportSummary summary;
    summary.name = env->name;
    summary.environments = 1;
    summary.environment_id = std::move(*id);
    return summary;
}

}  // namespace

std::optional<std::string> url_origin(std::string_view text) {
    auto u = url::parse(text);
    if (!u || !u->has_host()) return std::nullopt;
    std::string out = u->scheme + "://" + u->host_and_port();
    return out;
}

std::expected<void, ApiError> apply_base_url(ImportedCollection& collection,
                                             const std::optional<std::string>& base_url) {
    auto var = std::find_if(collection.variables.begin(), collection.variables.end(),
                            [](const workspace::Variable& v) { return v.key == "baseUrl"; });
    if (var == collection.variables.end()) return {};
    const std::string value(text::trim(var->value));
    if (value.find("://") != std::string::npos || (value.size() >= 2 && value.starts_with("{{"))) return {};
    std::string base;
    if (base_url) {
        base = std::string(text::trim(*base_url));
        while (!base.empty() && base.back() == '/') base.pop_back();
    }
    if (!base.empty()) {
        if (base.find("://") == std::string::npos)
            return std::unexpected(
                ApiError::invalid_input(fmt::format("\"{}\" is not a URL; give one like {}", base, example_base_url)));
        auto parsed = url::parse(base);
        // Any path but "/" counts, the empty one of an address without hierarchy too.
        const bool has_path = parsed && parsed->pathname() != "/";
        var->value = !value.empty() && value.starts_with("/") && !has_path ? base + value : base;
        std::erase_if(collection.warnings, [](const std::string& w) { return w.find("baseUrl") != std::string::npos; });
        return {};
    }
    if (!value.empty())
        return std::unexpected(ApiError::make(
            ErrorCode::needs_base_url,
            fmt::format("This API document gives only a relative server URL (\"{}\"). Give the API's base URL "
                        "(for example {}) and import again.",
                        value, example_base_url)));
    return std::unexpected(ApiError::make(
        ErrorCode::needs_base_url,
        fmt::format("This API document doesn't say where the API runs. Give its base URL (for example {}) "
                    "and import again.",
                    example_base_url)));
}

std::expected<std::string, ApiError> keep_api_document(const fs::path& root, std::string_view name,
                                                       std::string_view text) {
    const fs::path folder = root / "specs";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(
            ApiError::make(ErrorCode::io, fmt::format("Could not create {}: {}", folder.string(), ec.message())));
    std::string_view rest = text::trim_start(formats::detect::strip_byte_order_marks(text));
    const std::string_view ext = rest.starts_with("{") ? ".json" : ".yaml";
    std::string base(text::trim(name));
    if (base.empty()) base = "api";
    auto file = workspace::free_file_name(folder, workspace::slugify_file_name(base), ext);
    if (!file) return std::unexpected(store_error(file.error()));
    if (auto w = workspace::write_file_atomic(folder / *file, text, false); !w)
        return std::unexpected(store_error(w.error()));
    return "specs/" + *file;
}

std::expected<MergedVariables, ApiError> merge_collection_variables(Api& api, workspace::Workspace ws,
                                                                    const std::vector<workspace::Variable>& vars) {
    workspace::WorkspaceMeta meta = send::workspace_variables(api, ws);
    MergedVariables out;
    for (const auto& v : vars) {
        auto same = std::find_if(meta.variables.begin(), meta.variables.end(),
                                 [&](const workspace::Variable& w) { return w.key == v.key; });
        if (same == meta.variables.end()) {
            meta.variables.push_back(v);
            ++out.added;
        } else if (same->value != v.value) {
            out.kept.push_back(v.key);
        }
    }
    if (out.added == 0) return out;
    if (auto saved = workspace::save_workspace_settings(ws, api.secrets(), std::move(meta)); !saved)
        return std::unexpected(store_error(saved.error()));
    api.update_open_workspace(ws);
    return out;
}

core::Task<std::expected<ImportSummary, ApiError>> import_document(std::shared_ptr<Api> api, std::string text,
                                                                   std::string parent,
                                                                   std::optional<std::string> base_url,
                                                                   std::optional<std::string> source) {
    auto ws = api->workspace_snapshot();
    if (!ws) co_return std::unexpected(ApiError::no_workspace());
    auto input = std::make_shared<std::string>(formats::detect::strip_byte_order_marks(text));
    text.clear();

    // The work is named before it is awaited: g++ 12 may destroy a temporary of a co_await
    // expression twice, and a lambda temporary holding a shared handle would then free the text.
    auto detect = [input] { return formats::detect::detect_document_kind(*input); };
    auto kind = co_await on_blocking(*api, std::move(detect));
    if (!kind) co_return std::unexpected(kind.error());
    if (*kind == DocumentKind::curl) co_return import_curl_request(*ws, parent, *input);
    if (*kind == DocumentKind::postman_environment) co_return import_postman_environment(*api, *ws, *input);
    if (*kind != DocumentKind::api_document && *kind != DocumentKind::postman_collection &&
        *kind != DocumentKind::smithy_model)
        co_return std::unexpected(parse_error(std::string(unrecognized)));

    const DocumentKind document_kind = *kind;
    auto import = [input, document_kind] {
        switch (document_kind) {
            case DocumentKind::postman_collection: return formats::postman::import_postman_collection(*input);
            case DocumentKind::smithy_model: return formats::smithy::import_smithy_model(*input);
            default: return formats::openapi::import_api_document(*input);
        }
    };
    auto imported = co_await on_blocking(*api, std::move(import));
    if (!imported) co_return std::unexpected(imported.error());
    if (!*imported) co_return std::unexpected(parse_error(std::move(imported->error())));
    ImportedCollection collection = std::move(**imported);
    std::optional<KeptDocument> document;
    if (document_kind == DocumentKind::api_document) {
        if (auto ok = apply_base_url(collection, base_url); !ok) co_return std::unexpected(ok.error());
        document = KeptDocument{*input, source.value_or(""), true, {}, {}};
    }

    ImportPlan plan{std::move(*ws), std::move(parent), std::move(collection), std::move(document)};
    auto apply = apply_import(api, std::move(plan));
    co_return co_await std::move(apply);
}

namespace {

// Writes the collection, then keeps the document it came from under "specs/" and links the new
// folder to it, then stores the environment's secret values, then merges the workspace-level
// variables. Writing the collection and keeping the document run on the blocking pool, one after
// the other; the rest runs here. A step that fails after the collection was written leaves what
// was written.
core::Task<std::expected<ImportSummary, ApiError>> keep_imported_collection(std::shared_ptr<Api> api, ImportPlan plan) {
    auto job = std::make_shared<ImportPlan>(std::move(plan));
    // The environment's file keeps secret values blank; the values go to the secrets store once
    // the collection and its document are in place.
    const std::vector<workspace::Variable> variables = job->collection.variables;
    for (auto& v : job->collection.variables)
        if (v.secret) v.value.clear();
    // The workspace-level variables go to the workspace settings, not to the collection's environment.
    std::vector<workspace::Variable> for_workspace = std::move(job->collection.workspace_variables);
    job->collection.workspace_variables.clear();

    auto write = [api, job] {
        return workspace::import_collection(job->ws, api->secrets(), job->parent, job->collection);
    };
    auto writing = on_blocking(*api, std::move(write));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    if (!*written) co_return std::unexpected(store_error(written->error()));
    ImportSummary summary = std::move(**written);

    if (job->kept && summary.folder_path) {
        auto keep = [job, name = summary.name] { return keep_api_document(job->ws.root, name, job->kept->text); };
        auto keeping = on_blocking(*api, std::move(keep));
        auto spec = co_await std::move(keeping);
        if (!spec) co_return std::unexpected(std::move(spec.error()));
        if (!*spec) {
            summary.warnings.push_back(
                fmt::format("The document could not be kept in the workspace: {}", spec->error().message));
        } else {
            auto folder = job->ws.read_folder(*summary.folder_path);
            if (!folder) co_return std::unexpected(store_error(folder.error()));
            folder->openapi = workspace::OpenApiSource{**spec, job->kept->source, job->kept->validate, job->kept->only,
                                                       job->kept->scheme};
            if (auto saved = job->ws.save_folder_meta(*summary.folder_path, std::move(*folder)); !saved)
                co_return std::unexpected(store_error(saved.error()));
        }
    }
    const bool has_secret_value =
        std::any_of(variables.begin(), variables.end(), [](const auto& v) { return v.secret && !v.value.empty(); });
    if (summary.environment_id && has_secret_value) {
        const auto scope = workspace::env_scope_key(job->ws.scope_prefix(), *summary.environment_id);
        if (auto stored = api->secrets().store_variables(scope, variables); !stored)
            co_return std::unexpected(store_error(stored.error()));
    }
    if (!for_workspace.empty()) {
        auto merged = merge_collection_variables(*api, job->ws, for_workspace);
        if (!merged) co_return std::unexpected(std::move(merged.error()));
        summary.workspace_variables = merged->added;
        if (!merged->kept.empty())
            summary.warnings.push_back(fmt::format(
                "Collection variables already in the workspace kept their value: {}.", fmt::join(merged->kept, ", ")));
    }
    co_return summary;
}

}  // namespace

core::Task<std::expected<ImportSummary, ApiError>> apply_import(std::shared_ptr<Api> api, ImportPlan plan) {
    auto keep = keep_imported_collection(std::move(api), std::move(plan));
    co_return co_await std::move(keep);
}

namespace {

struct FileRead {
    std::string bytes;
    std::optional<ApiError> error;
};

FileRead read_import_file(const std::string& path) {
    auto read = read_regular_file(path, max_document_bytes);
    if (read) return {std::move(*read), std::nullopt};
    switch (read.error().kind) {
        case FileReadFailure::Kind::not_regular:
            return {{}, ApiError::make(ErrorCode::io, fmt::format("Could not read {}: not a regular file", path))};
        case FileReadFailure::Kind::too_large: return {{}, ApiError::invalid_input("File is larger than 50 MB")};
        case FileReadFailure::Kind::folder:
        case FileReadFailure::Kind::io: break;
    }
    return {
        {},
        ApiError::make(ErrorCode::io, fmt::format("Could not read {}: {}", path, system_message(read.error().err)))};
}

std::optional<std::string> source_in_workspace(const workspace::Workspace& ws, const std::string& path) {
    std::error_code ec;
    fs::path root = fs::canonical(ws.root, ec);
    if (ec) return std::nullopt;
    fs::path file = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    auto rel = file.lexically_relative(root);
    if (rel.empty() || rel.begin()->string() == "..") return std::nullopt;
    std::string out = rel.generic_string();
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace

core::Task<ApiResult> rpc_import_url(std::shared_ptr<Api> api, params::ImportUrlParams params,
                                     std::shared_ptr<const engine::http::HostApproval> approval) {
    // Only the settings' own time-out bounds this download.
    auto fetched = co_await fetch_document(api, params.url, std::move(approval), TimeoutRule::as_settings);
    if (!fetched) co_return std::unexpected(fetched.error());
    // The origin of the address as it was downloaded: blanks around it are no part of it.
    std::optional<std::string> base = params.base_url ? params.base_url : url_origin(text::trim(params.url));
    auto summary = co_await import_document(api, std::move(*fetched), params.parent, std::move(base), params.url);
    if (!summary) co_return std::unexpected(summary.error());
    co_return rec::to_value(*summary);
}

core::Task<ApiResult> rpc_import_file(std::shared_ptr<Api> api, params::ImportFileParams params) {
    std::string text;
    if (params.text) {
        text = *params.text;
    } else if (params.path) {
        auto path = std::make_shared<std::string>(*params.path);
        auto work = [path] { return read_import_file(*path); };
        auto read = co_await on_blocking(*api, std::move(work));
        if (!read) co_return std::unexpected(read.error());
        if (read->error) co_return std::unexpected(*read->error);
        text = formats::detect::decode_document_text(read->bytes);
    } else {
        co_return std::unexpected(ApiError::invalid_input("Nothing to import"));
    }
    std::optional<std::string> source;
    if (params.path)
        if (auto ws = api->workspace_snapshot()) source = source_in_workspace(*ws, *params.path);
    auto summary = co_await import_document(api, std::move(text), params.parent, params.base_url, std::move(source));
    if (!summary) co_return std::unexpected(summary.error());
    co_return rec::to_value(*summary);
}

}  // namespace tavrel::api::imports
