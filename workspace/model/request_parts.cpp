#include "workspace/model/request_parts.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t KeyValue::match_field(std::string_view key) { return match_record_field<KeyValue>(key); }

json::ReadResult<std::vector<KeyValue>> KeyValue::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                     rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<KeyValue>>(std::move(v), at, warnings);
}

json::ReadResult<std::vector<KeyValue>> KeyValue::list_from_content(json::BufferedValue v, bool unit_as_null) {
    return rec::from_buffered<std::vector<KeyValue>>(std::move(v), unit_as_null);
}

}  // namespace tavrel::workspace

// The one instance of each record of request_parts.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::KeyValue)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RepeatUntil)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StreamUntil)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OpenApiOperation)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Scripts)
