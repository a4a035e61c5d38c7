#include "workspace/model/settings.hpp"

namespace tavrel::workspace {

json::ReadResult<Settings> Settings::from_value(Json v) { return rec::from_value<Settings>(std::move(v)); }

json::ReadResult<Settings> Settings::from_json_text(std::string_view text) { return rec::from_text<Settings>(text); }

Json Settings::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace
