#include "workspace/model/request.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t Request::match_field(std::string_view key) { return match_record_field<Request>(key); }

json::ReadResult<Request> Request::from_value(Json v) { return rec::from_value<Request>(std::move(v)); }

json::ReadResult<Request> Request::from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
    return rec::from_value_tracked<Request>(std::move(v), at, warnings);
}

Json Request::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Request)
