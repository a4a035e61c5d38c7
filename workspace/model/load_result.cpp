#include "workspace/model/load_result.hpp"

#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

namespace {

template <class T, class C>
json::ReadResult<T> from_reader(json::TextReader& reader) {
    rec::ReadCtx ctx;
    rec::TextSrc src(reader, ctx);
    T out{};
    if (auto r = C::read(src, out); !r) return std::unexpected(r.error());
    return out;
}

}  // namespace

json::ReadResult<MetricsSummary> MetricsSummary::from_json_text(json::TextReader& reader) {
    return from_reader<MetricsSummary, MetricsSummaryCodec>(reader);
}

json::ReadResult<std::vector<TargetSummary>> TargetSummary::list_from_json_text(json::TextReader& reader) {
    return from_reader<std::vector<TargetSummary>, rec::Codec<std::vector<TargetSummary>>>(reader);
}

json::ReadResult<std::vector<ThresholdResult>> ThresholdResult::list_from_json_text(json::TextReader& reader) {
    return from_reader<std::vector<ThresholdResult>, ThresholdResultListCodec>(reader);
}

json::ReadResult<Summary> Summary::from_json_text(std::string_view text) {
    return rec::from_text<Summary, StoredCodec<Summary>>(text);
}
Json Summary::to_value() const { return rec::to_value(*this); }

json::ReadResult<LoadRunRecord> LoadRunRecord::from_json_text(std::string_view text) {
    return rec::from_text<LoadRunRecord, StoredCodec<LoadRunRecord>>(text);
}
Json LoadRunRecord::to_value() const { return rec::to_value(*this); }

json::ReadResult<StoredRun> StoredRun::from_json_text(std::string_view text) { return rec::from_text<StoredRun>(text); }
Json StoredRun::to_value() const { return rec::to_value(*this); }

json::ReadResult<StoredRecord> StoredRecord::from_json_text(std::string_view text) {
    return rec::from_text<StoredRecord>(text);
}

// A metric name or comparison sign at the reader's position, in quotes or as {"name": null}.
json::ReadResult<ThresholdMetric> ThresholdMetric::from_json_text(json::TextReader& reader) {
    return from_reader<ThresholdMetric, StoredEnumCodec<ThresholdMetric>>(reader);
}
json::ReadResult<ThresholdOp> ThresholdOp::from_json_text(json::TextReader& reader) {
    return from_reader<ThresholdOp, StoredEnumCodec<ThresholdOp>>(reader);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::PhaseSummary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::TimingSummary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LatencySummary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::MetricsSummary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::TimePoint)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::TargetSummary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ThresholdResult)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Summary)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::LoadRunRecord)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StoredRun)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::StoredRecord)
