#pragma once
// The .proto files and import folders a gRPC request lists, resolved against the workspace for
// the compiler: shared by the "grpc.*" commands and a gRPC request sent in a run.
#include <expected>
#include <filesystem>

#include "api/error.hpp"
#include "engine/grpc/schema.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::send {

// Whether the request names a .proto file (blank entries do not count); without one its services
// come from server reflection.
bool uses_proto_files(const workspace::Request& request);

// The request's .proto files and import folders (blank entries skipped), each trimmed, made
// absolute against the workspace root and, unless files outside the workspace are allowed, kept
// inside it: "Proto file '{}' is outside the workspace folder. ...", "... can't be read: {}",
// "... is not a file" (and the same for "Import folder").
std::expected<engine::grpc::ProtoLoad, ApiError> proto_load(const workspace::Request& request,
                                                            const std::filesystem::path& ws_root, bool allow_outside);

}  // namespace tavrel::api::send
