#include "fuzz/model/workspace_readers.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// Written text of a record; strings the readers produced are valid UTF-8, so nothing is replaced.
std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Reads T from a copy of `v`; when that succeeds, `normal` may adjust the record to the form it
// reads back in, and writing then reading must give it again.
template <class T, class C = rec::Codec<T>, class Normal>
void value_round_trip(const Json& v, Normal normal) {
    auto first = rec::from_value<T, C>(Json(v));
    if (!first) return;
    auto again = rec::from_value<T, C>(C::write(*first));
    normal(*first);
    if (!again || !(*again == *first)) std::abort();
}
template <class T, class C = rec::Codec<T>>
void value_round_trip(const Json& v) {
    value_round_trip<T, C>(v, [](T&) {});
}

// The catalog's rows, as buffered content.
template <class T, class Read>
void buffered_round_trip(const Json& v, Read read) {
    auto first = read(json::buffer_json(Json(v)));
    if (!first) return;
    auto again = read(json::buffer_json(rec::to_value(*first)));
    if (!again || !(*again == *first)) std::abort();
}

// Stored runs hold figures that may be NaN: they compare by their written form.
template <class T, class Read>
void text_round_trip(std::string_view text, Read read) {
    auto first = read(text);
    if (!first) return;
    const Json written = rec::to_value(*first);
    const std::string again_text = dump(written);
    auto again = read(std::string_view(again_text));
    if (!again || !(rec::to_value(*again) == written)) std::abort();
}

template <class T, class C>
json::ReadResult<T> from_reader(std::string_view text, C read) {
    json::TextReader reader(text);
    return read(reader);
}

}  // namespace

void fuzz_workspace_readers(const Json& v, std::string_view text) {
    // JSON values: environments, variables, workspace and folder settings.
    value_round_trip<Environment>(v);
    value_round_trip<std::vector<Variable>>(v);
    // The root writes neither `inherit` nor `none`; both read back as `none`.
    value_round_trip<WorkspaceMeta>(v, [](WorkspaceMeta& w) {
        if (std::holds_alternative<InheritAuth>(w.auth)) w.auth = NoAuth{};
    });
    value_round_trip<FolderMeta>(v);
    value_round_trip<OperationFilter>(v);
    value_round_trip<std::optional<OpenApiSource>>(v);

    // JSON values: load tests, their lists and enumerations.
    value_round_trip<LoadTest>(v);
    value_round_trip<std::vector<LoadTarget>>(v);
    value_round_trip<std::vector<LoadCapture>>(v);
    value_round_trip<std::vector<LoadStage>>(v);
    value_round_trip<std::vector<Threshold>>(v);
    value_round_trip<LoadModel>(v);
    value_round_trip<CaptureFrom>(v);
    value_round_trip<ThresholdMetric>(v);
    value_round_trip<ThresholdOp>(v);

    // Buffered content: the catalog's variable and header rows.
    buffered_round_trip<std::vector<Variable>>(
        v, [](json::BufferedValue b) { return Variable::list_from_content(std::move(b), true); });
    buffered_round_trip<std::vector<KeyValue>>(
        v, [](json::BufferedValue b) { return KeyValue::list_from_content(std::move(b), true); });
    buffered_round_trip<std::vector<Threshold>>(
        v, [](json::BufferedValue b) { return rec::from_buffered<std::vector<Threshold>>(std::move(b), true); });

    // JSON text: stored load runs.
    text_round_trip<Summary>(text, [](std::string_view t) { return Summary::from_json_text(t); });
    text_round_trip<LoadRunRecord>(text, [](std::string_view t) { return LoadRunRecord::from_json_text(t); });
    text_round_trip<StoredRun>(text, [](std::string_view t) { return StoredRun::from_json_text(t); });
    text_round_trip<StoredRecord>(text, [](std::string_view t) { return StoredRecord::from_json_text(t); });
    text_round_trip<std::vector<TargetSummary>>(text, [](std::string_view t) {
        return from_reader<std::vector<TargetSummary>>(t, TargetSummary::list_from_json_text);
    });
    text_round_trip<std::vector<ThresholdResult>>(text, [](std::string_view t) {
        return from_reader<std::vector<ThresholdResult>>(t, ThresholdResult::list_from_json_text);
    });
    text_round_trip<ThresholdMetric>(
        text, [](std::string_view t) { return rec::from_text<ThresholdMetric, StoredEnumCodec<ThresholdMetric>>(t); });
    text_round_trip<ThresholdOp>(
        text, [](std::string_view t) { return rec::from_text<ThresholdOp, StoredEnumCodec<ThresholdOp>>(t); });
}

}  // namespace tavrel::fuzz
