#include "api/params/tools.hpp"

#include "core/json/describe.hpp"
#include <vector>

#include "core/record/sources.hpp"

namespace tavrel::api::params {

rec::ReadResult<void> JsonDiffParamsCodec::read_value(Json v, bool plain_floats, JsonDiffParams& out) {
    if (!v.is_object())
        return json::read_error(rec::invalid_type_text(json::describe(v, plain_floats), "struct JsonDiffParams"));
    auto type_error = [&](const Json& found, std::string_view expected) {
        return json::read_error(rec::invalid_type_text(json::describe(found, plain_floats), expected));
    };
    bool have_left = false;
    bool have_right = false;
    std::vector<Json::object_t::value_type*> leftover;
    for (auto& entry : v.get_ref<Json::object_t&>()) {
        const std::string& key = entry.first;
        if (key == "left" || key == "right") {
            bool& seen = key == "left" ? have_left : have_right;
            if (seen) return json::read_error(rec::duplicate_field_text(key));
            seen = true;
            if (!entry.second.is_string()) return type_error(entry.second, "a string");
            (key == "left" ? out.left : out.right) = std::move(entry.second.get_ref<std::string&>());
            continue;
        }
        leftover.push_back(&entry);
    }
    if (!have_left) return json::read_error(rec::missing_field_text("left"));
    if (!have_right) return json::read_error(rec::missing_field_text("right"));
    bool have_flag = false;
    for (auto* entry : leftover) {
        if (entry->first != "ignoreArrayOrder") continue;
        if (have_flag) return json::read_error(rec::duplicate_field_text("ignoreArrayOrder"));
        have_flag = true;
        if (!entry->second.is_boolean()) return type_error(entry->second, "a boolean");
        out.ignore_array_order = entry->second.get<bool>();
    }
    return {};
}

}  // namespace tavrel::api::params

TAVREL_RECORD_INSTANTIATE(tavrel::api::params::SaveResponseParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ResponseTextParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::FilterParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::PingParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::HistoryIdParam)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RegexFlags)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RegexTestParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::CertDecodeParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::TlsInspectParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RunParam)
