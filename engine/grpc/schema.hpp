#pragma once
// A gRPC schema: a descriptor pool built at run time, from .proto files or from server
// reflection, the lookup of a method by its typed name, and the description shown to the user.
// The pool stays behind a shared handle; method handles keep it alive.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/grpc/status.hpp"

namespace google::protobuf {
class MethodDescriptor;
class Descriptor;
}  // namespace google::protobuf

namespace tavrel::engine::grpc {

struct SchemaPool;  // the descriptor pool and what feeds it

struct GrpcMethod {
    std::shared_ptr<const SchemaPool> pool;
    const google::protobuf::MethodDescriptor* method = nullptr;

    std::string service_name() const;
    std::string name() const;
    std::string path() const;  // "/package.Service/Method"
    const google::protobuf::Descriptor* input() const;
    const google::protobuf::Descriptor* output() const;
    bool client_streaming() const;
    bool server_streaming() const;
};

struct GrpcMethodInfo {
    std::string path;  // "package.Service/Method"
    std::string name;
    std::string input_type;
    std::string output_type;
    std::string template_json;
    bool client_streaming = false;
    bool server_streaming = false;
};

GrpcMethodInfo describe_method(const GrpcMethod& method);

struct GrpcServiceInfo {
    std::string name;
    std::vector<GrpcMethodInfo> methods;
};

struct GrpcSchema {
    std::vector<std::string> services;  // never a "grpc.reflection." name
    std::string source;                 // "proto files", "reflection v1", "reflection v1alpha"
    std::vector<std::string> files;     // paths read from disk
    std::shared_ptr<const SchemaPool> pool;

    static GrpcSchema make(std::shared_ptr<const SchemaPool> pool, std::vector<std::string> services,
                           std::string source);
    std::vector<GrpcServiceInfo> describe() const;
};

struct ProtoLoad {
    std::vector<std::string> files;
    std::vector<std::string> import_paths;
    // When set, every file and import path must lie inside this folder once links are followed;
    // this is checked before anything is read, and the compiler is refused any file outside it,
    // imports included.
    std::optional<std::filesystem::path> confine_to;
};

// Reads and compiles; blocks, so callers run it off the asynchronous workers. A file the compile
// needs that lies outside `confine_to` is not read: "Imported file '{}' is outside the workspace
// folder. ..." (kind notAllowed).
Result<GrpcSchema> load_proto_files(const ProtoLoad& load);

Result<GrpcMethod> find_grpc_method(const GrpcSchema& schema, std::string_view typed);

// Serialized FileDescriptorProto messages by file name into a pool ("reflection"): each file
// takes what it sees through public imports as imports of its own; the pool holds exactly these
// files, and an import none of them is makes the set invalid.
Result<std::shared_ptr<const SchemaPool>> build_reflection_pool(const std::vector<std::string>& serialized);

// The serialized FileDescriptorProto of a built-in well-known file ("google/protobuf/..."), if any.
std::optional<std::string> well_known_file(std::string_view name);

}  // namespace tavrel::engine::grpc
