#include "workspace/model/variable.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t Variable::match_field(std::string_view key) { return match_record_field<Variable>(key); }

json::ReadResult<std::vector<Variable>> Variable::from_value(Json v) {
    return rec::from_value<std::vector<Variable>>(std::move(v));
}

json::ReadResult<std::vector<Variable>> Variable::list_from_content(json::BufferedValue v, bool unit_as_null) {
    return rec::from_buffered<std::vector<Variable>>(std::move(v), unit_as_null);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Variable)
