#include "workspace/model/mock_route.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

std::size_t MockStep::match_field(std::string_view key) { return match_record_field<MockStep>(key); }
std::size_t MockRoute::match_field(std::string_view key) { return match_record_field<MockRoute>(key); }

json::ReadResult<std::vector<MockStep>> MockStep::list_from_value(Json v) {
    return rec::from_value<std::vector<MockStep>>(std::move(v));
}

json::ReadResult<std::vector<MockStep>> MockStep::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                          rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<MockStep>>(std::move(v), at, warnings);
}

json::ReadResult<MockRoute> MockRoute::from_value(Json v) { return rec::from_value<MockRoute>(std::move(v)); }

json::ReadResult<MockRoute> MockRoute::from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
    return rec::from_value_tracked<MockRoute>(std::move(v), at, warnings);
}

json::ReadResult<std::vector<MockRoute>> MockRoute::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<MockRoute>>(std::move(v), at, warnings);
}

json::ReadResult<std::vector<MockRoute>> MockRoute::list_from_value(Json v) {
    return rec::from_value<std::vector<MockRoute>>(std::move(v));
}

Json MockRoute::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MockStep)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MockRoute)
