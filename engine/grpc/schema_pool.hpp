#pragma once
// Internal to engine/grpc's .cpp files: the descriptor pool behind a schema. Includes protobuf.
#include <google/protobuf/compiler/importer.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/descriptor_database.h>
#include <google/protobuf/dynamic_message.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/grpc/schema.hpp"

namespace tavrel::engine::grpc {

namespace pb = google::protobuf;

struct SchemaPool {
    // What feeds the pool lives as long as it: declared first, so destroyed last.
    std::vector<std::shared_ptr<void>> owned;
    std::vector<std::unique_ptr<pb::DescriptorDatabase>> databases;
    std::unique_ptr<pb::compiler::SourceTree> source_tree;
    std::unique_ptr<pb::DescriptorPool> pool;
    mutable pb::DynamicMessageFactory factory;

    SchemaPool() = default;
    SchemaPool(const SchemaPool&) = delete;
    SchemaPool& operator=(const SchemaPool&) = delete;
};

}  // namespace tavrel::engine::grpc
