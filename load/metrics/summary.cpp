#include "load/metrics/summary.hpp"

#include "core/json/pretty.hpp"
#include "core/json/write.hpp"
#include "core/record/forms.hpp"

namespace tavrel::load::metrics {

namespace {

// A stored run as its file holds it: the list entry, then the summary in the summary's own order
// (the timeline before the thresholds) with the cpu figure in its shortest digits. The readers
// take the keys in any order, so files written with the thresholds first still read.
struct StoredRunText {
    static constexpr auto fields() {
        using R = workspace::StoredRun;
        return std::tuple{rec::required<workspace::StoredCodec<LoadRunRecord>>("record", &R::record),
                          rec::required<workspace::SummaryReportCodec>("summary", &R::summary)};
    }
};
using StoredRunTextCodec = rec::TableCodec<workspace::StoredRun, StoredRunText>;

}  // namespace

LoadRunRecord run_record_of(std::string run_id, const Summary& s) {
    LoadRunRecord r;
    r.run_id = std::move(run_id);
    r.error = s.error;
    r.started_at = s.started_at;
    r.duration_ms = s.duration_ms;
    r.requests = s.totals.requests;
    r.rps = s.totals.rps;
    r.p95 = s.totals.latency.p95;
    r.error_rate = s.totals.error_rate;
    r.passed = s.passed;
    r.stopped_early = s.stopped_early;
    return r;
}

Json summary_value(const Summary& s) { return rec::to_value<Summary, workspace::SummaryValueCodec>(s); }

std::string to_pretty_text(const Summary& s) {
    return json::write_pretty(rec::to_value<Summary, workspace::SummaryReportCodec>(s));
}

std::string stored_run_text(const LoadRunRecord& record, const Summary& s) {
    return json::write_compact(
        rec::to_value<workspace::StoredRun, StoredRunTextCodec>(workspace::StoredRun{record, s}));
}

}  // namespace tavrel::load::metrics

TAVREL_RECORD_INSTANTIATE(tavrel::load::metrics::LoadLiveStatus)
