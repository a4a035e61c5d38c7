#include "workspace/model/body.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t MultipartField::match_field(std::string_view key) { return match_record_field<MultipartField>(key); }

json::ReadResult<std::vector<MultipartField>> MultipartField::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                      rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<MultipartField>>(std::move(v), at, warnings);
}

std::size_t GraphqlBody::match_field(std::string_view key) { return match_record_field<GraphqlBody>(key); }

std::size_t Body::match_field(std::string_view key) { return match_record_field<Body>(key); }

}  // namespace tavrel::workspace

// The one instance of each record of body.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MultipartField)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::GraphqlBody)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Body)
