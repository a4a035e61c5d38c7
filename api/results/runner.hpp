#pragma once
// The results of "runner.start" (the run that began; its results arrive as "runner" events) and
// "runner.preview" (the first rows of a data file, as the run would read them). Every key is
// always written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::results {

struct RunStarted {
    std::string run_id;
    std::string name;         // the folder's, or the workspace's
    std::uint32_t total = 0;  // requests times iterations
    std::uint32_t iterations = 0;
    std::optional<std::string> environment;  // the active environment; null without one

    static constexpr std::string_view record_name = "RunStarted";
    static constexpr auto fields() {
        using R = RunStarted;
        return std::tuple{rec::field("runId", &R::run_id), rec::field("name", &R::name), rec::field("total", &R::total),
                          rec::field("iterations", &R::iterations), rec::field("environment", &R::environment)};
    }
    bool operator==(const RunStarted&) const = default;
};

// Up to five rows, each cell as text in the order of `columns` ("" where a row has none).
struct DataPreview {
    std::string format;  // "csv" or "json"
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    std::uint32_t count = 0;  // rows in the whole file (a data file holds at most 100,000)

    static constexpr std::string_view record_name = "DataPreview";
    static constexpr auto fields() {
        using R = DataPreview;
        return std::tuple{rec::field("format", &R::format), rec::field("columns", &R::columns),
                          rec::field("rows", &R::rows), rec::field("count", &R::count)};
    }
    bool operator==(const DataPreview&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::RunStarted)
TAVREL_RECORD_EXTERN(tavrel::api::results::DataPreview)
