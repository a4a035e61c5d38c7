#pragma once
// The generated pool of protobuf (DescriptorPool::generated_pool()) holds the well-known types'
// files (google/protobuf/timestamp.proto, ...) only when their generated objects are linked, each
// registering itself. Linked from protobuf's archive, an object is linked only when something
// names it: `generated_pool_with_well_known_files` names them all, so every program that reaches
// the pool through it has them.
#include <google/protobuf/descriptor.h>

namespace tavrel::engine::grpc {

const google::protobuf::DescriptorPool& generated_pool_with_well_known_files();

}  // namespace tavrel::engine::grpc
