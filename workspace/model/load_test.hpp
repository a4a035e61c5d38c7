#pragma once
// A saved load test: the requests it sends (targets, with the values captured from their
// responses), how load is generated and ramped, pacing and connection settings, and the
// thresholds that pass or fail a run. The readers check form only; whether a test can run (a
// stage with a duration, a warm-up that ends before the stages, room for a request in flight) is
// the load generator's to judge, so 0 is accepted for every count and duration here.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/http_version_option.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

namespace yaml {
class Document;
}

// The enumerations of a load test are classes around their enumeration `Value`, so that each
// carries its readers; each converts to and from `Value`, so `LoadModel::arrival_rate` names a
// value and a switch over one reads as over a plain enumeration.

// How load is generated: simulated users that wait for each answer, or a fixed request rate.
enum class LoadModelValue : std::uint8_t { virtual_users, arrival_rate };
struct LoadModel : rec::EnumBox<LoadModelValue> {
    static constexpr Value virtual_users = Value::virtual_users;
    static constexpr Value arrival_rate = Value::arrival_rate;

    using EnumBox::EnumBox;

    // Its name, or the one-entry object {"name": null}.
    static json::ReadResult<LoadModel> from_value(Json v);
};
constexpr std::array<std::string_view, 2> enum_names(LoadModel) { return {"virtualUsers", "arrivalRate"}; }

// Where a captured value is taken from: a JSON path into the body, a header, or a regex.
enum class CaptureFromValue : std::uint8_t { json, header, regex };
struct CaptureFrom : rec::EnumBox<CaptureFromValue> {
    static constexpr Value json = Value::json;
    static constexpr Value header = Value::header;
    static constexpr Value regex = Value::regex;

    using EnumBox::EnumBox;

    // Its name, or the one-entry object {"name": null}.
    static json::ReadResult<CaptureFrom> from_value(Json v);
};
constexpr std::array<std::string_view, 3> enum_names(CaptureFrom) { return {"json", "header", "regex"}; }

// What a threshold measures: latency figures in milliseconds, the error rate in percent, or the
// completed requests per second. It carries its own name matcher, which its readers use.
enum class ThresholdMetricValue : std::uint8_t { p50, p90, p95, p99, p999, avg, max, error_rate, rps };
struct ThresholdMetric : rec::EnumBox<ThresholdMetricValue> {
    static constexpr Value p50 = Value::p50;
    static constexpr Value p90 = Value::p90;
    static constexpr Value p95 = Value::p95;
    static constexpr Value p99 = Value::p99;
    static constexpr Value p999 = Value::p999;
    static constexpr Value avg = Value::avg;
    static constexpr Value max = Value::max;
    static constexpr Value error_rate = Value::error_rate;
    static constexpr Value rps = Value::rps;

    using EnumBox::EnumBox;

    // The index (0 to 8) of the metric named `name`, compared exactly (case matters, nothing
    // trimmed); any other name fails with the unknown-variant message listing the nine names.
    static json::ReadResult<std::size_t> match_variant(std::string_view name);
    // Its name, or the one-entry object {"name": null}.
    static json::ReadResult<ThresholdMetric> from_value(Json v);
    // The same at the reader's position in stored JSON text (load_result.cpp), the reader left
    // after the value; an error carries the text position.
    static json::ReadResult<ThresholdMetric> from_json_text(json::TextReader& reader);
};
constexpr std::array<std::string_view, 9> enum_names(ThresholdMetric) {
    return {"p50", "p90", "p95", "p99", "p999", "avg", "max", "errorRate", "rps"};
}

// The comparison of a threshold, spelled as its sign; no other spellings are accepted.
enum class ThresholdOpValue : std::uint8_t { lt, le, gt, ge };
struct ThresholdOp : rec::EnumBox<ThresholdOpValue> {
    static constexpr Value lt = Value::lt;
    static constexpr Value le = Value::le;
    static constexpr Value gt = Value::gt;
    static constexpr Value ge = Value::ge;

    using EnumBox::EnumBox;

    // Its sign, or the one-entry object {"sign": null}.
    static json::ReadResult<ThresholdOp> from_value(Json v);
    // The same at the reader's position in stored JSON text (load_result.cpp).
    static json::ReadResult<ThresholdOp> from_json_text(json::TextReader& reader);
};
constexpr std::array<std::string_view, 4> enum_names(ThresholdOp) { return {"<", "<=", ">", ">="}; }

// A value taken from each response of a target into a variable of the same simulated user.
struct LoadCapture {
    std::string variable;
    CaptureFrom from = CaptureFrom::json;
    std::string path;  // by `from`: a JSON path, a header name or a regular expression

    static constexpr std::string_view record_name = "LoadCapture";
    static constexpr auto fields() {
        return std::tuple{rec::required("variable", &LoadCapture::variable), rec::field("from", &LoadCapture::from),
                          rec::required("path", &LoadCapture::path)};
    }
    bool operator==(const LoadCapture&) const = default;

    static json::ReadResult<std::vector<LoadCapture>> list_from_value(Json v);
    static json::ReadResult<std::vector<LoadCapture>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                              rec::Warnings& warnings);
};

// One saved request of the test, by its path in the request list ("Users/List users.yaml").
struct LoadTarget {
    std::string request;
    std::uint32_t weight = 1;  // relative frequency; 0 is accepted (the target is never picked)
    bool enabled = true;
    std::vector<LoadCapture> captures;

