#include "api/results/run_records.hpp"

#include "core/json/pretty.hpp"

namespace tavrel::api::results {

std::uint64_t RunExchange::weight() const {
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
    Json results = Json::array();
    for (const auto& r : run.results) results.push_back(rec::to_value(r));
    Json report = Json::object();
    report["summary"] = rec::to_value(run.summary);
    report["results"] = std::move(results);
    // Texts of a run may hold bytes a server sent; they are replaced rather than refused.
    return json::write_pretty(report);
}

}  // namespace tavrel::api::results

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResponse)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunExchange)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SavedValue)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::StepInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::IterationSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunStarted)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunResultEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunAsk)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunFinished)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunnerEventBody)
