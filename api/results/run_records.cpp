#include "api/results/run_records.hpp"

#include "core/record/pretty_text.hpp"

namespace tavrel::api::results {

std::uint64_t RunDetails::weight() const {
    std::uint64_t n = method.size() + url.size();
    for (const auto& h : request_headers) n += h.name.size() + h.value.size();
    if (request_body) n += request_body->size();
    if (response) {
        n += response->status_text.size() + response->http_version.size() + response->body.size();
        for (const auto& h : response->headers) n += h.name.size() + h.value.size();
    }
    return n;
}

std::string json_report(const StoredRun& run) {
    // The text of {"summary": ..., "results": [...]} written from the records themselves: no JSON
    // tree is built for them. Texts of a run may hold bytes a server sent; they are replaced
    // rather than refused.
    std::string out;
    out.reserve(1024 + 640 * run.results.size());
    out += "{\n  \"summary\": ";
    rec::append_pretty(out, run.summary, 1);
    out += ",\n  \"results\": ";
    rec::append_pretty(out, run.results, 1);
    out += "\n}";
    return out;
}

}  // namespace tavrel::api::results

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResponse)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunDetails)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SavedValue)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::StepInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::IterationSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunStartedEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResultEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunAsk)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunFinished)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunnerEventBody)
