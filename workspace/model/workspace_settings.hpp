#pragma once
// The settings above the requests: the workspace root (its settings file) and each folder of
// requests. Both give auth, headers and scripts that the requests inside inherit; a folder
// imported from an OpenAPI document keeps its link to the document. Also the summary that an
// import of a collection reports.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

namespace yaml {
class Document;
}

// Which operations of an OpenAPI document a folder holds; empty selects every operation.
struct OperationFilter {
    std::vector<std::string> tags;
    std::vector<std::string> paths;

    static constexpr std::string_view record_name = "OperationFilter";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("tags", &OperationFilter::tags, Omit::when_default),
                          rec::field("paths", &OperationFilter::paths, Omit::when_default)};
    }
    bool operator==(const OperationFilter&) const = default;
    bool empty() const { return tags.empty() && paths.empty(); }

    static json::ReadResult<OperationFilter> from_value(Json v);
};

// A folder's link to the OpenAPI document it was imported from.
struct OpenApiSource {
    std::string spec;      // the document's copy in the workspace's "specs/" folder
    std::string source;    // where it was imported from, kept as the import gave it
    bool validate = true;  // check the folder's responses against the document
    OperationFilter only;
    std::string scheme;  // chosen at import, kept as the import gave it

    static constexpr std::string_view record_name = "OpenApiSource";
    static constexpr auto fields() {
        using rec::Omit;
        using S = OpenApiSource;
        return std::tuple{rec::required("spec", &S::spec), rec::field("source", &S::source, Omit::when_default),
                          rec::field("validate", &S::validate, Omit::when_default),
                          rec::field("only", &S::only, Omit::when_default),
                          rec::field("scheme", &S::scheme, Omit::when_default)};
    }
    bool operator==(const OpenApiSource&) const = default;

    // null gives no link.
    static json::ReadResult<std::optional<OpenApiSource>> from_value(Json v);
};

// The root settings of a workspace. Nothing lies above the root to inherit from, so auth
// `inherit` and `none` both give the requests no auth from here: neither is written, and an
// absent `auth` reads as `none`.
struct WorkspaceMeta {
    std::uint32_t version = 1;  // any number is accepted
    std::string id;
    std::string name;
    std::vector<Variable> variables;
    Auth auth = NoAuth{};
    std::vector<KeyValue> headers;
    Scripts scripts;
    std::string docs;  // Markdown

    static constexpr std::string_view record_name = "WorkspaceMeta";
    static constexpr auto fields() {
        using rec::Omit;
        using W = WorkspaceMeta;
        return std::tuple{rec::required("version", &W::version),
                          rec::required("id", &W::id),
                          rec::required("name", &W::name),
                          rec::field("variables", &W::variables, Omit::when_default),
                          rec::field_if("auth", &W::auth, &W::gives_auth),
                          rec::field("headers", &W::headers, Omit::when_default),
                          rec::field("scripts", &W::scripts, Omit::when_default),
                          rec::field("docs", &W::docs, Omit::when_default)};
    }
    bool operator==(const WorkspaceMeta&) const = default;

    static bool gives_auth(const WorkspaceMeta& w) {
        return !std::holds_alternative<NoAuth>(w.auth) && !std::holds_alternative<InheritAuth>(w.auth);
    }

    // A present `auth`, null included, is read as an Auth; only an absent one gives `none`.
    static json::ReadResult<WorkspaceMeta> from_value(Json v);
    Json to_value() const;

    // The record of the document of "tavrel.yaml", or the reader's message (with its position);
    // the store reads the file (workspace/files/workspace_files.hpp) and checks the version and
    // the id afterwards.
    static json::ReadResult<WorkspaceMeta> from_yaml(const yaml::Document& doc);
    // Writes "tavrel.yaml" at `path` (workspace/files/workspace_files.hpp), atomically, not private.
    static WsResult<void> save_yaml(const std::filesystem::path& path, const WorkspaceMeta& meta);
};

// The settings of one folder of requests. No key is required. A folder writes auth `none`
// (switching auth off below a parent that has one); its absent `auth` reads as `inherit`.
struct FolderMeta {
    std::string name;
    std::uint32_t seq = 0;  // position among the items of its parent
    Auth auth;              // `inherit`
    std::vector<KeyValue> headers;
    Scripts scripts;
    std::string docs;
    std::optional<OpenApiSource> openapi;  // null reads as no link

    static constexpr std::string_view record_name = "FolderMeta";
    static constexpr auto fields() {
        using rec::Omit;
        using F = FolderMeta;
        return std::tuple{rec::field("name", &F::name),
                          rec::field("seq", &F::seq),
                          rec::field("auth", &F::auth, Omit::when_default),
                          rec::field("headers", &F::headers, Omit::when_default),
                          rec::field("scripts", &F::scripts, Omit::when_default),
                          rec::field("docs", &F::docs, Omit::when_default),
                          rec::field("openapi", &F::openapi, Omit::when_default)};
    }
    bool operator==(const FolderMeta&) const = default;

    static json::ReadResult<FolderMeta> from_value(Json v);
    // The record of the document of a "_folder.yaml", or the reader's message (with its position).
    static json::ReadResult<FolderMeta> from_yaml(const yaml::Document& doc);
    Json to_value() const;
};

// The outcome of importing a collection; written only.
struct ImportSummary {
    std::string name;
    std::uint32_t requests = 0;
    std::uint32_t folders = 0;
    std::uint32_t environments = 0;
    std::uint32_t workspace_variables = 0;
    std::vector<std::string> warnings;          // written also when empty
    std::optional<std::string> folder_path;     // written as null when absent
    std::optional<std::string> environment_id;  // left out when absent

    static constexpr std::string_view record_name = "ImportSummary";
    static constexpr auto fields() {
        using I = ImportSummary;
        return std::tuple{rec::field("name", &I::name),
                          rec::field("requests", &I::requests),
                          rec::field("folders", &I::folders),
                          rec::field("environments", &I::environments),
                          rec::field("workspaceVariables", &I::workspace_variables),
                          rec::field("warnings", &I::warnings),
                          rec::field("folderPath", &I::folder_path),
                          rec::field("environmentId", &I::environment_id, rec::Omit::when_default)};
    }
    bool operator==(const ImportSummary&) const = default;

    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OperationFilter)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OpenApiSource)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WorkspaceMeta)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::FolderMeta)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ImportSummary)
