#pragma once
// Parameters of the collection runner ("runner.start", "runner.stop", "runner.details",
// "runner.export", "runner.preview"). Read with `read_params<T>`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::params {

// "runner.start": the requests of `folder` ("" for the whole workspace), or only the listed ones.
// Without `iterations`, a data file gives one per row and no data file gives one.
struct RunnerStartParams {
    std::string folder;
    std::optional<std::vector<std::string>> requests;
    std::optional<std::uint32_t> iterations;
    std::uint64_t delay_ms = 0;
    std::optional<std::string> data_file;
    bool stop_on_failure = false;
    bool allow_http_errors = false;

    static constexpr std::string_view record_name = "StartParams";
    static constexpr auto fields() {
        using P = RunnerStartParams;
        return std::tuple{rec::field("folder", &P::folder),
                          rec::field("requests", &P::requests),
                          rec::field("iterations", &P::iterations),
                          rec::field("delayMs", &P::delay_ms),
                          rec::field("dataFile", &P::data_file),
                          rec::field("stopOnFailure", &P::stop_on_failure),
                          rec::field("allowHttpErrors", &P::allow_http_errors)};
    }
};

// "runner.stop": the id "runner.start" answered.
struct RunnerStopParams {
    std::string run_id;

    static constexpr std::string_view record_name = "RunIdParam";
    static constexpr auto fields() { return std::tuple{rec::required("runId", &RunnerStopParams::run_id)}; }
};

// "runner.details": the exchange of the run's request number `seq`.
struct RunnerDetailsParams {
    std::string run_id;
    std::uint32_t seq = 0;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("runId", &RunnerDetailsParams::run_id),
                          rec::required("seq", &RunnerDetailsParams::seq)};
    }
};

// "runner.export": a finished run written to `path` as "junit" or "json".
struct RunnerExportParams {
    std::string run_id, path, format;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using P = RunnerExportParams;
        return std::tuple{rec::required("runId", &P::run_id), rec::required("path", &P::path),
                          rec::required("format", &P::format)};
    }
};

// "runner.preview": the first rows of a data file.
struct RunnerPreviewParams {
    std::string data_file;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("dataFile", &RunnerPreviewParams::data_file)}; }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::RunnerStartParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RunnerStopParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RunnerDetailsParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RunnerExportParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RunnerPreviewParams)