    static constexpr std::string_view record_name = "LoadTarget";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("request", &LoadTarget::request),
                          rec::field("weight", &LoadTarget::weight, Omit::when_default),
                          rec::field("enabled", &LoadTarget::enabled, Omit::when_default),
                          rec::field("captures", &LoadTarget::captures, Omit::when_default)};
    }
    bool operator==(const LoadTarget&) const = default;

    static json::ReadResult<std::vector<LoadTarget>> list_from_value(Json v);
    static json::ReadResult<std::vector<LoadTarget>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                             rec::Warnings& warnings);
};

// One stage of the plan, ramped linearly from the level the previous stage reached.
struct LoadStage {
    std::uint32_t duration_secs = 0;  // 0 jumps straight to the target
    std::uint32_t target = 0;         // users, or requests per second

    static constexpr std::string_view record_name = "LoadStage";
    static constexpr auto fields() {
        return std::tuple{rec::required("durationSecs", &LoadStage::duration_secs),
                          rec::required("target", &LoadStage::target)};
    }
    bool operator==(const LoadStage&) const = default;

    static json::ReadResult<std::vector<LoadStage>> list_from_value(Json v);
    static json::ReadResult<std::vector<LoadStage>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings);
};

// A pass/fail rule: the run passes this threshold when the measured `metric` stands in the
// relation `op` to `value`. `value` is read as given, of any sign; a file may hold .inf or .nan
// (the JSON form writes those as null).
struct Threshold {
    ThresholdMetric metric = ThresholdMetric::p50;
    ThresholdOp op = ThresholdOp::lt;
    double value = 0;
    std::optional<std::string> target;  // only this request; none: the whole test
    bool enabled = true;
    std::optional<std::uint32_t> abort_after_secs;  // stop the run once failed this long in a row

    static constexpr std::string_view record_name = "Threshold";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("metric", &Threshold::metric),
                          rec::required("op", &Threshold::op),
                          rec::required("value", &Threshold::value),
                          rec::field("target", &Threshold::target, Omit::when_default),
                          rec::field("enabled", &Threshold::enabled, Omit::when_default),
                          rec::field("abortAfterSecs", &Threshold::abort_after_secs, Omit::when_default)};
    }
    // A .nan value is the same threshold as itself: a file read twice gives equal records.
    bool operator==(const Threshold& o) const {
        const bool same_value = value == o.value || (std::isnan(value) && std::isnan(o.value));
        return same_value && metric == o.metric && op == o.op && target == o.target && enabled == o.enabled &&
               abort_after_secs == o.abort_after_secs;
    }

    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<std::vector<Threshold>> list_from_value(Json v);
    static json::ReadResult<std::vector<Threshold>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings);
};

struct LoadTest {
    std::string name;
    std::uint32_t seq = 0;
    std::vector<LoadTarget> targets;
    LoadModel model = LoadModel::virtual_users;
    std::vector<LoadStage> stages;
    std::uint64_t think_time_ms = 0;
    std::optional<std::uint64_t> think_time_max_ms;  // random pause up to this; none: fixed pause
    std::uint32_t warm_up_secs = 0;
    std::uint32_t max_in_flight = 1000;  // 0 is accepted; the load generator refuses it
    bool keep_alive = true;
    std::optional<std::uint64_t> timeout_ms;  // none: the application's request setting
    std::optional<HttpVersionPref> http_version;
    std::vector<Threshold> thresholds;
    std::optional<std::string> data_file;  // an empty path is present
    std::string docs;

    static constexpr std::string_view record_name = "LoadTest";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{
            rec::required("name", &LoadTest::name),
            rec::field("seq", &LoadTest::seq),
            rec::field("targets", &LoadTest::targets),
            rec::field("model", &LoadTest::model),
            rec::field("stages", &LoadTest::stages),
            rec::field("thinkTimeMs", &LoadTest::think_time_ms, Omit::when_default),
            rec::field("thinkTimeMaxMs", &LoadTest::think_time_max_ms, Omit::when_default),
            rec::field("warmUpSecs", &LoadTest::warm_up_secs, Omit::when_default),
            rec::field("maxInFlight", &LoadTest::max_in_flight, Omit::when_default),
            rec::field("keepAlive", &LoadTest::keep_alive, Omit::when_default),
            rec::field("timeoutMs", &LoadTest::timeout_ms, Omit::when_default),
            rec::field<OptionalHttpVersionCodec>("httpVersion", &LoadTest::http_version, Omit::when_default),
            rec::field("thresholds", &LoadTest::thresholds, Omit::when_default),
            rec::field("dataFile", &LoadTest::data_file, Omit::when_default),
            rec::field("docs", &LoadTest::docs, Omit::when_default)};
    }
    bool operator==(const LoadTest&) const = default;

    // The field index of `key` (0 to 14), or 15 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<LoadTest> from_value(Json v);
    // Writes the load test's file (workspace/store/load_tests_store.cpp), atomically; refused
    // above 50 MB.
    static WsResult<void> save_yaml(const std::filesystem::path& path, const LoadTest& test);
    // As `from_value`, recording the path of every key that a record does not know.
    static json::ReadResult<LoadTest> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings);
    // The record of the document of its file, or the reader's message (with its position).
    static json::ReadResult<LoadTest> from_yaml(const yaml::Document& doc);
    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LoadCapture)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LoadTarget)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LoadStage)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Threshold)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LoadTest)
