#include "engine/grpc/well_known.hpp"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/api.pb.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/source_context.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/type.pb.h>
#include <google/protobuf/wrappers.pb.h>

namespace tavrel::engine::grpc {
namespace {

[[gnu::used]] const void* const well_known_files[] = {
    &descriptor_table_google_2fprotobuf_2fany_2eproto,
    &descriptor_table_google_2fprotobuf_2fapi_2eproto,
    &descriptor_table_google_2fprotobuf_2fdescriptor_2eproto,
    &descriptor_table_google_2fprotobuf_2fduration_2eproto,
    &descriptor_table_google_2fprotobuf_2fempty_2eproto,
    &descriptor_table_google_2fprotobuf_2ffield_5fmask_2eproto,
    &descriptor_table_google_2fprotobuf_2fsource_5fcontext_2eproto,
    &descriptor_table_google_2fprotobuf_2fstruct_2eproto,
    &descriptor_table_google_2fprotobuf_2ftimestamp_2eproto,
    &descriptor_table_google_2fprotobuf_2ftype_2eproto,
    &descriptor_table_google_2fprotobuf_2fwrappers_2eproto,
};

}  // namespace

const google::protobuf::DescriptorPool& generated_pool_with_well_known_files() {
    return *google::protobuf::DescriptorPool::generated_pool();
}

}  // namespace tavrel::engine::grpc
