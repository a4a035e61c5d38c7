#include "workspace/model/load_test.hpp"

#include "workspace/model/field_match.hpp"
#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

namespace {

template <class E>
json::ReadResult<E> enum_from_value(Json v) {
    return rec::from_value<E>(std::move(v));
}

}  // namespace

json::ReadResult<std::vector<LoadCapture>> LoadCapture::list_from_value(Json v) {
    return rec::from_value<std::vector<LoadCapture>>(std::move(v));
}
json::ReadResult<std::vector<LoadCapture>> LoadCapture::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<LoadCapture>>(std::move(v), at, warnings);
}

json::ReadResult<std::vector<LoadTarget>> LoadTarget::list_from_value(Json v) {
    return rec::from_value<std::vector<LoadTarget>>(std::move(v));
}
json::ReadResult<std::vector<LoadTarget>> LoadTarget::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                              rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<LoadTarget>>(std::move(v), at, warnings);
}

json::ReadResult<std::vector<LoadStage>> LoadStage::list_from_value(Json v) {
    return rec::from_value<std::vector<LoadStage>>(std::move(v));
}
json::ReadResult<std::vector<LoadStage>> LoadStage::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<LoadStage>>(std::move(v), at, warnings);
}

std::size_t Threshold::match_field(std::string_view key) { return match_record_field<Threshold>(key); }

json::ReadResult<std::vector<Threshold>> Threshold::list_from_value(Json v) {
    return rec::from_value<std::vector<Threshold>>(std::move(v));
}
json::ReadResult<std::vector<Threshold>> Threshold::list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings) {
    return rec::from_value_tracked<std::vector<Threshold>>(std::move(v), at, warnings);
}

std::size_t LoadTest::match_field(std::string_view key) { return match_record_field<LoadTest>(key); }

json::ReadResult<LoadTest> LoadTest::from_value(Json v) { return rec::from_value<LoadTest>(std::move(v)); }

json::ReadResult<LoadTest> LoadTest::from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
    return rec::from_value_tracked<LoadTest>(std::move(v), at, warnings);
}

Json LoadTest::to_value() const { return rec::to_value(*this); }

json::ReadResult<LoadModel> LoadModel::from_value(Json v) { return enum_from_value<LoadModel>(std::move(v)); }
json::ReadResult<CaptureFrom> CaptureFrom::from_value(Json v) { return enum_from_value<CaptureFrom>(std::move(v)); }
json::ReadResult<ThresholdMetric> ThresholdMetric::from_value(Json v) {
    return enum_from_value<ThresholdMetric>(std::move(v));
}
json::ReadResult<ThresholdOp> ThresholdOp::from_value(Json v) { return enum_from_value<ThresholdOp>(std::move(v)); }

json::ReadResult<std::size_t> ThresholdMetric::match_variant(std::string_view name) {
    static constexpr auto names = enum_names(ThresholdMetric{});
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].size() == name.size() && names[i] == name) return i;
    return json::read_error(rec::unknown_variant_text(name, names));
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LoadCapture)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LoadTarget)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LoadStage)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Threshold)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LoadTest)
