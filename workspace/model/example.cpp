#include "workspace/model/example.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t Example::match_field(std::string_view key) { return match_record_field<Example>(key); }

json::ReadResult<std::vector<Example>> Example::from_value_tracked(Json v, const rec::ValuePath& at,
                                                                   rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<Example>>(std::move(v), at, warnings);
}

}  // namespace tavrel::workspace

// The one instance of each record of example.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Example)
