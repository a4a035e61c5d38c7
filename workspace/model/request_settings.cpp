#include "workspace/model/request_settings.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t RequestSettings::match_field(std::string_view key) { return match_record_field<RequestSettings>(key); }

}  // namespace tavrel::workspace

// The one instance of each record of request_settings.hpp: its readers and its writer.

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::RequestSettings)
