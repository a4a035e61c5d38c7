#pragma once
// Bringing a folder imported from an OpenAPI document up to date with a new version of it: the
// folder's linked requests are paired with the new version's operations by operation key and
// merged three ways with what the old version made (the copy kept in the workspace), new
// operations become new requests, vanished ones are marked removed (never deleted) and come back
// when their operation does, new variables join the folder's environment, and the kept copy and
// the link's source follow the new version. With `apply` false nothing is written.
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/params/imports.hpp"
#include "api/results/imports.hpp"
#include "core/task.hpp"
#include "workspace/store/import_writer.hpp"

namespace tavrel::api::spec_update {

inline constexpr std::string_view no_old_version_warning =
    "The old version of the document isn't in the workspace, so edits can't be told apart from the old document: "
    "URLs, parameters, headers and bodies take the new version; docs and auth stay.";

core::Task<std::expected<results::SpecUpdateResult, ApiError>> spec_update(std::shared_ptr<Api> api,
                                                                           params::SpecUpdateParams params, bool apply);

struct LinkedOperation {
    std::string operation;
    std::vector<std::string> folder_names;
    workspace::Request request;
};
std::vector<LinkedOperation> collect_linked_requests(const std::vector<workspace::ImportedItem>& items);

// Imports a description the way a linked folder was imported: its security scheme preferred,
// its operation filter, and no blank credential headers beside the folder's auth.
std::expected<workspace::ImportedCollection, std::string> reimport_api_document(std::string_view text,
                                                                                const std::string& scheme,
                                                                                const workspace::OperationFilter& only,
                                                                                const workspace::Auth& folder_auth);

}  // namespace tavrel::api::spec_update
