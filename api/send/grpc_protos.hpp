#pragma once
// The .proto files and import folders a gRPC request lists, resolved against the workspace for
// the compiler: shared by the "grpc.*" commands and a gRPC request sent in a run.
#include "core/expected.hpp"
#include <filesystem>
#include <string>
#include <vector>

#include "api/error.hpp"
#include "engine/grpc/schema.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::send {

// Whether the request names a .proto file (blank entries do not count); without one its services
// come from server reflection.
bool uses_proto_files(const workspace::Request& request);

// The request's .proto files and import folders (blank entries skipped), each trimmed, joined to
// the workspace root unless absolute, and, unless files outside the workspace are allowed, kept
// inside it once links are followed: "... can't be read: {}", "... is not a file", "Proto file
// '{}' is outside the workspace folder. ..." (and the same for "Import folder"). The compile is
// then confined to the workspace too.
std::expected<engine::grpc::ProtoLoad, ApiError> proto_load(const workspace::Request& request,
                                                            const std::filesystem::path& ws_root, bool allow_outside);

// Whether `path` lies within `root` once both are canonical, compared component by component; a
// path that cannot be made canonical (a dangling link, a missing part, no permission) is outside.
bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path);

// Every file a compile read, in its order, must lie inside the workspace: "Imported file '{}' is
// outside the workspace folder. ..." (invalidInput) for the first that does not.
std::expected<void, ApiError> check_imports_inside(const std::filesystem::path& root,
                                                   const std::vector<std::string>& files);

// A compile's failure: a file it needed outside the workspace is "invalidInput", any other
// failure "network" with the compiler's message.
ApiError proto_schema_error(const engine::http::EngineError& e);

}  // namespace tavrel::api::send
