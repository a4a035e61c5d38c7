#pragma once
// "import.url" and "import.file": a description fetched or read (at most 50 MB, before parsing),
// decoded, recognised, imported, given an absolute base URL and kept in the open workspace with
// the document itself under "specs/". The collection moves into the request tree whole or not at
// all; the kept document and the folder's link to it follow once it is there.
#include <memory>
#include <optional>
#include <string>

#include "api/api.hpp"
#include "api/params/imports.hpp"
#include "core/task.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::imports {

inline constexpr std::uint64_t max_document_bytes = 52'428'800;  // 50 MB
inline constexpr std::string_view example_base_url = "https://api.example.com/v1";

// `approval`: the hosts an agent may fetch from; none from the front end.
core::Task<ApiResult> rpc_import_url(std::shared_ptr<Api> api, params::ImportUrlParams params,
                                     std::shared_ptr<const engine::http::HostApproval> approval = nullptr);
core::Task<ApiResult> rpc_import_file(std::shared_ptr<Api> api, params::ImportFileParams params);

struct KeptDocument {
    std::string text;
    std::string source;
    bool validate = true;
    workspace::OperationFilter only;
    std::string scheme;
};

// A collection to write into the workspace below `parent`, with the description to keep beside
// it (under "specs/", linked from the new folder) when it came from one.
struct ImportPlan {
    workspace::Workspace ws;
    std::string parent;
    workspace::ImportedCollection collection;
    std::optional<KeptDocument> kept;
};
// Writes the plan: the collection and then the kept document on the blocking pool, then the
// folder's link to the document, the environment's secret values and the workspace-level
// variables on the calling task. A document that cannot be kept is a warning; a later step that
// fails answers its error and leaves what the earlier steps wrote.
core::Task<std::expected<workspace::ImportSummary, ApiError>> apply_import(std::shared_ptr<Api> api, ImportPlan plan);

core::Task<std::expected<workspace::ImportSummary, ApiError>> import_document(std::shared_ptr<Api> api,
                                                                              std::string text, std::string parent,
                                                                              std::optional<std::string> base_url,
                                                                              std::optional<std::string> source);

// Makes the collection's "baseUrl" absolute with the given base, or refuses the import.
std::expected<void, ApiError> apply_base_url(workspace::ImportedCollection& collection,
                                             const std::optional<std::string>& base_url);

// Writes the document under "specs/" with a free name made from `name`; the workspace-relative path.
std::expected<std::string, ApiError> keep_api_document(const std::filesystem::path& root, std::string_view name,
                                                       std::string_view text);

// What merging a collection's workspace-level variables into the workspace settings did: the
// number added and, in the order met, the keys that kept the workspace's own different value.
struct MergedVariables {
    std::uint32_t added = 0;
    std::vector<std::string> kept;
};
// Adds the variables the workspace settings do not hold yet (secret values to the secrets store),
// never changing one already there; writes nothing when nothing is added. Blocking.
std::expected<MergedVariables, ApiError> merge_collection_variables(Api& api, workspace::Workspace ws,
                                                                    const std::vector<workspace::Variable>& vars);

// The origin of a URL as the base of a relative server URL ("https://host[:port]"), or none.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace tavrel::api::imports
